#pragma once
// What the router settings dialog holds and decides, without the dialog:
// the proposal for a router opened without a protocol log-in, the line
// types that can be chosen from the firmware files present, the firmware
// version that follows a change of line type, and the new RouterSettings
// built from the texts on OK. The dialog shows it and checks the fields.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/records.h"
#include "session/app_settings.h"
#include "session/settings_apply.h"

namespace kaldex {

// One row of the line type table; the row index is its value (OperatingMode).
struct LineTypeRow {
    OperatingMode value;
    std::uint8_t firmwareProtocol;  // D-channel protocol of the firmware it runs
    bool selectable;
    int listIndex;  // in the dialog's list; -1 when not listed
};

inline constexpr int kLineTypeCount = kOperatingModeCount;
using LineTypeTable = std::array<LineTypeRow, kLineTypeCount>;

class RouterSettingsForm {
public:
    // Opens on the open router's settings. ownHostAddress gives the
    // workstation's address for the proposal (asked only when needed).
    RouterSettingsForm(const RouterSettings& current, const AppSettings& app, Ipv4Value (*ownHostAddress)());

    // The texts the fields show.
    std::string address;
    std::string netmask;
    std::string phoneNumber;
    std::string firmwareVersion;

    const LineTypeTable& Table() const { return table_; }
    // The values of the listed rows, in list order.
    std::vector<OperatingMode> ListedLineTypes() const;
    OperatingMode LineType() const { return lineType_; }
    // The line type list and "&Firmware ändern" are live: firmware exists
    // for at least one protocol.
    bool FirmwareAvailable() const { return available_; }
    // OK is live: there is a firmware version to run.
    bool OkEnabled() const { return !firmwareVersion.empty(); }
    // The router was opened through the protocol (it has an address).
    bool LoggedIn() const { return loggedIn_; }

    // A new selection in the line type list: the firmware version follows.
    void SelectLineType(OperatingMode value);
    // The D-channel protocol whose firmware the selected line type runs.
    std::uint8_t FirmwareProtocol() const;

    // The new settings from the texts (as entered, blanks removed by the
    // caller), the selected line type and the pending access. Without a
    // pending password the open router's stays.
    RouterSettings Result(const PendingAccess& access) const;

    // The local network check: whether the address lies in the
    // workstation's network under the netmask.
    bool InLocalNetwork(const AppSettings& app) const;

private:
    std::string Newest(std::uint8_t protocol) const;

    RouterSettings current_;
    std::string firmwareDirectory_;
    LineTypeTable table_{};
    OperatingMode lineType_ = OperatingMode::kDss1;
    bool loggedIn_ = false;
    bool available_ = false;
};

// An address a router can be given: a dotted address or a name that
// resolves, neither 0.0.0.0 nor 255.255.255.255 (the router's loader takes
// neither, and would be left waiting for an image that never comes).
bool IsUsableRouterAddress(std::string_view text);

}  // namespace kaldex
