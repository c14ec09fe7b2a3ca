#include "widgets/segment_progress_bar.h"

#include <QPainter>

#include <algorithm>

namespace kaldex {

namespace {

const QColor kLight(255, 255, 255);
const QColor kShadow(128, 128, 128);
const QColor kSegment(0, 0, 128);

}  // namespace

SegmentBarGeometry SegmentBarLayout(int clientWidth, int position) {
    SegmentBarGeometry g;
    g.pitch = std::max(clientWidth, 0) / SegmentProgressBar::kSegments;
    g.margin = g.pitch * 3 / 8 + 1;
    g.width = SegmentProgressBar::kSegments * g.pitch + 4;
    g.height = g.pitch + 2 * g.margin;
    g.filled = (g.width - 6) * std::clamp(position, 0, 100) / 100;
    // A bar narrower than 25 pixels has no room for segments.
    if (g.pitch > 0 && g.filled > 0) g.segments = (g.filled + g.pitch - 1) / g.pitch;
    return g;
}

SegmentProgressBar::SegmentProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressBar"));
    // Every pixel is painted each time, so nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SegmentProgressBar::setPosition(int position) {
    position_ = std::clamp(position, 0, 100);
    update();
}

QSize SegmentProgressBar::sizeHint() const {
    const SegmentBarGeometry g = SegmentBarLayout(250, 0);
    return {g.width, g.height};
}

int SegmentProgressBar::heightForWidth(int width) const { return SegmentBarLayout(width, 0).height; }

void SegmentProgressBar::paintEvent(QPaintEvent*) {
    const SegmentBarGeometry g = SegmentBarLayout(width(), position_);
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(backgroundRole()));
    // Sunken: light at the bottom and right, shadow at the top and left.
    painter.fillRect(0, g.height - 1, g.width, 1, kLight);
    painter.fillRect(g.width - 1, 0, 1, g.height, kLight);
    painter.fillRect(0, 0, g.width - 1, 1, kShadow);
    painter.fillRect(0, 0, 1, g.height - 1, kShadow);
    if (g.pitch < 3) return;
    for (int k = 0; k < g.segments; ++k) painter.fillRect(3 + k * g.pitch, g.margin, g.pitch - 2, g.pitch, kSegment);
}

}  // namespace kaldex
