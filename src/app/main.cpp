// kaldex: finds the VELMOND routers on the LAN and configures them.

#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "app/login_flow.h"
#include "app/main_window.h"
#include "app/monitors.h"
#include "app/startup.h"
#include "session/app_settings.h"
#include "session/profile_file.h"
#include "session/router_session.h"
#include "transport/posix_socket.h"
#include "widgets/dialog_runner.h"
#include "widgets/qt_event_loop.h"
#include "widgets/translations.h"

namespace {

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
