#include "config/config_file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "config/atomic_file.h"
#include "config/protocol_tables.h"
#include "config/service_text.h"
#include "config/text.h"

namespace kaldex {

namespace {

__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, args);
        out.resize(start + static_cast<std::size_t>(length));
    }
    va_end(args);
}

// Record texts as C strings for the formats; records keep a NUL in range.
template <std::size_t N>
std::string Text(const char (&text)[N]) {
    return std::string(TextOf(text));
}

const char* DChannelName(const RouterSettings& settings) { return settings.dChannel != 0 ? "DSS1" : "1TR6"; }

void WriteHeader(std::string& out, const RouterSettings& settings) {
    out += "#\n";
    out += "# tessmo VELMONDip Configuration File\n";
    out += "# KALDEX - Configuration Tool for VELMOND ip/ipx\n";
    out += "#\n";
    out += "#\n";
    out += "# The Entries of a Line must be separated by Blanks or Tabs \n#\n\n";
    out += "# Router Configuration:\n#\n";
    Append(out, "# Router Name / IP-Address: %s\n", Text(settings.address).c_str());
    Append(out, "# Netmask                 : %s\n", Text(settings.netmask).c_str());
    Append(out, "# Router Telephone Number : %s\n", Text(settings.phoneNumber).c_str());

    const std::string firmware = Text(settings.firmwareVersion);
    if (firmware.empty()) {
        out += "# Firmware                : ? / ?\n";
    } else if (settings.lineType == kLineDialUp) {
        Append(out, "# Firmware                : %s / %s\n", firmware.c_str(), DChannelName(settings));
    } else if (settings.lineType <= kLineFVS02) {
        static const char* const kLeased[] = {"Digital FV64S", "Digital FVS01", "Digital FVS02"};
        Append(out, "# Firmware                : %s / %s / %s\n", firmware.c_str(), DChannelName(settings),
               kLeased[settings.lineType - 1]);
    }
    out += "#\n\n";
}

void WriteProtocols(std::string& out) {
    out += "# The defined Protocols are:\n#\n";
    out += "# Name         | Definition\n";
    out += "# -------------+-------------------------------------------\n";
    const Layer2Table& table = Layer2Definitions();
    for (std::size_t i = 0; i < table.Count(); ++i) {
        const Layer2Protocol& p = *table.At(i);
        const std::string name = Text(p.name);
        const char* base = p.base == kLayer2BaseX75 ? "x75" : p.base == kLayer2BaseHdlc ? "hdlc" : nullptr;
        if (base != nullptr) {
            Append(out, "# %-12s | base=%s blocksize=%u addr_a=%u addr_b=%u modulo=%u windowsize=%u\n", name.c_str(),
                   base, unsigned{p.blocksize}, unsigned{p.addr_a}, unsigned{p.addr_b}, unsigned{p.modulo},
                   unsigned{p.windowsize});
        } else if (p.base == kLayer2BasePpp) {
            Append(out, "# %-12s | base=ppp\n", name.c_str());
        }
    }
    out += "#\n\n";
}

void WriteTargets(std::string& out, const TargetList& targets) {
    out += "Line_Targets:\n\n";
    out += "# M = Only Manual   B = B-Chanal Bundling   C = Compression  (1 = On / 0 = Off)\n";
    out += "#\n#Example:\n";
    Append(out, "%-20s %-20s %-11s %-11s %-5s 0 1 0 %-30s %-30s\n#\n", "#124.50.16.101", "062144770", "x75", "null",
           "20", "nora/pilz", "nora/pilz");
    Append(out, "%-20s %-20s %-11s %-11s %-5s M B C %-30s %-30s\n", "#Hostname", "Phone Number", "Proto2", "Proto3",
           "Time", "Sender Password", "Receiver Password");
    for (const ConnectionTarget* t : targets) {
        // A block without a name cannot be written; the addendum proposes one.
        if (t->layer2 == nullptr) continue;
        // A layer-3 type without a definition shows as "?", which the reader
        // refuses rather than guessing a protocol.
        const std::string layer3 = t->layer3 != nullptr ? Text(t->layer3->name) : "?";
        Append(out, "%-20s %-20s %-11s %-11s ", Text(t->hostName).c_str(), Text(t->phoneNumber).c_str(),
               Text(t->layer2->name).c_str(), layer3.c_str());
        // Blanks alone in the sender's place would let the reader take the
        // receiver password for the sender's; "/" (no user, no password)
        // holds the place and reads back as no password.
        const std::string receiver = Text(t->receiverPassword);
        const bool holdPlace = t->senderPassword[0] == '\0' && !receiver.empty();
        const std::string sender = holdPlace ? std::string(kNoPasswordToken) : Text(t->senderPassword);
        Append(out, "%-5d %1d %1d %1d %-30s %-30s\n", static_cast<int>(t->timeout), static_cast<int>(t->manualOnly),
               static_cast<int>(t->bundling), static_cast<int>(t->compression), sender.c_str(), receiver.c_str());
    }
}

void WriteRoutes(std::string& out, const RouteList& routes) {
    out += "\n\nRouting_Data:\n";
    out += "\n#Example:\n";
    Append(out, "%-15s %-15s %-20s\n", "#255.255.255.0", "124.50.16.0", "124.50.16.101");
    Append(out, "#\n%-15s %-15s %-20s\n", "#Netmask", "Match", "Gateway");
    for (const RouteEntry* r : routes) {
        Append(out, "%-15s %-15s %-20s\n", Text(r->netmask).c_str(), Text(r->match).c_str(), Text(r->gateway).c_str());
    }
}

void WriteFilters(std::string& out, const FilterList& filters) {
    out += "\n\nFilter_Data:\n\n";
    out += "# Action = 1 -> accept          Action = 0 -> reject\n#\n";
    out += "#Example:\n";
    Append(out, "%-15s %-15s %-15s %-15s %-10s %s\n#\n", "#0.0.0.0", "0.0.0.0", "255.255.255.0", "124.50.16.0", "ftp",
           "0");
    Append(out, "%-15s %-15s %-15s %-15s %-10s %s\n", "#Send Netmask", "Send Match", "Receive Netmask", "Receive Match",
           "Service", "Action");
    std::size_t position = 0;
    for (const FilterEntry* f : filters) {
        if (++position == filters.Count()) {
            out +=
                "\n# The Following Entry is the Default for all other Connections.\n"
                "# Please change only the Action Field.\n\n";
        }
        const std::string service = ServiceText(f->protocol, f->port, "all");
        Append(out, "%-15s %-15s %-15s %-15s %-10s %3d\n", Text(f->sendMask).c_str(), Text(f->sendMatch).c_str(),
               Text(f->receiveMask).c_str(), Text(f->receiveMatch).c_str(), service.c_str(),
               static_cast<int>(f->action));
    }
}

}  // namespace

std::string ConfigurationFileText(const TargetList& targets, const RouteList& routes, const FilterList& filters,
                                  const RouterSettings& settings) {
    std::string out;
    WriteHeader(out, settings);
    WriteProtocols(out);
    WriteTargets(out, targets);
    WriteRoutes(out, routes);
    WriteFilters(out, filters);
    return out;
}

int WriteConfigurationFile(const std::string& path, const TargetList& targets, const RouteList& routes,
                           const FilterList& filters, const RouterSettings& settings) {
    return WriteFileAtomically(path, ConfigurationFileText(targets, routes, filters, settings));
}

int WriteConfigurationFile(const std::string& path, const RouterConfiguration& configuration) {
    return WriteConfigurationFile(path, configuration.targets, configuration.routes, configuration.filters,
                                  configuration.settings);
}

long MaxFileNameLength(const std::string& directory) {
    errno = 0;
    const long length = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return length > 0 ? length : 12;
}

std::string DefaultConfigurationFileName(std::string_view routerName, long maxNameLength) {
    const std::size_t room = maxNameLength > 4 ? static_cast<std::size_t>(maxNameLength - 4) : 0;
    std::string name(routerName.substr(0, std::min(room, routerName.size())));
    for (char& c : name)
        if (c == '.') c = '_';
    return name + ".cfg";
}

}  // namespace kaldex
