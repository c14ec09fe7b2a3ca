// Firmware download with the configuration written into the image.
//
// A logged-in router is first told to restart into its loader; the loader is
// then found by scanning for its hardware address with address 0. The
// transfer itself starts with a broadcast (the loader may have no address of
// its own yet), sends the image in 500-byte blocks, one reliable block at a
// time, and ends when the router, restarted, announces itself unasked.
//
// The time-outs of a download are never cancelled on success (they find
// another state when they fire); each one carries the download's serial so
// that it cannot end a later download that happens to be in the same state.

#include "protocol/firmware.h"

#include <cstring>

#include <sys/stat.h>

#include "config/file_lines.h"
#include "config/firmware_files.h"
#include "config/text.h"
#include "protocol/firmware_image.h"
#include "transport/address.h"

namespace kaldex {

namespace {

constexpr int kLoaderScanTicks = 3;
constexpr int kResetTimeoutTicks = 120;
constexpr int kLoaderReadyTimeoutTicks = 40;
constexpr int kRestartTimeoutTicks = 80;

// Images are well under a megabyte; a file past this is no image.
constexpr std::uintmax_t kMaxImageFileSize = 16u << 20;

// The whole file or nothing; only a regular file.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    int error = 0;
    const FileHandle file = OpenRegularFile(path, kMaxImageFileSize, error);
    if (!file) return false;
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0) return false;
    // Read into place in one go; one byte more tells a file that grew meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get()) != 0 || n != bytes.size() - 1) return false;
    bytes.pop_back();
    out = std::move(bytes);
    return true;
}

}  // namespace

int FirmwareDownload::DownloadFirmware(const HardwareAddress& hardwareAddress,
                                       const RouterSettings& settings, const TargetList* targets,
                                       const RouteList* routes, const FilterList* filters,
                                       FinalFn final, ProgressFn progress, bool fromLoader) {
    // With lists the router is logged in and must be reset first; without,
    // nothing else may be running. Anywhere else a download would either never
    // start or pull the image from under the one in progress.
    const bool withLists = !fromLoader && (targets != nullptr || routes != nullptr || filters != nullptr);
    if (!core_.MayStartNow(withLists ? Procedure::DownloadFirmware
                                     : Procedure::DownloadFirmwareWithoutLogin))
        return 0;

    download_.image = {};
    // The lookup offers names found without regard to case; load the file it offered.
    const std::string path =
        FirmwareImagePath(firmwareDirectory_, settings.dChannel != 0, TextOf(settings.firmwareVersion));
    std::vector<std::uint8_t> image;
    if (!ReadWholeFile(path, image)) return 0;
    const std::vector<std::uint8_t> records = ConfigurationRecords(
        settings, core_.Endpoint().LocalAddress(), targets, routes, filters);
    if (!EmbedConfiguration(image, records)) return 0;

    download_.image = std::move(image);
    core_.ClearSteps();
    progress_ = std::move(progress);
    firmwareFinal_ = std::move(final);
    download_.loaderAddress = NameToAddress(TextOf(settings.address));
    ++download_.serial;
    if (withLists) {
        StartReset(hardwareAddress);
    } else {
        download_.hardwareAddress = hardwareAddress;
        StartTransfer();
    }
    return 1;
}

void FirmwareDownload::StartReset(const HardwareAddress& hardwareAddress) {
    core_.EnterState(ProtocolState::AwaitLoader);
    download_.hardwareAddress = hardwareAddress;
    // The login ends here: the router restarts and will not know us.
    const Ipv4Value router = core_.LoggedInRouter();
    core_.SetLoggedInRouter(0);
    core_.SetCurrentRouter(0);
    core_.Send(router, Command::ResetToLoader, nullptr, 0, false);
    core_.Engine().DetachRouter();
    if (core_.State() != ProtocolState::AwaitLoader) return;  // the send failed and ended it

    ScanForLoader(download_.serial);
    ArmPhaseTimeout(ProtocolState::AwaitLoader, kResetTimeout, kResetTimeoutTicks);
}

void FirmwareDownload::ArmPhaseTimeout(ProtocolState waiting, int code, int ticks) {
    EndPhaseTimeout();
    const unsigned serial = download_.serial;
    download_.phaseTimer = core_.Endpoint().ArmTimer(
        [this, serial, waiting, code] {
            download_.phaseTimer = -1;
            if (serial == download_.serial && core_.State() == waiting) core_.ProtocolError(code, 0);
        },
        ticks);
}

void FirmwareDownload::EndPhaseTimeout() {
    if (download_.phaseTimer < 0) return;
    core_.Endpoint().CancelTimer(download_.phaseTimer);
    download_.phaseTimer = -1;
}

void FirmwareDownload::ScanForLoader(unsigned serial) {
    core_.Endpoint().ArmTimer(
        [this, serial] {
            if (serial != download_.serial || core_.State() != ProtocolState::AwaitLoader) return;
            core_.Send(core_.ScanAddress(), Command::Scan, nullptr, 0, false);
            ScanForLoader(serial);
        },
        kLoaderScanTicks);
}

int FirmwareDownload::OnDatagram(Command, Ipv4Value, std::uint16_t, const PayloadReader& p) {
    // LoaderReady: the loader tells where the blocks go.
    if (p.Length() < wire::kLoaderReadyMin) return kMalformed;
    core_.EnterStateAfter(Command::LoaderReady);
    EndPhaseTimeout();
    download_.blockDestination = p.U32(wire::loader_ready::kBlockDestination);
    SendBlock();
    return 0;
}

void FirmwareDownload::Forget() {
    firmwareFinal_ = nullptr;
    progress_ = nullptr;
    EndPhaseTimeout();
}

int FirmwareDownload::OnScanReply(const RouterDescriptor& descriptor) {
    if (core_.State() == ProtocolState::AwaitLoader) {
        // Only the router we reset, and only once it runs its loader.
        if (descriptor.address != 0 || descriptor.hardwareAddress != download_.hardwareAddress)
            return 0;
        core_.EnterState(ProtocolState::Idle);
        EndPhaseTimeout();
        download_.hardwareAddress = descriptor.hardwareAddress;
        StartTransfer();
        return 0;
    }
    if (core_.State() == ProtocolState::AwaitRestart) {
        if (descriptor.address != core_.CurrentRouter()) return 0;
        core_.EnterState(ProtocolState::Idle);
        EndPhaseTimeout();
        core_.SetCurrentRouter(0);
        FinalFn done = std::move(firmwareFinal_);
        firmwareFinal_ = nullptr;
        progress_ = nullptr;
        if (done) done(descriptor);
        return 0;
    }
    return kNotExpected;
}

void FirmwareDownload::StartTransfer() {
    download_.offset = 0;
    core_.EnterState(ProtocolState::LoaderStartSent);
    core_.SetCurrentRouter(download_.loaderAddress);
    PayloadWriter<wire::kLoaderStartSize> p;
    p.Bytes(wire::loader_start::kHardwareAddress, download_.hardwareAddress.data(),
            download_.hardwareAddress.size());
    p.U32(wire::loader_start::kAddress, download_.loaderAddress);
    core_.Send(core_.ScanAddress(), Command::LoaderStart, p.Data(), p.Size(), false);
    ArmPhaseTimeout(ProtocolState::LoaderStartSent, kFirmwareTimeout, kLoaderReadyTimeoutTicks);
}

void FirmwareDownload::SendBlock() {
    const std::size_t size = download_.image.size();
    const std::size_t offset = download_.offset;
    const std::size_t remaining = size - offset;
    // The last block is the first one shorter than a full block; when the
    // size is a multiple of 500 it carries the offset alone.
    const bool last = remaining < wire::kFirmwareBlockData;
    const std::size_t length = last ? remaining : wire::kFirmwareBlockData;
    const int percent =
        last ? 100 : static_cast<int>((offset + wire::kFirmwareBlockData) * 100 / size);
    if (percent != download_.lastPercent) {
        download_.lastPercent = percent;
        if (ProgressFn progress = progress_) progress(percent);
        if (core_.State() != ProtocolState::Downloading) return;
    }

    namespace at = wire::firmware_block;
    std::uint8_t block[at::kData + wire::kFirmwareBlockData];
    PutU32(block + at::kOffset, static_cast<std::uint32_t>(offset));
    if (length != 0) std::memcpy(block + at::kData, download_.image.data() + offset, length);
    download_.offset = offset + length;
    const unsigned serial = download_.serial;
    core_.Send(download_.blockDestination, Command::FirmwareBlock, block, at::kData + length, true,
               [this, serial, last](Ipv4Value acknowledgedBy) {
                   if (serial != download_.serial || core_.State() != ProtocolState::Downloading) return;
                   if (last)
                       LastBlockAcknowledged(acknowledgedBy);
                   else
                       SendBlock();
               });
}

void FirmwareDownload::LastBlockAcknowledged(Ipv4Value loader) {
    core_.EnterState(ProtocolState::AwaitRestart);
    core_.SetCurrentRouter(loader);
    ArmPhaseTimeout(ProtocolState::AwaitRestart, kFirmwareTimeout, kRestartTimeoutTicks);
    core_.Send(loader, Command::FirmwareEnd, nullptr, 0, false);
}

}  // namespace kaldex
