#pragma once
// The product logo and the about box; the pictures are drawn by our own code.

#include <QDialog>
#include <QIcon>
#include <QPixmap>

#include <memory>

namespace Ui {
class AboutDialog;
}

namespace kaldex {

// The logo of the main window's picture button: "VELMOND" with its mark.
QPixmap KaldexLogo();

// The program icon (window icon, minimised main window).
QIcon KaldexIcon();

// Title "Über VORNAK", the product line "VELMOND ip/ipx", a version line,
// the program icon and "OK". Object names: "aboutIcon", "productLabel",
// "versionLabel", "okButton".
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialog> ui_;
};

// Runs the about box modally.
void ShowAboutBox(QWidget* parent);

}  // namespace kaldex
