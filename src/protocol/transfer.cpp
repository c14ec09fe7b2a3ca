// Configuration transfer: reading the three tables, writing the differences,
// router settings and password. One request is outstanding at a time; the
// handler of each reply sends the next request.

#include <cstdlib>
#include <ctime>
#include <utility>

#include "config/text.h"
#include "protocol/entry_codec.h"
#include "protocol/protocol.h"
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

void DecodeEntry(const PayloadReader& p, ConnectionTarget& r) { DecodeTarget(p, wire::kEntryOffset, r); }
void DecodeEntry(const PayloadReader& p, RouteEntry& r) { DecodeRoute(p, wire::kEntryOffset, r); }
void DecodeEntry(const PayloadReader& p, FilterEntry& r) { DecodeFilter(p, wire::kEntryOffset, r); }

template <class T>
void AppendDecoded(RecordList<T>& list, const PayloadReader& p, std::uint16_t index) {
    T* record = AllocateRecord<T>();
    DecodeEntry(p, *record);
    record->slot = index;
    list.Append(record);
}

// Each working record is written at its position.
template <class T>
void NumberRecords(RecordList<T>* list) {
    if (list == nullptr) return;
    std::uint16_t index = 0;
    for (T* record : *list) record->slot = index++;
}

template <class T>
const T* RecordAt(const RecordList<T>* list, std::size_t index) {
    return list != nullptr && index < list->Count() ? list->ElementAt(index + 1) : nullptr;
}

// Advances the cursors to the next difference and builds its request.
// False when the pair has no difference left (or the working list is absent).
template <class T>
bool NextWrite(const RecordList<T>* working, const RecordList<T>* snapshot, std::size_t& w,
               std::size_t& s, std::uint8_t table, EntryRequest& request) {
    if (working == nullptr) return false;
    const T* current = RecordAt(working, w);
    const T* held = RecordAt(snapshot, s);
    while (current != nullptr && held != nullptr && working->Compare(*current, *held) == 0) {
        current = RecordAt(working, ++w);
        held = RecordAt(snapshot, ++s);
    }
    request.bytes[0] = table;
    if (current != nullptr) {
        PutU16(request.bytes + 1, current->slot);
        request.length = wire::kTableRequestSize +
                         EncodeEntry(*current, request.bytes + wire::kTableRequestSize);
        ++w;
        if (held != nullptr) ++s;
        return true;
    }
    if (held != nullptr) {
        // Only the prefix: the router drops the entry at the slot it held.
        PutU16(request.bytes + 1, held->slot);
        request.length = wire::kTableRequestSize;
        ++s;
        return true;
    }
    return false;
}

}  // namespace

// --- reading -----------------------------------------------------------------

void Protocol::ReadConfiguration(std::uint16_t targets, std::uint16_t routes, std::uint16_t filters,
                                 ReadFinalFn final) {
    if (!MayStartNow(Procedure::ReadConfiguration)) return;
    read_ = ReadContext{};
    read_.counts[0] = targets;
    read_.counts[1] = routes;
    read_.counts[2] = filters;
    readFinal_ = std::move(final);
    ReadNextTable();
}

void Protocol::ReadNextTable() {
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

void Protocol::SendReadEntry() {
    PayloadWriter<wire::kTableRequestSize> p;
    const std::uint8_t table = kTableIds[read_.table];
    p.U8(0, table);
    p.U16(1, read_.nextIndex);
    // A refused send ends the login through the transport error.
    SendAwaitingReply(Command::ReadEntry, p.Data(), p.Size(), Command::EntryData, table);
}

void Protocol::TableRead() {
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

int Protocol::OnEntryData(Ipv4Value, std::uint16_t, const PayloadReader& p) {
    if (!Awaiting(Command::EntryData)) return kNotExpected;
    if (p.Length() < wire::kEntryDataMin || p.U8(2) != expectedTable_) return kMalformed;
    ReplyArrived();
    const std::uint16_t index = p.U16(3);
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

void Protocol::WriteConfiguration(TargetList* workingTargets, const TargetList* snapshotTargets,
                                  RouteList* workingRoutes, const RouteList* snapshotRoutes,
                                  FilterList* workingFilters, const FilterList* snapshotFilters,
                                  CountFn final) {
    if (!MayStartNow(Procedure::WriteConfiguration)) return;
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

void Protocol::WriteStep() {
    EntryRequest request;
    while (write_.table < kTableCount) {
        bool found = false;
        switch (write_.table) {
            case 0:
                found = NextWrite<ConnectionTarget>(write_.workingTargets, write_.snapshotTargets,
                                                    write_.working, write_.snapshot, kTargetTable,
                                                    request);
                break;
            case 1:
                found = NextWrite<RouteEntry>(write_.workingRoutes, write_.snapshotRoutes,
                                              write_.working, write_.snapshot, kRouteTable, request);
                break;
            default:
                found = NextWrite<FilterEntry>(write_.workingFilters, write_.snapshotFilters,
                                               write_.working, write_.snapshot, kFilterTable,
                                               request);
                break;
        }
        if (found) {
            ++write_.sent;
            SendAwaitingReply(Command::WriteEntry, request.bytes, request.length,
                              Command::WriteEntryResult, kTableIds[write_.table]);
            return;
        }
        ++write_.table;
        write_.working = 0;
        write_.snapshot = 0;
    }
    const int total = write_.sent;
    write_ = WriteContext{};
    CountFn final = std::move(writeFinal_);
    writeFinal_ = nullptr;
    if (final) final(total);
}

int Protocol::OnWriteEntryResult(Ipv4Value, std::uint16_t, const PayloadReader& p) {
    if (!Awaiting(Command::WriteEntryResult)) return kNotExpected;
    if (p.Length() < wire::kWriteEntryResultMin || p.U8(2) != expectedTable_) return kMalformed;
    const std::uint16_t code = p.U16(5);
    if (code != 0) return code;
    ReplyArrived();
    WriteStep();
    return 0;
}

// --- router settings and password --------------------------------------------

void Protocol::WriteSettings(CountFn result, const RouterSettings& settings) {
    if (!MayStartNow(Procedure::WriteSettings)) return;
    PayloadWriter<wire::kWriteSettingsSize> p;
    p.U32(0, NameToAddress(TextOf(settings.address)));
    p.U32(4, DottedValue(TextOf(settings.netmask)));
    p.Text(8, wire::kPhoneField, TextOf(settings.phoneNumber));
    // The D-channel protocol is not sent: it belongs to the firmware.
    p.U8(28, settings.lineType);
    result_ = std::move(result);
    SendAwaitingReply(Command::WriteSettings, p.Data(), p.Size(), Command::WriteSettingsResult);
}

void Protocol::SetRouterPassword(CountFn result, std::string_view newPassword,
                                 std::string_view currentPassword, bool exclusive) {
    if (!MayStartNow(Procedure::SetRouterPassword)) return;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // RAND_MAX differs between platforms; the router expects 0..32767.
    const auto key = static_cast<std::uint16_t>(std::rand() & 0x7FFF);
    PayloadWriter<wire::kSetPasswordSize> p;
    p.U16(0, key);
    p.U8(2, exclusive ? 0xFF : 0x00);
    const auto scrambledNew = ScramblePassword(newPassword, key);
    const auto scrambledCurrent = ScramblePassword(currentPassword, key);
    p.Bytes(3, scrambledNew.data(), scrambledNew.size());
    p.Bytes(3 + wire::kPasswordLength, scrambledCurrent.data(), scrambledCurrent.size());
    result_ = std::move(result);
    SendAwaitingReply(Command::SetPassword, p.Data(), p.Size(), Command::SetPasswordResult);
}

int Protocol::OnSetPasswordResult(Ipv4Value, std::uint16_t, const PayloadReader& p) {
    return FinishResult(Command::SetPasswordResult, p);
}

int Protocol::OnWriteSettingsResult(Ipv4Value, std::uint16_t, const PayloadReader& p) {
    return FinishResult(Command::WriteSettingsResult, p);
}

int Protocol::FinishResult(Command which, const PayloadReader& p) {
    if (!Awaiting(which)) return kNotExpected;
    if (p.Length() < wire::kResultMin) return kMalformed;
    const std::uint16_t code = p.U16(2);
    if (code != 0) return code;
    ReplyArrived();
    CountFn done = std::move(result_);
    result_ = nullptr;
    if (done) done(0);
    return 0;
}

}  // namespace kaldex
