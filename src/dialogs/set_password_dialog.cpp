/*
 * Asks for a new password twice, plus an exclusive flag, and stores them in a PendingAccess the
 * caller owns. Loading clears both edits and shows the pending flag. OK saves through the same
 * exchange function, which checks both texts and their equality. A refused field keeps the dialog
 * open and leaves the pending values untouched.
 */
#include "dialogs/set_password_dialog.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <string>

#include "ui_set_password_dialog.h"
#include "widgets/help.h"

namespace kaldex {

SetPasswordDialog::SetPasswordDialog(const QString& router, PendingAccess& pending, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::SetPasswordDialog>()), pending_(pending) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kPassword));
    ui_->routerName->setText(router);
    // The router compares 8-bit characters (see the password prompt).
    for (QLineEdit* edit : {ui_->newPasswordEdit, ui_->confirmEdit})
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x{0}-\\x{FF}]*")), edit));
    // Both edits start empty, so a stored password is never shown.
    ExchangeFields(Exchange::Load);
    ui_->newPasswordEdit->setFocus();
}

SetPasswordDialog::~SetPasswordDialog() = default;

bool SetPasswordDialog::ExchangeFields(Exchange direction) {
    if (direction == Exchange::Load) {
        ui_->newPasswordEdit->clear();
        ui_->confirmEdit->clear();
        ui_->exclusiveCheck->setChecked(pending_.exclusive);
        return true;
    }
    // The fields' limit already holds; a pasted or set text is checked all the same.
    std::string password;
    std::string confirmation;
    if (!ExchangeTextField(direction, ui_->newPasswordEdit, password, kMaxPasswordLength)) return false;
    // Both texts are read before they are compared; a failure in either returns before pending is
    // touched.
    if (!ExchangeTextField(direction, ui_->confirmEdit, confirmation, kMaxPasswordLength)) return false;
    // Letter case included.
    if (confirmation != password) {
        RefuseField(ui_->confirmEdit, MessageId::PasswordNotConfirmed);
        return false;
    }
    // Written only after every check has passed, so a refusal or Cancel keeps the earlier pending
    // values.
    pending_.exclusive = ui_->exclusiveCheck->isChecked();
    pending_.password = password;
    return true;
}

void SetPasswordDialog::accept() {
    // A refused save returns without closing, and the refused field keeps the input.
    if (!ExchangeFields(Exchange::Save)) return;
    QDialog::accept();
}

}  // namespace kaldex
