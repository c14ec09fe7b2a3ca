/*
 * Draws the program's pictures with QPainter instead of loading image files. DrawMark paints the
 * shared mark, a white "V" with a yellow arc, into any square it is given. DrawIcon puts that mark
 * on a rounded, blue-graded square of one size, and KaldexIcon collects three such squares into
 * one QIcon. KaldexLogo sizes a banner from the measured width of the name, fills it with a
 * diagonal gradient, then draws the mark, the name and a small second line.
 */
#include "widgets/logo.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kaldex {

namespace {

// The three colours are shared by the icon, the banner and the mark, so a change here changes all
// of them.
const QColor kDeepBlue(16, 48, 112);
const QColor kLightBlue(64, 128, 208);
const QColor kSignal(240, 176, 32);

// The mark: a "V" of two strokes with a signal arc above it, standing for a
// router that carries the LAN onto the line.
void DrawMark(QPainter& painter, const QRectF& box) {
    // Saving here and restoring at the end leave the caller's pen and hints as they were, since
    // both callers keep painting after the mark.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.width();
    const qreal h = box.height();
    // Pen widths are fractions of the box width, so the mark scales with it: a 16-pixel box gets a
    // stroke of 2.24 pixels.
    QPen stroke(Qt::white, w * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    QPainterPath v;
    v.moveTo(box.left() + w * 0.18, box.top() + h * 0.38);
    v.lineTo(box.left() + w * 0.50, box.top() + h * 0.88);
    v.lineTo(box.left() + w * 0.82, box.top() + h * 0.38);
    painter.drawPath(v);
    QPen arc(kSignal, w * 0.09, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    const QRectF arcBox(box.left() + w * 0.22, box.top() + h * 0.08, w * 0.56, h * 0.40);
    // Qt measures arc angles in sixteenths of a degree, so this is a 120° arc starting at 30°,
    // running anticlockwise to 150° over the top of the box.
    painter.drawArc(arcBox, 30 * 16, 120 * 16);
    painter.restore();
}

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    // Without the transparent fill, the corners outside the rounded square would keep undefined
    // pixel data.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, kLightBlue);
    fill.setColorAt(1, kDeepBlue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half-pixel inset keeps the antialiased edge inside the pixmap. The corner radius is 18%
    // of the size, for example 5.76 pixels at size 32.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size * 0.18, size * 0.18);
    DrawMark(painter, QRectF(0, 0, size, size));
    return pixmap;
}

}  // namespace

QPixmap KaldexLogo() {
    // Both the mark's box and the horizontal offset of the text are derived from this fixed
    // height.
    const int height = 56;
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(22);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    const QString name = QStringLiteral("VELMOND");
    // Wide enough for the name in whatever sans-serif the system has.
    const int width = height + QFontMetrics(font).horizontalAdvance(name) + 12;

    // The pixmap is not cleared because the gradient fill below covers every pixel.
    QPixmap pixmap(width, height);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, width, height);
    fill.setColorAt(0, kDeepBlue);
    fill.setColorAt(1, kLightBlue);
    painter.fillRect(pixmap.rect(), fill);
    // A 6-pixel margin on each side gives a 44×44 mark at the left end of the 56-pixel banner.
    DrawMark(painter, QRectF(6, 6, height - 12, height - 12));

    painter.setFont(font);
    painter.setPen(Qt::white);
    // The name's box ends 12 pixels above the bottom, so it is centred near y = 22 and leaves room
    // for the small line below.
    painter.drawText(QRect(height - 2, 0, width - height + 2, height - 12), Qt::AlignLeft | Qt::AlignVCenter, name);
    QFont small = font;
    small.setBold(false);
    small.setPixelSize(10);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    painter.setFont(small);
    painter.setPen(kSignal);
    // The box runs from y = 34 to y = 50, so this line sits under the name and starts one pixel
    // further right.
    painter.drawText(QRect(height - 1, height - 22, width - height, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("ip/ipx"));
    painter.setPen(QColor(8, 24, 64));
    // Shrinking the rectangle by one keeps the 1-pixel border on the last row and column instead
    // of drawing it outside the pixmap.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return pixmap;
}

QIcon KaldexIcon() {
    QIcon icon;
    // Three sizes let QIcon choose the closest pixmap for each place it is shown instead of
    // scaling a single one.
    for (int size : {16, 32, 48}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace kaldex
