#pragma once
// Configuration transfer: reading the three tables, writing the differences,
// router settings and password. One request is outstanding at a time; the
// handler of each reply sends the next request.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "protocol/dispatcher.h"

namespace kaldex {

// A slot the router holds in a table being written, and the 0-based position
// of its record in the snapshot.
struct HeldSlot {
    std::uint16_t slot = 0;
    std::size_t position = 0;
};

class ConfigurationTransfer final : public ProtocolPart {
public:
    using ReadFinalFn = std::function<void(TargetList, RouteList, FilterList)>;
    using CountFn = std::function<void(int)>;  // write count, or a result code (0 success)

    explicit ConfigurationTransfer(Dispatcher& core) : core_(core) {}

    void ReadConfiguration(std::uint16_t targets, std::uint16_t routes, std::uint16_t filters, ReadFinalFn final);
    // Leaves the router holding each working list at indexes 0..n-1 and
    // nothing beyond, given the snapshots of what it holds (their slots may
    // have gaps). Sends only what differs: working record i unless the router
    // holds an equal one at i, then deletions of the slots it holds beyond
    // the list. The working records are numbered 0..n-1, so after success
    // clones of them are the next snapshots. The final function gets the
    // number of WriteEntry requests. Absent working lists are skipped. The
    // lists must outlive the write, or CloseRouter must be called before they go.
    void WriteConfiguration(TargetList* workingTargets, const TargetList* snapshotTargets, RouteList* workingRoutes,
                            const RouteList* snapshotRoutes, FilterList* workingFilters,
                            const FilterList* snapshotFilters, CountFn final);
    void WriteSettings(CountFn result, const RouterSettings& settings);
    void SetRouterPassword(CountFn result, std::string_view newPassword, std::string_view currentPassword,
                           bool exclusive);

private:
    // The dispatcher's side (ProtocolPart).
    int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) override;
    void ForgetRequest() override;
    void Forget() override;

    int OnEntryData(const PayloadReader& payload);
    int OnWriteEntryResult(const PayloadReader& payload);
    int FinishResult(Command which, const PayloadReader& payload);  // password and settings
    void ReadNextTable();
    void SendReadEntry();
    void TableRead();
    void WriteStep();

    Dispatcher& core_;
    ReadFinalFn readFinal_;
    CountFn writeFinal_;
    CountFn result_;

    // Configuration read: the table in progress and the lists being filled.
    struct ReadContext {
        int table = 0;  // 0 targets, 1 routes, 2 filters
        std::uint16_t counts[3] = {};
        std::uint16_t nextIndex = 0;
        std::optional<TargetList> targets;
        std::optional<RouteList> routes;
        std::optional<FilterList> filters;
    } read_;

    // Configuration write: the pair in progress, the slots the router holds in
    // its table, and how far the write has come.
    struct WriteContext {
        int table = 0;
        TargetList* workingTargets = nullptr;
        const TargetList* snapshotTargets = nullptr;
        RouteList* workingRoutes = nullptr;
        const RouteList* snapshotRoutes = nullptr;
        FilterList* workingFilters = nullptr;
        const FilterList* snapshotFilters = nullptr;
        bool gathered = false;       // held is this table's
        std::vector<HeldSlot> held;  // by rising slot
        std::size_t index = 0;       // next working index to compare (0-based)
        std::size_t next = 0;        // cursor in held
        int sent = 0;
    } write_;
};

}  // namespace kaldex
