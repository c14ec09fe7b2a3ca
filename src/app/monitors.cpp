/*
 * Builds the main window's commands for the connection status, accounting and router overview
 * buttons. Each command constructs its window on the stack for the run, feeding it from the
 * bridges held here, and hands it to the window's DialogRunner. The bridges post session results
 * to the application's queue through Post.
 */
#include "app/monitors.h"

#include <QCoreApplication>

#include <string>
#include <utility>

#include "monitor/accounting_window.h"
#include "monitor/connection_status_window.h"
#include "monitor/router_overview_window.h"
#include "widgets/qt_event_loop.h"

namespace kaldex {

namespace {

// After the event being handled: the application's queue outlives every window.
void Post(std::function<void()> work) { PostToWindow(QCoreApplication::instance(), std::move(work)); }

// The address text of the selected row, as the window titles show it.
std::string RouterName(MainWindow& window) {
    const RouterEntry* router = window.SelectedRouter();
    // With no row selected, the open session's own address text names the router.
    return router ? router->addressText : window.Session().State().addressText;
}

}  // namespace

// Post is passed so that bridge results reach the windows only after the current event has been
// handled.
Monitors::Monitors(RouterSession& session) : bridges_(session, Post) {}

MainWindow::Commands Monitors::Commands() {
    MainWindow::Commands commands;
    // Captures this, so a command must not run after this object is gone.
    commands.connections = [this](MainWindow& window) {
        ConnectionStatusWindow status(bridges_.status, window.Session(), RouterName(window), window.Runner(),
                                      &window);
        window.Runner().Run(status);
    };
    commands.accounting = [this](MainWindow& window) {
        AccountingWindow accounting(bridges_.accounting, RouterName(window), &window);
        window.Runner().Run(accounting);
    };
    commands.overview = [this](MainWindow& window) {
        RouterOverviewWindow overview(bridges_.overview, &window);
        window.Runner().Run(overview);
    };
    return commands;
}

}  // namespace kaldex
