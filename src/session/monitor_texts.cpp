/*
 * Turns the session's line status, accounting counters and router list into the texts the
 * monitoring windows show. Channel states pass through StateIndex, which folds every value outside
 * 0 to 5 into 0, so ChannelStateName, ViewOfChannel, MayDial and ChannelText agree on which
 * channels are free. Strings from records and the wire are converted from Latin-1 to UTF-8 before
 * they fill the message formats, and counters are widened to long long so they print unsigned.
 */
#include "session/monitor_texts.h"

#include <string_view>

#include "config/messages.h"
#include "config/text.h"

namespace kaldex {

namespace {

constexpr char kNoPartner[] = "---";
constexpr char kUnknownFirmware[] = "? / ?";

// Record and wire texts are 8-bit Latin-1; the message texts are UTF-8.
std::string Utf8(std::string_view latin1) { return Latin1ToUtf8(latin1); }

// States 1 to 5; anything else counts as free.
int StateIndex(int state) { return state >= 0 && state <= 5 ? state : 0; }

// The counters as the router counts them: unsigned, never negative.
FormatArg Counter(std::uint32_t value) { return static_cast<long long>(value); }

// The known leased types map to their own messages; any other number is printed inside the
// LineOther message.
std::string LineTypeText(int lineType) {
    switch (lineType) {
    case kLineFV64S: return FormatMessage(MessageId::LineFV64S);
    case kLineFVS01: return FormatMessage(MessageId::LineFVS01);
    case kLineFVS02: return FormatMessage(MessageId::LineFVS02);
    default: return FormatMessage(MessageId::LineOther, {static_cast<long long>(lineType)});
    }
}

}  // namespace

// States 1 and 2 share the dialling name, 4 and 5 the clearing name; -1 or 9 fold to 0 and read as
// free.
std::string ChannelStateName(int state) {
    switch (StateIndex(state)) {
    case 1:
    case 2: return FormatMessage(MessageId::ChannelDialling);
    case 3: return FormatMessage(MessageId::ChannelConnected);
    case 4:
    case 5: return FormatMessage(MessageId::ChannelClearing);
    default: return FormatMessage(MessageId::ChannelFree);
    }
}

ChannelView ViewOfChannel(const ChannelStatus& channel) {
    ChannelView view;
    const int index = StateIndex(channel.state);
    // Only the low 16 bits of detail are shown, padded to four hex digits: detail 0x1001F prints
    // as 001F.
    view.status = FormatText("%s (%04X)", {ChannelStateName(index), static_cast<long long>(channel.detail & 0xFFFF)});
    view.free = index == 0;
    view.connected = index == 3;
    // A free channel returns with dashes and leaves duration and counters at their zero defaults.
    if (view.free) {
        view.partnerNumber = kNoPartner;
        view.partnerAddress = kNoPartner;
        return view;
    }
    view.partnerNumber = Utf8(channel.phoneNumber);
    view.partnerAddress = Utf8(channel.partner);
    view.duration = channel.duration;
    view.chargeUnits = channel.chargeUnits;
    view.packetsIn = channel.incomingPackets;
    view.packetsOut = channel.outgoingPackets;
    return view;
}

bool MayDial(const LineStatus& status) {
    // One free channel is enough: states 3 and 7 allow dialling, since 7 folds to 0.
    return StateIndex(status.channel[0].state) == 0 || StateIndex(status.channel[1].state) == 0;
}

std::string AccountingReport(const TargetList& targets) {
    // The per-target format is looked up once and filled for each target.
    const std::string_view block = MessageText(MessageId::AccountingTarget);
    std::string report;
    for (const ConnectionTarget* t : targets) {
        // Counters: charge units, calls out/in, packets out/in, bytes out/in.
        const std::uint32_t* c = t->accounting;
        // Arguments follow the block's order, not the array's: each incoming count before its
        // outgoing one, and charge units (c[0]) last.
        report +=
            FormatText(block, {Utf8(TextOf(t->hostName)), Utf8(TextOf(t->phoneNumber)), Counter(c[2]), Counter(c[1]),
                               Counter(c[4]), Counter(c[3]), Counter(c[6]), Counter(c[5]), Counter(c[0])});
    }
    return report;
}

std::string FirmwarePart(const RouterEntry& entry) {
    if (entry.firmwareVersion.empty()) return kUnknownFirmware;
    const std::string firmware = Utf8(entry.firmwareVersion);
    // A non-zero D-channel value names DSS1, zero names 1TR6.
    const std::string dChannel = entry.dChannel != 0 ? "DSS1" : "1TR6";
    // Dial-up lines show two parts; every other line type adds a third.
    if (entry.lineType == kLineDialUp) return FormatText("%s / %s", {firmware, dChannel});
    // The leased lines by name; a type we do not know by its number.
    return FormatText("%s / %s / %s", {firmware, dChannel, LineTypeText(entry.lineType)});
}

std::string ChannelText(const RouterChannel& channel) {
    const int index = StateIndex(channel.state);
    // A free channel gives the state name alone, with no partner.
    if (index == 0) return ChannelStateName(0);
    return FormatText("%s -> %s (%s)", {ChannelStateName(index), Utf8(channel.remoteName), Utf8(channel.remoteNumber)});
}

std::string OverviewText(const RouterList& routers) {
    std::string text;
    routers.ForEach([&text](const RouterEntry& entry) {
        // Routers that never sent their status appear only by their hardware text.
        if (entry.statusReceived)
            text += FormatMessage(MessageId::OverviewRouter,
                                  {Utf8(entry.addressText), FirmwarePart(entry), ChannelText(entry.channel[0]),
                                   ChannelText(entry.channel[1])});
        else
            text += FormatMessage(MessageId::OverviewSilent, {Utf8(entry.hardwareText)});
    });
    return text;
}

}  // namespace kaldex
