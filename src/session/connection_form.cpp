/*
 * Holds the connection dialog's state apart from the widgets. The constructor turns the opened
 * target into UTF-8 field texts and list selections. PickLayer2, PickLayer3 and ClickCompression
 * keep the protocols and compression coupled. Save checks the texts and copies them into a target.
 * Save starts from a copy of opened_ and writes only the dialog's own fields into the caller's
 * target. Protocol selections are indices into Layer2Definitions() and Layer3Definitions().
 * keepUndefinedProtocols_ records that the opened protocols had no entry there, and any protocol
 * pick or compression click clears it.
 */
#include "session/connection_form.h"

#include <algorithm>

#include "config/protocol_tables.h"
#include "config/text.h"
#include "transport/address.h"

namespace kaldex {

namespace {

// One index stands for PPP in both layer lists, and index 0 is the X75 or NULL entry on either
// layer.
constexpr int kPpp = static_cast<int>(kPppProtocolIndex);
constexpr int kX75OrNull = 0;
// The range ReadInteger is given for the time-out: 0 to 32000.
constexpr long kMaxTimeout = 32000;

// Index of the table entry of the same name, -1 for a variant without definition.
template <class Table, class Definition>
int SelectionOf(const Table& table, const Definition* definition) {
    // A null definition gives -1, which the constructor reads as an undefined variant.
    if (definition == nullptr) return -1;
    return table.IndexOf(table.FindByName(TextOf(definition->name)));
}

template <class Table, class Definition>
void TakeProtocol(const Table& table, int selection, const Definition*& definition, std::int32_t& type) {
    // An index the table does not hold leaves both definition and type as they were, so a bad
    // selection does not clear the protocol.
    const Definition* chosen = table.At(static_cast<std::size_t>(selection));
    if (chosen == nullptr) return;
    definition = chosen;
    type = chosen->base;
}

// A failed conversion is not reported here; the checks in Save judge the converted text.
std::string Latin1(const std::string& utf8) {
    std::string text;
    Utf8ToLatin1(utf8, text);
    return text;
}

// "user id/password": at most one "/", at most the record's 40 characters,
// all of them 8-bit.
bool TakePassword(const std::string& text, char (&password)[kTargetPasswordWidth + 1]) {
    // Refuses any character outside Latin-1, a second '/', or more than the record width after
    // conversion. For example, "a/b/c" fails on its slashes.
    std::string latin1;
    if (!Utf8ToLatin1(text, latin1) || std::count(latin1.begin(), latin1.end(), '/') > 1 ||
        latin1.size() > kTargetPasswordWidth)
        return false;
    CopyText(password, latin1);
    return true;
}

// Builds a refusal whose message takes no arguments.
ConnectionRefusal Refused(ConnectionField field, MessageId message) { return {field, {message, {}}}; }

}  // namespace

// Add mode ignores target entirely and starts from MakeDefaultTarget, so only Edit needs the
// handling of undefined protocols and passwords.
ConnectionForm::ConnectionForm(const ConnectionTarget& target, Mode mode, std::uint8_t lineType)
    : opened_(mode == Mode::Add ? MakeDefaultTarget() : target), mode_(mode), lineType_(lineType) {
    const int layer2 = SelectionOf(Layer2Definitions(), opened_.layer2);
    const int layer3 = SelectionOf(Layer3Definitions(), opened_.layer3);
    if (mode == Mode::Edit) {
        opened_.addDefaultRoute = 0;
        // Recorded before the clamping below, because afterwards -1 has become 0 and an undefined
        // variant can no longer be told from the first entry.
        keepUndefinedProtocols_ = layer2 < 0 || layer3 < 0;
        // An undefined layer (-1) counts as not PPP. For an undefined variant this empties only
        // the fields shown, since Save then leaves the target's passwords untouched.
        if (layer2 != kPpp || layer3 != kPpp) {
            CopyText(opened_.senderPassword, "");
            CopyText(opened_.receiverPassword, "");
        }
    }
    // -1 becomes 0, so for an undefined variant the lists show their first entries.
    layer2_ = std::max(layer2, 0);
    layer3_ = std::max(layer3, 0);

    host = Latin1ToUtf8(TextOf(opened_.hostName));
    phone = Latin1ToUtf8(TextOf(opened_.phoneNumber));
    receiverPassword = Latin1ToUtf8(TextOf(opened_.receiverPassword));
    senderPassword = Latin1ToUtf8(TextOf(opened_.senderPassword));
    // The stored number is shown as its decimal text, e.g. 70 as "70".
    timeout = std::to_string(opened_.timeout);
    manualOnly = opened_.manualOnly != 0;
    bundling = opened_.bundling != 0;
    compression = opened_.compression != 0;
    addDefaultRoute = opened_.addDefaultRoute != 0;
}

void ConnectionForm::SetProtocols(int layer2, int layer3) {
    layer2_ = layer2;
    layer3_ = layer3;
    // Any pair other than 0 and 0 switches compression off; 0 and 0 leaves it as it was.
    if (layer2 != kX75OrNull || layer3 != kX75OrNull) compression = false;
}

void ConnectionForm::PickLayer2(int index) {
    keepUndefinedProtocols_ = false;
    int layer3 = layer3_;
    // PPP on one layer pulls the other layer to PPP, and leaving PPP on one layer drops the other
    // back to index 0. So moving layer 2 off PPP while layer 3 is PPP sets layer 3 to 0, and
    // compression then goes off unless layer 2 is also 0.
    if (index == kPpp)
        layer3 = kPpp;
    else if (layer3 == kPpp)
        layer3 = kX75OrNull;
    SetProtocols(index, layer3);
}

void ConnectionForm::PickLayer3(int index) {
    keepUndefinedProtocols_ = false;
    int layer2 = layer2_;
    if (index == kPpp)
        layer2 = kPpp;
    else if (layer2 == kPpp)
        layer2 = kX75OrNull;
    SetProtocols(layer2, index);
}

void ConnectionForm::ClickCompression(bool checked) {
    keepUndefinedProtocols_ = false;
    // Assigned before SetProtocols, which leaves compression untouched for the pair 0 and 0, so
    // the user's choice survives.
    compression = checked;
    SetProtocols(kX75OrNull, kX75OrNull);
}

bool ConnectionForm::PasswordsEnabled() const { return layer2_ == kPpp && !compression; }

bool ConnectionForm::PhoneEnabled() const { return lineType_ == kLineDialUp || lineType_ == kLineFV64S; }

std::optional<ConnectionRefusal> ConnectionForm::Save(ConnectionTarget& target) const {
    // Protocols are taken on a copy, so a refusal part-way leaves the caller's target untouched.
    ConnectionTarget values = opened_;
    TakeProtocol(Layer2Definitions(), layer2_, values.layer2, values.layer2Type);
    TakeProtocol(Layer3Definitions(), layer3_, values.layer3, values.layer3Type);

    // Checked in its Latin-1 form, the form the record stores.
    const std::string hostName = Latin1(host);
    if (!IsValidAddressText(hostName, true)) return Refused(ConnectionField::Host, MessageId::InvalidAddress);
    CopyText(values.hostName, hostName);

    // A number the line does not dial is taken as it stands, if the record holds it.
    const std::string number = Latin1(phone);
    // On a line that is neither dial-up nor FV64S, only the length against kPhoneNumberWidth is
    // checked.
    if (PhoneEnabled() ? !IsValidPhoneNumber(number) : number.size() > kPhoneNumberWidth)
        return Refused(ConnectionField::Phone, MessageId::InvalidPhoneNumber);
    CopyText(values.phoneNumber, number);

    // Checked even when the password fields are disabled, so leftover text in a disabled field can
    // still refuse OK.
    if (!TakePassword(receiverPassword, values.receiverPassword))
        return Refused(ConnectionField::ReceiverPassword, MessageId::PasswordSyntax);
    if (!TakePassword(senderPassword, values.senderPassword))
        return Refused(ConnectionField::SenderPassword, MessageId::PasswordSyntax);

    long seconds = 0;
    // ReadInteger fills seconds on success, and otherwise returns a refusal, which is passed on
    // with its own message.
    if (auto refused = ReadInteger(timeout, 0, kMaxTimeout, seconds))
        return ConnectionRefusal{ConnectionField::Timeout, std::move(*refused)};

    // Takes the converted number and runs whatever PhoneEnabled says, leaving the per-line
    // decision to FitsLineType.
    if (!FitsLineType(number, lineType_)) return Refused(ConnectionField::Phone, MessageId::FV64SPhoneNumber);

    // Nothing can fail from here on, so the target changes only once every check has passed.
    CopyText(target.hostName, TextOf(values.hostName));
    CopyText(target.phoneNumber, TextOf(values.phoneNumber));
    target.timeout = static_cast<std::int32_t>(seconds);
    target.manualOnly = manualOnly ? 1 : 0;
    target.bundling = bundling ? 1 : 0;
    target.compression = compression ? 1 : 0;
    target.addDefaultRoute = addDefaultRoute ? 1 : 0;
    // A variant without definition would otherwise become the built-in shown
    // in its place, and the router's parameters and passwords would be lost.
    if (keepUndefinedProtocols_) return std::nullopt;
    CopyText(target.senderPassword, TextOf(values.senderPassword));
    CopyText(target.receiverPassword, TextOf(values.receiverPassword));
    target.layer2Type = values.layer2Type;
    target.layer2 = values.layer2;
    target.layer3Type = values.layer3Type;
    target.layer3 = values.layer3;
    return std::nullopt;
}

}  // namespace kaldex
