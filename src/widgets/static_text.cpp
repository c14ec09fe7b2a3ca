#include "widgets/static_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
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
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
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

// The caption of the field a static text shows: its own accessible name, or
// the text of the label that has it as its buddy.
QString Caption(const StaticText& text) {
    if (!text.accessibleName().isEmpty()) return text.accessibleName();
    if (const QWidget* window = text.window())
        for (const QLabel* label : window->findChildren<QLabel*>())
            if (label->buddy() == &text) return QString(label->text()).remove(QLatin1Char('&'));
    return {};
}

// The painted text for screen readers; a plain QWidget would be an unnamed
// panel to them.
class AccessibleStaticText : public QAccessibleWidget {
public:
    explicit AccessibleStaticText(StaticText* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const StaticText*>(widget());
        switch (t) {
        // A static text is named by what it shows, as a label is; a caption
        // set for it (the field it belongs to) describes it.
        case QAccessible::Name: return label->shownText();
        case QAccessible::Description: return Caption(*label);
        default: return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* StaticTextFactory(const QString&, QObject* object) {
    if (auto* label = qobject_cast<StaticText*>(object)) return new AccessibleStaticText(label);
    return nullptr;
}

}  // namespace

void RegisterStaticText() {
    if (!SharedFont()) SharedFont() = MakeLabelFont();
    static const bool factoryInstalled = (QAccessible::installFactory(StaticTextFactory), true);
    (void)factoryInstalled;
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
}

void StaticText::setText(const QString& text) {
    if (text == text_) return;
    const QString shownBefore = shownText();
    text_ = text;
    if (shownText().size() != shownBefore.size()) updateGeometry();
    if (shownText() != shownBefore) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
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
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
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
