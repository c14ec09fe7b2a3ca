// kaldex: finds the VELMOND routers on the LAN and configures them.

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "kaldex/version.h"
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
// the first scan has ended (or, should it never end, half a minute after
// the start), then closes it.
void ScheduleScreenshot(kaldex::Application& application) {
    const QString file = qEnvironmentVariable("KALDEX_SCREENSHOT");
    if (!file.isEmpty()) application.ScreenshotAfterFirstScan(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answered = AnswerInformationOptions(argc, argv); answered >= 0) return answered;
    // The resources live in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(kaldex);
    QApplication app(argc, argv);  // takes Qt's own options; the tool has none
    QApplication::setApplicationName(QStringLiteral("kaldex"));
    kaldex::InstallGermanQtTranslations();

    // The profile and the settings, the socket on port 1532 and Qt's loop.
    kaldex::Application application;
    if (const int status = application.Start(); status != 0) return status;
    ScheduleScreenshot(application);
    // Ends by freeing the router, whether open or still being opened.
    application.Exec();
    return EXIT_SUCCESS;
}
