#pragma once
// "Verbindungskonfiguration": one connection target's partner address, phone
// number, time-out and options, link protocols and PPP passwords. Opened by
// the connection targets dialog, to edit a target or to add a new one.

#include <QDialog>

#include <cstdint>
#include <memory>

#include "config/records.h"
#include "widgets/field_rules.h"

namespace Ui {
class ConnectionDialog;
}

namespace kaldex {

// Object names: "hostLabel"/"hostEdit", "phoneLabel"/"phoneEdit",
// "defaultRouteCheck", "timeoutLabel"/"timeoutEdit", "secondsLabel",
// "manualOnlyCheck", "bundlingCheck", "compressionCheck",
// "layer2Label"/"layer2Combo", "layer3Label"/"layer3Combo",
// "senderPasswordLabel"/"senderPasswordEdit",
// "receiverPasswordLabel"/"receiverPasswordEdit", "okButton", "cancelButton";
// groups "partnerGroup", "settingsGroup", "protocolGroup", "passwordGroup".
class ConnectionDialog : public QDialog {
    Q_OBJECT

public:
    enum class Mode { Add, Edit };

    // Edit: loaded from the target. Add: the adding defaults ("0.0.0.1",
    // "0191011", 70, PPP/PPP, "&Defaultroute eintragen" checked and enabled),
    // whatever the target holds.
    // accept() validates in the fixed order and, when every field passed,
    // stores into the target exactly the fields the dialog owns (hostName,
    // phoneNumber, timeout, manualOnly, bundling, compression,
    // addDefaultRoute, senderPassword, receiverPassword, layer2Type/layer2,
    // layer3Type/layer3) and closes; other fields of the target are not
    // touched.
    // A target whose layer-2 or layer-3 variant has no definition shows the
    // first entries of the lists; as long as the user picks no protocol and
    // does not click "&Kompression", its protocols and passwords stay as the
    // router reported them, so that OK does not turn the variant into a
    // built-in one.
    ConnectionDialog(ConnectionTarget& target, Mode mode, std::uint8_t lineType,
                     QWidget* parent = nullptr);
    ~ConnectionDialog() override;

public slots:
    // Stores into the target and closes, or stays open when a field is refused.
    void accept() override;

private:
    // Fields to and from values_, in the validation order; false when a
    // field is refused (values_ and the target are then unchanged).
    bool ExchangeFields(Exchange direction);

    void FillProtocolLists();
    // Selects both lists, switches compression off unless it is X75 over NULL,
    // and applies the enabling rule.
    void SetProtocols(int layer2Index, int layer3Index);
    void ApplyEnablingRule();

    void Layer2Picked(int index);
    void Layer3Picked(int index);
    void CompressionClicked(bool checked);

    void StoreInto(ConnectionTarget& target) const;

    std::unique_ptr<Ui::ConnectionDialog> ui_;
    ConnectionTarget& target_;
    ConnectionTarget values_;  // what the fields start from and are saved into
    std::uint8_t lineType_;
    // The target's protocols are variants the lists cannot show, and the
    // user has not chosen others.
    bool keepUndefinedProtocols_ = false;
};

}  // namespace kaldex
