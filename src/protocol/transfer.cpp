// Configuration transfer: reading the three tables, writing the differences,
// router settings and password.

#include "protocol/transfer.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "config/text.h"
#include "protocol/entry_codec.h"
#include "protocol/login.h"
#include "transport/address.h"
#include "transport/memory.h"

namespace kaldex {

namespace {

constexpr int kTableCount = 3;
// Tables in transfer order: targets, routes, filters.
constexpr std::uint8_t kTableIds[kTableCount] = {kTargetTable, kRouteTable, kFilterTable};

// Largest WriteEntry payload: prefix and a connection target.
struct EntryRequest {
    std::uint8_t bytes[wire::kTableRequestSize + wire::kTargetEntrySize] = {};
    std::size_t length = 0;
};

std::size_t EncodeEntry(const ConnectionTarget& r, std::uint8_t* out) {
    EncodeTarget(r, out);
    return wire::kTargetEntrySize;
}
std::size_t EncodeEntry(const RouteEntry& r, std::uint8_t* out) {
    EncodeRoute(r, out);
    return wire::kRouteEntrySize;
}
std::size_t EncodeEntry(const FilterEntry& r, std::uint8_t* out) {
    EncodeFilter(r, out);
    return wire::kFilterEntrySize;
}

constexpr std::size_t kReplyEntry = wire::table_reply::kEntry;
void DecodeEntry(const PayloadReader& p, ConnectionTarget& r) { DecodeTarget(p, kReplyEntry, r); }
void DecodeEntry(const PayloadReader& p, RouteEntry& r) { DecodeRoute(p, kReplyEntry, r); }
void DecodeEntry(const PayloadReader& p, FilterEntry& r) { DecodeFilter(p, kReplyEntry, r); }

template <class T>
void AppendDecoded(RecordList<T>& list, const PayloadReader& p, std::uint16_t index) {
    T* record = AllocateRecord<T>();
    DecodeEntry(p, *record);
    record->slot = index;
    list.Append(record);
}

// Each working record goes to the index of its position; after the write the
// slots say where the router holds it, so clones of the list are the next snapshot.
template <class T>
void NumberRecords(RecordList<T>* list) {
    if (list == nullptr) return;
    std::uint16_t index = 0;
    for (T* record : *list) record->slot = index++;
}

// The slots the router holds in one table, rising, from the snapshot. A slot
// that two records claim counts once, by the first: the default rule that the
// read appends takes the count as its slot, which after an empty slot is one
// that a record read before it has.
template <class T>
void GatherHeld(const RecordList<T>* snapshot, std::vector<HeldSlot>& held) {
    held.clear();
    if (snapshot == nullptr) return;
    std::size_t position = 0;
    for (const T* record : *snapshot) held.push_back({record->slot, position++});
    std::stable_sort(held.begin(), held.end(), [](const HeldSlot& a, const HeldSlot& b) { return a.slot < b.slot; });
}

// The next request of one table, by index: working record i goes to index i
// unless the router holds an equal record there; then every slot it holds at
// or beyond the working count is deleted, rising. Slots need not be the
// snapshot's positions: a router leaves a deleted index empty. Where they are,
// this sends exactly what walking both lists side by side sends.
// False when the table has nothing left to send (or its working list is absent).
template <class T>
bool NextWrite(const RecordList<T>* working, const RecordList<T>* snapshot, const std::vector<HeldSlot>& held,
               std::size_t& index, std::size_t& next, std::uint8_t table, EntryRequest& request) {
    if (working == nullptr) return false;
    request.bytes[wire::table_request::kTable] = table;
    const std::size_t count = working->Count();
    while (index < count) {
        const std::size_t i = index++;
        while (next < held.size() && held[next].slot < i) ++next;
        const T* current = working->ElementAt(i + 1);
        if (next < held.size() && held[next].slot == i &&
            working->Compare(*current, *snapshot->ElementAt(held[next].position + 1)) == 0)
            continue;
        PutU16(request.bytes + wire::table_request::kIndex, static_cast<std::uint16_t>(i));
        request.length = wire::kTableRequestSize + EncodeEntry(*current, request.bytes + wire::table_request::kEntry);
        return true;
    }
    while (next < held.size() && held[next].slot < count) ++next;
    if (next == held.size()) return false;
    // Only the prefix: the router drops the entry at that index.
    const std::uint16_t slot = held[next].slot;
    while (next < held.size() && held[next].slot == slot) ++next;
    PutU16(request.bytes + wire::table_request::kIndex, slot);
    request.length = wire::kTableRequestSize;
    return true;
}

}  // namespace

// --- reading -----------------------------------------------------------------

void ConfigurationTransfer::ReadConfiguration(std::uint16_t targets, std::uint16_t routes, std::uint16_t filters,
                                              ReadFinalFn final) {
    if (!core_.MayStartNow(Procedure::ReadConfiguration)) return;
    read_ = ReadContext{};
    read_.counts[0] = targets;
    read_.counts[1] = routes;
    read_.counts[2] = filters;
    readFinal_ = std::move(final);
    ReadNextTable();
}

void ConfigurationTransfer::ReadNextTable() {
    switch (read_.table) {
    case 0: read_.targets.emplace(MakeTargetList()); break;
    case 1: read_.routes.emplace(MakeRouteList()); break;
    default: read_.filters.emplace(MakeFilterList()); break;
    }
    read_.nextIndex = 0;
    if (read_.counts[read_.table] == 0) {
        TableRead();
    } else {
        SendReadEntry();
    }
}

void ConfigurationTransfer::SendReadEntry() {
    PayloadWriter<wire::kTableRequestSize> p;
    const std::uint8_t table = kTableIds[read_.table];
    p.U8(wire::table_request::kTable, table);
    p.U16(wire::table_request::kIndex, read_.nextIndex);
    // A refused send ends the login through the transport error.
    core_.SendAwaitingReply(Command::ReadEntry, p.Data(), p.Size(), Command::EntryData, table);
}

void ConfigurationTransfer::TableRead() {
    if (read_.table + 1 < kTableCount) {
        ++read_.table;
        ReadNextTable();
        return;
    }
    EnsureDefaultFilter(*read_.filters);
    TargetList targets = std::move(*read_.targets);
    RouteList routes = std::move(*read_.routes);
    FilterList filters = std::move(*read_.filters);
    read_ = ReadContext{};
    ReadFinalFn final = std::move(readFinal_);
    readFinal_ = nullptr;
    if (final) final(std::move(targets), std::move(routes), std::move(filters));
}

int ConfigurationTransfer::OnDatagram(Command command, Ipv4Value, std::uint16_t, const PayloadReader& payload) {
    switch (command) {
    case Command::EntryData: return OnEntryData(payload);
    case Command::WriteEntryResult: return OnWriteEntryResult(payload);
    default: return FinishResult(command, payload);  // SetPasswordResult, WriteSettingsResult
    }
}

void ConfigurationTransfer::ForgetRequest() {
    writeFinal_ = nullptr;
    result_ = nullptr;
    write_ = WriteContext{};
}

void ConfigurationTransfer::Forget() {
    readFinal_ = nullptr;
    ForgetRequest();
    read_ = ReadContext{};  // frees the lists of an unfinished read
}

int ConfigurationTransfer::OnEntryData(const PayloadReader& p) {
    if (!core_.Awaiting(Command::EntryData)) return kNotExpected;
    if (p.Length() < wire::kEntryDataMin || p.U8(wire::table_reply::kTable) != core_.ExpectedTable()) return kMalformed;
    core_.ReplyArrived(Command::EntryData);
    const std::uint16_t index = p.U16(wire::table_reply::kIndex);
    // Another index than the one asked for: ask for the same index again.
    if (index == read_.nextIndex) {
        if (p.Length() > wire::kEntryDataEmpty) {
            switch (read_.table) {
            case 0: AppendDecoded(*read_.targets, p, index); break;
            case 1: AppendDecoded(*read_.routes, p, index); break;
            default: AppendDecoded(*read_.filters, p, index); break;
            }
        }
        ++read_.nextIndex;
    }
    if (read_.nextIndex < read_.counts[read_.table]) {
        SendReadEntry();
    } else {
        TableRead();
    }
    return 0;
}

// --- writing -----------------------------------------------------------------

void ConfigurationTransfer::WriteConfiguration(TargetList* workingTargets, const TargetList* snapshotTargets,
                                               RouteList* workingRoutes, const RouteList* snapshotRoutes,
                                               FilterList* workingFilters, const FilterList* snapshotFilters,
                                               CountFn final) {
    if (!core_.MayStartNow(Procedure::WriteConfiguration)) return;
    write_ = WriteContext{};
    write_.workingTargets = workingTargets;
    write_.snapshotTargets = snapshotTargets;
    write_.workingRoutes = workingRoutes;
    write_.snapshotRoutes = snapshotRoutes;
    write_.workingFilters = workingFilters;
    write_.snapshotFilters = snapshotFilters;
    NumberRecords(workingTargets);
    NumberRecords(workingRoutes);
    NumberRecords(workingFilters);
    writeFinal_ = std::move(final);
    WriteStep();
}

void ConfigurationTransfer::WriteStep() {
    EntryRequest request;
    while (write_.table < kTableCount) {
        bool found = false;
        switch (write_.table) {
        case 0:
            if (!write_.gathered) GatherHeld(write_.snapshotTargets, write_.held);
            write_.gathered = true;
            found = NextWrite<ConnectionTarget>(write_.workingTargets, write_.snapshotTargets, write_.held,
                                                write_.index, write_.next, kTargetTable, request);
            break;
        case 1:
            if (!write_.gathered) GatherHeld(write_.snapshotRoutes, write_.held);
            write_.gathered = true;
            found = NextWrite<RouteEntry>(write_.workingRoutes, write_.snapshotRoutes, write_.held, write_.index,
                                          write_.next, kRouteTable, request);
            break;
        default:
            if (!write_.gathered) GatherHeld(write_.snapshotFilters, write_.held);
            write_.gathered = true;
            found = NextWrite<FilterEntry>(write_.workingFilters, write_.snapshotFilters, write_.held, write_.index,
                                           write_.next, kFilterTable, request);
            break;
        }
        if (found) {
            ++write_.sent;
            core_.SendAwaitingReply(Command::WriteEntry, request.bytes, request.length, Command::WriteEntryResult,
                                    kTableIds[write_.table]);
            return;
        }
        ++write_.table;
        write_.gathered = false;
        write_.index = 0;
        write_.next = 0;
    }
    const int total = write_.sent;
    write_ = WriteContext{};
    CountFn final = std::move(writeFinal_);
    writeFinal_ = nullptr;
    if (final) final(total);
}

int ConfigurationTransfer::OnWriteEntryResult(const PayloadReader& p) {
    if (!core_.Awaiting(Command::WriteEntryResult)) return kNotExpected;
    if (p.Length() < wire::kWriteEntryResultMin || p.U8(wire::table_reply::kTable) != core_.ExpectedTable())
        return kMalformed;
    const std::uint16_t code = p.U16(wire::table_reply::kResult);
    if (code != 0) return code;
    core_.ReplyArrived(Command::WriteEntryResult);
    WriteStep();
    return 0;
}

// --- router settings and password --------------------------------------------

void ConfigurationTransfer::WriteSettings(CountFn result, const RouterSettings& settings) {
    if (!core_.MayStartNow(Procedure::WriteSettings)) return;
    PayloadWriter<wire::kWriteSettingsSize> p;
    namespace at = wire::write_settings;
    p.U32(at::kAddress, NameToAddress(TextOf(settings.address)));
    p.U32(at::kNetmask, DottedValue(TextOf(settings.netmask)));
    p.Text(at::kPhoneNumber, wire::kPhoneField, TextOf(settings.phoneNumber));
    // The D-channel protocol is not sent: it belongs to the firmware.
    p.U8(at::kLineType, settings.lineType);
    result_ = std::move(result);
    core_.SendAwaitingReply(Command::WriteSettings, p.Data(), p.Size(), Command::WriteSettingsResult);
}

void ConfigurationTransfer::SetRouterPassword(CountFn result, std::string_view newPassword,
                                              std::string_view currentPassword, bool exclusive) {
    if (!core_.MayStartNow(Procedure::SetRouterPassword)) return;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // RAND_MAX differs between platforms; the router expects 0..32767.
    const auto key = static_cast<std::uint16_t>(std::rand() & 0x7FFF);
    PayloadWriter<wire::kSetPasswordSize> p;
    namespace at = wire::set_password;
    p.U16(at::kKey, key);
    p.U8(at::kExclusive, exclusive ? 0xFF : 0x00);
    const auto scrambledNew = ScramblePassword(newPassword, key);
    const auto scrambledCurrent = ScramblePassword(currentPassword, key);
    p.Bytes(at::kNewPassword, scrambledNew.data(), scrambledNew.size());
    p.Bytes(at::kCurrentPassword, scrambledCurrent.data(), scrambledCurrent.size());
    result_ = std::move(result);
    core_.SendAwaitingReply(Command::SetPassword, p.Data(), p.Size(), Command::SetPasswordResult);
}

int ConfigurationTransfer::FinishResult(Command which, const PayloadReader& p) {
    if (!core_.Awaiting(which)) return kNotExpected;
    if (p.Length() < wire::kResultMin) return kMalformed;
    const std::uint16_t code = p.U16(wire::result::kCode);
    if (code != 0) return code;
    core_.ReplyArrived(which);
    CountFn done = std::move(result_);
    result_ = nullptr;
    if (done) done(0);
    return 0;
}

}  // namespace kaldex
