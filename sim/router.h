#pragma once
// One simulated VELMOND router: the router's side of the protocol, its line
// with two B channels, and its loader.
//
// Theory of operation
// -------------------
// Transport. Every numbered datagram from a workstation is acknowledged at
// once; the numbered reply (if the command has one) follows the
// acknowledgement, never precedes it, because a numbered datagram that
// reaches the tool while its request still waits for the acknowledgement
// ends the tool's log-in. A reply is repeated every second until the
// workstation acknowledges it or sends its next request (it sends one only
// after the reply), at most five times. A request repeated by the same
// workstation with the same number and bytes, shortly after and before its
// reply was acknowledged, is acknowledged again (and its reply repeated) but
// not executed twice; the tool numbers from 1 again after every log-out, so
// a log-out forgets the last request. Status, scan and overview reports go
// out unnumbered.
//
// Flash and activation. Reads and writes work on the flash (RouterFlash),
// which the host persists. The tables and the address in use (the "active"
// ones) are taken from the flash at start and when the logged-in workstation
// logs out; connections dial the active targets.
//
// Loader. ResetToLoader restarts into the loader after a pause; the loader
// answers scans with address 0, takes LoaderStart for its hardware address
// (moving to the address it carries), stores blocks at their offsets, and on
// FirmwareEnd checks the image and its configuration records. A good image
// replaces the flash and the router restarts with it and announces itself
// with an unasked ScanReply; a bad one leaves flash alone and the loader
// waiting for another try.
//
// The router never touches sockets or clocks itself; RouterHost provides
// sending, timers, moving to another address and persisting the flash, so
// that tests can run it on virtual time.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/wire.h"

namespace kaldex::sim {

// Router behaviour under test or demonstration.
struct RouterFaults {
    bool flashFail = false;      // every flash write answers 12 and changes nothing
    bool noAck = false;          // numbered requests are neither acknowledged nor executed
    bool incomingCalls = false;  // partners call in now and then
};

// Durations in milliseconds.
struct RouterTiming {
    int replyRepeat = 1000;
    int replySends = 5;
    int resetToLoader = 2000;
    int restart = 1500;
    int dialStep = 600;     // state 1 to 2
    int connect = 1200;     // state 2 to 3
    int clearStep = 500;    // states 4 and 5
    int tick = 1000;        // counters and status reports
    int repeatWindow = 10000;
    int challengeValid = 120000;
    int loaderSettle = 5000;  // a short last block without FirmwareEnd
    int chargeEvery = 6;      // seconds per charge unit while connected
};

class Router;

class RouterHost {
public:
    using TimerId = std::uint64_t;
    virtual ~RouterHost() = default;
    virtual void Send(Router& from, Address to, Bytes datagram) = 0;
    virtual TimerId Schedule(int milliseconds, std::function<void()> function) = 0;
    virtual void Cancel(TimerId id) = 0;  // 0 and unknown ids are ignored
    virtual std::int64_t NowMs() = 0;
    // Serve at another address from now on; false when that is not possible.
    virtual bool Move(Router& router, Address to) = 0;
    // The flash has changed and must be kept.
    virtual void Store(Router& router) = 0;
    virtual void Note(Router& router, const std::string& text) = 0;
    virtual std::uint32_t Random() = 0;
    virtual const RouterFaults& Faults() = 0;
    virtual const RouterTiming& Timing() = 0;
};

struct ChannelState {
    std::uint8_t state = 0;  // 0 free, 1 and 2 setting up, 3 connected, 4 and 5 clearing
    std::uint16_t detail = 0;
    Address partner = 0;
    std::string phone;
    std::uint32_t duration = 0;
    std::uint32_t chargeUnits = 0;
    std::uint32_t outgoingPackets = 0;
    std::uint32_t incomingPackets = 0;
    bool incoming = false;
    int slot = -1;  // the active target's index
    std::uint32_t remaining = 0;  // seconds until an incoming call ends by itself
    RouterHost::TimerId timer = 0;
};

class Router {
public:
    enum class Mode { Running, Resetting, Loader, Restarting };

    // Seven counters per target: charge units, outgoing calls, incoming
    // calls, outgoing packets, incoming packets, outgoing bytes, incoming bytes.
    using Counters = std::array<std::uint32_t, 7>;

    Router(RouterHost& host, RouterFlash flash, Address boundAddress);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Starts the one-second tick.
    void Boot();
    void OnDatagram(Address source, std::span<const std::uint8_t> datagram, bool broadcast);

    const RouterFlash& Flash() const { return flash_; }
    Address BoundAddress() const { return bound_; }
    void SetBoundAddress(Address address) { bound_ = address; }
    Mode CurrentMode() const { return mode_; }
    Address Holder() const { return holder_; }
    bool StatusOn() const { return statusOn_; }
    const ChannelState& Channel(int index) const { return channels_[index]; }
    const Counters& Accounting(std::size_t slot) const { return accounting_[slot]; }
    const Table<Target>& ActiveTargets() const { return activeTargets_; }
    const Table<Route>& ActiveRoutes() const { return activeRoutes_; }
    std::string Label() const;

    // Straight into the loader, as after ResetToLoader.
    void EnterLoader();

private:
    struct Pending {
        Bytes datagram;
        std::uint16_t sequence = 0;
        int sends = 0;
        RouterHost::TimerId timer = 0;
    };
    struct LastRequest {
        Bytes datagram;
        std::int64_t at = 0;
        bool answered = false;  // its reply has been acknowledged
    };
    struct ChallengeAsked {
        std::uint16_t value = 0;
        std::uint16_t sequence = 0;
        std::int64_t at = 0;
    };

    // Transport.
    void SendAck(Address to, std::uint16_t sequence);
    void SendUnnumbered(Address to, std::uint16_t command, const Bytes& payload);
    std::uint16_t SendReply(Address to, std::uint16_t command, const Bytes& payload);
    void RepeatReply(Address to);
    void DropPending(Address to);
    void ClearPending();
    void OnAck(Address source, std::span<const std::uint8_t> payload);
    bool IsRepeat(Address source, std::span<const std::uint8_t> datagram);

    // Running firmware.
    void Handle(Address source, std::uint16_t command, std::uint16_t sequence,
                std::span<const std::uint8_t> payload);
    void OpenRequest(Address source);
    void PasswordAnswer(Address source, std::span<const std::uint8_t> payload);
    void Accept(Address source);
    void Refuse(Address source, std::uint16_t reason, Address holder = 0);
    void EndSession(bool activate);
    void Activate();
    void ReadEntry(Address source, std::span<const std::uint8_t> payload);
    void WriteEntry(Address source, std::span<const std::uint8_t> payload);
    void WriteSettings(Address source, std::span<const std::uint8_t> payload);
    void SetPassword(Address source, std::span<const std::uint8_t> payload);
    void ReadAccounting(Address source, std::span<const std::uint8_t> payload);
    void ScanReply(Address to);
    void OverviewReply(Address to);

    // Line.
    void Tick();
    void Dial(std::size_t position);
    void HangUp(int channel);
    void Answer(int channel, std::size_t slot);  // an incoming call
    // A call begins on the channel with the target in that slot: state 1.
    ChannelState& StartCall(int channel, std::size_t slot, bool incoming);
    void SetChannel(int channel, std::uint8_t state, std::uint16_t detail);
    void ClearChannel(int channel);
    void StatusReport();
    Bytes StatusPayload() const;

    // Loader.
    void LoaderDatagram(Address source, std::uint16_t command, std::uint16_t sequence,
                        std::span<const std::uint8_t> datagram);
    void LoaderStart(Address source, std::span<const std::uint8_t> payload);
    void FirmwareBlock(Address source, std::span<const std::uint8_t> payload);
    void FinishImage();
    void Restarted();

    void Note(const std::string& text) { host_.Note(*this, text); }

    RouterHost& host_;
    RouterFlash flash_;
    Address bound_;
    Mode mode_ = Mode::Running;
    std::uint16_t sequence_ = 0;
    std::map<Address, Pending> pending_;
    std::map<Address, LastRequest> last_;
    std::map<Address, ChallengeAsked> challenges_;

    Address holder_ = 0;
    bool statusOn_ = false;
    Table<Target> activeTargets_;
    Table<Route> activeRoutes_;
    Table<Filter> activeFilters_;
    std::array<Counters, kTargetLimit> accounting_{};
    std::array<ChannelState, 2> channels_{};
    RouterHost::TimerId tick_ = 0;
    RouterHost::TimerId modeTimer_ = 0;

    // Loader.
    Address loaderPeer_ = 0;
    std::vector<std::uint8_t> image_;
    std::map<std::uint32_t, std::uint32_t> blocks_;  // offset -> length
    bool imageTooLarge_ = false;
    RouterHost::TimerId settleTimer_ = 0;
};

}  // namespace kaldex::sim
