/*
 * Builds the router settings dialog's state from the open router's settings, the application
 * settings and the firmware files present. The constructor fills the field texts, proposes an
 * address when no netmask is known, builds one table row per line type, and picks the first line
 * type and firmware version. SelectLineType then updates the firmware version from that table.
 * Result turns the edited texts, the selected row and a pending access into new RouterSettings.
 */
#include "session/router_settings_form.h"

#include "config/firmware_files.h"
#include "config/text.h"

namespace kaldex {

namespace {

// The lowest byte of a proposed router address: .254 on an ordinary network.
constexpr Ipv4Value kProposedHostByte = 0xFE;

// 0 or 1, as the firmware files are named.
int FileProtocol(std::uint8_t dChannel) { return dChannel != 0 ? kDChannelDss1 : kDChannel1TR6; }

// Relies on enum order: every mode at or after kFV64S counts as leased, and all before it as
// dial-up.
bool IsLeased(OperatingMode mode) { return static_cast<int>(mode) >= static_cast<int>(OperatingMode::kFV64S); }

// The line type a router runs, by its settings; unknown line types count as DSS1.
OperatingMode LineTypeOf(const RouterSettings& settings) {
    switch (settings.lineType) {
    // A dial-up line is split by its D-channel: nonzero means DSS1, zero means 1TR6.
    case kLineDialUp: return settings.dChannel != 0 ? OperatingMode::kDss1 : OperatingMode::k1TR6;
    case kLineFV64S: return OperatingMode::kFV64S;
    case kLineFVS01: return OperatingMode::kFVS01;
    case kLineFVS02: return OperatingMode::kFVS02;
    default: return OperatingMode::kDss1;
    }
}

}  // namespace

RouterSettingsForm::RouterSettingsForm(const RouterSettings& current, const AppSettings& app,
                                       Ipv4Value (*ownHostAddress)())
    : current_(current), firmwareDirectory_(app.firmwareDirectory) {
    address = std::string(TextOf(current.address));
    netmask = std::string(TextOf(current.netmask));
    phoneNumber = std::string(TextOf(current.phoneNumber));
    firmwareVersion = std::string(TextOf(current.firmwareVersion));
    // loggedIn_ is taken before the proposal below can fill the address.
    loggedIn_ = !address.empty();

    // Opened without a protocol log-in: an address on this network, ending in .254.
    if (netmask.empty()) {
        netmask = FormatDotted(app.netmask);
        const Ipv4Value own = ownHostAddress != nullptr ? ownHostAddress() : 0;
        address = FormatDotted((own & app.netmask) | kProposedHostByte);
    }

    // Every row starts unlisted with protocol 0; only the DSS1 row gets its own protocol here, and
    // the leased rows get theirs further down.
    for (int row = 0; row < kLineTypeCount; ++row)
        table_[static_cast<std::size_t>(row)] = {static_cast<OperatingMode>(row), 0, false, -1};
    table_[static_cast<std::size_t>(OperatingMode::kDss1)].firmwareProtocol = kDChannelDss1;

    const bool has1tr6 = !Newest(kDChannel1TR6).empty();
    const bool hasDss1 = !Newest(kDChannelDss1).empty();
    available_ = has1tr6 || hasDss1;
    // Each D-channel row needs firmware for its own protocol; every leased row needs firmware for
    // either one.
    for (LineTypeRow& row : table_) {
        if (row.value == OperatingMode::k1TR6)
            row.selectable = has1tr6;
        else if (row.value == OperatingMode::kDss1)
            row.selectable = hasDss1;
        else
            row.selectable = available_;
    }

    std::uint8_t leasedProtocol = current.dChannel;
    if (!loggedIn_) {
        // Without a log-in, DSS1 is chosen unless only 1TR6 firmware exists. The mode's value then
        // serves as the protocol for Newest.
        lineType_ = has1tr6 && !hasDss1 ? OperatingMode::k1TR6 : OperatingMode::kDss1;
        firmwareVersion = Newest(static_cast<std::uint8_t>(lineType_));
        leasedProtocol = kDChannelDss1;
    } else {
        lineType_ = LineTypeOf(current);
    }
    // Leased rows run the logged-in router's D-channel firmware, or DSS1 for a fresh proposal.
    for (LineTypeRow& row : table_)
        if (IsLeased(row.value)) row.firmwareProtocol = leasedProtocol;

    int index = 0;
    // Selectable rows are numbered 0, 1, 2… in table order, so ListedLineTypes returns them in
    // list order.
    for (LineTypeRow& row : table_)
        if (row.selectable) row.listIndex = index++;
}

std::vector<OperatingMode> RouterSettingsForm::ListedLineTypes() const {
    std::vector<OperatingMode> listed;
    for (const LineTypeRow& row : table_)
        if (row.listIndex >= 0) listed.push_back(row.value);
    return listed;
}

std::string RouterSettingsForm::Newest(std::uint8_t protocol) const {
    return NewestFirmwareVersion(firmwareDirectory_, FileProtocol(protocol));
}

void RouterSettingsForm::SelectLineType(OperatingMode value) {
    lineType_ = value;
    // The router's own version is the starting point. A dial-up type gets the newest firmware when
    // not logged in or when its protocol differs from the router's. A leased type changes the
    // version only when not logged in; a logged-in leased selection keeps the router's version.
    firmwareVersion = std::string(TextOf(current_.firmwareVersion));
    if (!IsLeased(value)) {
        // Another D-channel protocol means other firmware.
        const int protocol = static_cast<int>(value);
        if (!loggedIn_ || protocol != FileProtocol(current_.dChannel))
            firmwareVersion = Newest(static_cast<std::uint8_t>(protocol));
    } else if (!loggedIn_) {
        firmwareVersion = Newest(FirmwareProtocol());
    }
}

std::uint8_t RouterSettingsForm::FirmwareProtocol() const {
    return table_[static_cast<std::size_t>(lineType_)].firmwareProtocol;
}

RouterSettings RouterSettingsForm::Result(const PendingAccess& access) const {
    // Starts from zeroed settings; the password comes from the pending access, else it stays the
    // open router's.
    RouterSettings next{};
    CopyText(next.address, address);
    CopyText(next.netmask, netmask);
    CopyText(next.phoneNumber, phoneNumber);
    ApplyOperatingMode(next, lineType_, FirmwareProtocol());
    CopyText(next.firmwareVersion, firmwareVersion);
    if (access.password)
        CopyText(next.password, *access.password);
    else
        CopyText(next.password, TextOf(current_.password));
    next.exclusive = access.exclusive ? 1 : 0;
    return next;
}

bool RouterSettingsForm::InLocalNetwork(const AppSettings& app) const {
    const Ipv4Value mask = DottedValue(netmask);
    // An unparsable netmask reads as 0, so every address counts as local. An unknown name reads as
    // 0.0.0.0.
    return (mask & app.localAddress) == (mask & NameToAddress(address));
}

bool IsUsableRouterAddress(std::string_view text) {
    // Uses NameToAddress, so only names already resolved count; no lookup is started here.
    const Ipv4Value value = NameToAddress(text);
    return value != 0 && value != 0xFFFFFFFFu;
}

}  // namespace kaldex
