#pragma once
// "Verbindungskonfiguration": one connection target's partner address, phone
// number, time-out and options, link protocols and PPP passwords. Opened by
// the connection targets dialog, to edit a target or to add a new one.

#include <QDialog>

#include <cstdint>
#include <memory>

#include "config/records.h"
#include "session/connection_form.h"
#include "widgets/field_rules.h"

class QLineEdit;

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
    using Mode = ConnectionForm::Mode;

    // Shows what the form opens with (ConnectionForm); OK stores into the
    // target what the form takes, or shows its refusal with the focus in the
    // refused field.
    ConnectionDialog(ConnectionTarget& target, Mode mode, std::uint8_t lineType, QWidget* parent = nullptr);
    ~ConnectionDialog() override;

public slots:
    // Stores into the target and closes, or stays open when a field is refused.
    void accept() override;

private:
    void FillProtocolLists();
    void LoadFields();
    // The form's protocols, compression and live fields.
    void ShowProtocols();
    // The fields into the form, for its checks.
    void ReadFields();
    QLineEdit* Edit(ConnectionField field) const;

    void Layer2Picked(int index);
    void Layer3Picked(int index);
    void CompressionClicked(bool checked);

    std::unique_ptr<Ui::ConnectionDialog> ui_;
    ConnectionTarget& target_;
    ConnectionForm form_;
};

}  // namespace kaldex
