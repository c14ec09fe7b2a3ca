#pragma once
// The about box.

#include <QDialog>

#include <memory>

#include "widgets/dialog_runner.h"

namespace Ui {
class AboutDialog;
}

namespace kaldex {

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

// Runs the about box modally through the window's runner.
void ShowAboutBox(DialogRunner& runner, QWidget* parent);

}  // namespace kaldex
