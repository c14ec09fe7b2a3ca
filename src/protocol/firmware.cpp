// Firmware download with the configuration written into the image.
//
// A logged-in router is first told to restart into its loader; the loader is
// then found by scanning for its hardware address with address 0. The
// transfer itself starts with a broadcast (the loader may have no address of
// its own yet), sends the image in 500-byte blocks, one reliable block at a
// time, and ends when the router, restarted, announces itself unasked.
//
// Every datagram of a download can be lost, and once the router has left its
// configuration for the loader only the loader can bring it back: a download
// that gave up there would leave the router without firmware until someone
// power-cycles it. So from then on a download ends only when the router is
// back (success) or when its loader no longer answers at all. LoaderStart and
// FirmwareEnd are unacknowledged and sent a few times; a block is sent again
// (a block carries its offset, so a repeat within a transfer is harmless);
// when that does not help, the loader is looked for by its hardware address
// and the transfer starts anew from LoaderStart and the first block. A new
// LoaderStart is a new transfer: resuming mid-image would rely on a loader
// keeping the blocks of an earlier transfer, which nothing promises.
//
// A download runs on one clock: a one-tick timer that counts its seconds and
// runs the step that is due. Stage time-outs still bound each stage; each one
// carries the download's serial so that it cannot end a later download that
// happens to be in the same state.
//
// The broadcast scans of the waits come every few seconds, so as not to
// flood the LAN; the router itself is back sooner than that. So while it
// restarts, into its loader and again with the new firmware, it is also asked
// directly: a Scan to the address it was last at, a few times a second (on the
// loop's finer timer; on every tick where the loop has none). Its answer is
// handled like any answer to the broadcast, so the wait ends at the first
// answer to either. A loader without an address never hears the direct
// question; the broadcasts find it as before.

#include "protocol/firmware.h"

#include <algorithm>
#include <chrono>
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
// LoaderReady is awaited this long per LoaderStart; after the last one the
// loader is looked for again.
constexpr int kLoaderReadyWaitTicks = 5;
constexpr int kLoaderStartSends = 3;
// FirmwareEnd is repeated this often, this far apart; after the last one the
// restarted router (or the loader still waiting) is looked for.
constexpr int kFirmwareEndSends = 3;
constexpr int kFirmwareEndTicks = 3;
// Reliable sends of one block (three transmissions each) before the loader
// is looked for.
constexpr int kBlockSends = 5;
// Scans without an answer from the loader or the restarted router before
// the download gives up; at 30 % loss each way one in a hundred thousand.
constexpr int kLookScans = 15;
// How often the restarting router is asked directly.
constexpr std::chrono::milliseconds kProbeInterval{250};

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

int FirmwareDownload::DownloadFirmware(const HardwareAddress& hardwareAddress, const RouterSettings& settings,
                                       const TargetList* targets, const RouteList* routes, const FilterList* filters,
                                       FinalFn final, ProgressFn progress, bool fromLoader, RetryFn retry) {
    // With lists the router is logged in and must be reset first; without,
    // nothing else may be running. Anywhere else a download would either never
    // start or pull the image from under the one in progress.
    const bool withLists = !fromLoader && (targets != nullptr || routes != nullptr || filters != nullptr);
    if (!core_.MayStartNow(withLists ? Procedure::DownloadFirmware : Procedure::DownloadFirmwareWithoutLogin)) return 0;

    download_.image = {};
    // The lookup offers names found without regard to case; load the file it offered.
    const std::string path =
        FirmwareImagePath(firmwareDirectory_, settings.dChannel != 0, TextOf(settings.firmwareVersion));
    std::vector<std::uint8_t> image;
    if (!ReadWholeFile(path, image)) return 0;
    const std::vector<std::uint8_t> records =
        ConfigurationRecords(settings, core_.Endpoint().LocalAddress(), targets, routes, filters);
    if (!EmbedConfiguration(image, records)) return 0;

    download_.image = std::move(image);
    core_.ClearSteps();
    progress_ = std::move(progress);
    firmwareFinal_ = std::move(final);
    retry_ = std::move(retry);
    download_.loaderAddress = NameToAddress(TextOf(settings.address));
    ++download_.serial;
    download_.seconds = 0;
    download_.wait = 0;
    download_.attempt = 0;
    download_.looking = false;
    // Without lists the router was opened without a log-in: it runs its loader already.
    download_.leftConfiguration = !withLists;
    download_.resetRouter = 0;
    const unsigned serial = download_.serial;
    download_.clockTimer = core_.Endpoint().ArmTimer([this, serial] { Tick(serial); }, 0);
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
    download_.resetRouter = router;
    core_.SetLoggedInRouter(0);
    core_.SetCurrentRouter(0);
    core_.Send(router, Command::ResetToLoader, nullptr, 0, false);
    core_.Engine().DetachRouter();
    // The first scan comes a few seconds on, when the loader may be up.
    DueIn(kLoaderScanTicks);
    ArmPhaseTimeout(ProtocolState::AwaitLoader, kResetTimeout, kResetTimeoutTicks);
    StartProbing();
}

void FirmwareDownload::StartProbing() {
    const unsigned serial = download_.serial;
    const unsigned chain = ++download_.probeChain;
    download_.probeOnTick =
        !core_.Endpoint().CallAfter(kProbeInterval, [this, serial, chain] { Probe(serial, chain); });
}

void FirmwareDownload::Probe(unsigned serial, unsigned chain) {
    // A later download, a later wait or none: this chain has ended.
    if (serial != download_.serial || chain != download_.probeChain || ProbeTarget() == 0) return;
    SendProbe();
    core_.Endpoint().CallAfter(kProbeInterval, [this, serial, chain] { Probe(serial, chain); });
}

void FirmwareDownload::SendProbe() {
    if (const Ipv4Value target = ProbeTarget(); target != 0) core_.Send(target, Command::Scan, nullptr, 0, false);
}

Ipv4Value FirmwareDownload::ProbeTarget() const {
    switch (core_.State()) {
    // Before its first transfer the loader is where the router was; a
    // LoaderStart moves it to the address it carries.
    case ProtocolState::AwaitLoader: return download_.attempt == 0 ? download_.resetRouter : download_.loaderAddress;
    case ProtocolState::AwaitRestart: return core_.CurrentRouter();
    default: return 0;
    }
}

void FirmwareDownload::ArmPhaseTimeout(ProtocolState waiting, int code, int ticks) {
    EndPhaseTimeout();
    const unsigned serial = download_.serial;
    download_.phaseTimer = core_.Endpoint().ArmTimer(
        [this, serial, waiting, code] {
            download_.phaseTimer = -1;
            if (serial == download_.serial && core_.State() == waiting) StageTimedOut(code);
        },
        ticks);
}

void FirmwareDownload::EndPhaseTimeout() {
    if (download_.phaseTimer < 0) return;
    core_.Endpoint().CancelTimer(download_.phaseTimer);
    download_.phaseTimer = -1;
}

void FirmwareDownload::StageTimedOut(int code) {
    // Before the loader has been seen the router still runs its configuration
    // (or never left it): the stage's own code ends the download.
    if (!download_.leftConfiguration) {
        // A router that never took the reset still counts us as logged in.
        const Ipv4Value router = download_.resetRouter;
        core_.ProtocolError(code, 0);
        if (router != 0 && code == kResetTimeout) core_.SendClose(router);
        return;
    }
    if (download_.looking) {
        GiveUp();
        return;
    }
    LookForLoader(FirmwareRetryReason::Timeout);
}

void FirmwareDownload::Tick(unsigned serial) {
    if (serial != download_.serial) return;
    download_.clockTimer = core_.Endpoint().ArmTimer([this, serial] { Tick(serial); }, 0);
    ++download_.seconds;
    if (download_.probeOnTick) SendProbe();
    if (download_.wait > 0 && --download_.wait == 0) WaitOver();
}

void FirmwareDownload::WaitOver() {
    switch (core_.State()) {
    case ProtocolState::AwaitLoader:
        // Scans every few seconds; a look that stays unanswered ends it.
        if (download_.looking && download_.sends >= kLookScans) {
            GiveUp();
            return;
        }
        ++download_.sends;
        DueIn(kLoaderScanTicks);
        core_.Send(core_.ScanAddress(), Command::Scan, nullptr, 0, false);
        return;
    case ProtocolState::LoaderStartSent:
        if (download_.sends < kLoaderStartSends)
            SendLoaderStart();
        else
            LookForLoader(FirmwareRetryReason::NoLoaderReady);
        return;
    case ProtocolState::Downloading:
        // A block whose send failed goes again.
        SendBlock();
        return;
    case ProtocolState::AwaitRestart:
        if (download_.sends < kFirmwareEndSends)
            SendFirmwareEnd();
        else
            LookForLoader(FirmwareRetryReason::NoRestart);
        return;
    default: return;
    }
}

bool FirmwareDownload::OnTransportError(int code) {
    static_cast<void>(code);
    // Every send of a download is retried: a datagram refused by the socket
    // layer is as good as lost. Before the loader has been seen, the stage
    // time-outs bound the retries as they always did.
    if (core_.State() != ProtocolState::Downloading) return true;
    // The engine still repeats the block itself (an acknowledgement of ours was refused).
    if (core_.Engine().Pending()) return true;
    if (download_.blockSends < kBlockSends)
        DueIn(0);  // not from within the engine's own call
    else
        LookForLoader(FirmwareRetryReason::BlockLost);
    return true;
}

void FirmwareDownload::LookForLoader(FirmwareRetryReason reason) {
    core_.EnterState(ProtocolState::AwaitLoader);
    core_.SetCurrentRouter(0);
    EndPhaseTimeout();
    download_.looking = true;
    download_.lookReason = reason;
    download_.sends = 0;
    DueIn(0);
    StartProbing();
    if (RetryFn retry = retry_) {
        FirmwareRetry r;
        r.attempt = std::min(download_.attempt + 1, kMaxAttempts);
        r.attempts = kMaxAttempts;
        r.seconds = download_.seconds;
        r.reason = reason;
        retry(r);
    }
}

void FirmwareDownload::GiveUp() {
    // The loader waits for a transfer; only the user can start one now.
    core_.EndLogin(kLoaderWaiting, false);
}

int FirmwareDownload::OnDatagram(Command, Ipv4Value, std::uint16_t, const PayloadReader& p) {
    // LoaderReady: the loader tells where the blocks go.
    if (p.Length() < wire::kLoaderReadyMin) return kMalformed;
    core_.EnterStateAfter(Command::LoaderReady);
    EndPhaseTimeout();
    download_.wait = 0;
    download_.blockDestination = p.U32(wire::loader_ready::kBlockDestination);
    download_.blockSends = 0;
    SendBlock();
    return 0;
}

void FirmwareDownload::Forget() {
    firmwareFinal_ = nullptr;
    progress_ = nullptr;
    retry_ = nullptr;
    EndPhaseTimeout();
    download_.wait = 0;
    if (download_.clockTimer >= 0) core_.Endpoint().CancelTimer(download_.clockTimer);
    download_.clockTimer = -1;
    // A late timer of this download finds a new serial.
    ++download_.serial;
}

int FirmwareDownload::OnScanReply(const RouterDescriptor& descriptor) {
    if (core_.State() == ProtocolState::AwaitLoader) {
        // Only the router we reset.
        if (descriptor.hardwareAddress != download_.hardwareAddress) return 0;
        if (descriptor.address == 0) {
            // Its loader: a new transfer, unless every attempt has been made.
            download_.leftConfiguration = true;
            if (download_.attempt >= kMaxAttempts) {
                GiveUp();
                return 0;
            }
            EndPhaseTimeout();
            StartTransfer();
            return 0;
        }
        if (!download_.leftConfiguration) {
            // Still in its configuration: the reset went astray; ask again.
            if (download_.resetRouter != 0)
                core_.Send(download_.resetRouter, Command::ResetToLoader, nullptr, 0, false);
            return 0;
        }
        if (download_.looking && descriptor.address == download_.loaderAddress) {
            // Restarted with the new firmware: only its announcement was lost.
            Finish(descriptor);
            return 0;
        }
        if (download_.looking) {
            // Back in its configuration at another address: it booted what it
            // had. Not stranded, but not loaded either.
            core_.EndLogin(kFirmwareTimeout, false);
        }
        return 0;
    }
    if (core_.State() == ProtocolState::AwaitRestart) {
        if (descriptor.address != core_.CurrentRouter()) return 0;
        Finish(descriptor);
        return 0;
    }
    return kNotExpected;
}

void FirmwareDownload::Finish(const RouterDescriptor& descriptor) {
    core_.EnterState(ProtocolState::Idle);
    EndPhaseTimeout();
    core_.SetCurrentRouter(0);
    FinalFn done = std::move(firmwareFinal_);
    Forget();
    if (done) done(descriptor);
}

void FirmwareDownload::StartTransfer() {
    ++download_.attempt;
    download_.looking = false;
    download_.offset = 0;
    download_.sends = 0;
    download_.lastPercent = -1;
    core_.EnterState(ProtocolState::LoaderStartSent);
    core_.SetCurrentRouter(download_.loaderAddress);
    ArmPhaseTimeout(ProtocolState::LoaderStartSent, kFirmwareTimeout, kLoaderReadyTimeoutTicks);
    SendLoaderStart();
}

void FirmwareDownload::SendLoaderStart() {
    ++download_.sends;
    DueIn(kLoaderReadyWaitTicks);
    PayloadWriter<wire::kLoaderStartSize> p;
    p.Bytes(wire::loader_start::kHardwareAddress, download_.hardwareAddress.data(), download_.hardwareAddress.size());
    p.U32(wire::loader_start::kAddress, download_.loaderAddress);
    core_.Send(core_.ScanAddress(), Command::LoaderStart, p.Data(), p.Size(), false);
}

void FirmwareDownload::SendBlock() {
    const std::size_t size = download_.image.size();
    const std::size_t offset = download_.offset;
    const std::size_t remaining = size - offset;
    // The last block is the first one shorter than a full block; when the
    // size is a multiple of 500 it carries the offset alone.
    const bool last = remaining < wire::kFirmwareBlockData;
    const std::size_t length = last ? remaining : wire::kFirmwareBlockData;
    const int percent = last ? 100 : static_cast<int>((offset + wire::kFirmwareBlockData) * 100 / size);
    if (percent != download_.lastPercent) {
        download_.lastPercent = percent;
        if (ProgressFn progress = progress_) progress(percent);
        if (core_.State() != ProtocolState::Downloading) return;
    }

    namespace at = wire::firmware_block;
    std::uint8_t block[at::kData + wire::kFirmwareBlockData];
    PutU32(block + at::kOffset, static_cast<std::uint32_t>(offset));
    if (length != 0) std::memcpy(block + at::kData, download_.image.data() + offset, length);
    ++download_.blockSends;
    const unsigned serial = download_.serial;
    const std::size_t next = offset + length;
    core_.Send(download_.blockDestination, Command::FirmwareBlock, block, at::kData + length, true,
               [this, serial, next, last](Ipv4Value acknowledgedBy) {
                   if (serial != download_.serial || core_.State() != ProtocolState::Downloading) return;
                   BlockAcknowledged(next, last, acknowledgedBy);
               });
}

void FirmwareDownload::BlockAcknowledged(std::size_t next, bool last, Ipv4Value acknowledgedBy) {
    download_.wait = 0;
    download_.blockSends = 0;
    download_.offset = next;
    if (last)
        LastBlockAcknowledged(acknowledgedBy);
    else
        SendBlock();
}

void FirmwareDownload::LastBlockAcknowledged(Ipv4Value loader) {
    core_.EnterState(ProtocolState::AwaitRestart);
    core_.SetCurrentRouter(loader);
    download_.sends = 0;
    ArmPhaseTimeout(ProtocolState::AwaitRestart, kFirmwareTimeout, kRestartTimeoutTicks);
    SendFirmwareEnd();
    StartProbing();
}

void FirmwareDownload::SendFirmwareEnd() {
    ++download_.sends;
    DueIn(kFirmwareEndTicks);
    core_.Send(core_.CurrentRouter(), Command::FirmwareEnd, nullptr, 0, false);
}

}  // namespace kaldex
