#pragma once
// Scanning the LAN, opening a router (password and configuration read
// included) and closing it again. The flow owns the protocol stack and the
// login state; the main window shows what it reports.
//
// Results of the router protocol arrive inside datagram and tick handling.
// Everything that changes the window's state or opens a modal window (the
// log-in result, the password prompt, every message box) is posted to the
// window and runs after the protocol handler has returned, so that no nested
// event loop ever runs inside the protocol.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/message_box.h"
#include "app/router_list.h"
#include "config/router_configuration.h"
#include "protocol/protocol.h"
#include "transport/transaction_engine.h"
#include "transport/udp_endpoint.h"

class QWidget;

namespace kaldex {

// The open router. All zero or empty while none is open.
struct LoginState {
    std::string addressText;   // dotted from the log-in on
    std::string hardwareText;
    HardwareAddress hardwareAddress{};
    RouterConfiguration configuration;
    bool hasLists = false;  // the configuration has been read
    std::uint16_t targetCount = 0;
    std::uint16_t routeCount = 0;
    std::uint16_t filterCount = 0;
    bool undefinedProtocols = false;

    // Drops the configuration of a previous log-in; the selection stays.
    void ClearConfiguration();
    // Everything.
    void Clear();
};

// What the flow needs from the main window.
class LoginView {
public:
    virtual ~LoginView() = default;
    // Parent of message boxes and receiver of the posted notifications.
    virtual QWidget* Widget() = 0;
    // A scan starts: "-- Netzwerk wird nach Routern abgesucht --" alone, the
    // list disabled and frozen, the rescan entry disabled.
    virtual void ShowScanning() = 0;
    // The list shows its real rows again.
    virtual void ThawList() = 0;
    // Rows compared without regard to case.
    virtual bool HasRowStartingWith(const QString& text) const = 0;
    virtual void AppendRow(const QString& text) = 0;
    // The end of a discovery (thaws the list first).
    virtual void ScanFinished() = 0;
    // The log-in result notification: 0 a router is open, 1 none is.
    virtual void LoginResult(int result) = 0;
};

class LoginFlow {
public:
    // Asks for the password; nothing when the user cancels.
    using PasswordPrompter = std::function<std::optional<QString>(QWidget* parent)>;

    LoginFlow(DatagramSocket& socket, EventLoop& loop, const AppSettings& settings);
    ~LoginFlow();
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // The window that receives the notifications; nullptr detaches it.
    void SetView(LoginView* view);
    // Replaces the password prompt (tests answer without a modal dialog).
    void SetPasswordPrompter(PasswordPrompter prompter);

    // Starts the protocol and the first discovery; false when the endpoint
    // did not open (the port message has been shown then).
    bool StartScan();
    // Another discovery; false when none could start because a router is
    // being opened.
    bool Rescan();
    // Copies the selected router into the login state (position 1-based, 0 none).
    void SelectRouter(std::size_t position);
    // Opens the router at the 1-based position.
    void LogIn(std::size_t position);
    // Closes the open router and drops the login state.
    void LogOut();
    // Program end: frees a router in any stage of opening.
    void Shutdown();

    // The error report function given to the protocol.
    void OnProtocolError(int code);

    const AppSettings& Settings() const { return settings_; }
    LoginState& State() { return state_; }
    const LoginState& State() const { return state_; }
    const RouterList& Routers() const { return routers_; }
    RouterList& Routers() { return routers_; }
    Protocol& Core() { return protocol_; }
    bool Busy() const { return busy_; }

private:
    void OnScanReply(const RouterDescriptor& descriptor);
    void OnLoginResult(const LoginResult& result);
    void OnConfigurationRead(TargetList targets, RouteList routes, FilterList filters);
    void AskPassword(std::uint16_t challengeSequence, std::uint16_t challenge);
    void PostLoginResult(int result);
    // Shows the text after the current event, above the window.
    void PostMessage(const QString& text, MessageIcon icon);
    void SetBusy(bool busy);

    const AppSettings settings_;
    DatagramSocket& socket_;
    UdpEndpoint endpoint_;
    TransactionEngine engine_;
    Protocol protocol_;
    LoginView* view_ = nullptr;
    PasswordPrompter prompter_;
    RouterList routers_;
    LoginState state_;
    bool busy_ = false;
    bool started_ = false;
};

}  // namespace kaldex
