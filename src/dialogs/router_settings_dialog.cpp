/*
 * Edits the open router's settings through a RouterSettingsForm that holds the working values; the
 * widgets are filled from it on load and read back on OK. Choosing a line type or a firmware
 * version updates the form, the shown version and whether OK is enabled. "Paßwort setzen" works on
 * the shared PendingAccess. On OK the fields are checked on a copy of the form, and only if all
 * pass are form_ and result_ replaced and the pending password cleared. Abbrechen clears the
 * pending password as well.
 */
#include "dialogs/router_settings_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <string>

#include "dialogs/firmware_choice_dialog.h"
#include "dialogs/set_password_dialog.h"
#include "ui_router_settings_dialog.h"
#include "widgets/help.h"
#include "widgets/message_box.h"

namespace kaldex {

namespace {

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

RouterSettingsDialog::RouterSettingsDialog(const RouterSettings& current, const AppSettings& app,
                                           PendingAccess& pending, RouterSettings& result, DialogRunner& runner,
                                           QWidget* parent, Ipv4Value (*ownHostAddress)())
    : QDialog(parent),
      ui_(std::make_unique<Ui::RouterSettingsDialog>()),
      app_(app),
      pending_(pending),
      result_(result),
      runner_(runner),
      form_(current, app, ownHostAddress) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kRouterSettings));
    ui_->firmwareVersion->setAccessibleName(ui_->firmwareLabel->text());
    // The pending password stays as it is: it is dropped by Abbrechen and taken by OK.
    pending_.exclusive = current.exclusive != 0;

    connect(ui_->lineTypeCombo, &QComboBox::currentIndexChanged, this, &RouterSettingsDialog::LineTypeChosen);
    connect(ui_->firmwareButton, &QPushButton::clicked, this, &RouterSettingsDialog::ChooseFirmware);
    connect(ui_->passwordButton, &QPushButton::clicked, this, &RouterSettingsDialog::ChangePassword);
    ExchangeFields(Exchange::Load);
}

RouterSettingsDialog::~RouterSettingsDialog() = default;

void RouterSettingsDialog::FillLineTypes() {
    QComboBox* combo = ui_->lineTypeCombo;
    // Without the blocker, clear and addItem would fire currentIndexChanged and LineTypeChosen
    // would change the form's line type while filling.
    const QSignalBlocker block(combo);
    combo->clear();
    int selected = -1;
    for (const OperatingMode mode : form_.ListedLineTypes()) {
        // The index is taken before addItem; it stays -1 when the form's line type is not listed,
        // leaving the combo unselected.
        if (mode == form_.LineType()) selected = combo->count();
        combo->addItem(Latin1(std::string(OperatingModeName(mode))), static_cast<int>(mode));
    }
    // A line type without firmware here stays the router's, unselected.
    combo->setCurrentIndex(selected);
    const bool available = form_.FirmwareAvailable();
    // With no firmware available, the combo, its label and the firmware button are all disabled.
    EnableControlWithLabel(combo, available);
    ui_->firmwareButton->setEnabled(available);
}

void RouterSettingsDialog::LineTypeChosen(int index) {
    // Index -1 comes from a cleared or unselected combo; the form keeps its line type.
    if (index < 0) return;
    form_.SelectLineType(static_cast<OperatingMode>(ui_->lineTypeCombo->itemData(index).toInt()));
    ShowFirmwareVersion();
}

void RouterSettingsDialog::ShowFirmwareVersion() {
    ui_->firmwareVersion->setText(Latin1(form_.firmwareVersion));
    ui_->okButton->setEnabled(form_.OkEnabled());
}

void RouterSettingsDialog::ChooseFirmware() {
    std::string version = form_.firmwareVersion;
    // The files are named by protocol 0 or 1; any nonzero protocol is DSS1.
    const int protocol = form_.FirmwareProtocol() != 0 ? kDChannelDss1 : kDChannel1TR6;
    FirmwareChoiceDialog dialog(app_.firmwareDirectory, protocol, version, this);
    // On cancel the form keeps its version; only an accepted choice is written back.
    if (runner_.Run(dialog) != QDialog::Accepted) return;
    form_.firmwareVersion = version;
    ShowFirmwareVersion();
}

void RouterSettingsDialog::ChangePassword() {
    // Takes the address as it stands in the edit, even when it has not been saved into the form.
    SetPasswordDialog dialog(ui_->addressEdit->text(), pending_, this);
    runner_.Run(dialog);
}

bool RouterSettingsDialog::ExchangeFields(Exchange direction) {
    if (direction == Exchange::Load) {
        // On load the return values are not checked; the fields only show the form's values.
        ExchangeAddressField(direction, ui_->addressEdit, form_.address, true);
        ExchangePhoneField(direction, ui_->phoneEdit, form_.phoneNumber);
        ExchangeAddressField(direction, ui_->netmaskEdit, form_.netmask, false);
        FillLineTypes();
        ShowFirmwareVersion();
        return true;
    }

    // The order of the checks: address, own number, netmask, local network, no "s".
    RouterSettingsForm form = form_;
    if (!ExchangeAddressField(direction, ui_->addressEdit, form.address, true)) return false;
    if (!IsUsableRouterAddress(form.address)) {
        RefuseField(ui_->addressEdit, MessageId::InvalidAddress);
        return false;
    }
    if (!ExchangePhoneField(direction, ui_->phoneEdit, form.phoneNumber)) return false;
    if (!ExchangeAddressField(direction, ui_->netmaskEdit, form.netmask, false)) return false;
    if (const std::optional<Refusal> refusal = CheckNetmask(form.netmask)) {
        RefuseField(ui_->netmaskEdit, *refusal);
        return false;
    }
    // An address outside the local network needs a Yes. Anything else puts the focus back on the
    // address with its text selected, ready to be retyped.
    if (!form.InLocalNetwork(app_) && ShowMessage(this, MessageId::AddressOutsideLan, MessageIcon::Exclamation, {},
                                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        ui_->addressEdit->setFocus();
        ui_->addressEdit->selectAll();
        return false;
    }
    // The router's own number takes no "s" (a partner's number may end with one).
    if (!IsValidOwnPhoneNumber(form.phoneNumber)) {
        RefuseField(ui_->phoneEdit, MessageId::InvalidPhoneNumber);
        return false;
    }
    form_ = form;
    // The result is built with pending_, so a password set through "Paßwort setzen" goes into it.
    result_ = form_.Result(pending_);
    return true;
}

void RouterSettingsDialog::accept() {
    if (!ExchangeFields(Exchange::Save)) return;
    // Taken into the result: it must not go with a later change, nor to another router.
    pending_.password.reset();
    QDialog::accept();
}

void RouterSettingsDialog::reject() {
    // A password typed here and then cancelled is a change taken back.
    pending_.password.reset();
    QDialog::reject();
}

}  // namespace kaldex
