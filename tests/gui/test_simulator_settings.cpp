// "&Router" through the real window against velmond-sim: a password change
// sends one SetPassword and nothing else, and the router then opens with the
// new password only; a netmask change sends one WriteSettings; firmware
// that cannot be loaded gives its message and sends nothing; a firmware
// change runs the whole download with its progress, after which the router
// runs the new version and still holds its targets, routes and filters.

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "dialogs/firmware_progress_dialog.h"
#include "gui/simulator_fixture.h"
#include "support/same_records.h"

namespace kaldex::test {
namespace {

const std::map<std::string, QString> kTexts = {
    {"saved",
     QString::fromUtf8(
         "Die Änderungen wurden im Router gesichert.\nZur Aktivierung der Änderungen den Router neu starten.")},
    {"wrongPassword", QString::fromUtf8("Falsches Paßwort - Öffnen nicht möglich")},
    {"invalid", QString::fromUtf8("Die ausgewählte Firmware ist ungültig oder beschädigt!")},
    {"starting", QString::fromUtf8("Beginne den Firmware-Download.")},
    {"loading", QString::fromUtf8("Router wird mit Firmware geladen: ")},
    {"waiting", QString::fromUtf8("Warten auf die Rückmeldung vom Router.")},
};

QString T(const char* key) { return kTexts.at(key); }

class SettingsOverUdp : public MainWindowOverUdp {
protected:
    SettingsOverUdp() { extraArguments << "--log" << logDir.filePath("traffic.log"); }

    void SetUp() override {
        MainWindowOverUdp::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(logDir.isValid() && backups.isValid());
        session->SetBackupDirectory(backups.path().toStdString());
    }

    // The requests of a command the routers received, a repeated one (same
    // router and sequence number) once. The log is complete once the
    // simulator has stopped, so the first call stops it.
    int Requests(const char* command) {
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
        QFile log(logDir.filePath("traffic.log"));
        if (!log.open(QIODevice::ReadOnly)) return -1;
        std::set<std::pair<QByteArray, QByteArray>> seen;
        int count = 0;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 7 || f[1] != "in" || f[4] != command) continue;
            if (f[5] != "0" && !seen.insert({f[2], f[5]}).second) continue;
            ++count;
        }
        return count;
    }

    void MakeFirmware(const char* version) {
        QProcess make;
        make.start(QStringLiteral(VELMOND_SIM_PATH),
                   {"make-firmware", "--version", version, "--dchannel", "dss1", "--out", firmware.path()});
        ASSERT_TRUE(make.waitForFinished(10000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().constData();
    }

    // "&Router": the settings dialog runs the script, then OK.
    void ChangeSettings(std::function<void(QDialog&)> script) {
        dialogs.Then([script](QDialog& settings) {
            script(settings);
            Press(settings, "okButton");
        });
    }

    const RouterConfiguration& Held() const { return session->State().configuration; }

    QTemporaryDir logDir;
    QTemporaryDir backups;
};

TEST_F(SettingsOverUdp, APasswordChangeIsOneRequestAndTheNewPasswordOpensTheRouter) {
    password = QString("geheim");
    ASSERT_TRUE(LogIn(kBremen));
    ASSERT_TRUE(window->LoggedIn());
    ChangeSettings([](QDialog& settings) { Press(settings, "passwordButton"); });
    dialogs.Then([](QDialog& dialog) {
        Type(dialog, "newPasswordEdit", "Neu7");
        Type(dialog, "confirmEdit", "Neu7");
        Press(dialog, "okButton");
    });
    Button("routerButton")->click();
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages, QStringList{T("saved")});
    EXPECT_TRUE(window->LoggedIn());
    LogOut();

    ASSERT_TRUE(LogIn(kBremen));  // the old password
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_EQ(messages, QStringList{T("wrongPassword")});
    password = QString("Neu7");
    ASSERT_TRUE(LogIn(kBremen));
    EXPECT_TRUE(window->LoggedIn()) << qPrintable(messages.join("|"));
    LogOut();

    EXPECT_EQ(Requests("SetPassword"), 1);
    EXPECT_EQ(Requests("WriteSettings"), 0);
}

TEST_F(SettingsOverUdp, ANetmaskChangeIsOneSettingsWrite) {
    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    ChangeSettings([](QDialog& settings) { Type(settings, "netmaskEdit", "255.255.0.0"); });
    Button("routerButton")->click();
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages, QStringList{T("saved")});
    LogOut();

    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    EXPECT_EQ(TextOf(Held().settings.netmask), "255.255.0.0");
    LogOut();
    EXPECT_EQ(Requests("WriteSettings"), 1);
    EXPECT_EQ(Requests("SetPassword"), 0);
}

TEST_F(SettingsOverUdp, AFirmwareChangeRunsTheWholeDownloadAndKeepsTheConfiguration) {
    MakeFirmware("5.01");
    QFile garbage(firmware.filePath("fw_dss1.5.02"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an image");
    garbage.close();

    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    const RouterConfiguration before = Held().Copy();
    ASSERT_EQ(TextOf(before.settings.firmwareVersion), "4.12");
    ASSERT_GT(before.targets.Count(), 0u);

    // Firmware that cannot be loaded: the message, and the router stays as it is.
    const auto choose = [this](const char* version) {
        ChangeSettings([](QDialog& settings) { Press(settings, "firmwareButton"); });
        dialogs.Then([version](QDialog& choice) {
            auto* list = choice.findChild<QListWidget*>("versionList");
            list->setCurrentItem(list->findItems(version, Qt::MatchExactly).value(0));
            Press(choice, "okButton");
        });
    };
    choose("5.02");
    Button("routerButton")->click();
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 2000));
    EXPECT_EQ(messages, QStringList{T("invalid")});
    EXPECT_TRUE(window->LoggedIn());
    EXPECT_TRUE(session->LoggedIn());
    messages.clear();

    // The download, watched through its progress window.
    choose("5.01");
    Button("routerButton")->click();
    ASSERT_NE(window->Progress(), nullptr);
    QStringList seen;
    const bool ended = WaitUntil(
        [&] {
            if (FirmwareProgressDialog* progress = window->Progress())
                if (seen.isEmpty() || seen.back() != progress->Text()) seen << progress->Text();
            return window->Progress() == nullptr;
        },
        30000);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join("|"));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.front(), T("starting"));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& s) { return s.startsWith(T("loading")); }))
        << qPrintable(seen.join("|"));
    EXPECT_EQ(seen.back(), T("waiting"));
    EXPECT_FALSE(window->LoggedIn());
    ASSERT_NE(List()->currentItem(), nullptr);
    EXPECT_EQ(List()->currentItem()->text(), kHamburg);
    EXPECT_EQ(QDir(backups.path()).entryList(QDir::Files).size(), 1);

    // The router runs the new version with everything it held.
    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn()) << qPrintable(messages.join("|"));
    EXPECT_EQ(TextOf(Held().settings.firmwareVersion), "5.01");
    EXPECT_TRUE(SameRecords(Held().targets, before.targets));
    EXPECT_TRUE(SameRecords(Held().routes, before.routes));
    EXPECT_TRUE(SameRecords(Held().filters, before.filters));
    LogOut();
    EXPECT_EQ(Requests("ResetToLoader"), 1);
    EXPECT_EQ(Requests("WriteSettings"), 0);
    EXPECT_EQ(Requests("SetPassword"), 0);
}

}  // namespace
}  // namespace kaldex::test
