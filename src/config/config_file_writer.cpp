/*
 * Renders the three lists and the router settings as the configuration file text the reader
 * accepts, then stores it atomically. ConfigurationFileText appends, in order, a comment header
 * with the router's data, the layer-2 protocol table, and then the targets, routes and filters
 * sections. Each section comes under the marker the reader switches on. Columns are padded by hand
 * through Put, PutNumber and PutColumns. The file name helpers derive a default name from the
 * router's name within the file system's name limit.
 */
#include "config/config_file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "config/atomic_file.h"
#include "config/protocol_tables.h"
#include "config/service_text.h"
#include "config/text.h"

namespace kaldex {

namespace {

// The file's columns, written by hand: printf's formats cost more than all
// the rest of a backup of a maximal router together. Put is "%-*s".
void Put(std::string& out, std::string_view text, std::size_t width = 0) {
    // Text at or beyond the width is kept whole, never cut, so a long host name pushes the later
    // columns to the right. Only the blanks between tokens separate them.
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

// "%d" with a width: to the left ("%-5d") or the right ("%3d").
void PutNumber(std::string& out, long value, std::size_t width, bool left) {
    // 24 characters hold any 64-bit long with its sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto size = static_cast<std::size_t>(end - digits);
    // For example, 1 right-aligned in width 3 gives "  1", and 20 left-aligned in width 5 gives
    // "20   ".
    if (!left && size < width) out.append(width - size, ' ');
    out.append(digits, size);
    if (left && size < width) out.append(width - size, ' ');
}

void PutUnsigned(std::string& out, unsigned value) { PutNumber(out, value, 0, true); }

// Columns one blank apart, each padded to its width ("%-15s %-15s").
struct Column {
    std::string_view text;
    std::size_t width;
};
// Columns are joined by a single blank with none after the last, but the last column's own padding
// is still written.
void PutColumns(std::string& out, std::initializer_list<Column> columns) {
    bool first = true;
    for (const Column& c : columns) {
        if (!first) out += ' ';
        first = false;
        Put(out, c.text, c.width);
    }
}

// Record texts as C strings would print; records keep a NUL in range.
template <std::size_t N>
std::string_view Text(const char (&text)[N]) {
    return TextOf(text);
}

// Any nonzero dChannel is written as DSS1, and zero as 1TR6.
const char* DChannelName(const RouterSettings& settings) { return settings.dChannel != 0 ? "DSS1" : "1TR6"; }

void WriteHeader(std::string& out, const RouterSettings& settings) {
    out += "#\n";
    out += "# tessmo VELMONDip Configuration File\n";
    out += "# KALDEX - Configuration Tool for VELMOND ip/ipx\n";
    out += "#\n";
    out += "#\n";
    out += "# The Entries of a Line must be separated by Blanks or Tabs \n#\n\n";
    out += "# Router Configuration:\n#\n";
    out += "# Router Name / IP-Address: ";
    out += Text(settings.address);
    out += "\n# Netmask                 : ";
    out += Text(settings.netmask);
    out += "\n# Router Telephone Number : ";
    out += Text(settings.phoneNumber);
    out += '\n';

    const std::string_view firmware = Text(settings.firmwareVersion);
    // Without a firmware version, both the firmware and the D channel show as "?".
    if (firmware.empty()) {
        out += "# Firmware                : ? / ?\n";
    } else if (settings.lineType == kLineDialUp) {
        out += "# Firmware                : ";
        out += firmware;
        out += " / ";
        out += DChannelName(settings);
        out += '\n';
    } else if (settings.lineType <= kLineFVS02) {
        static const char* const kLeased[] = {"Digital FV64S", "Digital FVS01", "Digital FVS02"};
        out += "# Firmware                : ";
        out += firmware;
        out += " / ";
        out += DChannelName(settings);
        out += " / ";
        out += kLeased[settings.lineType - 1];
        out += '\n';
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
        const std::string_view name = Text(p.name);
        // Only the x75 and hdlc bases carry parameters. ppp is listed with its base alone, and a
        // definition with any other base is left out of the table.
        const char* base = p.base == kLayer2BaseX75 ? "x75" : p.base == kLayer2BaseHdlc ? "hdlc" : nullptr;
        if (base != nullptr) {
            out += "# ";
            Put(out, name, 12);
            out += " | base=";
            out += base;
            out += " blocksize=";
            PutUnsigned(out, unsigned{p.blocksize});
            out += " addr_a=";
            PutUnsigned(out, unsigned{p.addr_a});
            out += " addr_b=";
            PutUnsigned(out, unsigned{p.addr_b});
            out += " modulo=";
            PutUnsigned(out, unsigned{p.modulo});
            out += " windowsize=";
            PutUnsigned(out, unsigned{p.windowsize});
            out += '\n';
        } else if (p.base == kLayer2BasePpp) {
            out += "# ";
            Put(out, name, 12);
            out += " | base=ppp\n";
        }
    }
    out += "#\n\n";
}

void WriteTargets(std::string& out, const TargetList& targets) {
    out += "Line_Targets:\n\n";
    out += "# M = Only Manual   B = B-Chanal Bundling   C = Compression  (1 = On / 0 = Off)\n";
    out += "#\n#Example:\n";
    out +=
        "#124.50.16.101       062144770            x75         null        20    0 1 0 nora/pilz                      "
        "nora/pilz                     \n#\n";
    out +=
        "#Hostname            Phone Number         Proto2      Proto3      Time  M B C Sender Password                "
        "Receiver Password             \n";
    // Targets are written in list order, which is the order in which the reader appends them
    // again.
    for (const ConnectionTarget* t : targets) {
        // A block without a name cannot be written; the addendum proposes one.
        if (t->layer2 == nullptr) continue;
        // A layer-3 type without a definition shows as "?", which the reader
        // refuses rather than guessing a protocol.
        const std::string_view layer3 = t->layer3 != nullptr ? Text(t->layer3->name) : "?";
        PutColumns(out,
                   {{Text(t->hostName), 20}, {Text(t->phoneNumber), 20}, {Text(t->layer2->name), 11}, {layer3, 11}});
        out += ' ';
        // Blanks alone in the sender's place would let the reader take the
        // receiver password for the sender's; "/" (no user, no password)
        // holds the place and reads back as no password.
        const std::string_view receiver = Text(t->receiverPassword);
        // The placeholder is written only when the sender is empty and a receiver exists. With
        // both empty, the line has only padding after the flags, and the reader finds no password
        // tokens.
        const bool holdPlace = t->senderPassword[0] == '\0' && !receiver.empty();
        const std::string_view sender = holdPlace ? std::string_view(kNoPasswordToken) : Text(t->senderPassword);
        // The timeout is left-aligned in five columns, then each flag is right-aligned in one
        // column after a blank. This gives for example "20    0 1 0", the layout of the example
        // row.
        PutNumber(out, static_cast<int>(t->timeout), 5, true);
        for (const int flag :
             {static_cast<int>(t->manualOnly), static_cast<int>(t->bundling), static_cast<int>(t->compression)}) {
            out += ' ';
            PutNumber(out, flag, 1, false);
        }
        out += ' ';
        PutColumns(out, {{sender, 30}, {receiver, 30}});
        out += '\n';
    }
}

void WriteRoutes(std::string& out, const RouteList& routes) {
    out += "\n\nRouting_Data:\n";
    out += "\n#Example:\n";
    out += "#255.255.255.0  124.50.16.0     124.50.16.101       \n";
    out += "#\n#Netmask        Match           Gateway             \n";
    for (const RouteEntry* r : routes) {
        // Widths 15, 15 and 20 match the example and heading rows above.
        PutColumns(out, {{Text(r->netmask), 15}, {Text(r->match), 15}, {Text(r->gateway), 20}});
        out += '\n';
    }
}

void WriteFilters(std::string& out, const FilterList& filters) {
    out += "\n\nFilter_Data:\n\n";
    out += "# Action = 1 -> accept          Action = 0 -> reject\n#\n";
    out += "#Example:\n";
    out += "#0.0.0.0        0.0.0.0         255.255.255.0   124.50.16.0     ftp        0\n#\n";
    out += "#Send Netmask   Send Match      Receive Netmask Receive Match   Service    Action\n";
    std::size_t position = 0;
    for (const FilterEntry* f : filters) {
        // The position counts from 1, so the banner goes only before the last entry. An empty list
        // writes no banner.
        if (++position == filters.Count()) {
            out +=
                "\n# The Following Entry is the Default for all other Connections.\n"
                "# Please change only the Action Field.\n\n";
        }
        // The service takes ten columns, then the action is right-aligned in three, so a reject
        // reads "  0".
        const std::string service = ServiceText(f->protocol, f->port, "all");
        PutColumns(out, {{Text(f->sendMask), 15},
                         {Text(f->sendMatch), 15},
                         {Text(f->receiveMask), 15},
                         {Text(f->receiveMatch), 15},
                         {service, 10}});
        out += ' ';
        PutNumber(out, static_cast<int>(f->action), 3, false);
        out += '\n';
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
    // The whole text is built in memory first, then stored with the default DirectorySync::kNow.
    // The result is 0 or the errno of the failed step.
    return WriteFileAtomically(path, ConfigurationFileText(targets, routes, filters, settings));
}

int WriteConfigurationFile(const std::string& path, const RouterConfiguration& configuration) {
    return WriteConfigurationFile(path, configuration.targets, configuration.routes, configuration.filters,
                                  configuration.settings);
}

long MaxFileNameLength(const std::string& directory) {
    errno = 0;
    // pathconf yields -1 for an error or for no limit. That and a zero result both fall back to 12
    // characters.
    const long length = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return length > 0 ? length : 12;
}

std::string DefaultConfigurationFileName(std::string_view routerName, long maxNameLength) {
    // Four characters are kept for ".cfg". A limit of 12 leaves 8, so "ab.cd.efgh" becomes
    // "ab_cd_ef.cfg". A limit of 4 or less gives ".cfg" alone.
    const std::size_t room = maxNameLength > 4 ? static_cast<std::size_t>(maxNameLength - 4) : 0;
    std::string name(routerName.substr(0, std::min(room, routerName.size())));
    // Dots are replaced so that the only dot in the name is the extension's.
    for (char& c : name)
        if (c == '.') c = '_';
    return name + ".cfg";
}

}  // namespace kaldex
