/*
 * Runs c-ares on the program's event loop. The socket-state callback registers each c-ares
 * descriptor with the loop, readiness calls ares_process_fd, and ArmTimer keeps one loop timer on
 * c-ares' next time-out. Each reverse lookup sits in a map by id with a deadline timer of its own;
 * whichever of the c-ares callback or the deadline reaches Finish first removes the entry, so the
 * reply comes once. WaitForAddress instead polls c-ares' descriptors itself, and while it runs,
 * finished replies are queued and handed on by a zero-delay loop timer.
 */
#include "transport/name_resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace kaldex {

namespace {

// c-ares doubles the time-out with every round: 1 s, then 2 s, within the
// 3 s a lookup may take.
constexpr int kTryMilliseconds = 1000;
constexpr int kTries = 2;

int LibraryStatus() {
    // A function-local static: ares_library_init runs once, on first use, and every later service
    // reuses its status.
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    return status;
}

std::chrono::milliseconds Milliseconds(const timeval& tv) {
    // Microseconds round up, so the loop timer never fires before c-ares' time-out is due: 0 s and
    // 1500 µs give 2 ms, and 1 µs gives 1 ms rather than 0.
    return std::chrono::milliseconds(static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000);
}

}  // namespace

struct AresNameService::Impl {
    struct Lookup {
        NameReply reply;
        // Cancelled when the answer comes first.
        TimerId deadline = 0;
    };
    // What a c-ares callback gets to find its lookup again.
    struct Tag {
        Impl* impl;
        std::uint64_t id;
    };
    // Shared with OnAddress through a heap copy of the shared_ptr, so a callback that comes after
    // the wait gave up still writes to live memory.
    struct Wait {
        bool done = false;
        std::optional<Ipv4Value> address;
    };

    Impl(EventLoop& l, std::chrono::milliseconds lim) : loop(l), limit(lim) {}

    static void OnSocketState(void* data, ares_socket_t fd, int readable, int writable) {
        auto* self = static_cast<Impl*>(data);
        const unsigned wanted = (readable ? kReadable : 0u) | (writable ? kWritable : 0u);
        // Wanting nothing drops the entry, so the map holds only descriptors c-ares still uses;
        // the destructor and WaitForAddress read it.
        if (wanted == kNotWatched)
            self->sockets.erase(fd);
        else
            self->sockets[fd] = wanted;
        // ares_destroy still calls back here; the map is kept, but the loop is not touched,
        // because the destructor has already ended every watch.
        if (self->destroying) return;
        self->loop.WatchDescriptor(fd, wanted, [self, fd](unsigned ready) { self->Process(fd, ready); });
    }

    static void OnName(void* arg, int status, int, hostent* host) {
        // The tag is freed on every path, ARES_EDESTRUCTION and destruction included.
        const std::unique_ptr<Tag> tag(static_cast<Tag*>(arg));
        if (tag->impl->destroying) return;
        std::optional<std::string> name;
        if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr) name = host->h_name;
        tag->impl->Finish(tag->id, std::move(name));
    }

    static void OnAddress(void* arg, int status, int, hostent* host) {
        // Frees only the heap copy of the shared_ptr; the Wait lives on while WaitForAddress holds
        // its own copy.
        const std::unique_ptr<std::shared_ptr<Wait>> wait(static_cast<std::shared_ptr<Wait>*>(arg));
        Wait& w = **wait;
        // Set on failure too, so a definite "no" ends the wait instead of running to the limit.
        w.done = true;
        if (status != ARES_SUCCESS || host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
            host->h_addr_list[0] == nullptr)
            return;
        std::uint32_t net;
        // Copied byte-wise from the hostent, then turned from network order to host order.
        std::memcpy(&net, host->h_addr_list[0], sizeof net);
        w.address = ntohl(net);
    }

    void Process(int fd, unsigned ready) {
        ares_process_fd(channel, (ready & kReadable) ? fd : ARES_SOCKET_BAD,
                        (ready & kWritable) ? fd : ARES_SOCKET_BAD);
        ArmTimer();
    }

    // c-ares' own next time-out (a retry or the end of a query) as a loop timer.
    void ArmTimer() {
        if (destroying) return;
        // At most one c-ares timer exists; the earlier one is replaced.
        if (timer != 0) loop.CancelTimer(timer);
        timer = 0;
        timeval tv{};
        // A null result means no query is pending, so no timer is needed.
        if (ares_timeout(channel, nullptr, &tv) == nullptr) return;
        timer = loop.StartTimer(Milliseconds(tv), [this] {
            timer = 0;
            // No descriptor: only queries whose time-out has passed are processed.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            ArmTimer();
        });
    }

    void Finish(std::uint64_t id, std::optional<std::string> name) {
        const auto it = lookups.find(id);
        if (it == lookups.end()) return;  // ended by its deadline
        NameReply reply = std::move(it->second.reply);
        loop.CancelTimer(it->second.deadline);
        lookups.erase(it);
        // Outside WaitForAddress the reply goes out at once, possibly before LookUpName returns.
        if (waiting == 0) {
            reply(std::move(name));
            return;
        }
        // Not from inside a wait for a typed name: from the loop afterwards.
        deferred.emplace_back(std::move(reply), std::move(name));
        // One timer serves every reply deferred before it runs.
        if (deferTimer == 0) deferTimer = loop.StartTimer(std::chrono::milliseconds(0), [this] { HandOn(); });
    }

    void HandOn() {
        deferTimer = 0;
        // Moved out first, so that a reply which starts another lookup defers into a fresh list
        // and a new timer.
        auto now = std::move(deferred);
        deferred.clear();
        for (auto& [reply, name] : now) reply(std::move(name));
    }

    EventLoop& loop;
    std::chrono::milliseconds limit;
    ares_channel channel = nullptr;
    // False when there is no channel or the server list was unreadable; every lookup then replies
    // with nothing at once.
    bool ready = false;
    bool destroying = false;
    int waiting = 0;
    TimerId timer = 0;
    TimerId deferTimer = 0;
    std::map<int, unsigned> sockets;  // what c-ares wants each of its descriptors watched for
    std::map<std::uint64_t, Lookup> lookups;
    std::uint64_t lastLookup = 0;
    std::vector<std::pair<NameReply, std::optional<std::string>>> deferred;
};

AresNameService::AresNameService(EventLoop& loop, std::chrono::milliseconds limit)
    : impl_(std::make_unique<Impl>(loop, limit)) {
    if (LibraryStatus() != ARES_SUCCESS) return;
    ares_options options{};
    options.sock_state_cb = &Impl::OnSocketState;
    options.sock_state_cb_data = impl_.get();
    options.timeout = kTryMilliseconds;
    options.tries = kTries;
    const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    if (ares_init_options(&impl_->channel, &options, mask) != ARES_SUCCESS) {
        impl_->channel = nullptr;
        return;
    }
    const char* servers = std::getenv("KALDEX_NAME_SERVERS");
    // On failure the channel exists but ready stays false; the destructor still destroys it.
    if (servers != nullptr && *servers != '\0' && ares_set_servers_ports_csv(impl_->channel, servers) != ARES_SUCCESS)
        return;
    impl_->ready = true;
}

AresNameService::~AresNameService() {
    Impl& impl = *impl_;
    impl.destroying = true;
    // Watches end before ares_destroy, whose socket callbacks then only update the map.
    for (const auto& [fd, wanted] : impl.sockets) impl.loop.WatchDescriptor(fd, kNotWatched, {});
    if (impl.timer != 0) impl.loop.CancelTimer(impl.timer);
    if (impl.deferTimer != 0) impl.loop.CancelTimer(impl.deferTimer);
    // Deadline timers capture the Impl; none may run after it is gone.
    for (const auto& [id, lookup] : impl.lookups) impl.loop.CancelTimer(lookup.deadline);
    // Every query still under way is called back with ARES_EDESTRUCTION.
    if (impl.channel != nullptr) ares_destroy(impl.channel);
}

bool AresNameService::Ready() const { return impl_->ready; }

void AresNameService::LookUpName(Ipv4Value address, NameReply reply) {
    Impl& impl = *impl_;
    if (!impl.ready) {
        reply(std::nullopt);
        return;
    }
    const std::uint64_t id = ++impl.lastLookup;
    // The entry exists before the query starts, so an answer from the hosts file, arriving inside
    // ares_gethostbyaddr, finds it.
    Impl::Lookup& lookup = impl.lookups[id];
    lookup.reply = std::move(reply);
    // Bounded whatever c-ares' rounds, search domains and servers add up to.
    lookup.deadline = impl.loop.StartTimer(impl.limit, [&impl, id] { impl.Finish(id, std::nullopt); });
    in_addr a{};
    a.s_addr = htonl(address);
    // An answer from the hosts file comes before this returns.
    ares_gethostbyaddr(impl.channel, &a, sizeof a, AF_INET, &Impl::OnName, new Impl::Tag{&impl, id});
    impl.ArmTimer();
}

std::optional<Ipv4Value> AresNameService::WaitForAddress(const std::string& name, std::chrono::milliseconds limit) {
    Impl& impl = *impl_;
    if (!impl.ready) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limit;
    const auto wait = std::make_shared<Impl::Wait>();
    // While this is nonzero, Finish defers replies to the loop.
    ++impl.waiting;
    ares_gethostbyname(impl.channel, name.c_str(), AF_INET, &Impl::OnAddress, new std::shared_ptr<Impl::Wait>(wait));
    std::vector<pollfd> fds;
    while (!wait->done) {
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        // duration_cast truncates; the added millisecond keeps poll from waking just short of the
        // end. With 2.4 ms left, it waits 3 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + std::chrono::milliseconds(1);
        timeval tv{};
        // Wake no later than c-ares' next retry.
        if (ares_timeout(impl.channel, nullptr, &tv) != nullptr) left = std::min(left, Milliseconds(tv));
        fds.clear();
        for (const auto& [fd, wanted] : impl.sockets)
            fds.push_back(pollfd{
                fd, static_cast<short>(((wanted & kReadable) ? POLLIN : 0) | ((wanted & kWritable) ? POLLOUT : 0)), 0});
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        // A time-out or poll error: let c-ares handle whatever time-outs have passed, then look
        // again.
        if (r <= 0) {
            ares_process_fd(impl.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            // Hang-up and error count as both directions, so c-ares sees the failure whichever way
            // it was waiting.
            const bool read = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            const bool write = (p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
            ares_process_fd(impl.channel, read ? p.fd : ARES_SOCKET_BAD, write ? p.fd : ARES_SOCKET_BAD);
        }
    }
    --impl.waiting;
    // Processing here may have moved c-ares' next time-out, so the loop's timer is re-armed for
    // the reverse lookups still pending.
    impl.ArmTimer();
    // At the limit the query may still be running; its later answer lands only in the shared Wait.
    return wait->done ? wait->address : std::nullopt;
}

}  // namespace kaldex
