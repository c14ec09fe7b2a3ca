#pragma once
// Asks for the password when a router sends a challenge at log-in.

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class PasswordPromptDialog;
}

namespace kaldex {

class PasswordPromptDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPasswordLength = 10;

    explicit PasswordPromptDialog(QWidget* parent = nullptr);
    ~PasswordPromptDialog() override;

    // The text confirmed with OK; empty before.
    QString Password() const { return password_; }

    void accept() override;

private:
    std::unique_ptr<Ui::PasswordPromptDialog> ui_;
    QString password_;
};

}  // namespace kaldex
