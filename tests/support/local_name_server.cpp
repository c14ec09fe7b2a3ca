/*
 * Runs a small DNS server on a loopback UDP port in its own thread, so resolver code can be tested
 * against real sockets through the address Spec returns. The constructor binds a port the system
 * picks and starts Run. Run reads each query and builds an A or PTR answer from the table, or a
 * no-such-name reply, then sends it after the fixed delay. The destructor stops the thread through
 * a pipe. In Silent mode, queries are counted but never answered.
 */
#include "support/local_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <vector>

namespace kaldex::test {

namespace {

using Clock = std::chrono::steady_clock;
using Packet = std::vector<std::uint8_t>;

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint8_t kNoSuchName = 3;

// Writes big-endian, as DNS fields are.
void Put16(Packet& p, std::uint16_t v) {
    p.push_back(static_cast<std::uint8_t>(v >> 8));
    p.push_back(static_cast<std::uint8_t>(v));
}

// Writes the name as length-prefixed labels ending in a zero byte, so "a.bc" becomes 1 'a' 2 'b'
// 'c' 0.
void PutName(Packet& p, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        p.push_back(static_cast<std::uint8_t>(dot - start));
        p.insert(p.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    p.push_back(0);
}

// The question's name in lower case and where the question ends; false for
// anything this server does not read.
bool ReadQuestion(const std::uint8_t* data, std::size_t length, std::string& name, std::uint16_t& type,
                  std::size_t& end) {
    // Only packets whose header announces exactly one question are read.
    if (length < 12 || data[4] != 0 || data[5] != 1) return false;
    std::size_t at = 12;
    name.clear();
    while (at < length && data[at] != 0) {
        const std::size_t label = data[at++];
        // Lengths above 63 include compression pointers, so a compressed question name is refused.
        if (label > 63 || at + label > length) return false;
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < label; ++i) name += static_cast<char>(std::tolower(data[at + i]));
        at += label;
    }
    // Needs room for the terminating zero plus type and class; end then points just past the
    // class.
    if (at + 5 > length) return false;
    ++at;
    type = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    end = at + 4;
    return true;
}

// "5.0.0.10.in-addr.arpa" -> "10.0.0.5"
std::string AddressOfPtrName(const std::string& name) {
    const std::string suffix = ".in-addr.arpa";
    // A name that lacks the suffix, or is only the suffix, gives an empty string.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string rest = name.substr(0, name.size() - suffix.size());
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = rest.find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(rest.substr(start, dot - start));
    parts.push_back(rest.substr(start));
    // Reversing the labels turns the name's order back into address order.
    std::reverse(parts.begin(), parts.end());
    std::string address;
    for (const std::string& part : parts) address += (address.empty() ? "" : ".") + part;
    return address;
}

}  // namespace

LocalNameServer::LocalNameServer(Mode mode, std::chrono::milliseconds delay, std::map<std::string, std::string> table)
    : mode_(mode), delay_(delay), table_(std::move(table)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Any setup failure returns before the thread starts, and the server then never answers.
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from a{}, so bind takes a free port and getsockname reads it back.
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || ::pipe(wake_) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

LocalNameServer::~LocalNameServer() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (const int fd : {fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

std::string LocalNameServer::Spec() const { return "127.0.0.1:" + std::to_string(port_); }

void LocalNameServer::Run() {
    struct Due {
        Clock::time_point when;
        Packet packet;
        sockaddr_in to;
    };
    // Every reply waits the same delay, so arrival order is also due order and only the front
    // needs checking.
    std::deque<Due> due;  // in arrival order, all with the same delay
    for (;;) {
        int wait = -1;
        const Clock::time_point now = Clock::now();
        while (!due.empty() && due.front().when <= now) {
            const Due& d = due.front();
            ::sendto(fd_, d.packet.data(), d.packet.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
            due.pop_front();
        }
        if (!due.empty())
            wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(due.front().when - now).count() + 1);
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, wait) < 0) return;
        // Any event on the wake pipe ends the thread.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        std::uint8_t query[512];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0) continue;
        // Counted before the mode check, so silent and unreadable queries count too.
        ++queries_;
        std::string name;
        std::uint16_t type = 0;
        std::size_t end = 0;
        if (mode_ == Mode::Silent || !ReadQuestion(query, static_cast<std::size_t>(n), name, type, end)) continue;

        std::string answer;  // the PTR name or the dotted A address
        if (mode_ == Mode::Table && type == kTypePtr) {
            // Table keys are dotted addresses and values are host names.
            const auto it = table_.find(AddressOfPtrName(name));
            if (it != table_.end()) answer = it->second;
        } else if (mode_ == Mode::Table && type == kTypeA) {
            // The question name arrives in lower case, so only lower-case table hosts match. With
            // several matches, the last in the map's key order wins.
            for (const auto& [address, host] : table_)
                if (host == name) answer = address;
        }
        Packet reply(query, query + end);
        reply[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79));  // an answer; opcode and RD as asked
        // With no answer, the reply carries the no-such-name code and an answer count of 0.
        reply[3] = static_cast<std::uint8_t>(0x80 | (answer.empty() ? kNoSuchName : 0));
        reply[6] = 0;
        reply[7] = answer.empty() ? 0 : 1;
        // Authority and additional counts are zeroed, since the copied query contributes only
        // header and question.
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (!answer.empty()) {
            Put16(reply, 0xC00C);  // the question's name
            Put16(reply, type);
            // Class IN, then a TTL of 60 seconds written as two 16-bit halves.
            Put16(reply, 1);
            Put16(reply, 0);
            Put16(reply, 60);
            Packet data;
            if (type == kTypePtr) {
                PutName(data, answer);
            } else {
                in_addr a{};
                ::inet_pton(AF_INET, answer.c_str(), &a);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
                data.assign(bytes, bytes + 4);
            }
            Put16(reply, static_cast<std::uint16_t>(data.size()));
            reply.insert(reply.end(), data.begin(), data.end());
        }
        // No-such-name replies wait the same delay as answers.
        due.push_back(Due{Clock::now() + delay_, std::move(reply), from});
    }
}

}  // namespace kaldex::test
