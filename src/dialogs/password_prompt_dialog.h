#pragma once
// Asks for the password when a router sends a challenge at log-in.

#include <QDialog>

#include <memory>
#include <string>

#include "widgets/field_rules.h"

namespace Ui {
class PasswordPromptDialog;
}

namespace kaldex {

// Edits a password of at most 10 characters of the 8-bit set, kept as
// Latin-1 bytes. Object names: "passwordLabel", "passwordEdit", "okButton",
// "cancelButton".
class PasswordPromptDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPasswordLength = 10;

    explicit PasswordPromptDialog(std::string& password, QWidget* parent = nullptr);
    ~PasswordPromptDialog() override;

public slots:
    // Stores the password and closes, or stays open when it is refused.
    void accept() override;

private:
    bool ExchangeFields(Exchange direction);

    std::unique_ptr<Ui::PasswordPromptDialog> ui_;
    std::string& password_;
};

}  // namespace kaldex
