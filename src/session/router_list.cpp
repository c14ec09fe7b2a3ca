/*
 * Keeps the routers found on the LAN in a list addressed by 1-based position, and builds the texts
 * their rows show. Each entry is held through its own heap block, so appending never moves an
 * entry already listed. The row text starts with the hardware text, which lets HasRowStartingWith
 * find a router that is already listed. ShowResolvedName later swaps dotted addresses for resolved
 * names and rebuilds the row with the same RouterRowText layout.
 */
#include "session/router_list.h"

#include <cctype>
#include <cstdio>

namespace kaldex {

std::size_t RouterList::Append(RouterEntry entry) {
    entries_.push_back(std::make_unique<RouterEntry>(std::move(entry)));
    return entries_.size();
}

RouterEntry* RouterList::At(std::size_t position) const {
    // With three entries, At(3) is entries_[2], while At(0) and At(4) give nullptr.
    if (position < 1 || position > entries_.size()) return nullptr;
    return entries_[position - 1].get();
}

bool RouterList::Replace(std::size_t position, RouterEntry entry) {
    RouterEntry* existing = At(position);
    if (existing == nullptr) return false;
    *existing = std::move(entry);
    return true;
}

bool RouterList::HasRowStartingWith(std::string_view text) const {
    // The cast keeps Latin-1 bytes above 127 from reaching tolower as negative values.
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (const auto& e : entries_) {
        const std::string_view row = e->rowText;
        // A shorter row cannot start with the text, and skipping it keeps row[i] in range.
        if (row.size() < text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < text.size() && same; ++i) same = lower(row[i]) == lower(text[i]);
        if (same) return true;
    }
    return false;
}

std::string HardwareText(const HardwareAddress& a) {
    // Six pairs and five dashes make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<HardwareAddress> ParseHardwareText(std::string_view text) {
    // Only the digit pairs are read, so separators and anything past 17 characters go unchecked;
    // 17 dashes fail at the first digit.
    if (text.size() < 17) return std::nullopt;
    HardwareAddress a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int high = HexDigit(text[i * 3]);
        const int low = HexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "a3", high is 10 and low is 3, giving 163.
        a[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return a;
}

std::string RouterRowText(std::string_view hardwareText, std::string_view nameColumn, bool heldElsewhere) {
    std::string row;
    row.reserve(hardwareText.size() + nameColumn.size() + 3);
    // The brackets or spaces keep every row the same length apart from the name.
    row += heldElsewhere ? '(' : ' ';
    row += hardwareText;
    row += '\t';
    row += nameColumn;
    row += heldElsewhere ? ')' : ' ';
    return row;
}

RouterEntry DescribeScannedRouter(const RouterDescriptor& d, Ipv4Value localAddress) {
    RouterEntry entry;
    entry.hardwareText = HardwareText(d.hardwareAddress);
    entry.address = d.address;
    if (d.address != 0) entry.addressText = AddressToName(d.address);
    // A holder of 0 means nobody holds the router, so it counts as neither reserved here nor held
    // elsewhere.
    entry.exclusiveHere = d.holder != 0 && d.holder == localAddress;
    entry.holder = d.holder;
    // Only the loader answers a scan without an address.
    entry.inLoader = d.address == 0;
    const bool heldElsewhere = d.holder != 0 && d.holder != localAddress;
    // A long host name is shown whole: the list has no fixed field to cut it to.
    entry.rowText = RouterRowText(
        entry.hardwareText, d.address != 0 ? std::string_view(entry.addressText) : std::string_view(kLoaderColumn),
        heldElsewhere);
    return entry;
}

bool ShowResolvedName(RouterEntry& entry, const ResolvedName& resolved, Ipv4Value localAddress) {
    const std::string dotted = FormatDotted(resolved.address);
    if (resolved.name.empty() || resolved.name == dotted) return false;
    bool changed = false;
    for (RouterChannel& channel : entry.channel) {
        if (channel.remoteName != dotted) continue;
        channel.remoteName = resolved.name;
        changed = true;
    }
    // Channel names renamed above still count as a change even when the router's own text stays as
    // it was.
    if (entry.address != resolved.address || entry.addressText != dotted || entry.hardwareText == kManualHardwareText)
        return changed;
    entry.addressText = resolved.name;
    const bool heldElsewhere = entry.holder != 0 && entry.holder != localAddress;
    entry.rowText = RouterRowText(entry.hardwareText, entry.addressText, heldElsewhere);
    return true;
}

}  // namespace kaldex
