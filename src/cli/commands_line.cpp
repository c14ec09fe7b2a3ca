// Commands on the line: the channels' status, dialling and hanging up, and
// the accounting counters.

#include <functional>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "config/text.h"

namespace kaldex::cli {

namespace {

using nlohmann::json;

// A channel counts as free when its state is 0 or above 5. A free channel reports null partner and
// phone and zero counters, whatever the status holds. A busy channel also gets null for an empty
// partner or phone text.
json ChannelJson(const ChannelStatus& c) {
    const bool free = c.state == 0 || c.state > 5;
    return {{"state", c.state},
            {"stateName", ChannelStateKey(c.state)},
            {"detail", c.detail},
            {"partner", free || c.partner.empty() ? json(nullptr) : json(c.partner)},
            {"phone", free || c.phoneNumber.empty() ? json(nullptr) : json(c.phoneNumber)},
            {"duration", free ? 0u : c.duration},
            {"chargeUnits", free ? 0u : c.chargeUnits},
            {"packetsOut", free ? 0u : c.outgoingPackets},
            {"packetsIn", free ? 0u : c.incomingPackets}};
}

void PrintStatus(const Cli& cli, const LineStatus& status) {
    // The report always holds exactly the two channels of the line status, in the order
    // channel[0], channel[1].
    const json report = {{"channels", {ChannelJson(status.channel[0]), ChannelJson(status.channel[1])}}};
    if (cli.Opts().json) {
        // Indent -1 puts the whole report on one line, and the flush delivers it at once. In a
        // watch, each status event therefore reaches a pipe as its own line.
        PrintJson(report, -1);
        std::cout.flush();
        return;
    }
    // The text form prints both channels on one line, as "B1 …  B2 …", with two spaces before
    // every channel after the first.
    int index = 1;
    for (const json& c : report["channels"]) {
        std::cout << (index > 1 ? "  " : "") << "B" << index << " " << c["stateName"].get<std::string>();
        if (!c["phone"].is_null()) std::cout << " " << c["phone"].get<std::string>();
        if (!c["partner"].is_null()) std::cout << " " << c["partner"].get<std::string>();
        // The duration, units and packet counters are left out only for the state name "free". For
        // a free channel, ChannelJson has already zeroed them.
        if (c["stateName"] != "free")
            std::cout << " " << c["duration"].get<unsigned>() << "s units " << c["chargeUnits"].get<unsigned>()
                      << " packets " << c["packetsOut"].get<unsigned>() << "/" << c["packetsIn"].get<unsigned>();
        ++index;
    }
    std::cout << std::endl;
}

// Asks the session for a monitoring request and waits until the router has
// acknowledged it.
int Acknowledged(Cli& cli, MonitorRequestKind kind, const std::function<void()>& ask) {
    bool acknowledged = false;
    // The subscription lives until the function returns, and its listener sets the flag only for a
    // RequestDone of this request kind. It is made before ask() runs, so no acknowledgment of the
    // request can arrive without a listener.
    const Subscription subscription = cli.Session().Subscribe([&](const SessionEvent& event) {
        if (event.kind == SessionEventKind::RequestDone && event.request == kind) acknowledged = true;
    });
    ask();
    // The wait ends on the acknowledgment, on any failure status of the log-in, or after 15
    // seconds. RunUntil's result tells whether the condition held.
    const bool done =
        cli.RunUntil([&] { return acknowledged || cli.StatusOfLastFailure() != kExitOk; }, std::chrono::seconds(15));
    if (Interrupted()) return kExitInterrupted;
    if (cli.StatusOfLastFailure() != kExitOk) return cli.StatusOfLastFailure();
    // The checks run in this order: an interrupt, then a failure status, and only then a timeout,
    // which gives kExitRouter.
    return done ? kExitOk : kExitRouter;
}

}  // namespace

int StatusCommand(Cli& cli, const std::string& router, bool watch) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    RouterSession& session = cli.Session();
    bool seen = false;
    // The listener prints every line status event, so a watch prints each update, and the first
    // one also sets seen.
    const Subscription subscription = session.Subscribe([&](const SessionEvent& event) {
        if (event.kind != SessionEventKind::LineStatus) return;
        seen = true;
        PrintStatus(cli, event.lineStatus);
    });
    session.StartStatus();
    // Without a watch, the command waits up to 10 seconds for the first status. Status reporting
    // is stopped on every path before it returns.
    if (!watch) {
        const bool done =
            cli.RunUntil([&] { return seen || cli.StatusOfLastFailure() != kExitOk; }, std::chrono::seconds(10));
        session.StopStatus();
        if (Interrupted()) return kExitInterrupted;
        if (cli.StatusOfLastFailure() != kExitOk) return cli.StatusOfLastFailure();
        if (!done) {
            cli.Error(MessageId::CliNoAnswer);
            return kExitRouter;
        }
        return kExitOk;
    }
    // Until interrupted or the log-in ends.
    cli.RunUntil([&] { return cli.StatusOfLastFailure() != kExitOk || StandardOutputError() != 0; },
                 std::chrono::hours(24 * 365));
    // The wait ends when the log-in fails or a write to standard output has failed. A failed write
    // still returns kExitOk here, and main turns that into kExitFile through FinishStandardOutput.
    session.StopStatus();
    if (cli.StatusOfLastFailure() != kExitOk) return cli.StatusOfLastFailure();
    return kExitOk;  // an interrupt is the normal end of a watch
}

int ConnectCommand(Cli& cli, const std::string& router, const std::string& target) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    const TargetList& targets = login.Configuration().targets;
    // Count() serves as the marker for "not found", because valid indices run from 0 to Count()-1.
    std::size_t index = targets.Count();
    // A position first, else a host name.
    if (!target.empty() && target.find_first_not_of("0123456789") == std::string::npos) {
        // Texts longer than 6 digits become "0", so stoul cannot overflow. Position 0 then fails
        // the range check. For example, "3" gives index 2, and "1234567" reports the target as not
        // found.
        const unsigned long position = std::stoul(target.size() > 6 ? std::string("0") : target);
        if (position >= 1 && position <= targets.Count()) index = position - 1;
    } else {
        // Host names must match exactly, and the first target with that name wins. ElementAt takes
        // 1-based positions, while the index is 0-based.
        for (std::size_t p = 1; p <= targets.Count(); ++p)
            if (TextOf(targets.ElementAt(p)->hostName) == target) {
                index = p - 1;
                break;
            }
    }
    if (index >= targets.Count()) {
        cli.Error(MessageId::CliTargetNotFound, {target});
        return kExitUsage;
    }
    return Acknowledged(cli, MonitorRequestKind::Connect, [&] { cli.Session().ConnectTarget(index); });
}

int DisconnectCommand(Cli& cli, const std::string& router, int channel) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    // The channel is counted from 1 on the command line and passed to the session as 0-based.
    return Acknowledged(cli, MonitorRequestKind::Disconnect, [&] { cli.Session().DisconnectChannel(channel - 1); });
}

// The format "json" gives an indented array, and "csv" gives a header and one row per target. Any
// other format text gives one plain line per target with key=value pairs.
std::string AccountingText(const TargetList& targets, const std::string& format) {
    // The router counts unsigned 32-bit values; they are printed as such.
    static constexpr const char* kKeys[kAccountingCounterCount] = {"chargeUnits", "callsOut", "callsIn", "packetsOut",
                                                                   "packetsIn",   "bytesOut", "bytesIn"};
    std::string text;
    if (format == "json") {
        json list = json::array();
        for (const ConnectionTarget* t : targets) {
            json entry = {{"host", std::string(TextOf(t->hostName))}, {"phone", std::string(TextOf(t->phoneNumber))}};
            // The keys follow the order of the accounting array, so kKeys[i] names accounting[i].
            for (std::size_t i = 0; i < kAccountingCounterCount; ++i) entry[kKeys[i]] = t->accounting[i];
            list.push_back(entry);
        }
        return JsonText(list, 2) + "\n";
    }
    if (format == "csv") {
        std::vector<std::string> header = {"host", "phone"};
        // The header is host, phone and then the counter keys in kKeys order, matching the order
        // in which each row appends its counters.
        header.insert(header.end(), std::begin(kKeys), std::end(kKeys));
        text = CsvLine(header);
        for (const ConnectionTarget* t : targets) {
            std::vector<std::string> row = {std::string(TextOf(t->hostName)), std::string(TextOf(t->phoneNumber))};
            for (std::uint32_t value : t->accounting) row.push_back(std::to_string(value));
            text += CsvLine(row);
        }
        return text;
    }
    for (const ConnectionTarget* t : targets) {
        text += std::string(TextOf(t->hostName)) + "  " + std::string(TextOf(t->phoneNumber));
        for (std::size_t i = 0; i < kAccountingCounterCount; ++i)
            text += std::string("  ") + kKeys[i] + "=" + std::to_string(t->accounting[i]);
        text += "\n";
    }
    return text;
}

int AccountingCommand(Cli& cli, const std::string& router, bool reset, const std::string& format) {
    RouterLogin login(cli, router);
    if (login.Status() != kExitOk) return login.Status();
    // read stays null until the session delivers an AccountingRead event. Its non-null value is
    // the signal the wait below checks for.
    std::shared_ptr<const TargetList> read;
    const Subscription subscription = cli.Session().Subscribe([&](const SessionEvent& event) {
        if (event.kind == SessionEventKind::AccountingRead) read = event.accounting;
    });
    cli.Session().ReadAccounting(reset);
    // The request carries the reset flag, and the answer is awaited for up to 120 seconds.
    cli.RunUntil([&] { return read || cli.StatusOfLastFailure() != kExitOk; }, std::chrono::seconds(120));
    if (Interrupted()) return kExitInterrupted;
    // Without data, a failure status of the log-in is returned. A plain timeout gives kExitRouter.
    if (!read) return cli.StatusOfLastFailure() != kExitOk ? cli.StatusOfLastFailure() : kExitRouter;
    std::cout << AccountingText(*read, format);
    return kExitOk;
}

}  // namespace kaldex::cli
