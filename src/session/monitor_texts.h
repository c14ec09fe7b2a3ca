#pragma once
// What the monitoring windows show, as texts: a B channel of the status
// window, the accounting report and the router overview. Texts are UTF-8;
// the reports end their lines with "\r\n", as the routers' tools always did.

#include <cstdint>
#include <string>

#include "config/records.h"
#include "protocol/protocol.h"
#include "session/router_list.h"

namespace kaldex {

// The name of a channel state: "Frei", "Im Aufbau", "Verbunden" or "Im
// Abbau". Values above 5 are taken as free.
std::string ChannelStateName(int state);

// One B channel as the status window shows it.
struct ChannelView {
    std::string status;          // "Verbunden (001F)": state name and cause
    std::string partnerNumber;   // "---" while free
    std::string partnerAddress;  // "---" while free
    std::uint32_t duration = 0;  // seconds; 0 while free, as are the counters
    std::uint32_t chargeUnits = 0;
    std::uint32_t packetsIn = 0;
    std::uint32_t packetsOut = 0;
    bool free = true;        // state 0 or above 5
    bool connected = false;  // state 3: the channel can be hung up
};

ChannelView ViewOfChannel(const ChannelStatus& channel);
// A target can be dialled while a channel is free.
bool MayDial(const LineStatus& status);

// One block per target in list order. The counters are the router's
// unsigned 32-bit values, printed as such.
std::string AccountingReport(const TargetList& targets);

// "4.12 / DSS1", "4.12 / DSS1 / Digital FV64S", "? / ?" without a firmware.
std::string FirmwarePart(const RouterEntry& entry);
// "Verbunden -> 10.0.0.2 (1234)", or "Frei".
std::string ChannelText(const RouterChannel& channel);
// One block per router in list order: its status, or that it did not answer.
std::string OverviewText(const RouterList& routers);

}  // namespace kaldex
