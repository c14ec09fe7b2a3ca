// kaldex: finds the VELMOND routers on the LAN and configures them.

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <cstdlib>

#include "app/app_settings.h"
#include "app/login_flow.h"
#include "app/main_window.h"
#include "app/qt_event_loop.h"
#include "app/startup.h"
#include "transport/posix_socket.h"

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

    QSettings profile(kaldex::DefaultProfilePath(), QSettings::IniFormat);
    kaldex::AppSettings settings;
    if (const int status = kaldex::RunStartup(profile, settings); status != 0) return status;

    {
        kaldex::PosixUdpSocket socket;  // INADDR_ANY, port 1532
        kaldex::QtEventLoop loop;
        kaldex::LoginFlow flow(socket, loop, settings);
        kaldex::MainWindow window(flow);
        ScheduleScreenshot(window);
        window.exec();
        // Frees the router, whether open or still being opened.
        flow.Shutdown();
    }
    kaldex::RunShutdown();
    return EXIT_SUCCESS;
}
