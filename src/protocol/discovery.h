#pragma once
// Finding the routers on the LAN: the broadcast scan and the overview scan,
// and one router by its address.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "config/records.h"
#include "protocol/dispatcher.h"

namespace kaldex {

using HardwareAddress = std::array<std::uint8_t, 6>;

// What a scan reports: one router's answer, then its end.
enum class ScanKind : int { RouterAnswered = 0, EndOfScan = 1 };

struct RouterDescriptor {
    ScanKind kind = ScanKind::RouterAnswered;
    Ipv4Value address = 0;
    HardwareAddress hardwareAddress{};
    Ipv4Value holder = 0;
};

struct OverviewChannel {
    int state = 0;
    Ipv4Value partner = 0;
    std::string phoneNumber;
};

struct OverviewRecord {
    ScanKind kind = ScanKind::RouterAnswered;
    Ipv4Value source = 0;
    OverviewChannel channel[2];
    int dChannel = 0;  // 0 when the reply is too short to carry it
    int lineType = 0;
    std::string firmware;
};

class RouterDiscovery final : public ProtocolPart {
public:
    using ScanReplyFn = std::function<void(const RouterDescriptor&)>;
    using OverviewFn = std::function<void(const OverviewRecord&)>;
    // Gets the scan replies while a download waits for its loader or for the
    // restarted router; returns what a handler returns.
    using DownloadWatch = std::function<int(const RouterDescriptor&)>;

    explicit RouterDiscovery(Dispatcher& core) : core_(core) {}

    void ScanRouters(ScanReplyFn reply);
    // The scan for one router: Scan to its address, repeated as a scan is,
    // that ends as soon as that address answers. `reply` gets the answer,
    // if any, then the end. Another look-up ends the one running without its
    // end report.
    void LookUpRouter(Ipv4Value address, ScanReplyFn reply);
    // A new overview scan ends one still running, which then reports nothing more.
    void ScanOverview(OverviewFn reply);
    // Ends a running overview scan at once: no second query, no end record.
    void EndOverviewScan();

    void SetDownloadWatch(DownloadWatch watch) { downloadWatch_ = std::move(watch); }

private:
    // The dispatcher's side (ProtocolPart).
    int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) override;
    // Scans are not forgotten when an operation ends: they end by their own
    // timers, and their end report is what re-enables scanning.
    void Forget() override {}
    void Restart() override;

    int OnScanReply(const PayloadReader& payload);
    int OnOverviewReply(Ipv4Value source, const PayloadReader& payload);

    Dispatcher& core_;
    DownloadWatch downloadWatch_;
    ScanReplyFn scanReply_;
    OverviewFn overviewReply_;
    int overviewTimers_[2] = {-1, -1};  // the second query and the end, while armed
    void EndLookUp(const RouterDescriptor& answer);
    ScanReplyFn lookUpReply_;
    Ipv4Value lookUpAddress_ = 0;
    int lookUpTimers_[3] = {-1, -1, -1};  // the two repeats and the end, while armed
};

}  // namespace kaldex
