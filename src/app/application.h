#pragma once
// The program put together in one place: the profile and the settings of
// the run, the socket and the event loop, the router session, the relay
// that brings the session's events back to the windows, and the main window
// with the monitoring windows behind its buttons. The program runs it on the
// workstation's socket and Qt's loop; tests and the benchmark hand in what
// they put in place of those.

#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/main_window.h"
#include "session/app_settings.h"
#include "session/observers.h"
#include "session/router_session.h"
#include "transport/event_loop.h"
#include "widgets/dialog_runner.h"
#include "widgets/session_relay.h"

namespace kaldex {

// What tests and the benchmark put in place of the program's own; empty
// members mean the program's own. What is handed in must outlive the
// application.
struct ApplicationParts {
    DatagramSocket* socket = nullptr;  // else UDP port 1532 on every interface
    // Else Qt's event loop, with the system's name service on it (a test
    // that hands in a loop installs a name service of its own, if any).
    EventLoop* loop = nullptr;
    DialogRunner* runner = nullptr;  // else exec()
    // Else start-up reads them from the profile (KALDEX_PROFILE or the
    // user's kaldex.ini), with everything else start-up does.
    std::optional<AppSettings> settings;
};

class Application {
public:
    using Parts = ApplicationParts;

    // How long a screenshot waits for the end of the first scan at most.
    static constexpr int kScreenshotFallbackMilliseconds = 30000;

    explicit Application(Parts parts = {});
    // Close(), and the end of start-up's work.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Builds the session and the windows, after start-up when no settings
    // were handed in. 0 when the main window is to run, else the exit status
    // (start-up has shown its message then, and nothing is built).
    int Start();
    // Runs the main window until it closes, then Close().
    void Exec();
    // The program's end: the windows go, and with them what was posted for
    // them; a router open or being opened is freed. The session stays.
    void Close();

    // Saves a picture of the main window to the file once the first scan
    // has ended (or the fallback time has passed), then closes the window.
    void ScreenshotAfterFirstScan(const QString& file, int fallbackMilliseconds = kScreenshotFallbackMilliseconds);

    // After Start():
    RouterSession& Session() { return *session_; }
    SessionRelay& Relay() { return *relay_; }
    EventLoop& Loop() { return *loop_; }
    DialogRunner& Runner() { return *runner_; }
    const AppSettings& Settings() const { return settings_; }
    // Until Close().
    MainWindow& Window() { return *window_; }

private:
    MainWindow::Commands MonitorCommands();
    void TakeScreenshot(const QString& file);

    Parts parts_;
    AppSettings settings_;
    bool startedUp_ = false;  // start-up ran: its end is ours
    std::unique_ptr<DatagramSocket> ownSocket_;
    std::unique_ptr<EventLoop> ownLoop_;
    std::unique_ptr<NameService> ownNames_;
    DatagramSocket* socket_ = nullptr;
    EventLoop* loop_ = nullptr;
    DialogRunner* runner_ = nullptr;
    std::unique_ptr<RouterSession> session_;
    std::unique_ptr<SessionRelay> relay_;
    std::unique_ptr<MainWindow> window_;
    Subscription screenshotScan_;
    QTimer screenshotFallback_;
};

}  // namespace kaldex
