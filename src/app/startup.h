#pragma once
// From launch to the main window: socket library, shared records, settings,
// StaticText, protocol definitions. The main window itself is the caller's.

#include <functional>

#include "session/app_settings.h"

namespace kaldex {

// Our own small socket-library layer. The platform's sockets need no
// start-up, but the tool asks for version 1.1 and refuses anything else.
struct SocketLibraryVersion {
    int major = 0;
    int minor = 0;
};

// Starts the layer for the requested version and reports the version it
// agrees to (1.1 for any request from 1.1 up); false if the request is
// below 1.1 or no IPv4 datagram socket can be created. Start and release
// are counted, as with the platform library the layer stands for.
bool StartSocketLibrary(int major, int minor, SocketLibraryVersion* agreed = nullptr);
void ReleaseSocketLibrary();
bool SocketLibraryStarted();

// The version the tool asks for and accepts.
inline constexpr SocketLibraryVersion kSocketLibraryVersion{1, 1};

// Seams for tests; empty members mean the real thing.
struct StartupOptions {
    std::function<bool(int major, int minor, SocketLibraryVersion* agreed)> startSocketLibrary;
    InterfaceSource interfaces;
    RouteSource routes;
};

// Exit status of a start-up that ended the program.
inline constexpr int kStartupFailed = 1;

// Start-up steps 1 to 5. Returns 0 when the main window is to run, else the
// exit status (the message has been shown then, and the socket library is
// released again). On 0, `settings` holds the settings of the run.
int RunStartup(SettingsStore& profile, AppSettings& settings, const StartupOptions& options = {});

// After the main window has gone (and has logged out): releases the socket
// library and closes the help viewer.
void RunShutdown();

}  // namespace kaldex
