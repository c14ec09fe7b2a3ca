// The admission table: its routes and source rules, and that the protocol
// keeps to it in every state.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/text.h"
#include "support/protocol_harness.h"
#include "support/temp_directory.h"
#include "transport/memory.h"

namespace kaldex::test {
namespace {

namespace fs = std::filesystem;

// What a router sends, taken from the catalogue rather than from the table.
constexpr Command kFromRouter[] = {
    Command::LoaderReady, Command::StatusReport,      Command::Close,
    Command::Disconnect,  Command::Challenge,         Command::OpenAccepted,
    Command::OpenRefused, Command::SetPasswordResult, Command::WriteSettingsResult,
    Command::EntryData,   Command::WriteEntryResult,  Command::AccountingData,
    Command::ScanReply,   Command::OverviewReply,
};
// Only the workstation sends these; from a router they have no handler.
constexpr Command kWorkstationOnly[] = {
    Command::LoaderStart,   Command::FirmwareBlock,  Command::FirmwareEnd, Command::ResetToLoader,
    Command::OpenRequest,   Command::SetPassword,    Command::ReadEntry,   Command::ReadAccounting,
    Command::Connect,       Command::StatusOn,       Command::StatusOff,   Command::WriteEntry,
    Command::WriteSettings, Command::PasswordAnswer, Command::Scan,        Command::OverviewScan,
};
// A code the tests treat as unknown. From the current router, Admits is expected to report it as
// NoHandler. From another host it is expected to be Drop while a router is being opened or loaded.
constexpr std::uint16_t kUnknown = 0x2222;
// The senders the route test crosses with each state and each router command.
constexpr Sender kSenders[] = {Sender::Other, Sender::CurrentRouter, Sender::LoggedInRouter};

// Admits takes the raw 16-bit wire code, so commands are cast here. The same calls can then also
// pass kUnknown, which has no Command value.
std::uint16_t Code(Command c) { return static_cast<std::uint16_t>(c); }

// Every state column is crossed with every router command and every sender, and no combination may
// yield NoHandler: it must be Handle or Drop. The converse is checked in only two places: Idle
// with Other as the sender, and Transfer with LoggedInRouter as the sender.
TEST(AdmissionTable, EveryCommandARouterSendsHasARouteAndNothingElseHas) {
    // SCOPED_TRACE shows the state only as its number, so a failure names the state column
    // numerically.
    for (ProtocolState s : kStateColumns) {
        SCOPED_TRACE(static_cast<int>(s));
        for (Command c : kFromRouter)
            for (Sender from : kSenders) EXPECT_NE(Admits(s, Code(c), from), Verdict::NoHandler) << std::hex << Code(c);
    }
    // From a router, what only the workstation sends is no command at all.
    std::vector<std::uint16_t> others = {kUnknown};
    // The workstation-only commands join kUnknown. A router sending any of them must meet the same
    // NoHandler verdict as an unknown code.
    for (Command c : kWorkstationOnly) others.push_back(Code(c));
    for (std::uint16_t c : others) {
        EXPECT_EQ(Admits(ProtocolState::Idle, c, Sender::Other), Verdict::NoHandler) << std::hex << c;
        EXPECT_EQ(Admits(ProtocolState::Transfer, c, Sender::LoggedInRouter), Verdict::NoHandler) << std::hex << c;
    }
}

// These are source rules only. Which sender counts as Other, CurrentRouter or LoggedInRouter is
// fixed by the caller of Admits, not by the table.
TEST(AdmissionTable, SourceRules) {
    // While logged in, nothing from another host reaches a handler.
    for (ProtocolState s : {ProtocolState::LoggedIn, ProtocolState::Transfer})
        for (Command c : kFromRouter)
            EXPECT_NE(Admits(s, Code(c), Sender::Other), Verdict::Handle)
                << static_cast<int>(s) << " " << std::hex << Code(c);
    // While a router is being opened or loaded, everything from elsewhere is
    // dropped, even a command that has no handler.
    for (ProtocolState s : {ProtocolState::OpenSent, ProtocolState::ChallengeReceived, ProtocolState::LoaderStartSent,
                            ProtocolState::Downloading}) {
        // Each of the four opening or loading states is traced by number, because the same checks
        // repeat for each.
        SCOPED_TRACE(static_cast<int>(s));
        for (Command c : kFromRouter) EXPECT_EQ(Admits(s, Code(c), Sender::Other), Verdict::Drop);
        EXPECT_EQ(Admits(s, kUnknown, Sender::Other), Verdict::Drop);
        // The same unknown code from the router being opened or loaded is still told apart as
        // NoHandler. Only a stranger's datagram is dropped before its code matters.
        EXPECT_EQ(Admits(s, kUnknown, Sender::CurrentRouter), Verdict::NoHandler);
    }
    // The loader of a reset router answers from an address nobody knows yet.
    EXPECT_EQ(Admits(ProtocolState::AwaitLoader, Code(Command::ScanReply), Sender::Other), Verdict::Handle);
}

// ------------------------------------------------------------------ the protocol keeps to it

constexpr Ipv4Value kLoader = 0xC0A801FEu;  // 192.168.1.254, the settings' address
// The hardware address passed to every DownloadFirmware call. The tests only need it to stay the
// same.
constexpr HardwareAddress kHw = {0x00, 0x20, 0xAF, 0x12, 0x34, 0x56};

// Its address text matches kLoader. Its firmware version "153" matches the suffix of the image
// file SetUp writes into the temporary directory.
RouterSettings Settings() {
    RouterSettings s{};
    CopyText(s.address, "192.168.1.254");
    CopyText(s.netmask, "255.255.255.0");
    CopyText(s.phoneNumber, "0301234567");
    s.dChannel = 1;
    CopyText(s.firmwareVersion, "153");
    return s;
}

class StateAdmission : public ProtocolHarness, public ::testing::WithParamInterface<ProtocolState> {
protected:
    // The base harness is constructed first, so its net and loop exist when the loader peer is
    // bound to kLoader on them.
    StateAdmission() : loader(net, loop, kLoader) {}

    void SetUp() override {
        ProtocolHarness::SetUp();
        // The temporary directory must exist. With an empty path, the image below would be written
        // relative to the current directory.
        ASSERT_FALSE(dir.empty());
        protocol.Firmware().SetFirmwareDirectory(dir.string());
        // The smallest image with its marker and configuration area.
        Bytes image(0x60000, 0);
        image[0x5FFF7] = 0xD0;  // area at paragraph 0xD000
        image[0x5FFFC] = 0x24;  // marker 0x4224
        image[0x5FFFD] = 0x42;
        // The temporary stream is flushed and closed at the end of the full expression. The file
        // is therefore complete before any download opens it.
        std::ofstream(dir / "fw_dss1.153", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // The loader acknowledges each datagram whose sequence is nonzero, answering with a 0xFF00
        // frame that echoes the sequence as a big-endian 16-bit value. Sequence 0 gets no answer.
        // With loaderAcks false nothing is acknowledged, which keeps a download in Downloading.
        loader.onReceive = [this](const Datagram& d) {
            if (loaderAcks && d.Sequence() != 0) loader.Send(d.source, Frame(0xFF00, 0, Be16(d.Sequence())));
        };
        // One record each gives the list-based procedures, such as accounting and writing routes,
        // something to send.
        targets.Append(AllocateRecord<ConnectionTarget>());
        routes.Append(AllocateRecord<RouteEntry>());
    }

    // A null target list is how the "WithoutLogin" calls below start a download. The only callback
    // counted is the one handed a RouterDescriptor, and it bumps finals. Every test expects finals
    // to stay 0.
    int Download(const TargetList* lists) {
        return protocol.Firmware().DownloadFirmware(
            kHw, Settings(), lists, nullptr, nullptr, [this](const RouterDescriptor&) { ++finals; }, nullptr);
    }

    // From Idle to the state, the way the application gets there.
    void BringTo(ProtocolState s) {
        switch (s) {
        case ProtocolState::Idle: break;
        // Only the request is made here; the Pump after the switch sends it.
        case ProtocolState::OpenSent: protocol.Login().OpenRouter(Collect(), kRouterA); break;
        case ProtocolState::ChallengeReceived:
            protocol.Login().OpenRouter(Collect(), kRouterA);
            // The open request has to be on the wire before the router's Challenge, with sequence
            // 1, can answer it.
            Pump();
            Reply(Command::Challenge, {0x12, 0x34}, 1);
            break;
        case ProtocolState::LoggedIn: LogIn(1, 1, 1); break;
        case ProtocolState::Transfer:
            LogIn(1, 1, 1);
            // The read is never answered, so the protocol stays in Transfer.
            protocol.Transfer().ReadConfiguration(1, 1, 1, [](TargetList, RouteList, FilterList) {});
            break;
        case ProtocolState::AwaitLoader:
            LogIn(1, 1, 1);
            Download(&targets);
            break;
        // Without a login and without anyone answering the loader start, the protocol waits in
        // LoaderStartSent.
        case ProtocolState::LoaderStartSent: Download(nullptr); break;
        case ProtocolState::Downloading:
            loaderAcks = false;  // the first block stays unacknowledged
            Download(nullptr);
            Pump();
            ReplyFrom(loader, Command::LoaderReady, Be32(kLoader));
            break;
        // Unlike Downloading, every block is acknowledged here. The download therefore runs
        // through and waits for the restart.
        case ProtocolState::AwaitRestart:
            Download(nullptr);
            Pump();
            ReplyFrom(loader, Command::LoaderReady, Be32(kLoader));
            break;
        }
        // This Pump delivers whatever the steps above queued. The ASSERT leaves only this helper,
        // so callers go on even when the path no longer reaches s.
        Pump();
        ASSERT_EQ(protocol.State(), s);
    }

    // Appends each login result to the harness's logins. FromAnotherHost compares that count
    // before and after a stranger's datagrams.
    RouterLogin::LoginFn Collect() {
        return [this](const LoginResult& r) { logins.push_back(r); };
    }

    // The procedure is the key MayStart is asked about. The name is only for the trace, since
    // ReadAccounting appears twice with different calls.
    struct Call {
        Procedure procedure;
        const char* name;
        std::function<void()> run;
    };
    // Every procedure, with arguments that would send something wherever it may start.
    std::vector<Call> Calls() {
        // Only calls that MayStart refuses are ever run. That is why OpenRouter is expected to
        // return the current state's number rather than a success value.
        return {
            {Procedure::ScanRouters, "ScanRouters",
             [this] { protocol.Discovery().ScanRouters([](const RouterDescriptor&) {}); }},
            {Procedure::ScanOverview, "ScanOverview",
             [this] { protocol.Discovery().ScanOverview([](const OverviewRecord&) {}); }},
            {Procedure::OpenRouter, "OpenRouter",
             [this] { EXPECT_EQ(protocol.Login().OpenRouter(Collect(), kRouterB), static_cast<int>(GetParam())); }},
            {Procedure::AnswerChallenge, "AnswerChallenge",
             [this] { protocol.Login().AnswerChallenge(1, "pw", 0x1234); }},
            {Procedure::CloseRouter, "CloseRouter", [this] { protocol.Login().CloseRouter(); }},
            {Procedure::ReadConfiguration, "ReadConfiguration",
             [this] { protocol.Transfer().ReadConfiguration(1, 1, 1, [](TargetList, RouteList, FilterList) {}); }},
            {Procedure::WriteConfiguration, "WriteConfiguration",
             [this] {
                 // Only the route list pair is given: one record in routes against the empty
                 // noRoutes. Every other list is left null.
                 protocol.Transfer().WriteConfiguration(nullptr, nullptr, &routes, &noRoutes, nullptr, nullptr,
                                                        [](int) {});
             }},
            {Procedure::WriteSettings, "WriteSettings",
             [this] { protocol.Transfer().WriteSettings([](int) {}, Settings()); }},
            {Procedure::SetRouterPassword, "SetRouterPassword",
             [this] { protocol.Transfer().SetRouterPassword([](int) {}, "neu", "alt", false); }},
            {Procedure::StartStatus, "StartStatus",
             [this] { protocol.Monitor().StartStatus([](const LineStatus&) {}); }},
            {Procedure::StopStatus, "StopStatus", [this] { protocol.Monitor().StopStatus(); }},
            {Procedure::ConnectTarget, "ConnectTarget", [this] { protocol.Monitor().ConnectTarget(0); }},
            {Procedure::DisconnectChannel, "DisconnectChannel", [this] { protocol.Monitor().DisconnectChannel(0); }},
            {Procedure::ReadAccounting, "ReadAccounting",
             [this] { protocol.Monitor().ReadAccounting([](TargetList*) {}, &targets); }},
            {Procedure::ReadAccounting, "ReadAndResetAccounting",
             [this] { protocol.Monitor().ReadAndResetAccounting([](TargetList*) {}, &targets); }},
            {Procedure::DownloadFirmware, "DownloadFirmware", [this] { EXPECT_EQ(Download(&targets), 0); }},
            {Procedure::DownloadFirmwareWithoutLogin, "DownloadFirmwareWithoutLogin",
             [this] { EXPECT_EQ(Download(nullptr), 0); }},
        };
    }

    TempDirectory temp;  // removed with everything in it
    // This is declared after temp so that it is initialised from a directory that already exists.
    // Member order decides this.
    const fs::path dir{temp.Path()};
    RawPeer loader;
    // This stays true except where BringTo or a LoaderReady case turns it off to hold a download
    // at its first block.
    bool loaderAcks = true;
    int finals = 0;
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    // This stays empty. It is the counterpart to routes in WriteConfiguration.
    const RouteList noRoutes = MakeRouteList();
};

// For each procedure the state does not simply admit, the call is run and pumped, and no datagram
// from the tool may follow. Admission::No must leave state and errors untouched. The other refusal
// ends the login, so BringTo rebuilds the state before the next call.
TEST_P(StateAdmission, ProceduresTheStateRefusesSendNothing) {
    const ProtocolState s = GetParam();
    BringTo(s);
    for (const Call& call : Calls()) {
        const Admission rule = MayStart(s, call.procedure);
        if (rule == Admission::Yes) continue;
        SCOPED_TRACE(call.name);
        // The count is taken per call, because a refused call that does send would otherwise hide
        // behind earlier traffic.
        const std::size_t sent = net.SentBy(kTool).size();
        const std::vector<int> errorsBefore = errors;
        call.run();
        Pump();
        EXPECT_EQ(net.SentBy(kTool).size(), sent);
        if (rule == Admission::No) {
            EXPECT_EQ(protocol.State(), s);
            EXPECT_EQ(errors, errorsBefore);
        } else {
            // A second request while one awaits its reply ends the login.
            std::vector<int> expected = errorsBefore;
            expected.push_back(kRequestPending);
            EXPECT_EQ(errors, expected);
            EXPECT_EQ(protocol.State(), ProtocolState::Idle);
            EXPECT_FALSE(engine.Attached());
            BringTo(s);
        }
    }
    // No refused call may have started a download that then completed.
    EXPECT_EQ(finals, 0);
}

// The next-state column against the handlers: a datagram that the handler of
// its row accepts, in a state that admits it, leads to the row's next state
// or leaves the state as it is.
class NextStates : public StateAdmission {};

// Each case starts from Idle, because the previous case closed the router at its end. Of the 14
// router commands, 13 cases cover all but ScanReply, which the final check accounts for with the
// +1.
TEST_F(NextStates, EveryHandledCommandLeadsToTheStateItsRowNames) {
    struct Case {
        Command command;
        ProtocolState from;
        std::function<void()> request;  // what the datagram answers, sent from `from`
        Bytes payload;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {Command::Challenge, ProtocolState::OpenSent, nothing, {0x12, 0x34}},
        {Command::OpenAccepted, ProtocolState::OpenSent, nothing, Bytes(8, 0)},
        {Command::OpenRefused, ProtocolState::OpenSent, nothing, Bytes(4, 0)},
        {Command::SetPasswordResult, ProtocolState::LoggedIn,
         [this] { protocol.Transfer().SetRouterPassword([](int) {}, "neu", "alt", false); }, Bytes(4, 0)},
        {Command::WriteSettingsResult, ProtocolState::LoggedIn,
         [this] { protocol.Transfer().WriteSettings([](int) {}, Settings()); }, Bytes(4, 0)},
        {Command::EntryData,
         ProtocolState::LoggedIn,
         [this] { protocol.Transfer().ReadConfiguration(1, 0, 0, [](TargetList, RouteList, FilterList) {}); },
         {0, 0, kTargetTable, 0, 0}},
        {Command::WriteEntryResult,
         ProtocolState::LoggedIn,
         [this] {
             protocol.Transfer().WriteConfiguration(nullptr, nullptr, &routes, &noRoutes, nullptr, nullptr, [](int) {});
         },
         {0, 0, kRouteTable, 0, 0, 0, 0}},
        {Command::AccountingData, ProtocolState::LoggedIn,
         [this] { protocol.Monitor().ReadAccounting([](TargetList*) {}, &targets); }, Bytes(32, 0)},
        {Command::StatusReport, ProtocolState::LoggedIn,
         [this] { protocol.Monitor().StartStatus([](const LineStatus&) {}); }, Bytes(86, 0)},
        {Command::Close, ProtocolState::LoggedIn, nothing, {}},
        {Command::Disconnect, ProtocolState::LoggedIn, nothing, {0}},
        {Command::OverviewReply, ProtocolState::Idle,
         [this] { protocol.Discovery().ScanOverview([](const OverviewRecord&) {}); }, Bytes(64, 0)},
        // Last: nothing ends a download that waits for its first block.
        {Command::LoaderReady, ProtocolState::LoaderStartSent, [this] { loaderAcks = false; }, Be32(kLoader)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Code(c.command));
        BringTo(c.from);
        c.request();
        Pump();
        const ProtocolState before = protocol.State();
        // The sender is chosen as the table expects for the state: any host in Idle, the logged-in
        // router while logged in or transferring, and otherwise the router being opened or loaded.
        const Sender from = before == ProtocolState::Idle       ? Sender::Other
                            : before == ProtocolState::Transfer ? Sender::LoggedInRouter
                            : before == ProtocolState::LoggedIn ? Sender::LoggedInRouter
                                                                : Sender::CurrentRouter;
        // A mismatch here points at the table rather than at the handler, and it stops the test
        // before a wrong reply is sent.
        ASSERT_EQ(Admits(before, Code(c.command), from), Verdict::Handle);
        // LoaderReady comes from the loader peer and every other command from the router.
        // Challenge carries sequence 1, as in BringTo.
        ReplyFrom(c.command == Command::LoaderReady ? loader : router, c.command, c.payload,
                  c.command == Command::Challenge ? 1 : 0);
        // An empty NextState means the row keeps the state. A reply such as StatusReport must then
        // leave LoggedIn as it was.
        EXPECT_EQ(protocol.State(), NextState(c.command).value_or(before));
        EXPECT_TRUE(errors.empty());
        // Closing returns to Idle, so the next BringTo starts where it expects to.
        if (protocol.State() != ProtocolState::Idle) protocol.Login().CloseRouter();
        Pump();
    }
    // Every row but ScanReply, whose next state the download decides.
    EXPECT_EQ(std::size(cases) + 1, std::size(admission::incoming::kRows));
}

// Idle is left out: there anyone may answer a scan.
class FromAnotherHost : public StateAdmission {};

// Every router command, 64 zero bytes each, plus kUnknown, is sent from the harness's other host.
// State, traffic from the tool, errors, login results and finished downloads must all be
// unchanged.
TEST_P(FromAnotherHost, NothingHasAnEffect) {
    const ProtocolState s = GetParam();
    BringTo(s);
    const std::size_t sent = net.SentBy(kTool).size();
    const std::size_t results = logins.size();
    for (Command c : kFromRouter) ReplyFrom(other, c, Bytes(64, 0));
    other.Send(kTool, Frame(kUnknown, 0, Bytes(64, 0)));
    Pump();
    EXPECT_EQ(protocol.State(), s);
    EXPECT_EQ(net.SentBy(kTool).size(), sent);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(logins.size(), results);
    EXPECT_EQ(finals, 0);
}

// Gives each parameter a readable test name. "Unknown" covers any value outside the listed cases.
std::string StateName(const ::testing::TestParamInfo<ProtocolState>& info) {
    switch (info.param) {
    case ProtocolState::Idle: return "Idle";
    case ProtocolState::OpenSent: return "OpenSent";
    case ProtocolState::ChallengeReceived: return "ChallengeReceived";
    case ProtocolState::LoggedIn: return "LoggedIn";
    case ProtocolState::Transfer: return "Transfer";
    case ProtocolState::LoaderStartSent: return "LoaderStartSent";
    case ProtocolState::Downloading: return "Downloading";
    case ProtocolState::AwaitRestart: return "AwaitRestart";
    case ProtocolState::AwaitLoader: return "AwaitLoader";
    }
    return "Unknown";
}

// kStateColumns supplies the states, so every column of the table gets its own instance.
INSTANTIATE_TEST_SUITE_P(EveryState, StateAdmission, ::testing::ValuesIn(kStateColumns), StateName);
// Idle is left out here because there a scan reply from anyone is expected.
INSTANTIATE_TEST_SUITE_P(EveryStateButIdle, FromAnotherHost,
                         ::testing::Values(ProtocolState::OpenSent, ProtocolState::ChallengeReceived,
                                           ProtocolState::LoggedIn, ProtocolState::Transfer,
                                           ProtocolState::LoaderStartSent, ProtocolState::Downloading,
                                           ProtocolState::AwaitRestart, ProtocolState::AwaitLoader),
                         StateName);

}  // namespace
}  // namespace kaldex::test
