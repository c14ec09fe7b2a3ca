#include "app/application.h"

#include <string>
#include <utility>

#include "app/startup.h"
#include "monitor/accounting_window.h"
#include "monitor/connection_status_window.h"
#include "monitor/router_overview_window.h"
#include "session/profile_file.h"
#include "transport/name_resolver.h"
#include "transport/posix_socket.h"
#include "widgets/field_rules.h"
#include "widgets/qt_event_loop.h"

namespace kaldex {

namespace {

// The address text of the selected row, as the window titles show it.
std::string RouterName(MainWindow& window) {
    const RouterEntry* router = window.SelectedRouter();
    return router ? router->addressText : window.Session().State().addressText;
}

}  // namespace

Application::Application(Parts parts) : parts_(std::move(parts)) { screenshotFallback_.setSingleShot(true); }

Application::~Application() {
    Close();
    // The windows before the session, the session before its socket and loop.
    screenshotScan_.Cancel();
    relay_.reset();
    session_.reset();
    SetNameWaitHook(nullptr);
    if (ownNames_ && CurrentNameService() == ownNames_.get()) UseNameService(nullptr);
    ownNames_.reset();
    ownLoop_.reset();
    ownSocket_.reset();
    if (startedUp_) RunShutdown();
}

int Application::Start() {
    loop_ = parts_.loop;
    if (!loop_) {
        loop_ = (ownLoop_ = std::make_unique<QtEventLoop>()).get();
        // Before start-up, which may look up the profile's IpAddress.
        ownNames_ = std::make_unique<AresNameService>(*loop_);
        UseNameService(ownNames_.get());
    }
    // A typed name is checked while the window waits, bounded, with the busy cursor.
    InstallNameWaitCursor();
    if (parts_.settings) {
        settings_ = *parts_.settings;
    } else {
        ProfileFile profile(DefaultProfilePath());
        if (const int status = RunStartup(profile, settings_); status != 0) return status;
        startedUp_ = true;
    }
    socket_ = parts_.socket;
    if (!socket_) socket_ = (ownSocket_ = std::make_unique<PosixUdpSocket>()).get();  // INADDR_ANY
    runner_ = parts_.runner ? parts_.runner : &DefaultDialogRunner();
    session_ = std::make_unique<RouterSession>(*socket_, *loop_, settings_);
    relay_ = std::make_unique<SessionRelay>(*session_);
    window_ = std::make_unique<MainWindow>(*relay_, *runner_, MonitorCommands());
    return 0;
}

void Application::Exec() {
    window_->exec();
    Close();
}

void Application::Close() {
    if (!window_) return;
    screenshotFallback_.stop();
    window_.reset();
    session_->Shutdown();
}

MainWindow::Commands Application::MonitorCommands() {
    MainWindow::Commands commands;
    commands.connections = [this](MainWindow& window) {
        ConnectionStatusWindow status(*relay_, RouterName(window), window.Runner(), &window);
        window.Runner().Run(status);
    };
    commands.accounting = [this](MainWindow& window) {
        AccountingWindow accounting(*relay_, RouterName(window), &window);
        window.Runner().Run(accounting);
    };
    commands.overview = [this](MainWindow& window) {
        RouterOverviewWindow overview(*relay_, &window);
        window.Runner().Run(overview);
    };
    return commands;
}

void Application::ScreenshotAfterFirstScan(const QString& file, int fallbackMilliseconds) {
    // After the main window has shown the scan's end: its rows are laid out
    // once the events already queued have run.
    screenshotScan_ = relay_->Receive({SessionEventKind::ScanFinished}, [this, file](const SessionEvent&) {
        screenshotScan_.Cancel();
        screenshotFallback_.stop();
        QTimer::singleShot(0, window_.get(), [this, file] { TakeScreenshot(file); });
    });
    screenshotFallback_.callOnTimeout(window_.get(), [this, file] {
        screenshotScan_.Cancel();
        TakeScreenshot(file);
    });
    screenshotFallback_.start(fallbackMilliseconds);
}

void Application::TakeScreenshot(const QString& file) {
    if (!window_) return;
    if (!window_->grab().save(file)) qWarning("kaldex: could not save the screenshot to %s", qPrintable(file));
    window_->close();
}

}  // namespace kaldex
