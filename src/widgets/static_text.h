#pragma once
// StaticText: a label for texts that change while their dialog is open
// (progress line, firmware version, router names). It paints over its whole
// area in one go, so a changing text does not flicker.

#include <QFont>
#include <QString>
#include <QWidget>

namespace kaldex {

// Creates the shared label font and makes screen readers see every
// StaticText as static text that reads its painted text (start-up step 4);
// StaticText does both on first use otherwise.
void RegisterStaticText();

// The shared label font: a sans-serif of 8 points at the screen's resolution,
// normal weight.
const QFont& StaticTextFont();

// For screen readers a StaticText is static text: its name is the painted
// text, as a label's is; the caption of the field it shows (its accessible
// name, or the label whose buddy it is) describes it.
class StaticText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool rightAligned READ rightAligned WRITE setRightAligned)

public:
    // Characters painted at most.
    static constexpr int kMaxShownChars = 78;

    explicit StaticText(QWidget* parent = nullptr);
    explicit StaticText(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    // The part of the text that is painted.
    QString shownText() const { return text_.left(kMaxShownChars); }

    bool rightAligned() const { return rightAligned_; }
    void setRightAligned(bool right);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool rightAligned_ = false;
};

}  // namespace kaldex
