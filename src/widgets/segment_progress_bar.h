#pragma once
// The firmware download's progress bar: a sunken frame with dark blue
// segments, drawn by the program from its client width, so that it looks
// the same on every style.

#include <QWidget>

namespace kaldex {

// The drawing of a bar of the given client width at a position of 0..100.
struct SegmentBarGeometry {
    int pitch = 0;     // h: client width / 25
    int margin = 0;    // m: h * 3 / 8 + 1, above and below the segments
    int width = 0;     // W: 25 * h + 4
    int height = 0;    // H: h + 2 * m
    int filled = 0;    // F: (W - 6) * position / 100
    int segments = 0;  // k = 0, 1, ... while k * h < F
};

SegmentBarGeometry SegmentBarLayout(int clientWidth, int position);

// Object name "progressBar" by default.
class SegmentProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition)

public:
    static constexpr int kSegments = 25;

    explicit SegmentProgressBar(QWidget* parent = nullptr);

    int position() const { return position_; }
    // Clamped to 0..100; repaints.
    void setPosition(int position);

    QSize sizeHint() const override;
    // The drawn height follows the width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int position_ = 0;
};

}  // namespace kaldex
