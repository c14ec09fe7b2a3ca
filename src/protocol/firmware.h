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

class FirmwareDownload final : public ProtocolPart {
public:
    // The restarted router's scan reply ends the download.
    using FinalFn = std::function<void(const RouterDescriptor&)>;
    using ProgressFn = std::function<void(int percent)>;

    explicit FirmwareDownload(Dispatcher& core) : core_(core) {}

    // Lists are null when the router was opened without a log-in. fromLoader:
    // the router already runs its loader, so the lists go into the image
    // without a reset first. 1 when the download started, 0 when it did not
    // (refused, or no usable image).
    int DownloadFirmware(const HardwareAddress& hardwareAddress, const RouterSettings& settings,
                         const TargetList* targets, const RouteList* routes,
                         const FilterList* filters, FinalFn final, ProgressFn progress,
                         bool fromLoader = false);
    // Where firmware images are looked for (setting FirmwarePath).
    void SetFirmwareDirectory(std::string directory) { firmwareDirectory_ = std::move(directory); }

    // A scan reply that discovery hands on while this download waits for its
    // loader or for the restarted router; returns what a handler returns.
    int OnScanReply(const RouterDescriptor& descriptor);

private:
    // The dispatcher's side (ProtocolPart).
    int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence,
                   const PayloadReader& payload) override;
    void Forget() override;

    void StartReset(const HardwareAddress& hardwareAddress);
    void StartTransfer();
    void SendBlock();
    void LastBlockAcknowledged(Ipv4Value loader);
    // Arms the time-out of a download stage: error `code` unless the state has
    // left `waiting` by then. A stage that ends in time frees its slot at once,
    // so downloads in quick succession cannot fill the timer table.
    void ArmPhaseTimeout(ProtocolState waiting, int code, int ticks);
    void EndPhaseTimeout();
    // Broadcasts Scan every few seconds while this download waits for its loader.
    void ScanForLoader(unsigned serial);

    Dispatcher& core_;
    FinalFn firmwareFinal_;
    ProgressFn progress_;

    // The image is kept until the next download.
    struct DownloadContext {
        std::vector<std::uint8_t> image;
        std::size_t offset = 0;
        Ipv4Value loaderAddress = 0;
        Ipv4Value blockDestination = 0;
        HardwareAddress hardwareAddress{};
        int lastPercent = -1;  // none yet; kept across downloads
        int phaseTimer = -1;  // the time-out of the current stage, so it can be freed early
        unsigned serial = 0;  // tells a late timer of an earlier download from this one's
    } download_;
    std::string firmwareDirectory_ = ".";
};

}  // namespace kaldex
