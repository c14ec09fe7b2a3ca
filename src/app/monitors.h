#pragma once
// The monitoring windows of the main window: "&Verbindungen" (connection
// status), "&Accounting" and "Rou&ter-Übersicht", with the bridges that hand
// them the session's results through the Qt event queue.

#include "app/main_window.h"
#include "session/monitor_bridges.h"
#include "session/router_session.h"

namespace kaldex {

class Monitors {
public:
    // The session must outlive this object, and this object the windows
    // that use its commands.
    explicit Monitors(RouterSession& session);
    Monitors(const Monitors&) = delete;
    Monitors& operator=(const Monitors&) = delete;

    MonitorBridges& Bridges() { return bridges_; }
    // The commands of the three buttons; the others stay empty.
    MainWindow::Commands Commands();

private:
    MonitorBridges bridges_;
};

}  // namespace kaldex
