#include "dialogs/password_prompt_dialog.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "widgets/message_box.h"
#include "ui_password_prompt_dialog.h"

namespace kaldex {

PasswordPromptDialog::PasswordPromptDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PasswordPromptDialog>()) {
    ui_->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The router compares 8-bit characters: a character outside Latin-1
    // would go out as '?' and be refused as a wrong password.
    ui_->passwordEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\x{0}-\\x{FF}]*")), ui_->passwordEdit));
    ui_->passwordEdit->setFocus();
}

PasswordPromptDialog::~PasswordPromptDialog() = default;

void PasswordPromptDialog::accept() {
    const QString text = ui_->passwordEdit->text();
    // The field's limit already holds; a pasted or set text is checked all the same.
    if (text.size() > kMaxPasswordLength) {
        ShowMessage(this, MessageId::TooManyCharacters, MessageIcon::Exclamation, {static_cast<long long>(kMaxPasswordLength)});
        ui_->passwordEdit->setFocus();
        ui_->passwordEdit->selectAll();
        return;
    }
    password_ = text;
    QDialog::accept();
}

}  // namespace kaldex
