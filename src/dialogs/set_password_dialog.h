#pragma once
// "Paßwort setzen": a new password for the open router, typed twice, and
// whether only this workstation may configure it. Nothing goes to the
// router here; the router settings dialog takes the choice into its result.

#include <QDialog>

#include <memory>

#include "session/settings_apply.h"
#include "widgets/field_rules.h"

namespace Ui {
class SetPasswordDialog;
}

namespace kaldex {

// Object names: "routerLabel", "routerName", "newPasswordLabel",
// "newPasswordEdit", "confirmLabel", "confirmEdit", "exclusiveCheck",
// "okButton", "cancelButton".
class SetPasswordDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPasswordLength = 10;

    // The router as its address field shows it now. OK sets the pending
    // password and exclusive flag.
    SetPasswordDialog(const QString& router, PendingAccess& pending, QWidget* parent = nullptr);
    ~SetPasswordDialog() override;

public slots:
    void accept() override;

private:
    bool ExchangeFields(Exchange direction);

    std::unique_ptr<Ui::SetPasswordDialog> ui_;
    PendingAccess& pending_;
};

}  // namespace kaldex
