// kaldex: finds the VELMOND routers on the LAN and configures them.

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/login_flow.h"
#include "app/main_window.h"
#include "app/monitors.h"
#include "app/startup.h"
#include "kaldex/version.h"
#include "session/app_settings.h"
#include "session/profile_file.h"
#include "session/router_session.h"
#include "transport/posix_socket.h"
#include "widgets/dialog_runner.h"
#include "widgets/qt_event_loop.h"
#include "widgets/translations.h"

namespace {

constexpr char kUsage[] =
    "Usage: kaldex [Qt options]\n"
    "Configures and monitors the VELMOND ip/ipx ISDN IP routers of the LAN.\n"
    "\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "The profile is $KALDEX_PROFILE, else $XDG_CONFIG_HOME/kaldex.ini or\n"
    "~/.config/kaldex.ini. See kaldex(1).\n";

// --version and --help are answered before Qt starts, so they need no
// display. Returns the exit status, or -1 when the window is to open.
int AnswerInformationOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kaldex %s\n", kaldex::kVersion);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return EXIT_SUCCESS;
        }
    }
    return -1;
}

// Demo and test aid: KALDEX_SCREENSHOT=<file> saves the main window once
// the first scan has ended, then closes it.
void ScheduleScreenshot(kaldex::MainWindow& window) {
    const QString file = qEnvironmentVariable("KALDEX_SCREENSHOT");
    if (file.isEmpty()) return;
    QTimer::singleShot(6000, &window, [&window, file] {
        if (!window.grab().save(file)) qWarning("kaldex: could not save the screenshot to %s", qPrintable(file));
        window.close();
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = AnswerInformationOptions(argc, argv); answered >= 0) return answered;
    // The resources live in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(kaldex);
    QApplication app(argc, argv);  // takes Qt's own options; the tool has none
    QApplication::setApplicationName(QStringLiteral("kaldex"));
    kaldex::InstallGermanQtTranslations();

    kaldex::ProfileFile profile(kaldex::DefaultProfilePath());
    kaldex::AppSettings settings;
    if (const int status = kaldex::RunStartup(profile, settings); status != 0) return status;

    {
        kaldex::PosixUdpSocket socket;  // INADDR_ANY, port 1532
        kaldex::QtEventLoop loop;
        kaldex::RouterSession session(socket, loop, settings);
        kaldex::DialogRunner& runner = kaldex::DefaultDialogRunner();
        kaldex::LoginFlow flow(session, runner);
        kaldex::Monitors monitors(session);
        kaldex::MainWindow window(flow, runner, monitors.Commands());
        ScheduleScreenshot(window);
        window.exec();
        // Frees the router, whether open or still being opened.
        session.Shutdown();
    }
    kaldex::RunShutdown();
    return EXIT_SUCCESS;
}
