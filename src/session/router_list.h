#pragma once
// The routers found on the LAN, one entry per row of the main window's list,
// and the texts those rows show.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol.h"
#include "transport/address.h"

namespace kaldex {

struct RouterChannel {
    int state = 0;
    std::string remoteName;    // at most 256 characters
    std::string remoteNumber;  // at most 20 characters
};

struct RouterEntry {
    std::string rowText;          // the row of the main window's list, Latin-1
    bool statusReceived = false;  // answered the last overview query
    std::string addressText;      // AddressToName of the router's address; empty for none
    Ipv4Value address = 0;        // the router's address; 0 for none
    std::string hardwareText;     // "xx-xx-xx-xx-xx-xx", or 17 dashes when added by hand
    bool exclusiveHere = false;   // the router is reserved for this workstation
    bool inLoader = false;        // answered the scan from its loader (address 0), waiting for firmware
    Ipv4Value holder = 0;         // the workstation the router reported as its holder; 0 none
    RouterChannel channel[2];
    int dChannel = 0;  // nonzero: DSS1
    int lineType = 0;
    std::string firmwareVersion;  // at most 10 characters; empty until an overview reply
};

// Entries keep their addresses while the list lives, so windows may hold a
// pointer to one between notifications.
class RouterList {
public:
    // Returns the new count.
    std::size_t Append(RouterEntry entry);
    std::size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    // 1-based; nullptr outside 1..Count().
    RouterEntry* At(std::size_t position) const;
    // The entry at the position gets new contents (it keeps its address);
    // false outside 1..Count().
    bool Replace(std::size_t position, RouterEntry entry);
    // Whether a row begins with the text, compared without regard to case.
    bool HasRowStartingWith(std::string_view text) const;

    template <class F>
    void ForEach(F&& f) const {
        for (const auto& e : entries_) f(*e);
    }

private:
    std::vector<std::unique_ptr<RouterEntry>> entries_;
};

inline constexpr char kManualHardwareText[] = "-----------------";  // 17 dashes
inline constexpr char kNoAddressColumn[] = "---------";             // 9 dashes
// The name column of a scanned router that answers from its loader.
inline constexpr char kLoaderColumn[] = "--------- (im Lader)";

// "%02x-%02x-%02x-%02x-%02x-%02x", lower case, in wire order.
std::string HardwareText(const HardwareAddress& address);
// The six hexadecimal pairs at positions 0, 3, ... 15; nothing for any other text.
std::optional<HardwareAddress> ParseHardwareText(std::string_view text);

// " %s\t%s " normally, "(%s\t%s)" for a router held by another workstation.
// Record texts are 8-bit Latin-1.
std::string RouterRowText(std::string_view hardwareText, std::string_view nameColumn, bool heldElsewhere);

// The entry for one scan answer, with the row the list shows for it.
RouterEntry DescribeScannedRouter(const RouterDescriptor& descriptor, Ipv4Value localAddress);

// A name has come: a scanned router that is shown by that address's dotted
// text is shown by the name (its row too), and so are the partners of its
// B channels. A router added by hand stays dotted. True when it changed.
bool ShowResolvedName(RouterEntry& entry, const ResolvedName& resolved, Ipv4Value localAddress);

}  // namespace kaldex
