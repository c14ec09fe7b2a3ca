/*
 * Takes in a firmware image while the router is in loader mode. Start ties a transfer to one
 * workstation and clears what came before it. Block copies each block to its offset in image_ and
 * records the covered range in blocks_. FinishImage runs on FirmwareEnd from that workstation, or
 * when the settle timer started by a short block fires. It needs the ranges to cover the image
 * from offset 0 without a gap, then reads the configuration out of it. Success replaces the flash
 * and calls restart_; failure drops the data but keeps peer_.
 */
#include "sim/loader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "sim/firmware.h"
#include "sim/router.h"

namespace kaldex::sim {

namespace {

// A block carrying less data than this is taken as the last one.
constexpr std::size_t kFirmwareBlockData = 500;

}  // namespace

// The settle callback captures this.
Loader::~Loader() { host_.Cancel(settleTimer_); }

void Loader::Reset() {
    peer_ = 0;
    image_.clear();
    blocks_.clear();
    imageTooLarge_ = false;
}

void Loader::OnDatagram(Address source, std::uint16_t command, std::uint16_t sequence,
                        std::span<const std::uint8_t> datagram) {
    const std::span<const std::uint8_t> payload = datagram.subspan(kHeader);
    switch (command) {
    case cmd::kLoaderStart: Start(source, payload); return;
    case cmd::kFirmwareBlock:
        // A new block also tells that the LoaderReady has arrived.
        if (sequence != 0 && link_.Receive(source, sequence, datagram) != WorkstationLink::Arrival::New) return;
        // A block with a nonzero sequence first passes the link's duplicate check, and only a new
        // arrival is stored; sequence 0 skips the check.
        Block(source, payload);
        return;
    case cmd::kFirmwareEnd:
        // FirmwareEnd from anyone but the peer is ignored.
        if (source == peer_) FinishImage();
        return;
    default: return;  // the loader knows nothing else
    }
}

void Loader::Start(Address source, std::span<const std::uint8_t> payload) {
    const HardwareAddress& hardware = flash_.Contents().hardware;
    // Requests for another hardware address are ignored silently; the address to take is read from
    // bytes 6 to 9.
    if (payload.size() < 10 || !std::equal(hardware.begin(), hardware.end(), payload.begin())) return;
    const Address address = Be32(payload.data() + 6);
    if (address == 0 || address == 0xFFFFFFFFu) return host_.Note(router_, "LoaderStart without a usable address");
    // A failed move is noted and leaves any earlier transfer as it was.
    if (address != router_.BoundAddress() && !host_.Move(router_, address))
        return host_.Note(router_, "loader cannot take address " + Dotted(address));
    peer_ = source;
    link_.Forget(source);  // a new transfer: its blocks are numbered afresh
    image_.clear();
    blocks_.clear();
    imageTooLarge_ = false;
    // A settle timer left from an earlier transfer must not finish this one.
    host_.Cancel(settleTimer_);
    settleTimer_ = 0;
    Bytes p(4);
    SetBe32(p.data(), address);
    link_.SendReply(source, cmd::kLoaderReady, p);
}

void Loader::Block(Address source, std::span<const std::uint8_t> payload) {
    if (source != peer_ || payload.size() < 4) return;
    const std::uint32_t offset = Be32(payload.data());
    const std::size_t length = payload.size() - 4;
    // An image that is too large is only flagged here and reported by FinishImage. Example: offset
    // 0xFFF00 with 500 bytes ends at 0x1000F4, past kImageMaxSize.
    if (std::size_t{offset} + length > kImageMaxSize) {
        imageTooLarge_ = true;
    } else {
        // Gaps are zero-filled; a later block at the same offset overwrites.
        if (image_.size() < offset + length) image_.resize(offset + length, 0);
        if (length != 0) std::memcpy(image_.data() + offset, payload.data() + 4, length);
        Cover(offset, static_cast<std::uint32_t>(length));
    }
    // A short block is the last one; should FirmwareEnd be lost, finish anyway.
    if (length < kFirmwareBlockData) {
        // Every short block, an empty one included, restarts the wait.
        host_.Cancel(settleTimer_);
        settleTimer_ = host_.Schedule(host_.Timing().loaderSettle, [this] {
            settleTimer_ = 0;
            FinishImage();
        });
    }
}

void Loader::Cover(std::uint32_t offset, std::uint32_t length) {
    // A block that starts inside or right after a covered range extends it:
    // blocks in order keep a single range and cost no allocation each.
    auto next = blocks_.upper_bound(offset);
    // upper_bound finds the first range starting after offset, so the one before it starts at or
    // before offset. Example: with {0, 500}, a block of 500 bytes at 500 makes {0, 1000}, and one
    // at 2000 adds its own entry. A range is never merged with later entries, so entries may
    // overlap; FinishImage copes by taking the largest end.
    if (next != blocks_.begin()) {
        auto range = std::prev(next);
        if (offset <= range->first + range->second) {
            range->second = std::max(range->second, offset + length - range->first);
            return;
        }
    }
    blocks_.emplace_hint(next, offset, length);
}

void Loader::FinishImage() {
    host_.Cancel(settleTimer_);
    settleTimer_ = 0;
    // A FirmwareEnd before any block changes nothing.
    if (router_.CurrentMode() != Router::Mode::Loader || blocks_.empty()) return;
    std::string why;
    std::size_t end = 0;
    // Example: ranges {0, 1000} and {1500, 500} stop at end 1000 with "no block at offset 1000".
    for (const auto& [offset, length] : blocks_) {
        if (offset > end) {
            why = "no block at offset " + std::to_string(end);
            break;
        }
        end = std::max<std::size_t>(end, std::size_t{offset} + length);
    }
    if (imageTooLarge_) why = "image larger than " + std::to_string(kImageMaxSize) + " bytes";
    // Starting from the current flash keeps the hardware address and name, which
    // ReadImageConfiguration leaves alone.
    RouterFlash loaded = flash_.Contents();
    if (why.empty()) ReadImageConfiguration(std::span(image_.data(), end), loaded, why);
    // As for a settings write: never an address the router could not serve at.
    if (why.empty() && loaded.address != 0 && !CanServeAt(loaded.address, loaded.netmask))
        why = "address " + Dotted(loaded.address) + " cannot be served with netmask " + Dotted(loaded.netmask);
    // Freed whether the image is accepted or not; peer_ stays for TakePeer.
    image_.clear();
    blocks_.clear();
    imageTooLarge_ = false;
    if (!why.empty()) {
        host_.Note(router_, "firmware rejected: " + why + "; the old flash stays, the loader waits");
        return;
    }
    // The host stores the new flash before restart_ runs.
    flash_.Replace(std::move(loaded));
    host_.Store(router_);
    restart_();
}

}  // namespace kaldex::sim
