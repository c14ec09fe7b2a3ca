#pragma once
// The product logo and the program icon; the pictures are drawn by our own code.

#include <QIcon>
#include <QPixmap>

namespace kaldex {

// The logo of the main window's picture button: "VELMOND" with its mark.
QPixmap KaldexLogo();

// The program icon (window icon, minimised main window).
QIcon KaldexIcon();

}  // namespace kaldex
