// The monitoring windows through the real main window against velmond-sim:
// the status window follows a call from dialling to hang-up, accounting
// reads the call and resets it, the router overview names the silent router
// by its hardware address, and closing each window stops its traffic.

#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <map>

#include "gui/simulator_fixture.h"
#include "widgets/static_text.h"

namespace kaldex::test {
namespace {

// The windows' German texts.
const QString kFreeNoCause = QString::fromUtf8("Frei (0000)");
// Compared for equality, so the status line must match exactly with the parenthesised part
// included; dialling and the freed state are instead matched by prefix only.
const QString kConnectedNoCause = QString::fromUtf8("Verbunden (0000)");

// Hamburg's targets: host name and phone number.
const std::pair<const char*, const char*> kHamburgTargets[] = {
    {"10.2.0.1", "0421556677"}, {"10.3.0.1", "0511223344"}, {"194.25.2.129", "0191011"}, {"10.9.0.5", "01715551234"}};

// One target's accounting block after a reset, with every counter at zero. The test joins one
// block per entry of kHamburgTargets in array order, so the expected report holds only if that
// order matches the router's target order.
QString ZeroBlock(const char* host, const char* phone) {
    return QString::fromUtf8(
               "Hostname:\t%1\nTelefonnr.:\t%2\n\nGespräche  eingehend: 0\tausgehend: 0\n"
               "Pakete eingehend: 0\tausgehend: 0\nBytes eingehend: 0  \tausgehend: 0\n"
               "Gebühren: 0 Einheiten\n\n")
        .arg(QString::fromLatin1(host), QString::fromLatin1(phone));
}

// Starts the simulator with a traffic log in its own temporary directory and with --no-overview
// for 127.0.1.4. This is why the second test expects that router's overview block to say it does
// not answer.
class MonitorsOverUdp : public MainWindowOverUdp {
protected:
    // gtest runs the constructor before SetUp, so these arguments are already in extraArguments
    // when the fixture's set-up runs.
    MonitorsOverUdp() {
        extraArguments << "--log" << logDir.filePath("traffic.log") << "--no-overview"
                       << "127.0.1.4";
    }

    // The simulator's traffic log, complete once it has stopped.
    QList<QByteArray> Traffic() {
        // Stops the simulator for good, so Traffic is only called once a test has finished with
        // the router. A later call would terminate a process that has already stopped and reread
        // the same file.
        sim.terminate();
        sim.waitForFinished(5000);
        QFile log(logDir.filePath("traffic.log"));
        // An unreadable log gives an empty list, so every count below stays zero and the
        // expectations fail instead of crashing.
        if (!log.open(QIODevice::ReadOnly)) return {};
        // A log ending in a newline leaves a final empty element. Is rejects it because it has
        // fewer than five fields.
        return log.readAll().split('\n');
    }
    // Fields are separated by single spaces: field 1 is the direction and field 4 the command. A
    // line needs at least five fields to match; shorter lines never count.
    static bool Is(const QByteArray& line, const char* direction, const char* command) {
        const QList<QByteArray> f = line.split(' ');
        return f.size() > 4 && f[1] == direction && f[4] == command;
    }

    // A member, so it is built before the constructor body uses its path. The tests still assert
    // isValid, because a failed temporary directory gives no usable path.
    QTemporaryDir logDir;
};

TEST_F(MonitorsOverUdp, ACallFromDiallingToHangUpThenItsAccounting) {
    ASSERT_TRUE(logDir.isValid());
    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());

    // The queued dialog script fills these locals, and they are checked only after the button's
    // click() has returned.
    bool firstReport = false, dialling = false, connected = false, grew = false, hangUpLive = false, freed = false;
    QString phone, address, freePhone;
    dialogs.Then([&](QDialog& w) {
        const auto text = [&w](const char* name) { return w.findChild<StaticText*>(name)->text(); };
        firstReport = WaitUntil([&] { return text("status1Text") == kFreeNoCause; }, 5000);
        // Queued before connect is pressed, so this script answers the target choice that the
        // connect button opens. Row 0 is the first Hamburg target, which is why the phone and
        // address below are 0421556677 and 10.2.0.1.
        dialogs.Then([](QDialog& to) {
            to.findChild<QListWidget*>("targetList")->setCurrentRow(0);
            Press(to, "okButton");
        });
        Press(w, "connectButton");
        dialling = WaitUntil([&] { return text("status1Text").startsWith(QString::fromUtf8("Im Aufbau")); }, 3000);
        connected = WaitUntil([&] { return text("status1Text") == kConnectedNoCause; }, 10000);
        phone = text("phone1Text");
        address = text("address1Text");
        // Takes a baseline once connected; the duration must then rise within 3 s, which shows
        // that reports keep arriving during the call.
        const int since = text("duration1Text").toInt();
        grew = WaitUntil([&] { return text("duration1Text").toInt() > since; }, 3000);
        hangUpLive = w.findChild<QPushButton*>("disconnect1Button")->isEnabled();
        Press(w, "disconnect1Button");
        // Matched by prefix because the text after "Frei" is not checked once the call has ended;
        // the phone field then reads "---".
        freed = WaitUntil([&] { return text("status1Text").startsWith(QString::fromUtf8("Frei")); }, 5000);
        freePhone = text("phone1Text");
        Press(w, "closeButton");
    });
    Button("connectionsButton")->click();
    EXPECT_TRUE(firstReport);
    EXPECT_TRUE(dialling);
    ASSERT_TRUE(connected);
    EXPECT_EQ(phone, "0421556677");
    EXPECT_EQ(address, "10.2.0.1");
    EXPECT_TRUE(grew);
    EXPECT_TRUE(hangUpLive);
    EXPECT_TRUE(freed);
    EXPECT_EQ(freePhone, "---");

    QString first, second, third;
    bool deadWhileReading = false;
    dialogs.Then([&](QDialog& w) {
        auto* report = w.findChild<QPlainTextEdit*>("reportText");
        auto* reset = w.findChild<QPushButton*>("resetButton");
        EXPECT_TRUE(WaitUntil([&] { return !report->toPlainText().isEmpty(); }, 5000));
        first = report->toPlainText();
        Press(w, "resetButton");
        // Read right after the first reset press: both buttons must already be disabled, and
        // waiting for reset to be enabled again marks the end of the reset.
        deadWhileReading = !reset->isEnabled() && !w.findChild<QPushButton*>("closeButton")->isEnabled();
        EXPECT_TRUE(WaitUntil([&] { return reset->isEnabled(); }, 5000));
        // The text shown after the first reset still holds the pre-reset counts (checked equal to
        // first below); only the second reset shows the zeroed blocks.
        second = report->toPlainText();
        Press(w, "resetButton");
        EXPECT_TRUE(WaitUntil([&] { return reset->isEnabled(); }, 5000));
        third = report->toPlainText();
        Press(w, "closeButton");
    });
    Button("accountingButton")->click();
    // The call: one call out, charged, with traffic both ways.
    const QStringList lines = first.split(u'\n');
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], "Hostname:\t10.2.0.1");
    EXPECT_EQ(lines[1], "Telefonnr.:\t0421556677");
    EXPECT_EQ(lines[3], QString::fromUtf8("Gespräche  eingehend: 0\tausgehend: 1"));
    EXPECT_FALSE(lines[4].startsWith("Pakete eingehend: 0\t"));
    EXPECT_FALSE(lines[6].startsWith(QString::fromUtf8("Gebühren: 0 ")));
    EXPECT_TRUE(deadWhileReading);
    EXPECT_EQ(second, first);  // as they were before the reset
    QString zeros;
    for (const auto& [host, number] : kHamburgTargets) zeros += ZeroBlock(host, number);
    EXPECT_EQ(third, zeros);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'|'));
    // Logging out comes before Traffic, so the StatusOff sent when the status window closed is
    // already in the log when the simulator is stopped.
    LogOut();

    // One StatusOn, one StatusOff, and no report after the StatusOff.
    const QList<QByteArray> traffic = Traffic();
    int ons = 0, offs = 0, reportsAfterOff = 0;
    for (const QByteArray& line : traffic) {
        ons += Is(line, "in", "StatusOn");
        offs += Is(line, "in", "StatusOff");
        // offs is updated before this test, so the StatusOff line itself can never count. Only
        // StatusReport lines after the first StatusOff are counted.
        if (offs > 0) reportsAfterOff += Is(line, "out", "StatusReport");
    }
    EXPECT_EQ(ons, 1);
    EXPECT_EQ(offs, 1);
    EXPECT_EQ(reportsAfterOff, 0);
}

TEST_F(MonitorsOverUdp, OverviewNamesTheSilentRouterByItsHardwareAddress) {
    ASSERT_TRUE(logDir.isValid());
    ASSERT_FALSE(window->LoggedIn());
    // Closed at once: its query is not asked again.
    dialogs.Then([](QDialog& w) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &escape);
    });
    Button("overviewButton")->click();

    QString collecting, shown;
    bool closeDead = false, complete = false;
    dialogs.Then([&](QDialog& w) {
        auto* close = w.findChild<QPushButton*>("closeButton");
        // Read before any waiting, so this captures the placeholder text and the disabled close
        // button while the scan is still collecting.
        collecting = w.findChild<QPlainTextEdit*>("overviewText")->toPlainText();
        closeDead = !close->isEnabled();
        // Close is enabled again only once the scan is complete; the 8 s allows for waiting on the
        // router that does not answer.
        complete = WaitUntil([&] { return close->isEnabled(); }, 8000);
        shown = w.findChild<QPlainTextEdit*>("overviewText")->toPlainText();
        Press(w, "closeButton");
    });
    Button("overviewButton")->click();
    EXPECT_EQ(collecting, QString::fromUtf8("Durchsuche Netzwerk - Bitte warten..."));
    EXPECT_TRUE(closeDead);
    ASSERT_TRUE(complete);

    const std::map<std::string, QString> blocks = {
        {"127.0.1.2", "Hostname:\t127.0.1.2\nFirmware:\t4.12 / DSS1\nKanal 1: Frei\nKanal 2: Frei\n\n"},
        {"127.0.1.3", "Hostname:\t127.0.1.3\nFirmware:\t3.07 / 1TR6\nKanal 1: Frei\nKanal 2: Frei\n\n"},
        {"127.0.1.4", "Router 00-80-12-4e-00-03 antwortet nicht.\n"},
        {"127.0.1.5", "Hostname:\t127.0.1.5\nFirmware:\t4.12 / DSS1 / Digital FV64S\nKanal 1: Frei\nKanal 2: Frei\n\n"},
    };
    QString expected;
    // Built in the session's own router order, so the test checks the content of each block
    // without fixing the order of the routers.
    session->Routers().ForEach([&](const RouterEntry& e) { expected += blocks.at(e.addressText); });
    EXPECT_EQ(session->Routers().Count(), 4u);
    EXPECT_EQ(shown, expected) << qPrintable(shown);

    // Two queries for the completed overview, one for the one closed at once.
    int queries = 0;
    for (const QByteArray& line : Traffic()) queries += Is(line, "in", "OverviewScan");
    EXPECT_EQ(queries, 3);
}

}  // namespace
}  // namespace kaldex::test
