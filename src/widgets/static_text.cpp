#include "widgets/static_text.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <optional>

namespace kaldex {

namespace {

std::optional<QFont>& SharedFont() {
    static std::optional<QFont> font;
    return font;
}

QFont MakeLabelFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setFixedPitch(false);
    // 8 points at the screen's horizontal resolution, rounded.
    int dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = static_cast<int>(screen->logicalDotsPerInchX() + 0.5);
    font.setPixelSize((dpi * 8 + 36) / 72);
    return font;
}

const QColor kBackground(192, 192, 192);

}  // namespace

void RegisterStaticText() {
    if (!SharedFont()) SharedFont() = MakeLabelFont();
}

const QFont& StaticTextFont() {
    RegisterStaticText();
    return *SharedFont();
}

StaticText::StaticText(QWidget* parent) : StaticText(QString(), parent) {}

StaticText::StaticText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // Every pixel is painted each time: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setCursor(Qt::ArrowCursor);
    setFont(StaticTextFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(shownText());
}

void StaticText::setText(const QString& text) {
    if (text == text_) return;
    const bool sizeChanged = text.left(kMaxShownChars).size() != shownText().size();
    text_ = text;
    setAccessibleName(shownText());
    if (sizeChanged) updateGeometry();
    update();
}

void StaticText::setRightAligned(bool right) {
    if (right == rightAligned_) return;
    rightAligned_ = right;
    update();
}

QSize StaticText::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(shownText()) + 2, metrics.height() + 2);
}

QSize StaticText::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(0, metrics.height());
}

void StaticText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::WindowText));
    QRect area = rect();
    int flags = Qt::AlignTop | Qt::TextSingleLine;
    if (rightAligned_) {
        area.setRight(area.right() - 1);
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    painter.drawText(area, flags, shownText());
}

}  // namespace kaldex
