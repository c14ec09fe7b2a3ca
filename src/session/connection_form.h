#pragma once
// What the connection configuration dialog holds and decides, without the
// dialog: the values one connection target opens with, the coupling of the
// protocols and compression, which fields are live, the checks of OK in
// their order, and what OK stores into the target.

#include <cstdint>
#include <optional>
#include <string>

#include "config/records.h"
#include "config/value_rules.h"

namespace kaldex {

// The fields a check can refuse, in the order OK checks them.
enum class ConnectionField { Host, Phone, ReceiverPassword, SenderPassword, Timeout };

struct ConnectionRefusal {
    ConnectionField field;
    Refusal refusal;
};

class ConnectionForm {
public:
    enum class Mode { Add, Edit };

    // Add: the adding defaults ("0.0.0.1", "0191011", 70, PPP/PPP, the
    // default route), whatever the target holds. Edit: the target, without
    // the default route (offered only for a new target) and, unless both
    // protocols are PPP, without passwords. lineType is the router's.
    ConnectionForm(const ConnectionTarget& target, Mode mode, std::uint8_t lineType);

    // The field texts as the user sees them (UTF-8). Before Save the dialog
    // hands them back as its fields give them: the address, the phone number
    // and the passwords with their blanks removed, the time-out as it stands.
    std::string host;
    std::string phone;
    std::string receiverPassword;
    std::string senderPassword;
    std::string timeout;
    bool manualOnly = false;
    bool bundling = false;
    bool compression = false;
    bool addDefaultRoute = false;

    // Selections in Layer2Definitions() and Layer3Definitions(). A variant
    // without definition shows the first entries.
    int Layer2() const { return layer2_; }
    int Layer3() const { return layer3_; }

    // The user's own choices. PPP is chosen on both layers together, and
    // compression works only with X75 over NULL: a pick of anything else
    // switches it off, and a click on it (on or off) sets X75 over NULL.
    void PickLayer2(int index);
    void PickLayer3(int index);
    void ClickCompression(bool checked);

    bool DefaultRouteEnabled() const { return mode_ == Mode::Add; }
    // The PPP passwords: with PPP on layer 2 and no compression.
    bool PasswordsEnabled() const;
    // Only dial-up and FV64S lines select the partner by a number; the
    // number of other lines is taken unchecked.
    bool PhoneEnabled() const;

    // OK: the checks in their order (host, phone, receiver password, sender
    // password, time-out, the FV64S channel). The first refusal is returned
    // and the target left as it is. When every field passes, exactly the
    // fields the dialog owns are stored (hostName, phoneNumber, timeout,
    // manualOnly, bundling, compression, addDefaultRoute, the passwords and
    // both protocols); other fields of the target are not touched. As long
    // as the user picks no protocol and does not click compression, the
    // protocols and passwords of a variant without definition stay as the
    // router reported them, so that OK does not turn it into a built-in one.
    std::optional<ConnectionRefusal> Save(ConnectionTarget& target) const;

private:
    void SetProtocols(int layer2, int layer3);

    ConnectionTarget opened_;  // what the form opened with
    Mode mode_;
    std::uint8_t lineType_;
    int layer2_ = 0;
    int layer3_ = 0;
    // The target's protocols are variants the lists cannot show, and the
    // user has not chosen others.
    bool keepUndefinedProtocols_ = false;
};

}  // namespace kaldex
