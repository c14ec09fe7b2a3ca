#include "session/router_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "config/config_file_writer.h"
#include "config/definitions_file.h"
#include "config/system_error_text.h"
#include "config/text.h"

namespace kaldex {

namespace {

// The code of the general network message when a listed host name no
// longer resolves.
constexpr int kNameNotResolved = -1;

MessageId RefusalMessage(RefusalReason reason) {
    switch (reason) {
    case RefusalReason::WrongPassword: return MessageId::WrongPassword;
    case RefusalReason::HeldElsewhere: return MessageId::HeldElsewhere;
    case RefusalReason::NotAllowedHere: return MessageId::NotAllowedHere;
    case RefusalReason::TimedOut: return MessageId::RouterTimeout;
    }
    // Any other reason the router gives.
    return MessageId::OpenFailed;
}

MessageId ErrorMessage(int code) {
    switch (code) {
    case kFlashWriteFailed: return MessageId::FlashWriteFailed;
    case kFirmwareTimeout: return MessageId::FirmwareLoadFailed;
    case kResetTimeout: return MessageId::RouterResetFailed;
    case kLoaderWaiting: return MessageId::FirmwareInLoader;
    default: return MessageId::NetworkError;
    }
}

SessionEvent Event(SessionEventKind kind, std::size_t position = 0) {
    SessionEvent event;
    event.kind = kind;
    event.position = position;
    return event;
}

// A notice with the exclamation icon and no code.
Notice Message(MessageId id, std::vector<FormatArg> args = {}) {
    Notice notice;
    notice.id = id;
    notice.args = std::move(args);
    return notice;
}

Notice Information(MessageId id, std::vector<FormatArg> args) {
    Notice notice = Message(id, std::move(args));
    notice.level = NoticeLevel::Information;
    return notice;
}

}  // namespace

Notice ErrorNotice(int code) { return {ErrorMessage(code), {static_cast<long long>(code)}, NoticeLevel::Stop, code}; }

Notice RefusalNotice(RefusalReason reason, const std::string& holder) {
    const auto code = static_cast<std::uint16_t>(reason);
    // Only the held-elsewhere text names the holder; the generic one shows the code.
    std::vector<FormatArg> args;
    if (reason == RefusalReason::HeldElsewhere)
        args.emplace_back(holder);
    else
        args.emplace_back(static_cast<long long>(code));
    return {RefusalMessage(reason), std::move(args), NoticeLevel::Exclamation, code};
}

UndefinedProtocolFiles ToolUndefinedProtocolFiles(const AppSettings& settings, bool firmwareDirectoryNamed) {
    const std::string data = DefaultDataDirectory();
    const auto inData = [&](std::string_view name) {
        return data.empty() ? std::string() : FirmwareFilePath(data, name);
    };
    UndefinedProtocolFiles files;
    files.addendum = firmwareDirectoryNamed ? FirmwareFilePath(settings.firmwareDirectory, kAddendumFileName)
                                            : inData(kAddendumFileName);
    files.saved = inData(kSavedConfigurationFileName);
    files.announce = true;
    return files;
}

std::string Notice::Text() const { return FormatText(MessageText(id), args); }

RouterSession::RouterSession(DatagramSocket& socket, EventLoop& loop, const AppSettings& settings)
    : settings_(settings),
      socket_(socket),
      endpoint_(socket, loop, settings.localAddress),
      engine_(endpoint_),
      protocol_(engine_),
      backupDirectory_(DefaultBackupDirectory()),
      undefinedFiles_{FirmwareFilePath(settings.firmwareDirectory, kAddendumFileName),
                      std::string(kSavedConfigurationFileName)},
      lastAccounting_(std::make_shared<const TargetList>(MakeTargetList())) {
    protocol_.Firmware().SetFirmwareDirectory(settings.firmwareDirectory);
    names_ = NameWatch([this](const ResolvedName& resolved) { OnNameResolved(resolved); });
}

RouterSession::~RouterSession() = default;

bool RouterSession::Start() {
    if (started_) return true;
    const int result = protocol_.StartProtocol([this](int code) { OnProtocolError(code); }, settings_.ScanAddress());
    if (result != 0) {
        // The socket layer's own error number (errno here).
        EmitNotice(Message(MessageId::PortUnavailable, {static_cast<long long>(socket_.LastError())}));
        return false;
    }
    started_ = true;
    return true;
}

bool RouterSession::StartScan() {
    scanning_ = true;
    if (!Start()) return false;
    BeginScan();
    return true;
}

bool RouterSession::Rescan() {
    // A scan needs the protocol idle; while a router is being opened it
    // would never report its end.
    if (!started_ || protocol_.State() != ProtocolState::Idle) return false;
    scanning_ = true;
    BeginScan();
    return true;
}

void RouterSession::BeginScan() {
    routers_ = RouterList();
    droppedBeforeScan_ = socket_.DroppedDatagrams();
    Emit(Event(SessionEventKind::ScanStarted));
    protocol_.Discovery().ScanRouters([this](const RouterDescriptor& d) { OnScanReply(d); });
}

void RouterSession::OnScanReply(const RouterDescriptor& d) {
    if (d.kind == ScanKind::EndOfScan) {
        scanning_ = false;
        SessionEvent event = Event(SessionEventKind::ScanFinished);
        event.dropped = socket_.DroppedDatagrams() - droppedBeforeScan_;
        Emit(std::move(event));
        return;
    }
    ListScanned(d);
}

bool RouterSession::ListScanned(const RouterDescriptor& d) {
    RouterEntry entry = DescribeScannedRouter(d, settings_.localAddress);
    // Each router answers all three requests of a scan.
    if (routers_.HasRowStartingWith(entry.rowText)) return false;
    const std::size_t position = routers_.Append(std::move(entry));
    SessionEvent event = Event(SessionEventKind::RouterFound, position);
    event.router = *routers_.At(position);
    Emit(std::move(event));
    return true;
}

bool RouterSession::LookUpRouter(Ipv4Value address) {
    if (!started_ || address == 0 || protocol_.State() != ProtocolState::Idle) return false;
    lookingUp_ = true;
    protocol_.Discovery().LookUpRouter(address, [this](const RouterDescriptor& d) {
        if (d.kind == ScanKind::EndOfScan)
            lookingUp_ = false;
        else
            ListScanned(d);
    });
    return true;
}

std::size_t RouterSession::AddRouter(Ipv4Value address) {
    if (address == 0) return 0;
    RouterEntry entry;
    // Always dotted, whatever the name resolution.
    entry.addressText = FormatDotted(address);
    entry.address = address;
    entry.hardwareText = kManualHardwareText;
    entry.rowText = RouterRowText(entry.hardwareText, entry.addressText, false);
    if (routers_.HasRowStartingWith(entry.rowText)) return 0;
    const std::size_t position = routers_.Append(std::move(entry));
    SessionEvent event = Event(SessionEventKind::RouterAdded, position);
    event.router = *routers_.At(position);
    Emit(std::move(event));
    return position;
}

void RouterSession::SelectRouter(std::size_t position) {
    const RouterEntry* entry = routers_.At(position);
    if (!entry) return;
    state_.addressText = entry->addressText;
    state_.hardwareText = entry->hardwareText;
    // A router added by hand has dashes instead: no hardware address, not
    // the one of the router selected before.
    state_.hardwareAddress = ParseHardwareText(entry->hardwareText).value_or(HardwareAddress{});
}

void RouterSession::LogIn(std::size_t position) {
    loginRetries_ = 0;
    routerAnswered_ = false;
    givenPassword_.reset();
    StartLogIn(position);
}

void RouterSession::StartLogIn(std::size_t position) {
    loggingIn_ = false;
    const RouterEntry* entry = routers_.At(position);
    if (!entry) {
        EmitLoginResult(false);
        return;
    }
    ++attempt_;
    openPosition_ = position;
    // Nothing of an earlier log-in may leak into this one. A log-out cleared
    // the selected router's texts while the selection stayed: take them again.
    DropMonitoring();
    state_.ClearConfiguration();
    SelectRouter(position);
    // The address the row stands for, whatever name it shows.
    const Ipv4Value address = entry->address != 0 ? entry->address : NameToAddress(entry->addressText);
    state_.addressText = FormatDotted(address);
    RouterSettings& settings = state_.configuration.settings;
    if (address == 0 && !entry->addressText.empty()) {
        // A name that no longer resolves is not a router without an address.
        EmitLoginResult(false);
        EmitNotice(ErrorNotice(kNameNotResolved));
        return;
    }
    if (address == 0) {
        // No address yet: open without a protocol log-in; only a firmware
        // download can give the router its settings.
        settings = RouterSettings{};
        settings.dChannel = kDChannelNotLoggedIn;
        EmitLoginResult(true);
        return;
    }
    if (!started_) {
        // Without the port nothing can go out, and nothing would answer.
        EmitLoginResult(false);
        EmitNotice(Message(MessageId::PortUnavailable, {static_cast<long long>(socket_.LastError())}));
        return;
    }
    settings.exclusive = entry->exclusiveHere ? 1 : 0;
    const bool idle = protocol_.State() == ProtocolState::Idle;
    const std::int64_t sent = protocol_.Login().OpenRouter([this](const LoginResult& r) { OnLoginResult(r); }, address);
    if (sent < 0) return;  // the error handler has taken over
    loggingIn_ = protocol_.State() == ProtocolState::OpenSent;
    // Busy, or an address nothing can be sent to: no answer will come.
    if (!idle || protocol_.State() != ProtocolState::OpenSent) EmitLoginResult(false);
}

void RouterSession::OnLoginResult(const LoginResult& r) {
    routerAnswered_ = true;
    RouterSettings& settings = state_.configuration.settings;
    switch (r.kind) {
    case LoginKind::Accepted: {
        state_.targetCount = r.targetCount;
        state_.routeCount = r.routeCount;
        state_.filterCount = r.filterCount;
        CopyText(settings.address, state_.addressText);
        CopyText(settings.netmask, r.netmask);
        CopyText(settings.phoneNumber, r.phoneNumber);
        settings.dChannel = r.dChannel;
        CopyText(settings.firmwareVersion, r.firmware);
        settings.lineType = r.lineType;
        SetBusy(true);
        protocol_.Transfer().ReadConfiguration(r.targetCount, r.routeCount, r.filterCount,
                                               [this](TargetList t, RouteList rt, FilterList f) {
                                                   OnConfigurationRead(std::move(t), std::move(rt), std::move(f));
                                               });
        break;
    }
    case LoginKind::PasswordRequested: {
        const unsigned attempt = attempt_;
        const std::uint16_t sequence = r.challengeSequence;
        const std::uint16_t challenge = r.challenge;
        if (givenPassword_) {
            // Starting over after a loss: the user has answered already.
            OnPassword(attempt, sequence, challenge, givenPassword_);
            break;
        }
        if (!supplier_) {
            OnPassword(attempt, sequence, challenge, std::nullopt);
            break;
        }
        auto answered = std::make_shared<bool>(false);
        supplier_([this, attempt, sequence, challenge, answered](std::optional<std::string> password) {
            if (*answered) return;
            *answered = true;
            OnPassword(attempt, sequence, challenge, std::move(password));
        });
        break;
    }
    case LoginKind::Refused:
        loggingIn_ = false;
        CopyText(settings.password, "");
        EmitLoginResult(false);
        EmitNotice(RefusalNotice(r.reason, r.holder));
        break;
    }
}

void RouterSession::OnPassword(unsigned attempt, std::uint16_t challengeSequence, std::uint16_t challenge,
                               std::optional<std::string> password) {
    // The attempt may have ended while the password was being asked for.
    if (attempt != attempt_ || protocol_.State() != ProtocolState::ChallengeReceived) return;
    RouterSettings& settings = state_.configuration.settings;
    if (!password) {
        // Ends like a refusal, without a message; the router is told so
        // that it does not stay reserved for us.
        protocol_.Login().CloseRouter();
        CopyText(settings.password, "");
        EmitLoginResult(false);
        return;
    }
    if (password->size() > kLoginPasswordLength) password->resize(kLoginPasswordLength);
    givenPassword_ = *password;
    CopyText(settings.password, *password);
    protocol_.Login().AnswerChallenge(challengeSequence, TextOf(settings.password), challenge);
}

void RouterSession::OnConfigurationRead(TargetList targets, RouteList routes, FilterList filters) {
    state_.configuration.Adopt(std::move(targets), std::move(routes), std::move(filters));
    state_.hasLists = true;
    loggingIn_ = false;
    const UndefinedProtocolFiles& files = undefinedFiles_;
    const TargetList& read = state_.configuration.targets;
    const bool undefined = std::any_of(read.begin(), read.end(), [](const ConnectionTarget* t) { return !t->layer2; });
    if (undefined && files.announce)
        for (const std::string& path : {files.addendum, files.saved})
            if (!path.empty()) MakePrivateDirectory(std::filesystem::path(path).parent_path().string());
    AddendumResult addendum;
    if (!files.addendum.empty()) addendum = WriteAddendum(read, files.addendum);
    state_.undefinedProtocols = undefined;
    SetBusy(false);
    EmitLoginResult(true);
    if (state_.undefinedProtocols) {
        // The writer leaves out the targets without a definition. A failed
        // write is not reported; the message follows all the same.
        const int savedError = files.saved.empty() ? ENOENT : WriteConfigurationFile(files.saved, state_.configuration);
        EmitNotice(Message(MessageId::UndefinedProtocols));
        if (files.announce) {
            if (addendum.linesWritten > 0 && addendum.error == 0)
                EmitNotice(Information(MessageId::UndefinedProtocolsAddendumAt, {files.addendum}));
            if (savedError == 0) EmitNotice(Information(MessageId::UndefinedProtocolsSavedAt, {files.saved}));
        }
    }
}

void RouterSession::LogOut() {
    ++attempt_;
    loggingIn_ = false;
    writingSettings_ = false;
    protocol_.Login().CloseRouter();
    // The close has ended a write too: the protocol no longer points into it.
    write_.reset();
    DropMonitoring();
    state_.Clear();
}

void RouterSession::Shutdown() {
    // CloseRouter covers a router that is open, being read or waiting for the password.
    ++attempt_;
    writingSettings_ = false;
    protocol_.Login().CloseRouter();
    write_.reset();
    DropMonitoring();
    SetBusy(false);
    state_.Clear();
}

void RouterSession::OnNameResolved(const ResolvedName& resolved) {
    SessionEvent event = Event(SessionEventKind::NamesResolved);
    event.name = resolved;
    for (std::size_t position = 1; position <= routers_.Count(); ++position) {
        RouterEntry& entry = *routers_.At(position);
        if (ShowResolvedName(entry, resolved, settings_.localAddress)) event.renamed.emplace_back(position, entry);
    }
    // The selected router's text, until a log-in makes it the dotted address.
    if (protocol_.State() == ProtocolState::Idle && !state_.hasLists) {
        for (const auto& [position, entry] : event.renamed)
            if (state_.addressText == FormatDotted(resolved.address) && state_.hardwareText == entry.hardwareText)
                state_.addressText = entry.addressText;
    }
    ShowResolvedName(state_.configuration, resolved);
    // A write under way sends from its own copy; what it stores becomes the login state's.
    if (write_) ShowResolvedName(*write_, resolved);
    Emit(std::move(event));
}

// ------------------------------------------------------------ configuration

bool RouterSession::WriteConfiguration(RouterConfiguration edited) {
    // A write in Transfer is not refused here: the protocol ends the log-in
    // (kRequestPending) and the failure is reported like any other.
    if (write_ || !state_.hasLists || !LoggedIn()) return false;
    write_ = std::make_unique<RouterConfiguration>(std::move(edited));
    RouterConfiguration& c = *write_;
    const unsigned attempt = attempt_;
    protocol_.Transfer().WriteConfiguration(&c.targets, &c.targetSnapshot, &c.routes, &c.routeSnapshot, &c.filters,
                                            &c.filterSnapshot,
                                            [this, attempt](int written) { OnConfigurationWritten(attempt, written); });
    return true;
}

void RouterSession::OnConfigurationWritten(unsigned attempt, int written) {
    std::unique_ptr<RouterConfiguration> stored = std::move(write_);
    // The router holds the working lists now, at the slots the write gave
    // them: with their clones as snapshots they are what the next write compares against.
    if (stored && attempt == attempt_ && state_.hasLists) {
        stored->CommitSnapshots();
        stored->settings = state_.configuration.settings;
        state_.configuration = std::move(*stored);
    }
    EmitWritten(true, written);
}

void RouterSession::EmitWritten(bool stored, int written) {
    SessionEvent event = Event(SessionEventKind::ConfigurationWritten);
    event.stored = stored;
    event.written = written;
    Emit(std::move(event));
}

bool RouterSession::RetryLogIn(int code) {
    // Only a router that has answered this log-in lost something on the way;
    // one that never answered fails as it always did, without the wait.
    if (!std::exchange(loggingIn_, false) || code != kNoAcknowledge || !routerAnswered_ ||
        loginRetries_ >= kLoginRetries)
        return false;
    ++loginRetries_;
    // The protocol has logged out; open again on the next tick, outside
    // the transport's own call.
    const unsigned attempt = ++attempt_;
    const std::size_t position = openPosition_;
    // The window stays busy meanwhile, as for one long log-in.
    return endpoint_.ArmTimer(
               [this, attempt, position] {
                   if (attempt != attempt_) return;
                   if (protocol_.State() == ProtocolState::Idle)
                       StartLogIn(position);
                   else
                       EmitLoginResult(false);
                   if (protocol_.State() != ProtocolState::OpenSent) SetBusy(false);
               },
               0) >= 0;
}

void RouterSession::OnProtocolError(int code) {
    if (RetryLogIn(code)) {
        DropMonitoring();
        return;
    }
    // After 11 and 12 the router keeps the login; close it, or the next
    // log-in would find the protocol busy.
    if (code == kIndexBeyondTable || code == kFlashWriteFailed) protocol_.Login().CloseRouter();
    // Whatever ran has ended, before anyone hears of it: nobody may see the
    // router at risk still. The protocol has forgotten the write; its copy
    // goes, and the login state keeps what the router was known to hold.
    const bool writing = std::exchange(write_, nullptr) != nullptr;
    const bool downloading = std::exchange(downloading_, false);
    writingSettings_ = false;
    DropMonitoring();
    SetBusy(false);
    EmitLoginResult(false);
    Notice notice = ErrorNotice(code);
    if (downloading && !backupFile_.empty()) {
        // The router may have lost its configuration: say where it is kept.
        notice.args = {notice.Text(), backupFile_};
        notice.id = MessageId::FirmwareFailedBackup;
    }
    EmitNotice(std::move(notice));
    if (writing) EmitWritten(false, 0);
}

// ------------------------------------------------------------ router settings

ApplyOutcome RouterSession::ApplyRouterSettings(const RouterSettings& next) {
    RouterSettings& current = state_.configuration.settings;
    SettingsChange change = ClassifySettingsChange(current, next);
    if (change == SettingsChange::None) return ApplyOutcome::Nothing;
    pending_ = next;
    // Without a log-in only the firmware download can give the router its settings.
    if (TextOf(current.address).empty()) change = SettingsChange::Firmware;

    const unsigned attempt = attempt_;
    switch (change) {
    case SettingsChange::Firmware: return StartFirmwareDownload();
    case SettingsChange::Access:
    case SettingsChange::AccessAndAddress: {
        const bool thenAddress = change == SettingsChange::AccessAndAddress;
        protocol_.Transfer().SetRouterPassword(
            [this, attempt, thenAddress](int) { OnAccessStored(attempt, thenAddress); }, TextOf(pending_.password),
            TextOf(current.password), pending_.exclusive != 0);
        break;
    }
    case SettingsChange::Address:
        protocol_.Transfer().WriteSettings([this, attempt](int) { OnSettingsStored(attempt); }, pending_);
        break;
    case SettingsChange::None: return ApplyOutcome::Nothing;
    }
    // Refused at once (no router logged in): nothing went out.
    writingSettings_ = protocol_.State() == ProtocolState::Transfer;
    return writingSettings_ ? ApplyOutcome::Sent : ApplyOutcome::Refused;
}

void RouterSession::OnAccessStored(unsigned attempt, bool thenAddress) {
    if (attempt != attempt_) return;
    // Only what the router has stored so far: a failed settings write must
    // not leave the new address in the login state.
    RouterSettings& settings = state_.configuration.settings;
    CopyText(settings.password, TextOf(pending_.password));
    settings.exclusive = pending_.exclusive;
    if (RouterEntry* entry = routers_.At(openPosition_)) entry->exclusiveHere = pending_.exclusive != 0;
    if (thenAddress) {
        protocol_.Transfer().WriteSettings([this, attempt](int) { OnSettingsStored(attempt); }, pending_);
        return;
    }
    writingSettings_ = false;
    Notice saved = Message(MessageId::SettingsSavedRestart);
    saved.level = NoticeLevel::Information;
    EmitNotice(std::move(saved));
}

void RouterSession::OnSettingsStored(unsigned attempt) {
    if (attempt != attempt_) return;
    writingSettings_ = false;
    state_.configuration.settings = pending_;
    Notice saved = Message(MessageId::SettingsSavedRestart);
    saved.level = NoticeLevel::Information;
    EmitNotice(std::move(saved));
}

ApplyOutcome RouterSession::StartFirmwareDownload() {
    const bool withoutLogin = TextOf(state_.configuration.settings.address).empty();
    // A router added by hand has no hardware address: its loader could never be found.
    const std::optional<HardwareAddress> hardware = ParseHardwareText(state_.hardwareText);
    if (!hardware) {
        EmitNotice(Message(MessageId::NoHardwareAddress));
        return ApplyOutcome::Refused;
    }
    if (!withoutLogin && !state_.hasLists) return ApplyOutcome::Refused;  // the configuration is still being read

    // What the router holds now is saved first; for a leased line that is
    // what the download drops.
    RouterConfiguration& config = state_.configuration;
    backupFile_.clear();
    if (!withoutLogin) {
        const BackupResult backup = WriteConfigurationBackup(backupDirectory_, state_.hardwareText, config.targets,
                                                             config.routes, config.filters, pending_);
        if (backup.error != 0) {
            const std::string where = backup.path.empty() ? backupDirectory_ : backup.path;
            Notice failed = Message(MessageId::BackupFailed, {where, FileErrorText(backup.error)});
            failed.systemError = backup.error;
            EmitNotice(std::move(failed));
            return ApplyOutcome::Refused;
        }
        backupFile_ = backup.path;
    }

    // None without a log-in, three empty ones for a leased line, else the working lists.
    TargetList noTargets = MakeTargetList();
    RouteList noRoutes = MakeRouteList();
    FilterList noFilters = MakeFilterList();
    const bool leased = pending_.lineType != kLineDialUp;
    const TargetList* targets = withoutLogin ? nullptr : leased ? &noTargets : &config.targets;
    const RouteList* routes = withoutLogin ? nullptr : leased ? &noRoutes : &config.routes;
    const FilterList* filters = withoutLogin ? nullptr : leased ? &noFilters : &config.filters;

    return RunFirmwareDownload(*hardware, targets, routes, filters, false);
}

ApplyOutcome RouterSession::RunFirmwareDownload(const HardwareAddress& hardware, const TargetList* targets,
                                                const RouteList* routes, const FilterList* filters, bool fromLoader) {
    // A failure while the download starts already names the backup.
    downloading_ = true;
    const int started = protocol_.Firmware().DownloadFirmware(
        hardware, pending_, targets, routes, filters, [this](const RouterDescriptor& d) { OnFirmwareLoaded(d); },
        [this](int percent) {
            SessionEvent event = Event(SessionEventKind::FirmwareProgress);
            event.percent = percent;
            Emit(std::move(event));
        },
        fromLoader,
        [this](const FirmwareRetry& retry) {
            SessionEvent event = Event(SessionEventKind::FirmwareRetry);
            event.retry = retry;
            Emit(std::move(event));
        });
    if (started == 0) {
        downloading_ = false;
        // Nothing was sent; the router keeps what it has, and the backup has nothing to back.
        if (!backupFile_.empty() && !fromLoader) {
            std::error_code ignored;
            std::filesystem::remove(backupFile_, ignored);
            backupFile_.clear();
        }
        EmitNotice(Message(MessageId::FirmwareInvalid));
        return ApplyOutcome::Refused;
    }
    // A send that failed at once has ended it (and reported why).
    return downloading_ ? ApplyOutcome::DownloadStarted : ApplyOutcome::Refused;
}

ApplyOutcome RouterSession::LoadIntoLoader(std::size_t position, const RouterSettings& next,
                                           const RouterConfiguration* lists, const std::string& backupFile) {
    const RouterEntry* entry = routers_.At(position);
    if (entry == nullptr || !entry->inLoader) return ApplyOutcome::Refused;
    const std::optional<HardwareAddress> hardware = ParseHardwareText(entry->hardwareText);
    if (!hardware) {
        EmitNotice(Message(MessageId::NoHardwareAddress));
        return ApplyOutcome::Refused;
    }
    // As a router opened without a log-in: the entry is the one a restart replaces.
    ++attempt_;
    openPosition_ = position;
    DropMonitoring();
    state_.ClearConfiguration();
    SelectRouter(position);
    pending_ = next;
    // The backup read stays where it is: a failure names it.
    backupFile_ = lists != nullptr ? backupFile : std::string();
    const bool leased = pending_.lineType != kLineDialUp;
    TargetList noTargets = MakeTargetList();
    RouteList noRoutes = MakeRouteList();
    FilterList noFilters = MakeFilterList();
    if (lists == nullptr) return RunFirmwareDownload(*hardware, nullptr, nullptr, nullptr, false);
    return RunFirmwareDownload(*hardware, leased ? &noTargets : &lists->targets, leased ? &noRoutes : &lists->routes,
                               leased ? &noFilters : &lists->filters, true);
}

std::string RouterSession::NewestBackup(std::size_t position) const {
    const RouterEntry* entry = routers_.At(position);
    if (entry == nullptr || !ParseHardwareText(entry->hardwareText)) return {};
    return NewestConfigurationBackup(backupDirectory_, entry->hardwareText);
}

void RouterSession::OnFirmwareLoaded(const RouterDescriptor& descriptor) {
    downloading_ = false;
    // The router restarted with its new firmware and will not know us: its
    // entry gets the identity it announced, and a new log-in is needed.
    state_.ClearConfiguration();
    RouterEntry entry = DescribeScannedRouter(descriptor, settings_.localAddress);
    std::size_t position = openPosition_;
    // (The list was scanned anew meanwhile: the router joins it.)
    if (routers_.At(position) != nullptr)
        routers_.Replace(position, std::move(entry));
    else
        position = routers_.Append(std::move(entry));
    openPosition_ = position;
    SelectRouter(position);
    SessionEvent event = Event(SessionEventKind::RouterReplaced, position);
    event.router = *routers_.At(position);
    Emit(std::move(event));
    EmitLoginResult(false);
}

void RouterSession::EmitLoginResult(bool open) {
    SessionEvent event = Event(SessionEventKind::LoginResult);
    event.open = open;
    Emit(std::move(event));
}

void RouterSession::EmitNotice(Notice notice) {
    SessionEvent event = Event(SessionEventKind::Notice);
    event.notice = std::move(notice);
    Emit(std::move(event));
}

void RouterSession::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    SessionEvent event = Event(SessionEventKind::BusyChanged);
    event.busy = busy;
    Emit(std::move(event));
}

}  // namespace kaldex
