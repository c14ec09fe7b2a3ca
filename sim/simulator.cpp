/*
 * Runs a set of simulated routers in one thread, each bound to its own UDP socket, plus one shared
 * broadcast socket. Start builds the router list from stored or given flash images, fills in
 * missing addresses, binds the sockets and boots the routers. Incoming datagrams go from Poll or
 * an external event loop through Readable and Deliver to the routers. Outgoing datagrams go from
 * Send, possibly after a timer, to Transmit. Loss and duplication faults are decided by a seeded
 * generator in both directions. Timers live in a map ordered by due time, and flash changes are
 * written to disk in batches through a flush timer.
 */
#include "sim/simulator.h"

#include "transport/posix_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace kaldex::sim {

// A router's (or the broadcast) socket, with the router it belongs to.
class SimSocket final : public PosixUdpSocket {
public:
    // Routers share their port with the tool on this host by design.
    explicit SimSocket(Address address) : PosixUdpSocket(address, PortSharing::Shared) {}
    int owner = -1;  // router index; -1 for the broadcast socket or a closed one
};

namespace {

// Size of the stack buffer that Readable reads each datagram into.
constexpr std::size_t kReceiveBuffer = 2048;

std::string Errno(int error) { return std::strerror(error); }

// Raises the soft limit of open files to at least `needed`, as far as the hard limit allows.
bool RaiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    // If the limit cannot be read, Start still goes on and lets the socket binds report any
    // shortage.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;  // try anyway
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return true;
    // With 1000 routers, needed is 1064: a soft limit of 1024 under a hard limit of 4096 is raised
    // to 1064, while a hard limit of 1024 fails here.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    limit.rlim_cur = static_cast<rlim_t>(needed);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

Simulator::Simulator(SimulatorOptions options)
    : options_(std::move(options)), network_(options_.network.seed), line_(options_.network.seed ^ 0x5EEDu) {}

Simulator::~Simulator() {
    // Flushes pending flash writes and closes the sockets while the routers still exist.
    Stop();
    // Routers cancel their timers on the way out; the table must still be there.
    routers_.clear();
}

std::ostream& Simulator::DefaultErrors() { return std::cerr; }

bool Simulator::Start(std::string& error) {
    // A second Start while running changes nothing.
    if (started_) return true;
    std::vector<StoredRouter> stored;
    if (!options_.stateDirectory.empty()) {
        // Routers taken from the options or the demo set keep an empty file path, so Store never
        // writes them.
        if (!LoadStateDirectory(options_.stateDirectory, stored, error)) return false;
    } else {
        for (RouterFlash& flash : options_.routers.empty() ? DemoRouters() : options_.routers)
            stored.push_back(StoredRouter{{}, flash});
    }
    // changed[i] marks routers whose flash differs from what is on disk, so that they are written
    // once they are running.
    std::vector<bool> changed(stored.size(), false);
    const auto addBlank = [&](Address address) {
        const std::size_t number = stored.size() + 1;
        StoredRouter blank{{}, BlankRouter(number, address)};
        if (!options_.stateDirectory.empty()) {
            // Takes the first router-N.json that does not exist yet, from N = number upward, so an
            // existing file is never overwritten.
            std::size_t file = number;
            while (std::filesystem::exists(RouterFile(options_.stateDirectory, file))) ++file;
            blank.file = RouterFile(options_.stateDirectory, file);
        }
        stored.push_back(std::move(blank));
        changed.push_back(true);
    };
    // Given addresses override stored ones by position; every address beyond the stored routers
    // adds a blank router.
    for (std::size_t i = 0; i < options_.addresses.size(); ++i) {
        const Address address = options_.addresses[i];
        if (i < stored.size()) {
            // The address counts as changed only when it really differs, so an unchanged file is
            // not rewritten.
            changed[i] = stored[i].flash.address != address;
            stored[i].flash.address = address;
            continue;
        }
        addBlank(address);
    }
    if (stored.size() < options_.routerCount) {
        std::set<Address> taken;
        Address next = kFirstDefaultAddress - 1;
        for (const StoredRouter& router : stored) {
            taken.insert(router.flash.address);
            if ((router.flash.address >> 24) == 0x7F) next = std::max(next, router.flash.address);
        }
        while (stored.size() < options_.routerCount) {
            do {
                ++next;
            } while ((next & 0xFF) == 0 || (next & 0xFF) == 0xFF || next == options_.broadcast ||
                     taken.count(next) != 0);
            if ((next >> 24) != 0x7F) {
                error = "no loopback addresses left for " + std::to_string(options_.routerCount) + " routers";
                return false;
            }
            addBlank(next);
        }
    }
    // One descriptor per router, beyond the usual limit of 1024 for a thousand of them.
    if (!RaiseDescriptorLimit(stored.size() + 64)) {
        error = std::to_string(stored.size()) + " routers need " + std::to_string(stored.size() + 64) +
                " file descriptors; the hard limit (ulimit -Hn) is lower";
        return false;
    }
    // Checks every pair, so two stored files with the same hardware address stop the start before
    // any socket is bound.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (stored[i].flash.hardware == stored[j].flash.hardware) {
                error = "routers " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                        " have the same hardware address " + HardwareText(stored[i].flash.hardware);
                return false;
            }
        }
    }

    // The broadcast socket is opened first, so no router can take its address.
    broadcast_ = OpenSocket(options_.broadcast, error);
    if (broadcast_ == nullptr) return false;

    std::set<Address> used;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        RouterFlash& flash = stored[i].flash;
        SimSocket* socket = nullptr;
        std::string why;
        // An address that an earlier router already holds gets no socket; this router then falls
        // back or fails like one whose bind failed.
        if (used.count(flash.address) == 0 && flash.address != options_.broadcast)
            socket = OpenSocket(flash.address, why);
        else
            why = Dotted(flash.address) + " is taken";
        // Addresses given explicitly in the options must bind; only stored or generated ones may
        // move.
        if (socket == nullptr && i < options_.addresses.size()) {
            error = "router " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        if (socket == nullptr) {
            // An address set from the tool that this host cannot serve:
            // fall back to a free loopback one rather than not start.
            for (Address a = kFirstDefaultAddress + static_cast<Address>(i); a < 0x7F00FFFFu && !socket; ++a) {
                if (used.count(a) != 0) continue;
                bool later = false;
                for (const StoredRouter& other : stored) later = later || other.flash.address == a;
                if (later) continue;
                std::string ignored;
                socket = OpenSocket(a, ignored);
            }
            if (socket == nullptr) {
                error = "router " + std::to_string(i + 1) + ": " + why;
                return false;
            }
            Errors() << "velmond-sim: router " << i + 1 << " (" << flash.name << "): " << why << "; serving at "
                     << Dotted(socket->BoundAddress()) << " instead\n";
            // The router is moved to the address that actually bound, and changed makes the new
            // address reach its file.
            flash.address = socket->BoundAddress();
            changed[i] = true;
        }
        used.insert(socket->BoundAddress());
        auto slot = std::make_unique<Slot>();
        slot->file = stored[i].file;
        slot->socket = socket;
        // owner lets Deliver map a datagram on this socket back to routers_[i].
        socket->owner = static_cast<int>(i);
        RouterHost& host = *this;
        // The router is handed the simulator as its host, through the private base.
        slot->router = std::make_unique<Router>(host, std::move(flash), socket->BoundAddress());
        // For this run only: the file keeps its own value.
        if (options_.outstanding > 0) slot->router->SetOutstanding(options_.outstanding);
        routers_.push_back(std::move(slot));
        // Store looks the router up in routers_, so the slot must be pushed before this call.
        if (changed[i]) Store(*routers_.back()->router);
    }
    // A silent address with no router at it only produces a warning.
    for (const Address silent : options_.overviewSilent) {
        Slot* quiet = nullptr;
        for (auto& slot : routers_)
            if (slot->router->BoundAddress() == silent) quiet = slot.get();
        // A router that has moved away keeps answering; the rest still start.
        if (quiet == nullptr)
            Errors() << "velmond-sim: no router at " << Dotted(silent) << " to keep quiet on overview queries\n";
        else
            quiet->router->SetAnswersOverview(false);
    }
    // Routers boot only once all of them exist and the overview settings are applied, because a
    // router may send or schedule as soon as it boots.
    for (auto& slot : routers_) slot->router->Boot();
    started_ = true;
    // Writes the changed files now instead of after the flush delay.
    Flush();
    return true;
}

void Simulator::Stop() {
    // Flush runs before the sockets close, so pending flash changes are not lost.
    Flush();
    for (auto& socket : sockets_) {
        // Sockets are closed but stay in sockets_, and owner = -1 makes Deliver ignore anything
        // still read on them.
        socket->Close();
        socket->owner = -1;
    }
    started_ = false;
}

SimSocket* Simulator::OpenSocket(Address address, std::string& error) {
    auto socket = std::make_unique<SimSocket>(address);
    if (socket->Open(options_.port) != 0) {
        error =
            "cannot bind " + Dotted(address) + ":" + std::to_string(options_.port) + ": " + Errno(socket->LastError());
        return nullptr;
    }
    SimSocket* raw = socket.get();
    // sockets_ owns the socket; the returned raw pointer stays valid until the simulator is
    // destroyed.
    sockets_.push_back(std::move(socket));
    // A socket opened after Watch, for example by Move, is registered with the loop at once.
    if (watcher_ != nullptr) watcher_->WatchReadable(*raw, [this, raw] { Readable(*raw); });
    return raw;
}

void Simulator::Watch(EventLoop& loop) {
    // Remembered so that OpenSocket can register sockets opened later.
    watcher_ = &loop;
    for (auto& socket : sockets_) {
        SimSocket* raw = socket.get();
        loop.WatchReadable(*raw, [this, raw] { Readable(*raw); });
    }
}

// --- the loop ---------------------------------------------------------------------

std::int64_t Simulator::NowMs() {
    // Milliseconds since the simulator was constructed; timer due times use the same scale.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

std::chrono::milliseconds Simulator::TimeToNextTimer() const {
    // With no timers, a caller still wakes at least once a second.
    if (timers_.empty()) return std::chrono::milliseconds(1000);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    // timers_ is ordered by (due, id), so begin() is the earliest timer. A timer due at 1250 when
    // now is 1000 gives 250 ms.
    const std::int64_t wait = timers_.begin()->first.first - now;
    return std::chrono::milliseconds(wait < 0 ? 0 : wait > 1000 ? 1000 : wait);
}

void Simulator::Poll(std::chrono::milliseconds timeout) {
    std::chrono::milliseconds wait = std::min(timeout, TimeToNextTimer());
    // The sockets are copied into local lists because Readable may open sockets (through Move) and
    // grow sockets_ while the loop runs.
    std::vector<pollfd> fds;
    std::vector<SimSocket*> open;
    for (auto& socket : sockets_) {
        if (!socket->IsOpen()) continue;
        fds.push_back(pollfd{socket->Handle(), POLLIN, 0});
        open.push_back(socket.get());
    }
    // A poll error or timeout falls through, so due timers still run.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) Readable(*open[i]);
    }
    RunDueTimers();
}

void Simulator::RunFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        // The extra millisecond matters because the cast truncates: 0.4 ms left becomes 0 ms, and
        // poll would return at once again and again until end.
        Poll(std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + std::chrono::milliseconds(1));
    }
}

void Simulator::Readable(SimSocket& socket) {
    std::uint8_t buffer[kReceiveBuffer];
    Address source = 0;
    std::size_t length = 0;
    // One datagram per wake-up: anything else waiting wakes the next poll at
    // once, and the common single datagram costs no second, empty read.
    if (socket.IsOpen() && socket.Receive(source, buffer, sizeof buffer, length))
        Deliver(socket, source, buffer, length);
}

void Simulator::Deliver(SimSocket& socket, Address source, const std::uint8_t* data, std::size_t length) {
    // Counted before the loss decision, so dropped datagrams count as received too.
    ++traffic_.received;
    const bool broadcast = &socket == broadcast_;
    const Address local = socket.BoundAddress();
    if (Chance(options_.network.loss)) {
        Log("drop-in", local, source, data, length);
        return;
    }
    const int copies = Chance(options_.network.duplicate) ? 2 : 1;
    const std::span<const std::uint8_t> datagram(data, length);
    for (int copy = 0; copy < copies; ++copy) {
        Log(copy == 0 ? "in" : "dup-in", local, source, data, length);
        // A broadcast datagram reaches every router, with the broadcast flag set.
        if (broadcast) {
            for (std::size_t i = 0; i < routers_.size(); ++i) routers_[i]->router->OnDatagram(source, datagram, true);
        } else if (socket.owner >= 0) {
            routers_[static_cast<std::size_t>(socket.owner)]->router->OnDatagram(source, datagram, false);
        }
    }
}

void Simulator::Send(Router& from, Address to, std::span<const std::uint8_t> datagram) {
    // A router that is not in routers_ cannot send.
    Slot* slot = SlotOf(from);
    if (slot == nullptr) return;
    // Loss is decided once per datagram, so duplicates happen only to datagrams that were not
    // dropped.
    if (Chance(options_.network.loss)) {
        Log("drop-out", from.BoundAddress(), to, datagram.data(), datagram.size());
        return;
    }
    const int copies = Chance(options_.network.duplicate) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        const char* direction = copy == 0 ? "out" : "dup-out";
        if (options_.network.delayMs > 0) {
            // Equal delays keep the order: the acknowledgement stays ahead of its reply.
            Router* router = &from;
            // The bytes are copied because the caller's span need not outlive this call. Timers
            // due at the same time fire in order of their ids, which keeps the sending order.
            Schedule(options_.network.delayMs, [this, router, to, bytes = Bytes(datagram.begin(), datagram.end()),
                                                direction] { Transmit(*router, to, bytes, direction); });
        } else {
            Transmit(from, to, datagram, direction);
        }
    }
}

void Simulator::Transmit(Router& from, Address to, std::span<const std::uint8_t> datagram, const char* direction) {
    Slot* slot = SlotOf(from);
    // Checked again at sending time, because a delayed datagram may fire after Stop or after its
    // router has moved.
    if (slot == nullptr || slot->socket == nullptr || !slot->socket->IsOpen()) return;
    Log(direction, slot->socket->BoundAddress(), to, datagram.data(), datagram.size());
    if (slot->socket->SendTo(to, options_.port, datagram.data(), datagram.size()) == 0)
        ++traffic_.sent;
    else
        Note(from, "send to " + Dotted(to) + " failed: " + Errno(slot->socket->LastError()));
}

bool Simulator::Chance(double rate) {
    // A zero rate draws nothing, so fault-free runs do not advance the generator.
    if (rate <= 0.0) return false;
    // The draw lies in [0, 1), so a rate of 1.0 always hits.
    return std::uniform_real_distribution<double>(0.0, 1.0)(network_) < rate;
}

// --- timers -------------------------------------------------------------------------

RouterHost::TimerId Simulator::Schedule(int milliseconds, std::function<void()> function) {
    // Ids start at 1, so 0 can stand for no timer, as flushTimer_ does.
    const TimerId id = nextTimer_++;
    // A negative delay makes the timer due now.
    const std::int64_t due = NowMs() + (milliseconds < 0 ? 0 : milliseconds);
    timers_.emplace(std::make_pair(due, id), std::move(function));
    // timerDue_ maps an id back to its due time, which Cancel needs to build the key into timers_.
    timerDue_.emplace(id, due);
    return id;
}

void Simulator::Cancel(TimerId id) {
    const auto it = timerDue_.find(id);
    // An unknown id, 0, or a timer that has already fired is ignored.
    if (it == timerDue_.end()) return;
    timers_.erase(std::make_pair(it->second, id));
    timerDue_.erase(it);
}

void Simulator::RunDueTimers() {
    // Read once on entry, so only timers due by this time run in this pass.
    const std::int64_t now = NowMs();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
        // The timer is removed before its function runs, so the function may schedule or cancel
        // timers, including itself, without breaking the loop.
        auto node = timers_.extract(timers_.begin());
        timerDue_.erase(node.key().second);
        node.mapped()();
    }
}

// --- routers ------------------------------------------------------------------------

Simulator::Slot* Simulator::SlotOf(const Router& router) {
    // A linear search; each send, move and store goes through it.
    for (auto& slot : routers_)
        if (slot->router.get() == &router) return slot.get();
    return nullptr;
}

bool Simulator::Move(Router& router, Address to) {
    Slot* slot = SlotOf(router);
    // The broadcast address and an address another router is bound at are refused.
    if (slot == nullptr || to == options_.broadcast) return false;
    for (auto& other : routers_)
        if (other.get() != slot && other->router->BoundAddress() == to) return false;
    std::string why;
    // The new socket is opened before the old one closes, so a failed bind leaves the router where
    // it was.
    SimSocket* socket = OpenSocket(to, why);
    if (socket == nullptr) {
        Note(router, why);
        return false;
    }
    if (slot->socket != nullptr) {
        // The router index moves to the new socket; the old one stays in sockets_, closed and
        // without an owner.
        socket->owner = slot->socket->owner;
        slot->socket->owner = -1;
        slot->socket->Close();
    }
    slot->socket = socket;
    router.SetBoundAddress(to);
    return true;
}

void Simulator::Store(Router& router) {
    Slot* slot = SlotOf(router);
    // Routers without a file live only in memory.
    if (slot == nullptr || slot->file.empty()) return;
    slot->dirty = true;
    // Written shortly after, so that a burst of writes costs one file write.
    if (flushTimer_ == 0)
        flushTimer_ = Schedule(options_.flushDelayMs, [this] {
            // Cleared first, because Flush cancels flushTimer_ and this timer has already been
            // removed.
            flushTimer_ = 0;
            Flush();
        });
}

void Simulator::Flush() {
    // Cancelling 0 or a timer that has already fired does nothing.
    Cancel(flushTimer_);
    flushTimer_ = 0;
    for (auto& slot : routers_) {
        if (!slot->dirty) continue;
        // Cleared before saving, so a failed save is reported once and retried only after the next
        // Store.
        slot->dirty = false;
        std::string error;
        if (!SaveRouterFile(slot->file, slot->router->Flash(), error))
            Errors() << "velmond-sim: flash of " << slot->router->Label() << " not saved: " << error << "\n";
    }
}

void Simulator::Note(Router& router, const std::string& text) {
    if (options_.trafficLog == nullptr) return;
    // Seconds since start with three decimals, the same stamp as the datagram lines.
    const double seconds = static_cast<double>(NowMs()) / 1000.0;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", seconds);
    *options_.trafficLog << "# " << stamp << " " << router.Label() << " " << text << "\n";
    // Each line is flushed, so someone following the log sees it at once.
    options_.trafficLog->flush();
}

void Simulator::Log(const char* direction, Address local, Address peer, const std::uint8_t* data, std::size_t length) {
    // Addresses are formatted only here: without a log they cost nothing.
    if (options_.trafficLog == nullptr) return;
    static const char digits[] = "0123456789abcdef";
    // Command and sequence are read big-endian from bytes 0–1 and 2–3; the bytes 00 05 00 2a give
    // command 5 and sequence 42. Shorter datagrams show 0.
    const std::uint16_t command = length >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
    const std::uint16_t sequence = length >= 4 ? static_cast<std::uint16_t>((data[2] << 8) | data[3]) : 0;
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 15]);
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", static_cast<double>(NowMs()) / 1000.0);
    *options_.trafficLog << stamp << ' ' << direction << ' '
                         << (local == options_.broadcast ? std::string("broadcast") : Dotted(local)) << ' '
                         << Dotted(peer) << ' ' << (length >= 2 ? CommandName(command) : std::string("-")) << ' '
                         << sequence << ' ' << length << ' ' << (hex.empty() ? "-" : hex) << '\n';
    options_.trafficLog->flush();
}

}  // namespace kaldex::sim
