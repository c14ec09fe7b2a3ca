// Editing a router's configuration through the real window against
// velmond-sim: a target added with its default route, a filter rule edited
// and a route moved, written with OK; the router holds exactly the edits
// after a new log-in, only the changed slots went over the wire, the saved
// file reads back equal, and Abbrechen leaves the router alone.

#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QRadioButton>

#include <string>

#include "config/config_file_reader.h"
#include "dialogs/connection_targets_dialog.h"
#include "gui/simulator_fixture.h"
#include "support/same_records.h"

namespace kaldex::test {
namespace {

const QString kSaved = QString::fromUtf8("Die Änderungen wurden im Router gesichert.\nZur Aktivierung bitte abmelden.");

// The slots a write must touch: every index where the lists differ, and
// every index the router holds beyond the new end.
template <class T>
int ChangedSlots(const RecordList<T>& working, const RecordList<T>& held) {
    int changed = 0;
    for (std::size_t p = 1; p <= std::max(working.Count(), held.Count()); ++p) {
        const T* w = working.ElementAt(p);
        const T* h = held.ElementAt(p);
        if (w == nullptr || h == nullptr || working.Compare(*w, *h) != 0) ++changed;
    }
    return changed;
}

class TargetsOverUdp : public MainWindowOverUdp {
protected:
    TargetsOverUdp() { extraArguments << "--log" << logDir.filePath("traffic.log"); }

    // The WriteEntry requests the routers received, from the traffic log
    // (complete once the simulator has stopped).
    int WriteRequests() {
        sim.terminate();
        sim.waitForFinished(5000);
        QFile log(logDir.filePath("traffic.log"));
        if (!log.open(QIODevice::ReadOnly)) return -1;
        int count = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains(" in ") && line.contains(" WriteEntry ")) ++count;
        return count;
    }

    const RouterConfiguration& Held() const { return session->State().configuration; }

    QTemporaryDir logDir;
    QTemporaryDir work;
};

TEST_F(TargetsOverUdp, EditsReachTheRouterExactlyAndAbbrechenLeavesItAlone) {
    ASSERT_TRUE(work.isValid() && logDir.isValid());
    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    const RouterConfiguration before = Held().Copy();
    ASSERT_GE(before.routes.Count(), 2u);
    ASSERT_GE(before.filters.Count(), 2u);  // a rule and the default rule

    RouterConfiguration expected;
    int readBackErrors = -1;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    dialogs.Then([&](QDialog& dialog) {
        auto& targets = static_cast<ConnectionTargetsDialog&>(dialog);
        Press(dialog, "addButton");      // the connection dialog, next script
        Press(dialog, "filtersButton");  // the filter table and its entry
        Press(dialog, "routesButton");   // the routing table and its entry
        expected = targets.Configuration().Copy();
        // "&Speichern": the default file in the current directory, read back equal.
        dialog.findChild<QAction*>("saveAction")->trigger();
        TargetList t = MakeTargetList();
        RouteList r = MakeRouteList();
        FilterList f = MakeFilterList();
        readBackErrors = ReadConfigurationFile("127_0_1_2.cfg", kLineDialUp, t, r, f).code;
        EXPECT_TRUE(SameRecords(t, expected.targets) && SameRecords(r, expected.routes) &&
                    SameRecords(f, expected.filters));
        Press(dialog, "okButton");
        EXPECT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }, 10000));
    });
    dialogs.Then([](QDialog& connection) {
        Type(connection, "hostEdit", "10.77.0.1");
        Type(connection, "phoneEdit", "040555");
        Press(connection, "okButton");
    });
    dialogs.Then([](QDialog& filters) {
        filters.findChild<QListWidget*>("filterList")->setCurrentRow(0);
        Press(filters, "openButton");
        Press(filters, "closeButton");
    });
    dialogs.Then([](QDialog& rule) {
        Type(rule, "serviceEdit", "4711/udp");
        rule.findChild<QRadioButton*>("rejectRadio")->setChecked(true);
        Press(rule, "okButton");
    });
    dialogs.Then([](QDialog& routes) {
        auto* list = routes.findChild<QListWidget*>("routeList");
        list->setCurrentRow(list->count() - 1);
        Press(routes, "openButton");
        Press(routes, "closeButton");
    });
    dialogs.Then([](QDialog& route) {
        Type(route, "positionEdit", "1");
        Press(route, "okButton");
    });
    Button("targetsButton")->click();
    QDir::setCurrent(previous);
    ASSERT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(readBackErrors, kConfigReadOk);
    ASSERT_TRUE(WaitUntil([this] { return !messages.isEmpty(); }, 2000));
    EXPECT_EQ(messages, QStringList{kSaved});

    // What the dialog changed, as the router must now hold it.
    ASSERT_EQ(expected.targets.Count(), before.targets.Count() + 1);
    ASSERT_EQ(expected.routes.Count(), before.routes.Count() + 1);  // the new target's default route
    const int changedSlots = ChangedSlots(expected.targets, before.targets) +
                             ChangedSlots(expected.routes, before.routes) +
                             ChangedSlots(expected.filters, before.filters);

    // A new log-in reads exactly the edited configuration.
    LogOut();
    ASSERT_TRUE(LogIn(kHamburg));
    ASSERT_TRUE(window->LoggedIn());
    EXPECT_TRUE(SameRecords(Held().targets, expected.targets));
    EXPECT_TRUE(SameRecords(Held().routes, expected.routes));
    EXPECT_TRUE(SameRecords(Held().filters, expected.filters));

    // Abbrechen: a deletion thrown away; the router and the next opening stay as they are.
    dialogs.Then([](QDialog& dialog) {
        dialog.findChild<QListWidget*>("targetList")->setCurrentRow(0);
        Press(dialog, "deleteButton");
        Press(dialog, "cancelButton");
    });
    Button("targetsButton")->click();
    int rows = -1;
    dialogs.Then([&rows](QDialog& dialog) {
        rows = dialog.findChild<QListWidget*>("targetList")->count();
        Press(dialog, "cancelButton");
    });
    Button("targetsButton")->click();
    EXPECT_EQ(rows, static_cast<int>(expected.targets.Count()));
    LogOut();

    // Only the changed slots were written, once each.
    EXPECT_EQ(WriteRequests(), changedSlots);
}

}  // namespace
}  // namespace kaldex::test
