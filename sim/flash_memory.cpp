/*
 * Serves the logged-in workstation's reads and writes of the stored configuration in flash_, next
 * to the separate tables in use that Activate copies from it. Requests change only flash_, so a
 * write never reaches the tables in use before the next Activate. Each write checks its payload,
 * then the host's flashFail setting, and only then changes flash_ and has the host Store it.
 * Whatever the outcome, one reply goes back with its first two bytes left zero.
 */
#include "sim/flash_memory.h"

namespace kaldex::sim {

bool CanServeAt(Address address, Address netmask) {
    const std::uint8_t first = static_cast<std::uint8_t>(address >> 24);
    if (first == 0 || first >= 224) return false;  // "this network", multicast, reserved, broadcast
    const Address host = address & ~netmask;
    // A /31 or /32 has no network or broadcast address of its own.
    if (~netmask > 1 && (host == 0 || host == ~netmask)) return false;
    return true;
}

namespace {

// Entry sizes by table identifier; 0 for no such table.
std::size_t EntrySize(std::uint8_t table) {
    // A 0 here makes WriteEntry answer malformed for an unknown table.
    switch (table) {
    case kTargetTableId: return kTargetEntrySize;
    case kRouteTableId: return kRouteEntrySize;
    case kFilterTableId: return kFilterEntrySize;
    default: return 0;
    }
}

}  // namespace

FlashMemory::FlashMemory(Router& router, RouterHost& host, WorkstationLink& link, RouterFlash contents)
    : router_(router), host_(host), link_(link), flash_(std::move(contents)) {
    Activate();
}

// These are copies, so later edits of flash_ leave the tables in use as they were until the next
// call.
void FlashMemory::Activate() {
    activeTargets_ = flash_.targets;
    activeRoutes_ = flash_.routes;
    activeFilters_ = flash_.filters;
}

// The payload is the table byte and a big-endian slot index. The reply carries the table at byte 2
// and the index at 3 and 4, then the encoded entry only if that slot holds one. An empty slot, an
// index past the end and an unknown table all give the bare 5-byte reply.
void FlashMemory::ReadEntry(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return host_.Note(router_, "short ReadEntry ignored");
    const std::uint8_t table = payload[0];
    const std::uint16_t index = Be16(payload.data() + 1);
    Bytes p(5, 0);
    p[2] = table;
    SetBe16(p.data() + 3, index);
    auto append = [&](std::size_t size, auto encode) {
        p.resize(5 + size);
        encode(p.data() + 5);
    };
    switch (table) {
    case kTargetTableId:
        if (index < flash_.targets.size() && flash_.targets[index])
            append(kTargetEntrySize, [&](std::uint8_t* out) { EncodeTarget(*flash_.targets[index], out); });
        break;
    case kRouteTableId:
        if (index < flash_.routes.size() && flash_.routes[index])
            append(kRouteEntrySize, [&](std::uint8_t* out) { EncodeRoute(*flash_.routes[index], out); });
        break;
    case kFilterTableId:
        if (index < flash_.filters.size() && flash_.filters[index])
            append(kFilterEntrySize, [&](std::uint8_t* out) { EncodeFilter(*flash_.filters[index], out); });
        break;
    default: break;  // no such table: nothing at any index
    }
    link_.SendReply(source, cmd::kEntryData, p);
}

void FlashMemory::WriteEntry(Address source, std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return host_.Note(router_, "short WriteEntry ignored");
    const std::uint8_t table = payload[0];
    const std::uint16_t index = Be16(payload.data() + 1);
    // The entry bytes follow the index; none at all means delete.
    const std::size_t length = payload.size() - 3;
    const std::uint8_t* entry = payload.data() + 3;
    const std::size_t size = EntrySize(table);
    std::uint16_t result = kResultOk;
    // An unknown table falls to kFilterLimit here, but the size check has already refused it.
    const std::size_t limit = table == kTargetTableId  ? flash_.TargetCapacity()
                              : table == kRouteTableId ? kRouteLimit
                                                       : kFilterLimit;
    // Checks run in this order: a wrong length is reported before a bad index, and both before a
    // flash failure, and a delete skips the range check. Example: a full route entry at index
    // kRouteLimit gives kResultOutsideTable.
    if (size == 0 || (length != 0 && length != size)) {
        result = kResultMalformed;
    } else if (length != 0 && index >= limit) {
        result = kResultOutsideTable;
    } else if (host_.Faults().flashFail) {
        result = kResultFlashFailed;
    } else {
        // No bytes after the index: the entry there is deleted, the others stay.
        switch (table) {
        case kTargetTableId:
            PutEntry(flash_.targets, index, length ? std::optional<Target>(DecodeTarget(entry)) : std::nullopt);
            break;
        case kRouteTableId:
            PutEntry(flash_.routes, index, length ? std::optional<Route>(DecodeRoute(entry)) : std::nullopt);
            break;
        // Only the filter table gets here, since EntrySize gave 0 for any other identifier.
        default:
            PutEntry(flash_.filters, index, length ? std::optional<Filter>(DecodeFilter(entry)) : std::nullopt);
            break;
        }
        host_.Store(router_);
    }
    // Table and index are echoed in bytes 2 to 4 with the result at 5 and 6, refused requests
    // included.
    Bytes p(7, 0);
    p[2] = table;
    SetBe16(p.data() + 3, index);
    SetBe16(p.data() + 5, result);
    link_.SendReply(source, cmd::kWriteEntryResult, p);
}

void FlashMemory::WriteSettings(Address source, std::span<const std::uint8_t> payload) {
    std::uint16_t result = kResultOk;
    const Address address = payload.size() >= 29 ? Be32(payload.data()) : 0;
    const Address netmask = payload.size() >= 29 ? Be32(payload.data() + 4) : 0;
    // Layout: address at 0, netmask at 4, phone text from 8, line type at 28. A short payload
    // reads as address 0, which CanServeAt refuses.
    if (payload.size() < 29 || !CanServeAt(address, netmask)) {
        // Never kept: the router would vanish from the LAN for good.
        result = kResultMalformed;
    } else if (host_.Faults().flashFail) {
        result = kResultFlashFailed;
    } else {
        // The new address is taken up at log-out.
        flash_.address = address;
        flash_.netmask = netmask;
        flash_.phone =
            FieldText(std::string_view(reinterpret_cast<const char*>(payload.data() + 8), kPhoneWidth), kPhoneWidth);
        flash_.lineType = payload[28];
        host_.Store(router_);
    }
    Bytes p(4, 0);
    SetBe16(p.data() + 2, result);
    link_.SendReply(source, cmd::kWriteSettingsResult, p);
}

void FlashMemory::SetPassword(Address source, std::span<const std::uint8_t> payload) {
    std::uint16_t result = kResultOk;
    // Layout: a big-endian key, the exclusive flag at byte 2, then the new and the current
    // password, kPasswordWidth scrambled bytes each, both unscrambled with that key.
    if (payload.size() < 3 + 2 * kPasswordWidth) {
        result = kResultMalformed;
    } else {
        const std::uint16_t key = Be16(payload.data());
        const auto fresh = Unscramble(payload.data() + 3, key);
        const auto current = Unscramble(payload.data() + 3 + kPasswordWidth, key);
        // The current password is checked before the flash setting, so a wrong one is reported
        // even while writes fail.
        if (current != PaddedPassword(flash_.password)) {
            result = kResultWrongPassword;
        } else if (host_.Faults().flashFail) {
            result = kResultFlashFailed;
        } else {
            flash_.password =
                FieldText(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()), kPasswordWidth);
            // Nonzero reserves the router for the sender's address and zero lifts any reservation;
            // this is stored together with the new password.
            flash_.exclusive = payload[2] != 0 ? source : 0;
            host_.Store(router_);
        }
    }
    Bytes p(4, 0);
    SetBe16(p.data() + 2, result);
    link_.SendReply(source, cmd::kSetPasswordResult, p);
}

}  // namespace kaldex::sim
