#pragma once
// The system's name service through c-ares, on the program's event loop.
//
// c-ares rather than the C library's getaddrinfo_a: its sockets join our
// poll loop and Qt's loop like any other descriptor, it runs no threads,
// and every query has a time-out of its own; getaddrinfo_a runs helper
// threads and reports by signal or on a thread of its own. Like the C
// library it reads /etc/hosts first (in the order nsswitch.conf gives for
// hosts, files before DNS) and asks the servers of /etc/resolv.conf.
//
// KALDEX_NAME_SERVERS, when set, names the servers to ask instead of
// resolv.conf's: addresses with optional ports, comma-separated
// ("127.0.0.1:5353,192.0.2.1"). A value c-ares cannot read leaves every
// name unresolved, rather than asking servers nobody named.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "transport/address.h"
#include "transport/event_loop.h"

namespace kaldex {

class AresNameService final : public NameService {
public:
    // Reverse lookups that have no answer after `limit` end without a name.
    explicit AresNameService(EventLoop& loop, std::chrono::milliseconds limit = kNameWait);
    // Lookups under way end without a reply. The loop must still exist.
    ~AresNameService() override;
    AresNameService(const AresNameService&) = delete;
    AresNameService& operator=(const AresNameService&) = delete;

    // False when c-ares could not start or KALDEX_NAME_SERVERS was unreadable:
    // every lookup then ends at once without an answer.
    bool Ready() const;

    void LookUpName(Ipv4Value address, NameReply reply) override;
    // Runs c-ares' own descriptors only, not the event loop: nothing else
    // happens meanwhile, and answers to other lookups that come are handed
    // on from the loop afterwards.
    std::optional<Ipv4Value> WaitForAddress(const std::string& name, std::chrono::milliseconds limit) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaldex
