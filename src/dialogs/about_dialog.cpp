/*
 * Builds the about box from its designer form and fills in the window icon, a 32x32 icon, the logo
 * and the version line. ShowAboutBox makes one on the stack, runs it modally through the given
 * runner, and destroys it when the run returns.
 */
#include "dialogs/about_dialog.h"

#include "kaldex/version.h"
#include "ui_about_dialog.h"
#include "widgets/logo.h"
#include "widgets/message_box.h"

namespace kaldex {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    ui_->setupUi(this);
    setWindowIcon(KaldexIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui_->aboutIcon->setPixmap(KaldexIcon().pixmap(32, 32));
    ui_->aboutLogo->setPixmap(KaldexLogo());
    // The version text is passed as the one argument of the AboutVersion message template.
    ui_->versionLabel->setText(MessageString(MessageId::AboutVersion, {std::string(kVersion)}));
}

AboutDialog::~AboutDialog() = default;

void ShowAboutBox(DialogRunner& runner, QWidget* parent) {
    AboutDialog box(parent);
    runner.Run(box);
}

}  // namespace kaldex
