#pragma once
// Firmware download with the configuration written into the image.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/records.h"
#include "protocol/discovery.h"
#include "protocol/dispatcher.h"

namespace kaldex {

// Why a download that had reached the loader looks for it again.
enum class FirmwareRetryReason {
    NoLoaderReady,  // LoaderStart went unanswered
    BlockLost,      // a block went unacknowledged, sent again and again
    NoRestart,      // after FirmwareEnd the router did not announce itself
    Timeout,        // a stage ran out of time
};

// A download starts its transfer again: `attempt` of `attempts`,
// `seconds` after the download started.
struct FirmwareRetry {
    int attempt = 0;
    int attempts = 0;
    int seconds = 0;
    FirmwareRetryReason reason = FirmwareRetryReason::NoLoaderReady;
};

class FirmwareDownload final : public ProtocolPart {
public:
    // The restarted router's scan reply ends the download.
    using FinalFn = std::function<void(const RouterDescriptor&)>;
    using ProgressFn = std::function<void(int percent)>;
    using RetryFn = std::function<void(const FirmwareRetry&)>;

    // Transfers a download starts at most before it gives up with the
    // router waiting in its loader (kLoaderWaiting).
    static constexpr int kMaxAttempts = 8;

    explicit FirmwareDownload(Dispatcher& core) : core_(core) {}

    // Lists are null when the router was opened without a log-in. fromLoader:
    // the router already runs its loader, so the lists go into the image
    // without a reset first. 1 when the download started, 0 when it did not
    // (refused, or no usable image).
    int DownloadFirmware(const HardwareAddress& hardwareAddress, const RouterSettings& settings,
                         const TargetList* targets, const RouteList* routes, const FilterList* filters, FinalFn final,
                         ProgressFn progress, bool fromLoader = false, RetryFn retry = nullptr);
    // Where firmware images are looked for (setting FirmwarePath).
    void SetFirmwareDirectory(std::string directory) { firmwareDirectory_ = std::move(directory); }

    // A scan reply that discovery hands on while this download waits for its
    // loader or for the restarted router; returns what a handler returns.
    int OnScanReply(const RouterDescriptor& descriptor);

private:
    // The dispatcher's side (ProtocolPart).
    int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) override;
    bool OnTransportError(int code) override;
    void Forget() override;

    void StartReset(const HardwareAddress& hardwareAddress);
    void StartTransfer();
    void SendLoaderStart();
    void SendBlock();
    void BlockAcknowledged(std::size_t next, bool last, Ipv4Value acknowledgedBy);
    void LastBlockAcknowledged(Ipv4Value loader);
    void SendFirmwareEnd();
    // The loader went silent: scan for its hardware address, then start anew.
    void LookForLoader(FirmwareRetryReason reason);
    // The loader no longer answers: the download ends, the router waits in it.
    void GiveUp();
    void Finish(const RouterDescriptor& descriptor);
    // While the router restarts, into its loader or with the new firmware,
    // it is asked directly whether it is back: a Scan to its last address.
    // The broadcast scans keep their cadence beside it, for a loader that
    // is not at that address.
    void StartProbing();
    void Probe(unsigned serial, unsigned chain);
    void SendProbe();
    // Where the router answers when it is back; 0 outside the waits.
    Ipv4Value ProbeTarget() const;
    // One tick of the download's clock: counts its seconds and runs what is due.
    void Tick(unsigned serial);
    void WaitOver();
    // The next step of the stage is due as a timer armed with `count` would fire.
    void DueIn(int count) { download_.wait = count + 1; }
    void StageTimedOut(int code);
    // Arms the time-out of a download stage: error `code` unless the state has
    // left `waiting` by then. A stage that ends in time frees its slot at once,
    // so downloads in quick succession cannot fill the timer table.
    void ArmPhaseTimeout(ProtocolState waiting, int code, int ticks);
    void EndPhaseTimeout();

    Dispatcher& core_;
    FinalFn firmwareFinal_;
    ProgressFn progress_;
    RetryFn retry_;

    // The image is kept until the next download.
    struct DownloadContext {
        std::vector<std::uint8_t> image;
        std::size_t offset = 0;  // of the block in flight
        Ipv4Value loaderAddress = 0;
        Ipv4Value resetRouter = 0;  // the logged-in router told to restart into its loader
        Ipv4Value blockDestination = 0;
        HardwareAddress hardwareAddress{};
        int lastPercent = -1;            // none yet in this transfer
        int phaseTimer = -1;             // the time-out of the current stage, so it can be freed early
        unsigned serial = 0;             // tells a late timer of an earlier download from this one's
        int clockTimer = -1;             // the download's one-tick clock
        int seconds = 0;                 // since the download started
        int wait = 0;                    // ticks until the next step of the stage is due; 0 for none
        int sends = 0;                   // LoaderStart, FirmwareEnd or scans sent in this stage
        int blockSends = 0;              // reliable sends of the block in flight
        int attempt = 0;                 // transfers started
        bool leftConfiguration = false;  // the router has been seen in its loader
        bool looking = false;            // AwaitLoader: looking for the loader again
        unsigned probeChain = 0;         // tells the current chain of probes from an ended one
        bool probeOnTick = false;        // the loop has no finer timer: a probe on every tick
        FirmwareRetryReason lookReason = FirmwareRetryReason::NoLoaderReady;
    } download_;
    std::string firmwareDirectory_ = ".";
};

}  // namespace kaldex
