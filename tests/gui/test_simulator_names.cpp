// The main window against velmond-sim with name resolution on and the
// system's resolver asking a name server that never answers: every router
// is listed with its address, and the window's loop goes on throughout the
// scan and the log-in.

#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>

#include "gui/simulator_fixture.h"
#include "support/local_name_server.h"

namespace kaldex::test {
namespace {

class NamesOverUdp : public MainWindowOverUdp {
protected:
    void SetUp() override {
        ASSERT_TRUE(silent.Running());
        ::setenv("KALDEX_NAME_SERVERS", silent.Spec().c_str(), 1);
        SetNameResolution(true);
        // Ticks every 10 ms; the longest gap is the longest the loop was
        // held up, from the window's start (not the simulator's).
        watchdog.setInterval(10);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            const qint64 gap = since.restart();
            if (window != nullptr) longest = std::max(longest, gap);
        });
        since.start();
        watchdog.start();
        MainWindowOverUdp::SetUp();
    }
    void TearDown() override {
        watchdog.stop();
        MainWindowOverUdp::TearDown();
        SetNameResolution(false);
        ::unsetenv("KALDEX_NAME_SERVERS");
    }

    LocalNameServer silent{LocalNameServer::Mode::Silent};
    QTimer watchdog;
    QElapsedTimer since;
    qint64 longest = 0;
};

TEST_F(NamesOverUdp, ASilentNameServerHoldsUpNeitherScanNorLogIn) {
    // The scan ran in SetUp: all four routers, each with its address.
    for (const QString& row : {kHamburg, kBremen, kKiel, kLab})
        EXPECT_EQ(List()->findItems(row, Qt::MatchExactly).size(), 1) << qPrintable(row);
    EXPECT_GT(silent.Queries(), 0) << "the names were asked for";

    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn()) << qPrintable(messages.join("|"));
    EXPECT_EQ(session->State().configuration.targets.Count(), 4u);
    EXPECT_EQ(session->State().addressText, "127.0.1.2");

    // The names' time is up meanwhile; nothing changed, nothing waited.
    ASSERT_TRUE(WaitUntil([] { return PendingNameLookups() == 0; }, 5000));
    EXPECT_EQ(List()->findItems(kHamburg, Qt::MatchExactly).size(), 1);
    // A lookup blocking the loop would hold it up for seconds.
    EXPECT_LT(longest, 1000) << "ms the loop was held up";
    LogOut();
}

}  // namespace
}  // namespace kaldex::test
