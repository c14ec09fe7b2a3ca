#pragma once
// "Router-Konfiguration": the open router's own settings (address,
// netmask, its own number, the line type and the firmware it runs), and
// through "Paßwort setzen" a new password and the exclusive flag. The
// dialog only produces the new settings; what goes to the router is the
// session's decision (RouterSession::ApplyRouterSettings).

#include <QDialog>

#include <memory>

#include "session/app_settings.h"
#include "session/router_settings_form.h"
#include "widgets/dialog_runner.h"
#include "widgets/field_rules.h"

namespace Ui {
class RouterSettingsDialog;
}

namespace kaldex {

// Object names: "addressLabel", "addressEdit", "netmaskLabel", "netmaskEdit",
// "phoneLabel", "phoneEdit", "lineTypeLabel", "lineTypeCombo",
// "firmwareLabel", "firmwareVersion", "okButton", "cancelButton",
// "firmwareButton", "passwordButton".
class RouterSettingsDialog final : public QDialog {
    Q_OBJECT

public:
    // Opens on the open router's settings; the pending exclusive flag starts
    // from them. OK stores the new settings in `result`, taking the pending
    // password with it; Abbrechen drops a pending password, so that a
    // password taken back is never sent with a later, unrelated change.
    // ownHostAddress gives the workstation's address for the proposal made
    // to a router opened without a log-in.
    RouterSettingsDialog(const RouterSettings& current, const AppSettings& app, PendingAccess& pending,
                         RouterSettings& result, DialogRunner& runner, QWidget* parent = nullptr,
                         Ipv4Value (*ownHostAddress)() = &OwnHostAddress);
    ~RouterSettingsDialog() override;

    const RouterSettingsForm& Form() const { return form_; }

public slots:
    void accept() override;
    void reject() override;

private:
    bool ExchangeFields(Exchange direction);
    void FillLineTypes();
    void LineTypeChosen(int index);
    void ShowFirmwareVersion();
    void ChooseFirmware();
    void ChangePassword();

    std::unique_ptr<Ui::RouterSettingsDialog> ui_;
    const AppSettings app_;
    PendingAccess& pending_;
    RouterSettings& result_;
    DialogRunner& runner_;
    RouterSettingsForm form_;
};

}  // namespace kaldex
