#include "dialogs/password_prompt_dialog.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "ui_password_prompt_dialog.h"

namespace kaldex {

PasswordPromptDialog::PasswordPromptDialog(std::string& password, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PasswordPromptDialog>()), password_(password) {
    ui_->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The router compares 8-bit characters: a character outside Latin-1
    // would go out as '?' and be refused as a wrong password.
    ui_->passwordEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x{0}-\\x{FF}]*")), ui_->passwordEdit));
    ExchangeFields(Exchange::Load);
    ui_->passwordEdit->setFocus();
}

PasswordPromptDialog::~PasswordPromptDialog() = default;

bool PasswordPromptDialog::ExchangeFields(Exchange direction) {
    // The field's limit already holds; a pasted or set text is checked all the same.
    return ExchangeTextField(direction, ui_->passwordEdit, password_, kMaxPasswordLength);
}

void PasswordPromptDialog::accept() {
    if (!ExchangeFields(Exchange::Save)) return;
    QDialog::accept();
}

}  // namespace kaldex
