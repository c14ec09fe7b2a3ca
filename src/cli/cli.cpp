#include "cli/cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "config/definitions_file.h"
#include "config/file_lines.h"
#include "config/record_list.h"
#include "config/system_error_text.h"
#include "config/value_rules.h"
#include "session/profile_file.h"
#include "transport/name_resolver.h"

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

// Where the route for the local address leads: the router's address; 0
// (the LAN) for a hardware address or a name that does not resolve.
Ipv4Value RouteTarget(const std::string& router) {
    if (router.empty() || HardwareTextOf(router)) return 0;
    const bool resolving = NameResolution();
    SetNameResolution(true);
    const Ipv4Value address = NameToAddress(router);
    SetNameResolution(resolving);
    return address;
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
    session_.reset();
    if (CurrentNameService() == names_.get()) UseNameService(nullptr);
}

int ReadPasswordFile(const Cli& cli, const std::string& path, std::string& password) {
    int error = 0;
    const FileHandle file = OpenRegularFile(path, kMaxTextFileSize, error);
    if (!file) {
        cli.Error(MessageId::CliPasswordFileError, {path, FileErrorText(error)});
        return kExitFile;
    }
    std::string line;
    int c = 0;
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') line += static_cast<char>(c);
    if (std::ferror(file.get()) != 0) {
        cli.Error(MessageId::CliPasswordFileError, {path, FileErrorText(EIO)});
        return kExitFile;
    }
    if (line.empty() && c == EOF) {
        cli.Error(MessageId::CliPasswordFileUnreadable, {path});
        return kExitFile;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
    return kExitOk;
}

int Cli::CheckOptions() {
    // A name given for the local address is looked up whatever NameResolve says.
    if (!options_.ip.empty()) {
        const bool resolving = NameResolution();
        SetNameResolution(true);
        const bool valid = IsValidAddressText(options_.ip, true) != 0;
        SetNameResolution(resolving);
        if (!valid) {
            Error(MessageId::CliNotAnAddressOrName, {options_.ip, std::string("--ip")});
            return kExitUsage;
        }
    }
    if (!options_.netmask.empty()) {
        if (ParseDotted(options_.netmask) == 0) {
            Error(MessageId::CliNotAnAddress, {options_.netmask, std::string("--netmask")});
            return kExitUsage;
        }
        if (const std::optional<Refusal> refusal = CheckNetmask(options_.netmask)) {
            Error(refusal->Text());
            return kExitUsage;
        }
    }
    // The credentials file is read whole before anything is sent; one that
    // others may read is refused, as ssh refuses such a key.
    if (!options_.credentials.empty()) {
        CredentialsResult read = ReadCredentialsFile(options_.credentials);
        if (read.status != CredentialsStatus::kRead) {
            Error(read.message);
            return kExitFile;
        }
        credentials_ = std::move(read.routers);
    }
    // A password file is read before anything is sent, and only when the
    // environment does not give the password.
    if (!options_.passwordFile.empty() && std::getenv("KALDEX_PASSWORD") == nullptr) {
        std::string password;
        if (const int status = ReadPasswordFile(*this, options_.passwordFile, password); status != kExitOk)
            return status;
        password_ = password;
    }
    return kExitOk;
}

int Cli::Start(const std::string& router) {
    InitialiseRecordLists();
    // Before the settings: IpAddress may be a host name. A name service the
    // embedding program put in place (a test's) stays.
    if (CurrentNameService() == nullptr) {
        names_ = std::make_unique<AresNameService>(loop_);
        UseNameService(names_.get());
    }
    if (const int checked = CheckOptions(); checked != kExitOk) return checked;
    // Repairs stay in memory: the command line never writes the window's profile.
    ProfileFile profile(options_.profile.empty() ? DefaultProfilePath() : options_.profile,
                        ProfileFile::Mode::ReadOnly);
    // A profile named on the command line must be there; the default one may be missing.
    if (!options_.profile.empty() && !profile.Found()) {
        Error(MessageId::CliProfileUnreadable,
              {options_.profile, FileErrorText(profile.LastError() != 0 ? profile.LastError() : ENOENT)});
        return kExitFile;
    }
    if (!options_.ip.empty()) profile.Write(kProfileIpAddress, options_.ip);
    if (!options_.netmask.empty()) profile.Write(kProfileNetMask, options_.netmask);
    if (!options_.firmwareDir.empty()) profile.Write(kProfileFirmwarePath, options_.firmwareDir);
    const bool firmwareDirNamed = !profile.Read(kProfileFirmwarePath).value_or("").empty();
    if (options_.ip.empty() && UsableLocalAddress(profile.Read(kProfileIpAddress).value_or("")) == 0) {
        // The host name would be asked, which may hang or give nothing.
        if (const std::optional<NetworkInterface> local = LocalInterfaceToward(RouteTarget(router))) {
            profile.Write(kProfileIpAddress, FormatDotted(local->address));
            if (options_.netmask.empty()) profile.Write(kProfileNetMask, FormatDotted(local->netmask));
        }
    }
    settings_ = LoadSettings(profile);
    if (settings_.localAddress == 0) {
        Error(MessageId::CliNoLocalAddress);
        return kExitUsage;
    }

    const DefinitionsLoadResult definitions =
        LoadProtocolDefinitions(FirmwareFilePath(settings_.firmwareDirectory, kProtocolDefinitionsFileName));
    if (definitions.status != DefinitionsStatus::kLoaded) {
        Error(DefinitionsErrorMessage(definitions));
        return kExitFile;
    }

    socket_ = std::make_unique<PosixUdpSocket>();
    // Tests force an overflow with a small buffer; a value that is no
    // number of bytes leaves the buffer as it is.
    if (const char* wanted = std::getenv("KALDEX_RECEIVE_BUFFER")) {
        char* end = nullptr;
        const long bytes = std::strtol(wanted, &end, 10);
        if (end != wanted && *end == '\0' && bytes > 0 && bytes <= (1L << 30))
            socket_->SetReceiveBuffer(static_cast<int>(bytes));
    }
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
        if (event.notice.code == kLoaderWaiting && loaderHint_) {
            Error(MessageId::CliFirmwareInLoader, {loaderHint_->first, loaderHint_->second});
        } else if (event.notice.id == MessageId::BackupFailed && !event.notice.args.empty()) {
            // A file problem: in German, and with the status of one.
            Error(MessageId::BackupFailed, {event.notice.args.front(), FileErrorText(event.notice.systemError)});
            lastFailure_ = kExitFile;
            break;
        } else {
            Error(event.notice.Text());
        }
        // Undefined protocols are told; the log-in stands.
        if (event.notice.id != MessageId::UndefinedProtocols)
            lastFailure_ = IsRefusal(event.notice.id) ? kExitRefused : kExitRouter;
        break;
    default: break;
    }
}

std::optional<std::string> Cli::Password() {
    if (loggingIn_ != nullptr) {
        const std::string address =
            loggingIn_->addressText.empty() ? std::string() : FormatDotted(NameToAddress(loggingIn_->addressText));
        if (const RouterCredential* own = FindCredential(credentials_, loggingIn_->hardwareText, address))
            return own->password;
    }
    if (password_) return password_;
    if (const char* env = std::getenv("KALDEX_PASSWORD")) {
        password_ = env;
    } else if (!options_.passwordFile.empty()) {
        std::string line;
        if (ReadPasswordFile(*this, options_.passwordFile, line) != kExitOk) return std::nullopt;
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
    std::optional<std::uint64_t> dropped;
    const Subscription end = session_->Subscribe([&](const SessionEvent& event) {
        if (event.kind == SessionEventKind::ScanFinished) dropped = event.dropped;
    });
    const bool done = RunUntil([this] { return !session_->Scanning(); }, std::chrono::seconds(10));
    lastScanDropped_ = dropped.value_or(0);
    WarnDropped(lastScanDropped_);
    return done;
}

void Cli::WarnDropped(std::uint64_t dropped) {
    if (dropped == 0) return;
    droppedInScans_ += dropped;
    Error(MessageId::CliScanDropped, {static_cast<long long>(dropped), static_cast<long long>(ReceiveBufferBytes())});
}

bool Cli::WaitForNames() {
    // Every lookup ends within kNameWait of its start, found or not.
    if (NameResolution())
        RunUntil([] { return PendingNameLookups() == 0; }, kNameWait + std::chrono::milliseconds(100));
    return !Interrupted();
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
    // 0.0.0.0 is an address too, and refused below as one.
    Ipv4Value address = 0;
    const bool dotted = ParseDotted(text, &address) != 0;
    if (!dotted) {
        const bool resolving = NameResolution();
        SetNameResolution(true);
        address = ResolveAddress(text);
        SetNameResolution(resolving);
    }
    if (address == 0 && !dotted) {
        Error(MessageId::CliRouterNotFound, {text});
        return 0;
    }
    // Nothing goes to an address no router can have; within the local
    // network its netmask tells the network's own address and broadcast.
    const bool local = (address & settings_.netmask) == (settings_.localAddress & settings_.netmask);
    if (const std::optional<Refusal> refusal = CheckRouterAddress(address, local ? settings_.netmask : 0)) {
        Error(refusal->Text());
        return 0;
    }
    for (std::size_t p = 1; p <= routers.Count(); ++p)
        if (routers.At(p)->address == address) return p;
    const std::size_t added = session_->AddRouter(address);
    if (added != 0) return added;
    Error(MessageId::CliRouterNotFound, {text});
    return 0;
}

int Cli::LogIn(std::size_t position) {
    loginOpen_.reset();
    lastFailure_ = kExitOk;
    session_->SelectRouter(position);
    const std::optional<RouterEntry> entry =
        session_->Routers().At(position) ? std::optional<RouterEntry>(*session_->Routers().At(position)) : std::nullopt;
    loggingIn_ = entry ? &*entry : nullptr;
    struct Forget {
        const RouterEntry*& who;
        ~Forget() { who = nullptr; }
    } forget{loggingIn_};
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
