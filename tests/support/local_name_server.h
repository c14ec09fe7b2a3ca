#pragma once
// A DNS server on a loopback UDP port of its own, on a thread, for tests of
// the real resolver: silent, answering "no such name", or answering from a
// table, each answer after a delay. KALDEX_NAME_SERVERS=Spec() points the
// programs at it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace kaldex::test {

class LocalNameServer {
public:
    enum class Mode { Silent, NoSuchName, Table };

    // Names by address ("10.0.0.5" -> "alpha.lan"), answered to PTR queries,
    // and the other way round to A queries; what the table lacks is "no such name".
    explicit LocalNameServer(Mode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                             std::map<std::string, std::string> table = {});
    ~LocalNameServer();
    LocalNameServer(const LocalNameServer&) = delete;
    LocalNameServer& operator=(const LocalNameServer&) = delete;

    bool Running() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string Spec() const;
    // Queries received so far.
    int Queries() const { return queries_; }

private:
    void Run();

    Mode mode_;
    std::chrono::milliseconds delay_;
    std::map<std::string, std::string> table_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> queries_{0};
    std::thread thread_;
};

}  // namespace kaldex::test
