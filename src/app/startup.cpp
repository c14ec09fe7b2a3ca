/*
 * Starts the program in order: socket layer, record lists, settings, label font, protocol
 * definitions. Every failure shows a stop message and returns kStartupFailed. A failure after the
 * socket layer has started releases it first, so the start count stays balanced. RunShutdown
 * undoes the start again.
 */
#include "app/startup.h"

#include <sys/socket.h>
#include <unistd.h>

#include "config/definitions_file.h"
#include "config/record_list.h"
#include "widgets/help.h"
#include "widgets/message_box.h"
#include "widgets/static_text.h"

namespace kaldex {

namespace {
// The count of starts not yet released; SocketLibraryStarted reports whether it is above zero.
int g_socketLibraryUsers = 0;
}  // namespace

bool StartSocketLibrary(int major, int minor, SocketLibraryVersion* agreed) {
    // Cleared first, so a false return leaves the agreed version at 0.0.
    if (agreed != nullptr) *agreed = SocketLibraryVersion{};
    // Versions below the one we implement cannot be served.
    if (major < kSocketLibraryVersion.major ||
        (major == kSocketLibraryVersion.major && minor < kSocketLibraryVersion.minor))
        return false;
    // The sockets must exist on this machine at all.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    // The socket only shows that IPv4 datagram sockets can be created, so it is closed at once.
    if (probe < 0) return false;
    close(probe);
    if (agreed != nullptr) *agreed = kSocketLibraryVersion;
    ++g_socketLibraryUsers;
    return true;
}

void ReleaseSocketLibrary() {
    // Extra releases never drive the count below zero.
    if (g_socketLibraryUsers > 0) --g_socketLibraryUsers;
}

bool SocketLibraryStarted() { return g_socketLibraryUsers > 0; }

int RunStartup(SettingsStore& profile, AppSettings& settings, const StartupOptions& options) {
    // 1. Socket library, version 1.1 exactly.
    SocketLibraryVersion agreed;
    // A test's starter replaces the real one when it is set.
    const bool started =
        options.startSocketLibrary
            ? options.startSocketLibrary(kSocketLibraryVersion.major, kSocketLibraryVersion.minor, &agreed)
            : StartSocketLibrary(kSocketLibraryVersion.major, kSocketLibraryVersion.minor, &agreed);
    // A starter that succeeded but agreed to another version, say 2.0, is released before the
    // refusal.
    if (!started || agreed.major != kSocketLibraryVersion.major || agreed.minor != kSocketLibraryVersion.minor) {
        if (started) ReleaseSocketLibrary();
        ShowMessage(nullptr, MessageId::NoSocketLibrary, MessageIcon::Stop);
        return kStartupFailed;
    }

    // 2. Reference records; the shared texts come from the message table.
    InitialiseRecordLists();

    // 3. Settings.
    settings = LoadSettings(profile, options.interfaces, options.routes);

    // 4. The label control's font.
    RegisterStaticText();

    // 5. Protocol definitions from the firmware directory.
    const DefinitionsLoadResult loaded =
        LoadProtocolDefinitions(FirmwareFilePath(settings.firmwareDirectory, kProtocolDefinitionsFileName));
    if (loaded.status != DefinitionsStatus::kLoaded) {
        // An inconsistent file reports only its line; a read error reports line and column.
        if (loaded.status == DefinitionsStatus::kInconsistent)
            ShowMessage(nullptr, MessageId::DefinitionsInconsistent, MessageIcon::Stop,
                        {static_cast<long long>(loaded.line)});
        else
            ShowMessage(nullptr, MessageId::DefinitionsReadError, MessageIcon::Stop,
                        {static_cast<long long>(loaded.line), static_cast<long long>(loaded.column)});
        ReleaseSocketLibrary();
        return kStartupFailed;
    }
    return 0;
}

void RunShutdown() {
    // Pairs with the one successful start of RunStartup.
    ReleaseSocketLibrary();
    CloseHelp();
}

}  // namespace kaldex
