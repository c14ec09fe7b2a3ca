// Commands without a log-in: the routers on the LAN and their status.

#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/output.h"

namespace kaldex::cli {

namespace {

using nlohmann::json;

// An empty string becomes JSON null rather than "".
json Optional(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// A holder of 0 means no holder and yields empty text, which Optional turns into null.
std::string HolderText(Ipv4Value holder) { return holder == 0 ? std::string() : FormatDotted(holder); }

// Any nonzero D-channel value reads as DSS1, and only zero reads as 1TR6.
const char* DChannelKey(int dChannel) { return dChannel != 0 ? "DSS1" : "1TR6"; }

// Any value other than the four known line types prints as "unknown".
const char* LineTypeKey(int lineType) {
    switch (lineType) {
    case kLineDialUp: return "dial-up";
    case kLineFV64S: return "FV64S";
    case kLineFVS01: return "FVS01";
    case kLineFVS02: return "FVS02";
    default: return "unknown";
    }
}

}  // namespace

// States 1 and 2 are dialling, 3 is connected, and 4 and 5 are clearing. Zero, negative values and
// values above 5 all fall to "free".
const char* ChannelStateKey(int state) {
    switch (state) {
    case 1:
    case 2: return "dialling";
    case 3: return "connected";
    case 4:
    case 5: return "clearing";
    default: return "free";
    }
}

// A failed scan returns kExitInterrupted if the user interrupted it, else kExitRouter, and prints
// nothing.
int ScanCommand(Cli& cli) {
    if (!cli.Scan()) return Interrupted() ? kExitInterrupted : kExitRouter;
    const RouterList& routers = cli.Session().Routers();
    if (cli.Opts().json) {
        json list = json::array();
        routers.ForEach([&](const RouterEntry& e) {
            // Every object carries the same datagramsDropped value: the count lost in the last
            // scan, not a per-router figure.
            list.push_back({{"hardware", e.hardwareText},
                            {"address", Optional(e.addressText)},
                            {"holder", Optional(HolderText(e.holder))},
                            {"reservedHere", e.exclusiveHere},
                            {"mode", e.inLoader ? "loader" : "normal"},
                            {"datagramsDropped", cli.LastScanDropped()}});
        });
        PrintJson(list);
        return kExitOk;
    }
    routers.ForEach([](const RouterEntry& e) {
        std::cout << e.hardwareText << "  " << (e.addressText.empty() ? "-" : e.addressText) << "  "
                  << (e.holder == 0 ? "-" : HolderText(e.holder)) << (e.inLoader ? "  (im Lader)" : "") << "\n";
    });
    return kExitOk;
}

int OverviewCommand(Cli& cli) {
    if (!cli.Scan()) return Interrupted() ? kExitInterrupted : kExitRouter;
    RouterSession& session = cli.Session();
    // The session keeps the first answer of each listed router; the records
    // are printed as they came, partners as addresses whatever NameResolve says.
    std::vector<std::optional<OverviewRecord>> answers(session.Routers().Count() + 1);
    bool ended = false;
    std::uint64_t dropped = 0;
    // The subscription lives until the command returns. The finished event ends the wait and
    // carries the query's lost datagrams, and an answer whose position lies outside the vector is
    // dropped.
    const Subscription subscription = session.Subscribe([&](const SessionEvent& event) {
        if (event.kind == SessionEventKind::OverviewFinished) {
            ended = true;
            dropped = event.dropped;
        }
        if (event.kind == SessionEventKind::OverviewAnswer && event.position < answers.size())
            answers[event.position] = event.overview;
    });
    if (!session.StartOverview()) return kExitRouter;
    // EndOverview runs whether or not the finished event came within the 10 seconds. A timeout or
    // interrupt then returns before anything is printed.
    const bool done = cli.RunUntil([&] { return ended; }, std::chrono::seconds(10));
    session.EndOverview();
    if (!done) return Interrupted() ? kExitInterrupted : kExitRouter;
    cli.WarnDropped(dropped);
    // Each object says what the whole run lost: the scan's and the query's.
    dropped += cli.LastScanDropped();

    json list = json::array();
    for (std::size_t position = 1; position < answers.size(); ++position) {
        const RouterEntry& e = *session.Routers().At(position);
        json router = {
            {"hardware", e.hardwareText}, {"address", Optional(e.addressText)}, {"datagramsDropped", dropped}};
        // A router without an address, or one whose answer never arrived, is reported as not
        // answered, with no firmware or channels.
        if (e.addressText.empty() || !answers[position]) {
            router["answered"] = false;
        } else {
            const OverviewRecord& r = *answers[position];
            router["answered"] = true;
            router["firmware"] = r.firmware;
            router["dChannel"] = DChannelKey(r.dChannel);
            router["lineType"] = LineTypeKey(r.lineType);
            json channels = json::array();
            for (const OverviewChannel& c : r.channel)
                channels.push_back({{"state", c.state},
                                    {"stateName", ChannelStateKey(c.state)},
                                    {"partner", c.partner == 0 ? json(nullptr) : json(FormatDotted(c.partner))},
                                    {"phone", Optional(c.phoneNumber)}});
            router["channels"] = channels;
        }
        list.push_back(router);
    }
    if (cli.Opts().json) {
        PrintJson(list);
        return kExitOk;
    }
    // The text form is read back from the JSON list, so both outputs show the same data; a router
    // that did not answer prints "silent".
    for (const json& r : list) {
        std::cout << r["hardware"].get<std::string>() << "  "
                  << (r["address"].is_null() ? "-" : r["address"].get<std::string>());
        if (!r["answered"].get<bool>()) {
            std::cout << "  silent\n";
            continue;
        }
        std::cout << "  firmware " << r["firmware"].get<std::string>() << " " << r["dChannel"].get<std::string>() << " "
                  << r["lineType"].get<std::string>();
        // Channels are numbered B1, B2 and so on, in the order the record lists them.
        int index = 1;
        for (const json& c : r["channels"]) {
            std::cout << "  B" << index++ << " " << c["stateName"].get<std::string>();
            if (!c["phone"].is_null()) std::cout << " " << c["phone"].get<std::string>();
        }
        std::cout << "\n";
    }
    return kExitOk;
}

}  // namespace kaldex::cli
