// The main window against velmond-sim over real UDP on loopback: the demo
// routers are found and opened, with and without password, and refused
// for the reasons they give.

#include "gui/simulator_fixture.h"
#include "transport/posix_socket.h"
#include "widgets/qt_event_loop.h"

namespace kaldex::test {
namespace {

// The four demo routers each appear exactly once in the scanned list.
TEST_F(MainWindowOverUdp, LogInWithAndWithoutPassword) {
    for (const QString& row : {kHamburg, kBremen, kKiel, kLab})
        EXPECT_EQ(List()->findItems(row, Qt::MatchExactly).size(), 1) << qPrintable(row);

    // Hamburg needs no password: no prompt, no message, and its targets, routes and settings are
    // loaded.
    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(session->State().configuration.targets.Count(), 4u);
    EXPECT_EQ(session->State().configuration.routes.Count(), 4u);
    EXPECT_EQ(TextOf(session->State().configuration.settings.phoneNumber), "04030123400");
    EXPECT_TRUE(Button("targetsButton")->isEnabled());
    EXPECT_TRUE(Button("connectionsButton")->isEnabled());
    LogOut();

    // LogIn returns true because the attempt ended; it does not mean the router was opened.
    password = QString("falsch");
    ASSERT_TRUE(LogIn(kBremen));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8("Falsches Paßwort - Öffnen nicht möglich")});

    // Cancelled: no message, and the router is free for the next attempt.
    password.reset();
    // With no password given, the prompt counts as cancelled: no message, and the protocol is no
    // longer busy.
    ASSERT_TRUE(LogIn(kBremen));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(session->ProtocolBusy());

    password = QString("geheim");
    ASSERT_TRUE(LogIn(kBremen));
    ASSERT_TRUE(window->LoggedIn()) << qPrintable(messages.join("|"));
    // Counted across the whole test: the three Bremen attempts, none for Hamburg.
    EXPECT_EQ(prompts, 3);
    EXPECT_EQ(TextOf(session->State().configuration.settings.password), "geheim");
    EXPECT_EQ(TextOf(session->State().configuration.settings.firmwareVersion), "3.07");
    EXPECT_EQ(session->State().configuration.targets.Count(), 2u);
    LogOut();
    // After logging out, Bremen stays selected and can be opened again.
    EXPECT_EQ(List()->currentItem()->text(), kBremen);
    EXPECT_TRUE(Button("loginButton")->isEnabled());
}

TEST_F(MainWindowOverUdp, RefusalsAndUndefinedProtocols) {
    // Kiel refuses this workstation with its own message.
    ASSERT_TRUE(LogIn(kKiel));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages,
              QStringList{QString::fromUtf8("Der Router darf von diesem Arbeitsplatz nicht geöffnet werden!")});

    // Another workstation on this host holds Hamburg.
    PosixUdpSocket otherSocket(kSecondStation);
    QtEventLoop otherLoop;
    UdpEndpoint otherEndpoint(otherSocket, otherLoop, kSecondStation);
    TransactionEngine otherEngine(otherEndpoint);
    Protocol other(otherEngine);
    ASSERT_EQ(other.StartProtocol([](int) {}, 0x7FFFFFFFu), 0);
    other.Login().OpenRouter([](const LoginResult&) {}, 0x7F000102u);
    // The window tries only once the other station is logged in; otherwise the refusal would
    // depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return other.State() == ProtocolState::LoggedIn; }, 5000));
    ASSERT_TRUE(LogIn(kHamburg));
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(
                            "Das Öffnen des Routers ist fehlgeschlagen.\nDieser Router wurde bereits vom "
                            "Arbeitsplatz '127.0.0.9' geöffnet.")});
    // Frees Hamburg for later tests.
    other.Login().CloseRouter();

    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // The working directory is switched because save.cfg is expected in it, so the check below
    // looks in the temporary directory.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const bool ended = LogIn(kLab);
    // Restored before any assertion, so an early return cannot leave the process in the temporary
    // directory.
    QDir::setCurrent(previous);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(window->LoggedIn());
    // The window is logged in already; the message comes later, hence the wait.
    EXPECT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 1000));
    EXPECT_EQ(messages, QStringList{QString::fromUtf8(
                            "Der Router enthält undefinierte Protokolle, deren Definition in KALDEX.ADD gesichert "
                            "wurden. Die gültigen Verbindungen wurden in der Datei SAVE.CFG gespeichert.")});
    // With undefined protocols in the router, the targets button stays disabled.
    EXPECT_FALSE(Button("targetsButton")->isEnabled());
    EXPECT_TRUE(QFile::exists(work.filePath("save.cfg")));
    // The definitions are saved next to the firmware files, not in the working directory.
    QFile addendum(firmware.filePath("kaldex.add"));
    ASSERT_TRUE(addendum.open(QIODevice::ReadOnly));
    EXPECT_EQ(addendum.readAll(), "2:x75_1 base=x75 blocksize=2048 addr_a=1 addr_b=3 modulo=8 windowsize=2\n");
}

}  // namespace
}  // namespace kaldex::test
