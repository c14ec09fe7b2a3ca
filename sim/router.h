#pragma once
// One simulated VELMOND router: the router's side of the protocol, its line
// with two B channels, and its loader.
//
// The Router takes every datagram, answers scans itself and hands the rest
// to its parts, each of which owns one concern:
//
//   WorkstationLink  acknowledgements, numbered replies and their repeats,
//                    repeated requests           (workstation_link.h)
//   LoginGuard       who is logged in, challenge, refusals, lock (login_guard.h)
//   FlashMemory      the flash, its tables and settings, and the tables in
//                    use                         (flash_memory.h)
//   Line             the B channels, status reports, accounting (line.h)
//   Loader           the image transfer after ResetToLoader (loader.h)
//
// What ties them together stays here: the modes (running, resetting, in the
// loader, restarting), the one-second tick, and the log-out, at which the
// tables and the address in the flash are put to use. The tool numbers from
// 1 again after every log-out, so a log-out also forgets the last request.
//
// ResetToLoader restarts into the loader after a pause; the loader answers
// scans with address 0. A good image restarts the router with it, and the
// router announces itself to the workstation that loaded it with an unasked
// ScanReply.
//
// The router never touches sockets or clocks itself; RouterHost
// (router_host.h) provides them, so that tests can run it on virtual time.

#include <cstdint>
#include <span>
#include <string>

#include "sim/flash_memory.h"
#include "sim/line.h"
#include "sim/loader.h"
#include "sim/login_guard.h"
#include "sim/model.h"
#include "sim/router_host.h"
#include "sim/wire.h"
#include "sim/workstation_link.h"

namespace kaldex::sim {

class Router {
public:
    enum class Mode { Running, Resetting, Loader, Restarting };

    using Counters = Line::Counters;

    Router(RouterHost& host, RouterFlash flash, Address boundAddress);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Starts the one-second tick.
    void Boot();
    void OnDatagram(Address source, std::span<const std::uint8_t> datagram, bool broadcast);

    const RouterFlash& Flash() const { return flash_.Contents(); }
    Address BoundAddress() const { return bound_; }
    void SetBoundAddress(Address address) { bound_ = address; }
    Mode CurrentMode() const { return mode_; }
    Address Holder() const { return login_.Holder(); }
    bool StatusOn() const { return login_.StatusOn(); }
    const ChannelState& Channel(int index) const { return line_.Channel(index); }
    const Counters& Accounting(std::size_t slot) const { return line_.Accounting(slot); }
    const Table<Target>& ActiveTargets() const { return flash_.ActiveTargets(); }
    const Table<Route>& ActiveRoutes() const { return flash_.ActiveRoutes(); }
    std::string Label() const;

    // Straight into the loader, as after ResetToLoader.
    void EnterLoader();
    // A router that keeps quiet on overview queries (it still answers scans).
    void SetAnswersOverview(bool answers) { answersOverview_ = answers; }
    bool AnswersOverview() const { return answersOverview_; }
    // Numbered replies kept outstanding to a workstation (the flash's
    // setting unless changed here for this run; see RouterFlash::outstanding).
    void SetOutstanding(int replies) { link_.SetOutstanding(replies); }
    int Outstanding() const { return link_.Outstanding(); }

private:
    void Tick();
    void Handle(Address source, std::uint16_t command, std::span<const std::uint8_t> payload);
    void LogOut(Address source, std::span<const std::uint8_t> payload);
    void ResetToLoader();
    void EndSession(bool activate);
    void Activate();
    void Restart();  // a good image is in the flash
    void Restarted();
    void ScanReply(Address to);
    void OverviewReply(Address to);

    void Note(const std::string& text) { host_.Note(*this, text); }

    RouterHost& host_;
    Address bound_;
    Mode mode_ = Mode::Running;
    bool answersOverview_ = true;
    RouterHost::TimerId tick_ = 0;
    RouterHost::TimerId modeTimer_ = 0;

    // Declared in the order they depend on each other; each cancels its own timers.
    WorkstationLink link_;
    FlashMemory flash_;
    LoginGuard login_;
    Line line_;
    Loader loader_;
};

}  // namespace kaldex::sim
