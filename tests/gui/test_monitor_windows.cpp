// The monitoring windows on a logged-in router of the memory network: the
// status window's state table and enabling rules, dialling and hanging up,
// every way of closing it; the accounting report with its counters
// unsigned, read and reset, and a read that never ends; the router overview
// with answering, silent and repeating routers; and an hour of status
// reports that leaves the memory where it was; every status field as a
// screen reader reads it.

#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>
#include <map>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the bytes in use (its allocator replaces malloc's).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "gui/accessible_tree.h"
#include "gui/main_window_fixture.h"
#include "monitor/accounting_window.h"
#include "monitor/connection_status_window.h"
#include "monitor/router_overview_window.h"
#include "widgets/static_text.h"

namespace kaldex::test {
namespace {

constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5
constexpr Ipv4Value kPartner = 0x0A000002;        // 10.0.0.2

// The windows' German texts.
const QString kStatusTitle = QString::fromUtf8("Verbindungsstatus - Router 10.0.0.5");
const QString kConnectToTitle = QString::fromUtf8("Verbindungsaufbau zu");
const QString kAccountingTitle = QString::fromUtf8("Accounting-Daten");
const QString kOverviewTitle = QString::fromUtf8("Router-Status (Übersicht)");
const QString kCollecting = QString::fromUtf8("Durchsuche Netzwerk - Bitte warten...");
// A status text is one of these state names followed by the report's detail word as four hex
// digits in parentheses: Busy(3, 0x1F) shows 'Verbunden (001F)'.
const QString kFree = QString::fromUtf8("Frei");
const QString kDialling = QString::fromUtf8("Im Aufbau");
const QString kConnected = QString::fromUtf8("Verbunden");
const QString kClearing = QString::fromUtf8("Im Abbau");
// The message shown when a request is never acknowledged and the log-in ends.
const QString kNetworkError =
    QString::fromUtf8("Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 8888)");
// The labels of channel group 1 (group 2 has the same with 2).
const std::map<std::string, QString> kChannelLabels = {
    {"status1Label", "Status:"},
    {"disconnect1Button", "Trennen &1"},
    {"partner1Heading", "Verbindungspartner:"},
    {"phone1Label", "Telefon:"},
    {"address1Label", "IP-Adresse:"},
    {"duration1Label", "Dauer:"},
    {"duration1Unit", "s"},
    {"charges1Label", QString::fromUtf8("Gebühren:")},
    {"packets1Heading", "Pakete:"},
    {"packetsIn1Label", "eingehend:"},
    {"packetsOut1Label", "ausgehend:"},
    {"compression1Label", "Kompression:"},
};

using Counters = std::array<std::uint32_t, 7>;

// What one channel group shows.
struct Shown {
    // Same field order as Channel reads the texts and as Partner and Nobody list them.
    QString status, phone, address, duration, charges, packetsIn, packetsOut;
    // Defaulted equality compares all seven texts at once.
    bool operator==(const Shown&) const = default;
};

// googletest finds this overload next to Shown and uses it to print a Shown that failed a
// comparison, joined by '|'.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << qPrintable(
        QStringList({s.status, s.phone, s.address, s.duration, s.charges, s.packetsIn, s.packetsOut}).join(u'|'));
}

// The partner's data as a connected (or connecting) channel shows it.
Shown Partner(const QString& status) { return {status, "1234", "10.0.0.2", "61", "2", "4294967295", "100"}; }
// A channel counted as free shows dashes and zeros whatever data its report carries.
Shown Nobody(const QString& status) { return {status, "---", "---", "0", "0", "0", "0"}; }
// A report in the given state with the partner's data: 61 and 2 appear as duration and charges,
// 100 as packets out and 0xFFFFFFFF as packets in, which must read 4294967295 when shown unsigned.
ChannelReport Busy(std::uint8_t state, std::uint16_t detail) {
    return {state, detail, kPartner, "1234", 61, 2, 100, 0xFFFFFFFFu};
}

class MonitorWindowsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        FakeRouter& router = AddRouter(kRouterAddress, {0, 0x80, 0x12, 0, 0, 5});
        // Two targets, so the connect dialog lists two rows and the accounting report has two
        // blocks.
        router.targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7), TargetEntry(0x0A000064, "0622", 1500, 8, 7)};
    }
    void TearDown() override {
        // Reset before the base teardown, since each window was created with the fixture's window
        // as its parent.
        status.reset();
        accounting.reset();
        MainWindowTest::TearDown();
    }
    FakeRouter& Router() { return *routers.front(); }

    void LogIn() {
        OpenAndScan();
        LogInToRow(0);
        ASSERT_TRUE(window->LoggedIn());
    }
    void OpenStatus() {
        // Built as a child of the main window with the fixture's dialog recorder; showing it sends
        // StatusOn, which Settle lets reach the router.
        status = std::make_unique<ConnectionStatusWindow>(app->Relay(), "10.0.0.5", dialogs, window);
        status->show();
        Settle();
    }
    void Report(const ChannelReport& first, const ChannelReport& second) {
        // Addressed to this workstation; Settle delivers it to the window.
        Router().SendStatus(kWorkstation, StatusPayload(first, second));
        Settle();
    }
    QString Text(QWidget& w, const QString& name) const { return w.findChild<StaticText*>(name)->text(); }
    Shown Channel(int n) const {
        const QString s = QString::number(n);
        // Field names are patterns such as 'status%1Text' with the channel number filled in.
        auto t = [&](const char* field) { return Text(*status, QString::fromLatin1(field).arg(s)); };
        return {t("status%1Text"),  t("phone%1Text"),     t("address%1Text"),   t("duration%1Text"),
                t("charges%1Text"), t("packetsIn%1Text"), t("packetsOut%1Text")};
    }
    QPushButton* StatusButton(const char* name) const { return status->findChild<QPushButton*>(name); }
    std::size_t Received(Command command) const { return routers.front()->Received(command).size(); }
    // Payload of the most recent datagram of that kind the router received.
    Bytes LastPayload(Command command) const { return routers.front()->Received(command).back().Payload(); }

    void OpenAccounting() {
        accounting = std::make_unique<AccountingWindow>(app->Relay(), "10.0.0.5", window);
        // No Settle here: the accounting tests look at the window while its first read is still
        // pending.
        accounting->show();
    }
    QString ReportShown() const { return accounting->findChild<QPlainTextEdit*>("reportText")->toPlainText(); }
    QPushButton* AccountingButton(const char* name) const { return accounting->findChild<QPushButton*>(name); }

    std::unique_ptr<ConnectionStatusWindow> status;
    std::unique_ptr<AccountingWindow> accounting;
};

// ------------------------------------------------------------- status window

TEST_F(MonitorWindowsTest, StatusWindowOpensEmptyAndFollowsTheStateTable) {
    LogIn();
    OpenStatus();
    EXPECT_EQ(status->windowTitle(), kStatusTitle);
    EXPECT_EQ(Received(Command::StatusOn), 1u);
    // Each channel-1 control is checked, and its channel-2 twin is found by turning every '1' in
    // its name and text into '2'.
    for (const auto& [name, text] : kChannelLabels) {
        const QObject* control = status->findChild<QObject*>(QString::fromStdString(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->property("text").toString(), text) << name;
        QString second = QString::fromStdString(name).replace(u'1', u'2');
        EXPECT_EQ(status->findChild<QObject*>(second)->property("text").toString(), QString(text).replace(u'1', u'2'))
            << name;
    }
    EXPECT_EQ(status->findChild<QGroupBox*>("channel1Group")->title(), "Kanal 1");
    EXPECT_EQ(status->findChild<QGroupBox*>("channel2Group")->title(), "Kanal 2");
    EXPECT_EQ(StatusButton("connectButton")->text(), "&Verbinden");
    EXPECT_TRUE(StatusButton("connectButton")->isDefault());
    EXPECT_EQ(StatusButton("closeButton")->text(), QString::fromUtf8("Schließen"));
    EXPECT_TRUE(static_cast<StaticText*>(status->findChild<StaticText*>("duration1Text"))->rightAligned());

    // Before the first report: empty texts, zeros, every button live.
    EXPECT_EQ(Channel(1), (Shown{"", "", "", "0", "0", "0", "0"}));
    EXPECT_EQ(Channel(2), (Shown{"", "", "", "0", "0", "0", "0"}));
    for (const char* b : {"disconnect1Button", "disconnect2Button", "connectButton", "closeButton"})
        EXPECT_TRUE(StatusButton(b)->isEnabled()) << b;

    // One pair of reports, the texts each channel must then show, and which hang-up buttons and
    // the dial button must be live.
    struct Case {
        ChannelReport first, second;
        Shown one, two;
        bool hangUp1, hangUp2, dial;
    };
    const Case cases[] = {
        // Connected beside a free channel that still carries old data: "---" and zeros.
        {Busy(3, 0x1F), Busy(0, 0x10), Partner(kConnected + " (001F)"), Nobody(kFree + " (0010)"), true, false, true},
        {Busy(1, 0), Busy(2, 0xBEEF), Partner(kDialling + " (0000)"), Partner(kDialling + " (BEEF)"), false, false,
         false},
        // A state above 5 counts as free.
        {Busy(9, 0), Busy(3, 0), Nobody(kFree + " (0000)"), Partner(kConnected + " (0000)"), false, true, true},
        {Busy(4, 0x10), Busy(5, 0x10), Partner(kClearing + " (0010)"), Partner(kClearing + " (0010)"), false, false,
         false},
        {Busy(3, 0), Busy(3, 0), Partner(kConnected + " (0000)"), Partner(kConnected + " (0000)"), true, true, false},
    };
    // The cases run in order on the same window, each report replacing the last; a hang-up button
    // is live only while its channel is connected, and dialling only while a channel is free.
    for (const Case& c : cases) {
        Report(c.first, c.second);
        EXPECT_EQ(Channel(1), c.one);
        EXPECT_EQ(Channel(2), c.two);
        EXPECT_EQ(StatusButton("disconnect1Button")->isEnabled(), c.hangUp1) << qPrintable(c.one.status);
        EXPECT_EQ(StatusButton("disconnect2Button")->isEnabled(), c.hangUp2) << qPrintable(c.two.status);
        EXPECT_EQ(StatusButton("connectButton")->isEnabled(), c.dial) << qPrintable(c.one.status);
        EXPECT_TRUE(StatusButton("closeButton")->isEnabled());
        // The compression fields stay empty in every state.
        EXPECT_EQ(Text(*status, "compression1Text"), "");
        EXPECT_EQ(Text(*status, "compression2Text"), "");
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(MonitorWindowsTest, ScreenReadersReadEveryStatusField) {
    LogIn();
    OpenStatus();
    // Records accessibility events from here on, so the counts below cover only this one report.
    AccessibilityUpdates updates;
    Report(Busy(3, 0x1F), Busy(0, 0x10));
    ExpectScreenReaderReads(*status, {
                                         {"status1Text", kConnected + " (001F)", QString::fromUtf8("Status:")},
                                         {"phone1Text", "1234", QString::fromUtf8("Telefon:")},
                                         {"address1Text", "10.0.0.2", QString::fromUtf8("IP-Adresse:")},
                                         {"duration1Text", "61", QString::fromUtf8("Dauer:")},
                                         {"charges1Text", "2", QString::fromUtf8("Gebühren:")},
                                         {"packetsIn1Text", "4294967295", QString::fromUtf8("eingehend:")},
                                         {"packetsOut1Text", "100", QString::fromUtf8("ausgehend:")},
                                         {"status2Text", kFree + " (0010)", QString::fromUtf8("Status:")},
                                         {"phone2Text", "---", QString::fromUtf8("Telefon:")},
                                         {"address2Text", "---", QString::fromUtf8("IP-Adresse:")},
                                         {"duration2Text", "0", QString::fromUtf8("Dauer:")},
                                     });
    // Each changed field told the reader once; an unchanged one not at all.
    for (const char* field : {"status1Text", "phone1Text", "address1Text", "duration1Text", "charges1Text",
                              "packetsIn1Text", "packetsOut1Text", "status2Text", "phone2Text"})
        EXPECT_EQ(updates.Count(status->findChild<StaticText*>(field), QAccessible::NameChanged), 1) << field;
    // duration2Text already showed 0, so the report did not change it and no event was sent.
    EXPECT_EQ(updates.Count(status->findChild<StaticText*>("duration2Text"), QAccessible::NameChanged), 0);
}

TEST_F(MonitorWindowsTest, DiallingAndHangingUpSendTheirRequests) {
    LogIn();
    OpenStatus();
    // Channel 2 is hung up first: its request carries 1, channel 1's carries 0.
    StatusButton("disconnect2Button")->click();
    Settle();
    StatusButton("disconnect1Button")->click();
    Settle();
    ASSERT_EQ(Received(Command::Disconnect), 2u);
    EXPECT_EQ(Router().Received(Command::Disconnect)[0].Payload(), Bytes{1});
    EXPECT_EQ(LastPayload(Command::Disconnect), Bytes{0});

    // "Verbindungsaufbau zu": the targets, nothing selected, OK dead until a selection.
    QStringList rows;
    dialogs.Then([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), kConnectToTitle);
        auto* list = dialog.findChild<QListWidget*>("targetList");
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_FALSE(dialog.findChild<QPushButton*>("okButton")->isEnabled());
        EXPECT_EQ(dialog.findChild<QLabel*>("positionHeading")->text(), "&Position");
        EXPECT_EQ(dialog.findChild<QLabel*>("positionHeading")->buddy(), list);
        EXPECT_EQ(dialog.findChild<QLabel*>("hostHeading")->text(), "Hostname");
        EXPECT_EQ(dialog.findChild<QLabel*>("phoneHeading")->text(), "Telefonnummer");
        list->setCurrentRow(1);
        EXPECT_TRUE(dialog.findChild<QPushButton*>("okButton")->isEnabled());
        Press(dialog, "okButton");
    });
    StatusButton("connectButton")->click();
    Settle();
    // Rows are numbered from 1, with each target's host and phone number after tabs.
    EXPECT_EQ(rows, (QStringList{"1.\t10.0.0.99\t0621", "2.\t10.0.0.100\t0622"}));
    ASSERT_EQ(Received(Command::Connect), 1u);
    EXPECT_EQ(LastPayload(Command::Connect), (Bytes{1, 0, 1}));  // monitoring, target index 1

    // Abbrechen sends nothing, even with a row selected.
    dialogs.Then([](QDialog& dialog) {
        dialog.findChild<QListWidget*>("targetList")->setCurrentRow(0);
        Press(dialog, "cancelButton");
    });
    StatusButton("connectButton")->click();
    Settle();
    EXPECT_EQ(Received(Command::Connect), 1u);

    // A double click on a row acts as OK.
    dialogs.Then([](QDialog& dialog) {
        auto* list = dialog.findChild<QListWidget*>("targetList");
        list->setCurrentRow(0);
        emit list->itemDoubleClicked(list->item(0));
    });
    StatusButton("connectButton")->click();
    Settle();
    ASSERT_EQ(Received(Command::Connect), 2u);
    // Row 0 chosen by double click gives target index 0.
    EXPECT_EQ(LastPayload(Command::Connect), (Bytes{1, 0, 0}));
    // Every handler queued with Then was used by a dialog.
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_TRUE(window->LoggedIn());
}

TEST_F(MonitorWindowsTest, EveryWayOfClosingStopsTheReports) {
    // Each way of closing runs on a fresh window, and the loop counts one StatusOff per way.
    const std::pair<const char*, std::function<void(QDialog&)>> ways[] = {
        {"Schließen", [](QDialog& w) { Press(w, "closeButton"); }},
        {"Escape",
         [](QDialog& w) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&w, &escape);
         }},
        {"close box", [](QDialog& w) { w.close(); }},
    };
    LogIn();
    std::size_t stops = 0;
    for (const auto& [way, close] : ways) {
        OpenStatus();
        Report(Busy(3, 0), {});
        ASSERT_EQ(Channel(1).status, kConnected + " (0000)") << way;
        close(*status);
        Settle();
        EXPECT_FALSE(status->isVisible()) << way;
        EXPECT_FALSE(status->Watching()) << way;
        EXPECT_EQ(Received(Command::StatusOff), ++stops) << way;
        // A report after the close reaches no window.
        Report(Busy(1, 0), {});
        EXPECT_EQ(Channel(1).status, kConnected + " (0000)") << way;
        // Destroyed before the next way opens a new window.
        status.reset();
    }
    // One StatusOn per window opened, matching one StatusOff per close.
    EXPECT_EQ(Received(Command::StatusOn), stops);
    EXPECT_TRUE(messages.empty());
}

TEST_F(MonitorWindowsTest, AnHourOfReportsLeavesTheMemoryFlat) {
    LogIn();
    OpenStatus();
    // Bytes now allocated: from the sanitizer's allocator when built with it, otherwise glibc's
    // mallinfo2.
    const auto allocated = [] {
#if defined(__SANITIZE_ADDRESS__)
        return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
        return static_cast<long long>(mallinfo2().uordblks);
#endif
    };
    auto second = [&](std::uint32_t s) {
        // Each report moves channel 2's counters with s, so its texts change every time while
        // channel 1 stays the same.
        Router().SendStatus(kWorkstation,
                            StatusPayload(Busy(3, 0x1F), {3, 0, kPartner, "0621", s, s / 6, s * 7, s * 9}));
        loop.Pump();
        QCoreApplication::processEvents();
        net.ClearLog();  // the test network's own record of every datagram
    };
    // Warm up: every text and digit has been shown once.
    for (std::uint32_t s = 1; s <= 200; ++s) second(s);
    // Measured after the warm-up so one-time allocations fall outside the 3600 reports counted.
    const long long before = allocated();
    // Reports 201 to 3800 are 3600 reports.
    for (std::uint32_t s = 201; s <= 3800; ++s) second(s);
    const long long growth = allocated() - before;
    // The last report reached the window.
    EXPECT_EQ(Channel(2).duration, "3800");
    // Per report less than a byte: nothing is kept per report.
    EXPECT_LT(growth, 3600) << growth << " bytes more after 3600 reports";
}

// --------------------------------------------------------- accounting window

const Counters kFirst{7, 2, 1, 40, 30, 5, 12};
// Order per target: charges, calls out, calls in, packets out, packets in, bytes out, bytes in.
// Values from 2^31 up must print unsigned: 0x80000000 reads 2147483648 and 0xFFFFFFFF reads
// 4294967295.
const Counters kSecond{0x80000000u, 3, 0xFFFFFFFFu, 2147483647u, 0, 4000000000u, 2147483648u};

// One block per target in list order; the incoming byte count is padded with spaces to three
// characters before its tab, so 12 becomes '12 ' and longer numbers get no padding.
const QString kFirstReport = QString::fromUtf8(
    "Hostname:\t10.0.0.99\nTelefonnr.:\t0621\n\n"
    "Gespräche  eingehend: 1\tausgehend: 2\nPakete eingehend: 30\tausgehend: 40\n"
    "Bytes eingehend: 12 \tausgehend: 5\nGebühren: 7 Einheiten\n\n"
    "Hostname:\t10.0.0.100\nTelefonnr.:\t0622\n\n"
    "Gespräche  eingehend: 4294967295\tausgehend: 3\nPakete eingehend: 0\tausgehend: 2147483647\n"
    "Bytes eingehend: 2147483648\tausgehend: 4000000000\nGebühren: 2147483648 Einheiten\n\n");
// What the router reports once its counters are zeroed: the same layout with every count 0, and
// the byte count padded as '0  '.
const QString kZeroReport = QString::fromUtf8(
    "Hostname:\t10.0.0.99\nTelefonnr.:\t0621\n\n"
    "Gespräche  eingehend: 0\tausgehend: 0\nPakete eingehend: 0\tausgehend: 0\n"
    "Bytes eingehend: 0  \tausgehend: 0\nGebühren: 0 Einheiten\n\n"
    "Hostname:\t10.0.0.100\nTelefonnr.:\t0622\n\n"
    "Gespräche  eingehend: 0\tausgehend: 0\nPakete eingehend: 0\tausgehend: 0\n"
    "Bytes eingehend: 0  \tausgehend: 0\nGebühren: 0 Einheiten\n\n");

TEST_F(MonitorWindowsTest, AccountingReportsUnsignedCountersAndResetsThem) {
    Router().accounting = {kFirst, kSecond};
    LogIn();
    OpenAccounting();
    EXPECT_EQ(accounting->windowTitle(), kAccountingTitle);
    EXPECT_EQ(accounting->findChild<QLabel*>("routerCaption")->text(), "Router:");
    EXPECT_EQ(Text(*accounting, "routerName"), "10.0.0.5");
    EXPECT_EQ(AccountingButton("resetButton")->text(), QString::fromUtf8("Lesen + &Zurücksetzen"));
    EXPECT_TRUE(AccountingButton("closeButton")->isDefault());
    // The first read runs with both buttons live and an empty report.
    EXPECT_EQ(ReportShown(), "");
    EXPECT_TRUE(AccountingButton("closeButton")->isEnabled());
    EXPECT_TRUE(AccountingButton("resetButton")->isEnabled());
    Settle();
    // The first read started when the window was shown; Settle lets it finish.
    EXPECT_EQ(ReportShown(), kFirstReport);

    // Read and reset: both buttons dead and the old report shown until it ends.
    Router().holdReplies = true;
    AccountingButton("resetButton")->click();
    Settle();
    EXPECT_FALSE(AccountingButton("closeButton")->isEnabled());
    EXPECT_FALSE(AccountingButton("resetButton")->isEnabled());
    // Focus moves to the report while both buttons are dead.
    EXPECT_EQ(accounting->focusWidget(), accounting->findChild<QPlainTextEdit*>("reportText"));
    EXPECT_EQ(ReportShown(), kFirstReport);
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Settle();
    EXPECT_EQ(ReportShown(), kFirstReport);  // the counters as they were before the reset
    EXPECT_TRUE(AccountingButton("closeButton")->isEnabled());
    EXPECT_TRUE(AccountingButton("resetButton")->isEnabled());

    AccountingButton("resetButton")->click();
    Settle();
    // The second reset reads the zeros the first one left.
    EXPECT_EQ(ReportShown(), kZeroReport);
    // Three reads of two targets each: the first read and two resets make 6 requests.
    EXPECT_EQ(Router().Received(Command::ReadAccounting).size(), 6u);
    AccountingButton("closeButton")->click();
    EXPECT_FALSE(accounting->isVisible());
    EXPECT_TRUE(messages.empty());
}

TEST_F(MonitorWindowsTest, ResetPressedWhileTheFirstReadRunsWaitsForIt) {
    Router().accounting = {kFirst, kSecond};
    LogIn();
    Router().holdReplies = true;
    OpenAccounting();
    Settle();
    // Pressed while the first read's replies are still held.
    AccountingButton("resetButton")->click();
    Settle();
    EXPECT_FALSE(AccountingButton("resetButton")->isEnabled());
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Settle();
    // Both reads ran, one after the other, and the log-in stays.
    EXPECT_EQ(ReportShown(), kFirstReport);
    EXPECT_TRUE(AccountingButton("closeButton")->isEnabled());
    EXPECT_TRUE(AccountingButton("resetButton")->isEnabled());
    std::vector<Bytes> requests;
    for (const Datagram& d : Router().Received(Command::ReadAccounting)) requests.push_back(d.Payload());
    // The plain read's two requests begin with 0 and come before the reset's, which begin with
    // 0xFF; the last byte is the target index.
    EXPECT_EQ(requests, (std::vector<Bytes>{{0, 0, 0}, {0, 0, 1}, {0xFF, 0, 0}, {0xFF, 0, 1}}));
    // The reset zeroed both targets' counters in the fake router.
    EXPECT_EQ(Router().accounting, (std::vector<Counters>{Counters{}, Counters{}}));
    EXPECT_TRUE(window->LoggedIn());
    EXPECT_TRUE(messages.empty());
}

TEST_F(MonitorWindowsTest, AccountingWindowClosesAfterAReadThatFailed) {
    Router().accounting = {kFirst, kSecond};
    LogIn();
    // Runs twice, closing first by Escape and then by the close box; the second round logs in
    // again because the first ended the log-in.
    for (const bool escape : {true, false}) {
        if (!window->LoggedIn()) LogInToRow(0);
        ASSERT_TRUE(window->LoggedIn());
        OpenAccounting();
        Settle();
        // Without acknowledgements the reset's request times out and ends the log-in.
        Router().acknowledges = false;
        AccountingButton("resetButton")->click();
        Tick(12);  // no acknowledgement: the log-in ends
        Router().acknowledges = true;
        EXPECT_FALSE(window->LoggedIn());
        EXPECT_EQ(MessageTexts().back(), kNetworkError);
        // The close button stays dead after the failure, so the window is closed by Escape or its
        // close box instead.
        EXPECT_FALSE(AccountingButton("closeButton")->isEnabled());
        // The report from before the failed reset stays shown.
        EXPECT_EQ(ReportShown(), kFirstReport);
        if (escape) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(accounting.get(), &key);
        } else {
            accounting->close();
        }
        EXPECT_FALSE(accounting->isVisible()) << (escape ? "Escape" : "close box");
        accounting.reset();
    }
}

// ----------------------------------------------------------- overview window

TEST_F(MonitorWindowsTest, OverviewOfAnsweringSilentAndRepeatingRouters) {
    // No overview payload is set for this router, and the overview reports it as not answering,
    // under its hardware address.
    FakeRouter& silent = AddRouter(0x0A000006, {0, 0x80, 0x4a, 0x12, 0x34, 0x56});
    FakeRouter& twice = AddRouter(0x0A000007, {0, 0x80, 0x12, 0, 0, 7});
    Router().overview = OverviewPayload(Busy(3, 0), {}, 1, 2, "155");
    twice.overview = OverviewPayload({}, Busy(1, 0), 0, 0, "3.07");
    (void)silent;
    OpenAndScan();
    ASSERT_EQ(session->Routers().Count(), 3u);

    QString collecting, shown;
    bool closeDead = false, closeLive = false;
    dialogs.Then([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), kOverviewTitle);
        auto* text = dialog.findChild<QPlainTextEdit*>("overviewText");
        auto* close = dialog.findChild<QPushButton*>("closeButton");
        collecting = text->toPlainText();
        closeDead = !close->isEnabled();
        Settle();  // the first query and its answers
        // The second query's answer differs; the first one counts.
        twice.overview = OverviewPayload(Busy(3, 0), Busy(3, 0), 1, 3, "9.99");
        Tick(3);
        shown = text->toPlainText();
        closeLive = close->isEnabled();
        Press(dialog, "closeButton");
    });
    Button("overviewButton")->click();
    // While collecting, the text shows the waiting line and the close button is dead.
    EXPECT_EQ(collecting, kCollecting);
    EXPECT_TRUE(closeDead);
    EXPECT_TRUE(closeLive);
    EXPECT_EQ(shown, QString::fromUtf8("Hostname:\t10.0.0.5\nFirmware:\t155 / DSS1 / Digital FVS01\n"
                                       "Kanal 1: Verbunden -> 10.0.0.2 (1234)\nKanal 2: Frei\n\n"
                                       "Router 00-80-4a-12-34-56 antwortet nicht.\n"
                                       "Hostname:\t10.0.0.7\nFirmware:\t3.07 / 1TR6\n"
                                       "Kanal 1: Frei\nKanal 2: Im Aufbau -> 10.0.0.2 (1234)\n\n"))
        << qPrintable(shown);
    // Lines end with '\n' alone.
    EXPECT_FALSE(shown.contains(u'\r'));
}

TEST_F(MonitorWindowsTest, OverviewClosedBeforeItsEndAndAnEmptyList) {
    Router().overview = OverviewPayload({}, {}, 1, 0, "4.12");
    OpenAndScan();
    dialogs.Then([](QDialog& dialog) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &escape);  // Escape works while "Schließen" is dead
    });
    Button("overviewButton")->click();
    EXPECT_EQ(dialogs.titles.back(), kOverviewTitle);
    Tick(3);  // no second query, and the end comes for nobody
    EXPECT_EQ(Router().Received(Command::OverviewScan).size(), 1u);

    // No router in the list: an empty overview, and "Schließen" comes alive.
    session->Rescan();
    Router().answersScans = false;
    Tick(4);
    ASSERT_EQ(session->Routers().Count(), 0u);
    RouterOverviewWindow overview(app->Relay(), window);
    overview.show();
    Tick(3);
    // With no routers to ask, the overview completes with an empty text.
    EXPECT_TRUE(overview.Complete());
    EXPECT_EQ(overview.findChild<QPlainTextEdit*>("overviewText")->toPlainText(), "");
    EXPECT_TRUE(overview.findChild<QPushButton*>("closeButton")->isEnabled());
}

// ------------------------------------------------------------- main window

TEST_F(MonitorWindowsTest, TheMainWindowsButtonsOpenTheWindowsForTheSelectedRouter) {
    Router().accounting = {kFirst, kSecond};
    LogIn();
    QString report;
    // Handlers are used in the order the dialogs open: the status window is closed at once, the
    // accounting window after its first read.
    dialogs.Then([](QDialog& dialog) { Press(dialog, "closeButton"); });
    dialogs.Then([&](QDialog& dialog) {
        report = dialog.findChild<QPlainTextEdit*>("reportText")->toPlainText();
        // Settle lets the first read finish; the text read before it is replaced.
        Settle();
        report = dialog.findChild<QPlainTextEdit*>("reportText")->toPlainText();
        Press(dialog, "closeButton");
    });
    Button("connectionsButton")->click();
    Button("accountingButton")->click();
    Settle();
    EXPECT_EQ(dialogs.titles, (std::vector<QString>{kStatusTitle, kAccountingTitle}));
    EXPECT_EQ(report, kFirstReport);
    EXPECT_EQ(Received(Command::StatusOn), 1u);
    // Closing the status window sent its single StatusOff.
    EXPECT_EQ(Received(Command::StatusOff), 1u);
    // The working targets hold the counters now.
    EXPECT_EQ(session->State().configuration.targets.ElementAt(2)->accounting[0], 0x80000000u);
}

}  // namespace
}  // namespace kaldex::test
