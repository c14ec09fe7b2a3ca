// The connection targets dialog on a logged-in router of the memory
// network: the list and its limits, adding with the default route, files,
// OK that writes the differences, Abbrechen that throws every change away,
// a write that fails while the edits stay safe in the dialog, and a main
// window that is not closed while the write runs.

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>
#include <string>

#include "config/config_file_reader.h"
#include "config/config_file_writer.h"
#include "config/text.h"
#include "dialogs/connection_targets_dialog.h"
#include "gui/main_window_fixture.h"
#include "support/fake_names.h"
#include "support/same_records.h"
#include "widgets/field_rules.h"
#include "widgets/static_text.h"

namespace kaldex::test {
namespace {

constexpr Ipv4Value kRouterAddress = 0x0A000005;  // 10.0.0.5

// The German texts of this dialog.
const QString kTitle = QString::fromUtf8("Verbindungsziele");
const QString kSaved = QString::fromUtf8("Die Änderungen wurden im Router gesichert.\nZur Aktivierung bitte abmelden.");
const QString kWriteError = QString::fromUtf8("Fehler beim Schreiben der Datei!\n");
const QString kRoutingFull = QString::fromUtf8(
    "Die Routing-Tabelle ist voll (64 Einträge).\nDie Defaultroute für 0.0.0.1 wurde nicht eingetragen.");

Bytes Route(Ipv4Value mask, Ipv4Value match, Ipv4Value gateway) {
    return Cat({Be32(mask), Be32(match), Be32(gateway)});
}

// Accepts whatever dialog comes (the connection dialog with its values as loaded).
void AcceptAsIs(QDialog& dialog) { dialog.accept(); }

// Picks the file in a file dialog of ours.
ScriptedDialogRunner::Script ChooseFile(const QString& path) {
    return [path](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(path);
        dialog.accept();  // QFileDialog's own check: the file must exist, or may be created
    };
}

class TargetsDialogTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(work.isValid());
        previousDirectory = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        FakeRouter& router = AddRouter(kRouterAddress, {0, 0x80, 0x12, 0, 0, 5});
        router.targets = {TargetEntry(0x0A000063, "0621", 1500, 8, 7), TargetEntry(0x0A000064, "0622", 1500, 8, 7)};
        router.routes = {Route(0xFFFFFF00u, 0x0A010100u, 0x0A000005u)};
    }
    void TearDown() override {
        dialog.reset();
        QDir::setCurrent(previousDirectory);
        MainWindowTest::TearDown();
    }
    FakeRouter& Router() { return *routers.front(); }

    void LogInAndOpen() {
        OpenAndScan();
        LogInToRow(0);
        ASSERT_TRUE(window->LoggedIn());
        dialog = std::make_unique<ConnectionTargetsDialog>(*session, "10.0.0.5", dialogs, window);
        dialog->show();
    }
    QListWidget* Targets() const { return dialog->findChild<QListWidget*>("targetList"); }
    QPushButton* DialogButton(const char* name) const { return dialog->findChild<QPushButton*>(name); }
    void Trigger(const char* action) {
        dialog->findChild<QAction*>(action)->trigger();
        Settle();
    }
    QStringList TargetRows() const {
        QStringList rows;
        for (int i = 0; i < Targets()->count(); ++i) rows << Targets()->item(i)->text();
        return rows;
    }
    const RouterConfiguration& Held() const { return session->State().configuration; }

    QTemporaryDir work;
    QString previousDirectory;
    std::unique_ptr<ConnectionTargetsDialog> dialog;
};

TEST_F(TargetsDialogTest, OpensWithTheTargetsAndTheDefaultFileName) {
    LogInAndOpen();
    EXPECT_EQ(dialog->windowTitle(), kTitle);
    EXPECT_EQ(dialog->findChild<StaticText*>("routerName")->text(), "10.0.0.5");
    EXPECT_EQ(TargetRows(), (QStringList{"1.\t10.0.0.99\t0621", "2.\t10.0.0.100\t0622"}));
    EXPECT_EQ(Targets()->selectedItems().size(), 0);
    EXPECT_FALSE(DialogButton("openButton")->isEnabled());
    EXPECT_FALSE(DialogButton("deleteButton")->isEnabled());
    EXPECT_TRUE(DialogButton("addButton")->isEnabled());
    EXPECT_TRUE(DialogButton("okButton")->isDefault());
    EXPECT_EQ(dialog->FileName(), "10_0_0_5.cfg");
    EXPECT_EQ(DefaultConfigurationFileName("192.168.0.1", 255), "192_168_0_1.cfg");
    EXPECT_EQ(DefaultConfigurationFileName("192.168.0.1", 12), "192_168_.cfg");  // 8.3 volumes

    Targets()->setCurrentRow(1);
    EXPECT_TRUE(DialogButton("openButton")->isEnabled());
    EXPECT_TRUE(DialogButton("deleteButton")->isEnabled());
}

TEST_F(TargetsDialogTest, NamesThatComeLateShowInTheOpenDialogs) {
    FakeNameService names;
    names.NeverAnswer();
    names.waitAllowed = false;
    ScopedNameResolution resolution(names);
    LogInAndOpen();
    Targets()->setCurrentRow(1);
    ASSERT_EQ(TargetRows(), (QStringList{"1.\t10.0.0.99\t0621", "2.\t10.0.0.100\t0622"}));

    names.AnswerNow(0x0A000063, "partner.lan");
    Settle();
    EXPECT_EQ(TargetRows(), (QStringList{"1.\tpartner.lan\t0621", "2.\t10.0.0.100\t0622"}));
    EXPECT_EQ(Targets()->currentRow(), 1);
    EXPECT_EQ(TextOf(dialog->Configuration().targetSnapshot.ElementAt(1)->hostName), "partner.lan");

    // The routing table open over it shows the router's own name as gateway.
    QStringList routes;
    dialogs.Then([&](QDialog& table) {
        names.AnswerNow(0x0A000005, "zentrale.lan");
        QCoreApplication::processEvents();
        auto* list = table.findChild<QListWidget*>("routeList");
        for (int i = 0; i < list->count(); ++i) routes << list->item(i)->text();
    });
    DialogButton("routesButton")->click();
    EXPECT_EQ(routes, QStringList{"1.\t255.255.255.0\t10.1.1.0\tzentrale.lan"});
    EXPECT_TRUE(names.waited.empty());
}
TEST_F(TargetsDialogTest, AddingAppendsTheDefaultRouteAndDeletingAsksNothing) {
    LogInAndOpen();
    Targets()->setCurrentRow(0);
    dialogs.Then(AcceptAsIs);  // the adding defaults: 0.0.0.1, default route checked
    DialogButton("addButton")->click();
    EXPECT_EQ(TargetRows().size(), 3);
    EXPECT_EQ(TargetRows().last(), "3.\t0.0.0.1\t0191011");
    EXPECT_EQ(Targets()->currentRow(), 1);  // the row after the one selected before
    const RouteList& routes = dialog->Configuration().routes;
    ASSERT_EQ(routes.Count(), 2u);
    EXPECT_EQ(TextOf(routes.ElementAt(2)->netmask), "0.0.0.0");
    EXPECT_EQ(TextOf(routes.ElementAt(2)->match), "0.0.0.0");
    EXPECT_EQ(TextOf(routes.ElementAt(2)->gateway), "0.0.0.1");

    // A second time: the same route again.
    dialogs.Then(AcceptAsIs);
    DialogButton("addButton")->click();
    EXPECT_EQ(dialog->Configuration().routes.Count(), 3u);

    Targets()->setCurrentRow(3);
    DialogButton("deleteButton")->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(TargetRows().size(), 3);
    EXPECT_EQ(Targets()->currentRow(), 2);  // the new last row
    // Nothing reaches the login state before OK.
    EXPECT_EQ(Held().targets.Count(), 2u);
    EXPECT_EQ(Held().routes.Count(), 1u);
}

TEST_F(TargetsDialogTest, A65thRouteIsNotAddedAndTheUserIsTold) {
    Router().routes.clear();
    for (std::uint32_t i = 0; i < kMaxRoutes; ++i)
        Router().routes.push_back(Route(0xFFFFFF00u, 0x0A010000u + (i << 8), 0x0A000005u));
    LogInAndOpen();
    dialogs.Then(AcceptAsIs);
    DialogButton("addButton")->click();
    EXPECT_EQ(TargetRows().size(), 3);
    EXPECT_EQ(dialog->Configuration().routes.Count(), kMaxRoutes);
    EXPECT_EQ(MessageTexts(), QStringList{kRoutingFull});
}

TEST_F(TargetsDialogTest, LeasedLineTakesOneTarget) {
    Router().targets.resize(1);
    LogInAndOpen();
    dialog.reset();
    session->State().configuration.settings.lineType = kLineFV64S;
    dialog = std::make_unique<ConnectionTargetsDialog>(*session, "10.0.0.5", dialogs, window);
    EXPECT_FALSE(DialogButton("addButton")->isEnabled());
    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    EXPECT_TRUE(DialogButton("addButton")->isEnabled());
    EXPECT_FALSE(DialogButton("deleteButton")->isEnabled());  // the list is empty: no selection
}

TEST_F(TargetsDialogTest, OkWritesTheDifferenceAndTellsOnlyWhenSomethingWasWritten) {
    LogInAndOpen();
    // Nothing changed: the dialog closes once the write has completed, silently.
    DialogButton("okButton")->click();
    Settle();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Router().writes, 0);
    EXPECT_TRUE(messages.empty());

    dialog = std::make_unique<ConnectionTargetsDialog>(*session, "10.0.0.5", dialogs, window);
    dialog->show();
    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    DialogButton("okButton")->click();
    EXPECT_FALSE(DialogButton("okButton")->isEnabled());
    EXPECT_FALSE(DialogButton("cancelButton")->isEnabled());  // the router is being written
    Settle();
    EXPECT_FALSE(dialog->isVisible());
    // Target 2 moved to index 0, index 1 deleted.
    EXPECT_EQ(Router().writes, 2);
    ASSERT_EQ(Router().targets.size(), 2u);
    EXPECT_TRUE(Router().targets[1].empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kSaved);
    EXPECT_EQ(messages[0].icon, MessageIcon::Information);
    // The login state holds what the router holds now.
    EXPECT_EQ(Held().targets.Count(), 1u);
    EXPECT_EQ(Held().targetSnapshot.Count(), 1u);
    EXPECT_EQ(TextOf(Held().targets.ElementAt(1)->hostName), "10.0.0.100");
    EXPECT_EQ(Held().targetSnapshot.ElementAt(1)->slot, 0);
}

TEST_F(TargetsDialogTest, AbbrechenThrowsAwayEditsAndImports) {
    LogInAndOpen();
    // A file with one other target, written from a configuration of its own.
    RouterConfiguration other = Held().Copy();
    other.targets.RemoveAt(1);
    const QString path = work.filePath("other.cfg");
    ASSERT_EQ(WriteConfigurationFile(QFile::encodeName(path).toStdString(), other), 0);

    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    dialogs.Then(ChooseFile(path));
    Trigger("openFileAction");
    EXPECT_EQ(TargetRows(), QStringList{"1.\t10.0.0.100\t0622"});
    EXPECT_EQ(dialog->FileName(), QFile::encodeName(path).toStdString());

    DialogButton("cancelButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Router().writes, 0);
    EXPECT_EQ(Held().targets.Count(), 2u);
    // The next opening starts from the router's configuration again.
    dialog = std::make_unique<ConnectionTargetsDialog>(*session, "10.0.0.5", dialogs, window);
    EXPECT_EQ(TargetRows(), (QStringList{"1.\t10.0.0.99\t0621", "2.\t10.0.0.100\t0622"}));
}

TEST_F(TargetsDialogTest, SavingAndImportingFiles) {
    LogInAndOpen();
    // "&Speichern" right after opening: the default name in the current directory, no dialog.
    Trigger("saveAction");
    EXPECT_TRUE(dialogs.titles.empty());
    ASSERT_TRUE(QFile::exists(work.filePath("10_0_0_5.cfg")));

    // Export, change, import: the list is what was exported.
    const QString exported = work.filePath("export.cfg");
    dialogs.Then(ChooseFile(exported));
    Trigger("saveAsAction");
    EXPECT_EQ(dialog->FileName(), QFile::encodeName(exported).toStdString());
    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    dialogs.Then(ChooseFile(exported));
    Trigger("openFileAction");
    EXPECT_EQ(TargetRows(), (QStringList{"1.\t10.0.0.99\t0621", "2.\t10.0.0.100\t0622"}));
    EXPECT_TRUE(SameRecords(dialog->Configuration().targets, Held().targets));
    EXPECT_TRUE(SameRecords(dialog->Configuration().routes, Held().routes));
    EXPECT_TRUE(SameRecords(dialog->Configuration().filters, Held().filters));

    // A file that fails to read: the reader's message, and the name is gone.
    const QString broken = work.filePath("broken.cfg");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Routing_Data:\n");
    }
    dialogs.Then(ChooseFile(broken));
    Trigger("openFileAction");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QString::fromUtf8("Lesefehler in Zeile 1, Spalte 1.\nUngültiges Zeilenformat!"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(dialog->FileName(), "");
    EXPECT_EQ(TargetRows().size(), 2);  // the lists as they were
    // So the next "&Speichern" asks for a name.
    const QString again = work.filePath("again.cfg");
    dialogs.Then(ChooseFile(again));
    Trigger("saveAction");
    EXPECT_EQ(dialogs.titles.size(), 4u);
    EXPECT_TRUE(QFile::exists(again));
}

TEST_F(TargetsDialogTest, AFileThatCannotBeWrittenIsReported) {
    LogInAndOpen();
    const QString path = work.filePath("missing/dir.cfg");
    dialogs.Then([path](QDialog& dialog) {
        // Past the file dialog's own check, as a directory that vanished meanwhile.
        static_cast<QFileDialog&>(dialog).selectFile(path);
        dialog.done(QDialog::Accepted);
    });
    Trigger("saveAsAction");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kWriteError + SystemErrorText(ENOENT));
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(dialog->FileName(), QFile::encodeName(path).toStdString());  // the name stays
}

TEST_F(TargetsDialogTest, AFailedWriteKeepsTheEditsInTheDialog) {
    LogInAndOpen();
    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    Router().acknowledges = false;  // the router has gone quiet
    DialogButton("okButton")->click();
    Tick(12);
    // The log-in has ended (8888); the dialog is still up with its edits.
    EXPECT_FALSE(window->LoggedIn());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->Writing());
    EXPECT_FALSE(DialogButton("okButton")->isEnabled());
    EXPECT_TRUE(DialogButton("cancelButton")->isEnabled());
    EXPECT_EQ(MessageTexts(),
              QStringList{QString::fromUtf8("Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 8888)")});
    // A log-out frees the login state's lists; the dialog's own stay.
    session->LogOut();
    const QString rescue = work.filePath("rescue.cfg");
    dialogs.Then(ChooseFile(rescue));
    Trigger("saveAsAction");
    TargetList targets = MakeTargetList();
    RouteList routes = MakeRouteList();
    FilterList filters = MakeFilterList();
    ASSERT_EQ(
        ReadConfigurationFile(QFile::encodeName(rescue).toStdString(), kLineDialUp, targets, routes, filters).code,
        kConfigReadOk);
    ASSERT_EQ(targets.Count(), 1u);
    EXPECT_EQ(TextOf(targets.ElementAt(1)->hostName), "10.0.0.100");
    DialogButton("cancelButton")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(TargetsDialogTest, AWriteUnderWayOutlivesTheDialog) {
    LogInAndOpen();
    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    Router().holdReplies = true;
    DialogButton("okButton")->click();
    Settle();
    ASSERT_TRUE(dialog->Writing());
    // The session writes its own copy: nothing refers to the dialog's lists.
    dialog.reset();
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Settle();
    EXPECT_EQ(Router().writes, 2);
    EXPECT_TRUE(window->LoggedIn());
    EXPECT_EQ(Held().targets.Count(), 1u);
    EXPECT_EQ(TextOf(Held().targets.ElementAt(1)->hostName), "10.0.0.100");
    EXPECT_TRUE(messages.empty());  // nobody left to say it
}

TEST_F(TargetsDialogTest, ClosingTheWindowWaitsUntilTheWriteHasEnded) {
    const QString wait = QString::fromUtf8(
        "Der Router wird gerade beschrieben.\nKALDEX wird beendet, sobald der Router wieder in Ordnung ist.");
    LogInAndOpen();
    Targets()->setCurrentRow(0);
    DialogButton("deleteButton")->click();
    Router().holdReplies = true;
    DialogButton("okButton")->click();
    Settle();
    ASSERT_TRUE(session->RouterAtRisk());
    // The close box, then "&Beenden": each says why the window stays.
    window->close();
    Action("exitAction")->trigger();
    Settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(MessageTexts(), (QStringList{wait, wait}));
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(session->LoggedIn());

    // The router has the whole table, then the window closes by itself.
    Router().holdReplies = false;
    Router().ReleaseHeld();
    Settle();
    EXPECT_EQ(Router().writes, 2);
    EXPECT_EQ(Held().targets.Count(), 1u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_EQ(MessageTexts(), (QStringList{wait, wait, kSaved}));
}

TEST_F(TargetsDialogTest, TheMainWindowOpensItWithTheSelectedRouter) {
    OpenAndScan();
    LogInToRow(0);
    QString router;
    dialogs.Then([&router](QDialog& targets) {
        router = targets.findChild<StaticText*>("routerName")->text();
        Press(targets, "cancelButton");
    });
    Button("targetsButton")->click();
    EXPECT_EQ(dialogs.titles, std::vector<QString>{kTitle});
    EXPECT_EQ(router, "10.0.0.5");
}

}  // namespace
}  // namespace kaldex::test
