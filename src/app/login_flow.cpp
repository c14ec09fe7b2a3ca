#include "app/login_flow.h"

#include <QApplication>
#include <QWidget>

#include <utility>

#include "app/qt_event_loop.h"
#include "config/config_file_writer.h"
#include "config/definitions_file.h"
#include "config/text.h"
#include "dialogs/password_prompt_dialog.h"

namespace kaldex {

namespace {

// Message identifiers of this window.
constexpr int kWrongPassword = 41102;
constexpr int kHeldElsewhere = 41103;
constexpr int kNotAllowedHere = 41104;
constexpr int kRouterTimeout = 41105;
constexpr int kOpenFailed = 41106;
constexpr int kPortMessage = 40012;
constexpr int kUndefinedProtocols = 40002;
// Shown with the general network message when a listed host name no longer resolves.
constexpr int kNameNotResolved = -1;

std::optional<QString> RunPasswordPrompt(QWidget* parent) {
    PasswordPromptDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Password();
}

QString RefusalText(const LoginResult& r) {
    switch (r.reason) {
    case RefusalReason::WrongPassword: return MessageString(kWrongPassword);
    case RefusalReason::HeldElsewhere: return MessageString(kHeldElsewhere, {r.holder});
    case RefusalReason::NotAllowedHere: return MessageString(kNotAllowedHere);
    case RefusalReason::TimedOut: return MessageString(kRouterTimeout);
    default: return MessageString(kOpenFailed, {static_cast<long long>(r.reason)});
    }
}

QString ErrorText(int code) {
    switch (code) {
    case kFlashWriteFailed: return MessageString(40101);
    case kFirmwareTimeout: return MessageString(40102);
    case kResetTimeout: return MessageString(40103);
    default: return MessageString(40100, {static_cast<long long>(code)});
    }
}

}  // namespace

void LoginState::ClearConfiguration() {
    configuration.Clear();
    hasLists = false;
    targetCount = routeCount = filterCount = 0;
    undefinedProtocols = false;
}

void LoginState::Clear() {
    ClearConfiguration();
    addressText.clear();
    hardwareText.clear();
    hardwareAddress = HardwareAddress{};
}

LoginFlow::LoginFlow(DatagramSocket& socket, EventLoop& loop, const AppSettings& settings)
    : settings_(settings),
      socket_(socket),
      endpoint_(socket, loop, settings.localAddress),
      engine_(endpoint_),
      protocol_(engine_),
      prompter_(RunPasswordPrompt) {
    protocol_.SetFirmwareDirectory(settings.firmwareDirectory);
}

LoginFlow::~LoginFlow() { SetBusy(false); }

void LoginFlow::SetView(LoginView* view) {
    // The mouse capture belongs to the window that goes.
    const bool busy = busy_;
    SetBusy(false);
    view_ = view;
    SetBusy(busy);
}

void LoginFlow::SetPasswordPrompter(PasswordPrompter prompter) {
    prompter_ = prompter ? std::move(prompter) : PasswordPrompter(RunPasswordPrompt);
}

bool LoginFlow::StartScan() {
    if (view_) view_->ShowScanning();
    const int result = protocol_.StartProtocol([this](int code) { OnProtocolError(code); },
                                               settings_.ScanAddress());
    if (result != 0) {
        if (view_) view_->ThawList();
        // The socket layer's own error number (errno here).
        ShowMessage(view_ ? view_->Widget() : nullptr, kPortMessage, MessageIcon::Exclamation,
                    {static_cast<long long>(socket_.LastError())});
        return false;
    }
    started_ = true;
    routers_ = RouterList();
    protocol_.ScanRouters([this](const RouterDescriptor& d) { OnScanReply(d); });
    return true;
}

bool LoginFlow::Rescan() {
    // A discovery needs the protocol idle; while a router is being opened
    // it would never report its end.
    if (!started_ || protocol_.State() != ProtocolState::Idle) return false;
    if (view_) view_->ShowScanning();
    routers_ = RouterList();
    protocol_.ScanRouters([this](const RouterDescriptor& d) { OnScanReply(d); });
    return true;
}

void LoginFlow::OnScanReply(const RouterDescriptor& d) {
    if (!view_) return;
    if (d.kind != ScanKind::RouterAnswered) {
        view_->ScanFinished();
        return;
    }
    ScannedRouter scanned = DescribeScannedRouter(d, settings_.localAddress);
    // Each router answers all three requests of a scan.
    if (view_->HasRowStartingWith(scanned.row)) return;
    view_->AppendRow(scanned.row);
    routers_.Append(std::move(scanned.entry));
}

void LoginFlow::SelectRouter(std::size_t position) {
    const RouterEntry* entry = routers_.At(position);
    if (!entry) return;
    state_.addressText = entry->addressText;
    state_.hardwareText = entry->hardwareText;
    // A router added by hand has dashes instead: no hardware address, not
    // the one of the router selected before.
    state_.hardwareAddress = ParseHardwareText(entry->hardwareText).value_or(HardwareAddress{});
}

void LoginFlow::LogIn(std::size_t position) {
    const RouterEntry* entry = routers_.At(position);
    if (!entry) {
        PostLoginResult(1);
        return;
    }
    // Nothing of an earlier log-in may leak into this one. A log-out cleared
    // the selected router's texts while the selection stayed: take them again.
    state_.ClearConfiguration();
    SelectRouter(position);
    const Ipv4Value address = NameToAddress(entry->addressText);
    state_.addressText = FormatDotted(address);
    RouterSettings& settings = state_.configuration.settings;
    if (address == 0 && !entry->addressText.empty()) {
        // A name that no longer resolves is not a router without an address.
        PostLoginResult(1);
        PostMessage(MessageString(40100, {static_cast<long long>(kNameNotResolved)}), MessageIcon::Stop);
        return;
    }
    if (address == 0) {
        // No address yet: open without a protocol log-in; only a firmware
        // download can give the router its settings.
        settings = RouterSettings{};
        settings.dChannel = kDChannelNotLoggedIn;
        PostLoginResult(0);
        return;
    }
    if (!started_) {
        // Without the port nothing can go out, and nothing would answer.
        PostLoginResult(1);
        PostMessage(MessageString(kPortMessage, {static_cast<long long>(socket_.LastError())}),
                    MessageIcon::Exclamation);
        return;
    }
    settings.exclusive = entry->exclusiveHere ? 1 : 0;
    const bool idle = protocol_.State() == ProtocolState::Idle;
    const std::int64_t sent =
        protocol_.OpenRouter([this](const LoginResult& r) { OnLoginResult(r); }, address);
    if (sent < 0) return;  // the error handler has taken over
    // Busy, or an address nothing can be sent to: no answer will come.
    if (!idle || protocol_.State() != ProtocolState::OpenSent) PostLoginResult(1);
}

void LoginFlow::OnLoginResult(const LoginResult& r) {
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
        protocol_.ReadConfiguration(r.targetCount, r.routeCount, r.filterCount,
                                    [this](TargetList t, RouteList rt, FilterList f) {
                                        OnConfigurationRead(std::move(t), std::move(rt), std::move(f));
                                    });
        break;
    }
    case LoginKind::PasswordRequested: {
        // The prompt is modal; it must not run inside the datagram handler.
        if (!view_) break;
        const std::uint16_t sequence = r.challengeSequence;
        const std::uint16_t challenge = r.challenge;
        PostToWindow(view_->Widget(), [this, sequence, challenge] { AskPassword(sequence, challenge); });
        break;
    }
    default:  // refused
        CopyText(settings.password, "");
        PostLoginResult(1);
        PostMessage(RefusalText(r), MessageIcon::Exclamation);
        break;
    }
}

void LoginFlow::AskPassword(std::uint16_t challengeSequence, std::uint16_t challenge) {
    const std::optional<QString> password = prompter_(view_ ? view_->Widget() : nullptr);
    // The attempt may have ended while the prompt was up.
    if (protocol_.State() != ProtocolState::ChallengeReceived) return;
    RouterSettings& settings = state_.configuration.settings;
    if (!password) {
        // Ends like a refusal, without a message; the router is told so
        // that it does not stay reserved for us.
        protocol_.CloseRouter();
        CopyText(settings.password, "");
        PostLoginResult(1);
        return;
    }
    const QByteArray bytes = password->left(PasswordPromptDialog::kMaxPasswordLength).toLatin1();
    CopyText(settings.password, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    protocol_.AnswerChallenge(challengeSequence, TextOf(settings.password), challenge);
}

void LoginFlow::OnConfigurationRead(TargetList targets, RouteList routes, FilterList filters) {
    state_.configuration.Adopt(std::move(targets), std::move(routes), std::move(filters));
    state_.hasLists = true;
    const AddendumResult addendum = WriteAddendum(
        state_.configuration.targets, FirmwareFilePath(settings_.firmwareDirectory, kAddendumFileName));
    state_.undefinedProtocols = addendum.undefinedProtocols;
    SetBusy(false);
    PostLoginResult(0);
    if (state_.undefinedProtocols) {
        // The writer leaves out the targets without a definition. A failed
        // write is not reported; the message follows all the same.
        WriteConfigurationFile(std::string(kSavedConfigurationFileName), state_.configuration);
        PostMessage(MessageString(kUndefinedProtocols), MessageIcon::Exclamation);
    }
}

void LoginFlow::LogOut() {
    protocol_.CloseRouter();
    state_.Clear();
}

void LoginFlow::Shutdown() {
    // CloseRouter covers a router that is open, being read or waiting for the password.
    protocol_.CloseRouter();
    SetBusy(false);
    state_.Clear();
}

void LoginFlow::OnProtocolError(int code) {
    // After these two the router keeps the login; close it, or the next
    // log-in would find the protocol busy.
    if (code == kIndexBeyondTable || code == kFlashWriteFailed) protocol_.CloseRouter();
    SetBusy(false);
    PostLoginResult(1);
    PostMessage(ErrorText(code), MessageIcon::Stop);
}

void LoginFlow::PostLoginResult(int result) {
    if (!view_) return;
    LoginView* view = view_;
    PostToWindow(view->Widget(), [view, result] { view->LoginResult(result); });
}

void LoginFlow::PostMessage(const QString& text, MessageIcon icon) {
    if (!view_) return;
    QWidget* parent = view_->Widget();
    PostToWindow(parent, [parent, text, icon] { ShowMessageBox(parent, text, icon); });
}

void LoginFlow::SetBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    QWidget* window = view_ ? view_->Widget() : nullptr;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (window) window->grabMouse();
    } else {
        if (window) window->releaseMouse();
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace kaldex
