#include "cli/cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config/definitions_file.h"
#include "config/record_list.h"
#include "session/profile_file.h"

namespace kaldex::cli {

namespace {

// Counted here and read by the loop: the handler does nothing else.
volatile std::sig_atomic_t g_interrupts = 0;

extern "C" void OnInterrupt(int) {
    if (g_interrupts < 1000) g_interrupts = g_interrupts + 1;
}

bool IsRefusal(MessageId id) {
    switch (id) {
    case MessageId::WrongPassword:
    case MessageId::HeldElsewhere:
    case MessageId::NotAllowedHere:
    case MessageId::RouterTimeout:
    case MessageId::OpenFailed: return true;
    default: return false;
    }
}

// "00:80:12:4e:00:01" and "00-80-12-4E-00-01" both name a hardware address.
std::optional<std::string> HardwareTextOf(const std::string& text) {
    if (text.size() != 17) return std::nullopt;
    std::string normal = text;
    for (std::size_t i = 0; i < normal.size(); ++i) {
        char& c = normal[i];
        if (i % 3 == 2) {
            if (c != '-' && c != ':') return std::nullopt;
            c = '-';
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return normal;
}

std::string ReadTerminalPassword() {
    std::cerr << MessageText(MessageId::CliPasswordPrompt) << std::flush;
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
    return line;
}

}  // namespace

bool Interrupted() { return g_interrupts != 0; }

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // One count at a time: the other signal waits while the handler runs.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

Cli::Cli(Options options) : options_(std::move(options)) {}

Cli::~Cli() {
    if (session_) LogOut();
}

int Cli::Start() {
    InitialiseRecordLists();
    // Repairs stay in memory: the command line never writes the window's profile.
    ProfileFile profile(options_.profile.empty() ? DefaultProfilePath() : options_.profile,
                        ProfileFile::Mode::ReadOnly);
    if (!options_.ip.empty()) profile.Write(kProfileIpAddress, options_.ip);
    if (!options_.netmask.empty()) profile.Write(kProfileNetMask, options_.netmask);
    if (!options_.firmwareDir.empty()) profile.Write(kProfileFirmwarePath, options_.firmwareDir);
    const bool firmwareDirNamed = !profile.Read(kProfileFirmwarePath).value_or("").empty();
    settings_ = LoadSettings(profile);

    const DefinitionsLoadResult definitions =
        LoadProtocolDefinitions(FirmwareFilePath(settings_.firmwareDirectory, kProtocolDefinitionsFileName));
    if (definitions.status != DefinitionsStatus::kLoaded) {
        Error(DefinitionsErrorMessage(definitions));
        return kExitFile;
    }

    socket_ = std::make_unique<PosixUdpSocket>();
    session_ = std::make_unique<RouterSession>(*socket_, loop_, settings_);
    session_->SetUndefinedProtocolFiles(ToolUndefinedProtocolFiles(settings_, firmwareDirNamed));
    subscription_ = session_->Subscribe([this](const SessionEvent& event) { OnEvent(event); });
    session_->SetPasswordSupplier([this](RouterSession::PasswordReply reply) { reply(Password()); });
    if (!session_->Start()) return kExitRouter;
    return kExitOk;
}

void Cli::OnEvent(const SessionEvent& event) {
    switch (event.kind) {
    case SessionEventKind::LoginResult: loginOpen_ = event.open; break;
    case SessionEventKind::Notice:
        // A success notice is a note; anything else ends the command.
        if (event.notice.level == NoticeLevel::Information) {
            Note(event.notice.Text());
            break;
        }
        if (event.notice.code == kLoaderWaiting && loaderHint_)
            Error(MessageId::CliFirmwareInLoader, {loaderHint_->first, loaderHint_->second});
        else
            Error(event.notice.Text());
        // Undefined protocols are told; the log-in stands.
        if (event.notice.id != MessageId::UndefinedProtocols)
            lastFailure_ = IsRefusal(event.notice.id) ? kExitRefused : kExitRouter;
        break;
    default: break;
    }
}

std::optional<std::string> Cli::Password() {
    if (password_) return password_;
    if (const char* env = std::getenv("KALDEX_PASSWORD")) {
        password_ = env;
    } else if (!options_.passwordFile.empty()) {
        std::ifstream in(options_.passwordFile);
        std::string line;
        if (!in || !std::getline(in, line)) {
            Error(MessageId::CliPasswordFileUnreadable, {options_.passwordFile});
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        password_ = line;
    } else if (isatty(STDIN_FILENO)) {
        password_ = ReadTerminalPassword();
    } else {
        Error(MessageId::CliPasswordMissing);
        return std::nullopt;
    }
    return password_;
}

bool Cli::Stopping() {
    const int count = g_interrupts;
    const bool atRisk = session_ && session_->RouterAtRisk() && !abandoned_;
    for (; interruptsSeen_ < count; ++interruptsSeen_) {
        if (!atRisk) continue;
        // Abandoned halfway the router keeps a half-written table or stays
        // in its loader; the user is told so until insisting.
        if (interruptsSeen_ + 1 < kInterruptsToAbandon) {
            Error(MessageId::CliStopWhenRouterSafe);
        } else {
            Error(MessageId::CliStopNow);
            abandoned_ = true;
            break;
        }
    }
    interruptsSeen_ = count;
    return count != 0 && (abandoned_ || !session_ || !session_->RouterAtRisk());
}

bool Cli::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto finished = [&] { return Stopping() || done(); };
    if (!between_) return loop_.RunUntil(finished, limit) && !Interrupted();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        loop_.RunUntil(finished, std::min(left, slice_));
        between_();
    }
    return !Interrupted();
}

bool Cli::RunUntilDone(const std::function<bool()>& done) {
    while (!Stopping() && !done()) RunUntil(done, std::chrono::minutes(1));
    return done() && !Interrupted();
}

bool Cli::Scan() {
    if (!session_->StartScan() && !session_->Rescan()) return false;
    return RunUntil([this] { return !session_->Scanning(); }, std::chrono::seconds(10));
}

std::size_t Cli::FindRouter(const std::string& text) {
    RouterList& routers = session_->Routers();
    if (const std::optional<std::string> hardware = HardwareTextOf(text)) {
        if (!Scan()) return 0;
        for (std::size_t p = 1; p <= routers.Count(); ++p)
            if (routers.At(p)->hardwareText == *hardware) return p;
        Error(MessageId::CliRouterNotFound, {text});
        return 0;
    }
    // A host name given on the command line is looked up whatever the
    // profile's NameResolve says; that switch is about what lists show.
    const bool resolving = NameResolution();
    SetNameResolution(true);
    const Ipv4Value address = NameToAddress(text);
    SetNameResolution(resolving);
    if (address == 0) {
        Error(MessageId::CliRouterNotFound, {text});
        return 0;
    }
    for (std::size_t p = 1; p <= routers.Count(); ++p)
        if (NameToAddress(routers.At(p)->addressText) == address) return p;
    const std::size_t added = session_->AddRouter(address);
    if (added != 0) return added;
    Error(MessageId::CliRouterNotFound, {text});
    return 0;
}

int Cli::LogIn(std::size_t position) {
    loginOpen_.reset();
    lastFailure_ = kExitOk;
    session_->SelectRouter(position);
    session_->LogIn(position);
    // A log-in and a full read take well under a minute even with retries.
    if (!RunUntil([this] { return loginOpen_.has_value(); }, std::chrono::seconds(60))) {
        LogOut();
        if (Interrupted()) return kExitInterrupted;
        Error(MessageId::CliNoAnswer);
        return kExitRouter;
    }
    if (*loginOpen_ && session_->State().hasLists) return kExitOk;
    if (*loginOpen_) {
        // Opened without a protocol log-in: a router that has no address yet.
        Error(MessageId::CliNoAnswer);
        LogOut();
        return kExitRouter;
    }
    LogOut();
    return lastFailure_ == kExitOk ? kExitRefused : lastFailure_;
}

void Cli::LogOut() {
    if (!session_) return;
    // Close goes out at once; nothing waits for an answer.
    session_->Shutdown();
}

RouterLogin::RouterLogin(Cli& cli, const std::string& router) : cli_(cli) {
    const std::size_t position = cli.FindRouter(router);
    status_ = position == 0 ? (Interrupted() ? kExitInterrupted : kExitUsage) : cli.LogIn(position);
}

void Cli::Error(const std::string& text) const { std::cerr << "kaldexctl: " << text << "\n"; }

void Cli::Error(MessageId id, std::initializer_list<FormatArg> args) const { Error(FormatMessage(id, args)); }

void Cli::Note(const std::string& text) const {
    if (!options_.quiet) std::cerr << text << "\n";
}

}  // namespace kaldex::cli
