// The routing table and the route entry dialog, answered through the dialog
// runner: rows, the limit, positions and moves, deleting, and the address
// rules in their order.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>

#include <string>
#include <vector>

#include "config/records.h"
#include "config/text.h"
#include "dialogs/route_entry_dialog.h"
#include "dialogs/routing_table_dialog.h"
#include "gui/field_texts.h"
#include "message_recorder.h"
#include "scripted_dialogs.h"
#include "support/fake_names.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"
#include "widgets/static_text.h"

namespace kaldex::test {
namespace {

// The dialogs' own texts.
namespace text {
using namespace field_text;  // the field rules' messages
const QString kTableTitle = QString::fromUtf8("Routing-Tabelle");
const QString kEntryTitle = QString::fromUtf8("Routeneintrag bearbeiten");
}  // namespace text

QListWidget* List(const QDialog& d) { return d.findChild<QListWidget*>("routeList"); }
QPushButton* Button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
QLineEdit* Edit(const QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }

// Reads each row's display text from top to bottom. As the expected rows below show, a row is the
// position with a dot, then mask, match and gateway, all separated by tabs.
QStringList Rows(const QDialog& d) {
    QStringList rows;
    for (int i = 0; i < List(d)->count(); ++i) rows << List(d)->item(i)->text();
    return rows;
}

// The defaulted equality lets EXPECT_EQ compare all three enabled flags in one check.
struct ButtonStates {
    bool open, add, remove;
    friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
};

ButtonStates States(const QDialog& d) {
    return {Button(d, "openButton")->isEnabled(), Button(d, "addButton")->isEnabled(),
            Button(d, "deleteButton")->isEnabled()};
}

// A refusal means exactly one message with the exclamation icon, while the dialog stays open.
// Focus moves to the refused field, and all of its text is selected so the next typing replaces
// it.
void ExpectRefusedAt(const QDialog& dialog, const MessageRecorder& messages, const char* field,
                     const QString& message) {
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].text, message);
    EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), Edit(dialog, field)) << field;
    EXPECT_EQ(Edit(dialog, field)->selectedText(), Edit(dialog, field)->text());
}

struct Typed {
    const char* mask;
    const char* match;
    const char* gateway;
    const char* position;
};

// The Typed value is captured by copy; its pointers are expected to name string literals that
// outlive the script.
ScriptedDialogRunner::Script TypeAndOk(const Typed& t) {
    return [t](QDialog& entry) {
        Type(entry, "maskEdit", t.mask);
        Type(entry, "matchEdit", t.match);
        Type(entry, "gatewayEdit", t.gateway);
        Type(entry, "positionEdit", t.position);
        Press(entry, "okButton");
    };
}

class RouteDialogs : public ::testing::Test {
protected:
    // Route n goes to 10.n.0.0/16 through 10.0.0.254.
    void AddRoutes(int count) {
        for (int n = 1; n <= count; ++n) {
            RouteEntry* route = CloneRoute(RouteEntry{});
            CopyText(route->netmask, "255.255.0.0");
            CopyText(route->match, "10." + std::to_string(n) + ".0.0");
            CopyText(route->gateway, "10.0.0.254");
            routes.Append(route);
        }
    }
    std::vector<std::string> Matches() const {
        std::vector<std::string> matches;
        for (const RouteEntry* route : routes) matches.emplace_back(TextOf(route->match));
        return matches;
    }

    // Every test starts from a fresh empty list. Its runner answers the entry dialogs, and the
    // recorder captures message boxes instead of showing them.
    RouteList routes = MakeRouteList();
    ScriptedDialogRunner runner;
    MessageRecorder messages;
};

TEST_F(RouteDialogs, EmptyTableAddsAtPositionOneOnly) {
    RoutingTableDialog dialog(routes, "Zentrale Hamburg", runner);
    EXPECT_EQ(dialog.windowTitle(), text::kTableTitle);
    EXPECT_EQ(dialog.findChild<StaticText*>("routerLabel")->text(), "Zentrale Hamburg");
    EXPECT_EQ(List(dialog)->count(), 0);
    // With no route there is nothing to open or delete; only adding is possible.
    EXPECT_EQ(States(dialog), (ButtonStates{false, true, false}));

    runner.Then([&](QDialog& entry) {
        EXPECT_EQ(entry.windowTitle(), text::kEntryTitle);
        EXPECT_EQ(entry.findChild<StaticText*>("routerLabel")->text(), "Zentrale Hamburg");
        for (const char* field : {"maskEdit", "matchEdit", "gatewayEdit"})
            EXPECT_EQ(Edit(entry, field)->text(), "") << field;
        EXPECT_EQ(Edit(entry, "positionEdit")->text(), "1");
        // Left empty, the mask is the first refusal.
        Press(entry, "okButton");
        // The mask is checked first, so an empty mask is reported before anything else.
        ExpectRefusedAt(entry, messages, "maskEdit", text::kAddress);
        messages.calls.clear();
        TypeAndOk({"255.255.255.0", "10.1.1.0", "10.0.0.254", "2"})(entry);
        // When adding to an empty table, the only position allowed is 1 (that is, the count plus
        // one), so 2 is refused.
        ExpectRefusedAt(entry, messages, "positionEdit", text::Range(1, 1));
    });
    Button(dialog, "addButton")->click();
    EXPECT_EQ(routes.Count(), 0u);

    runner.Then(TypeAndOk({" 255.255.255.0", "10.1.1.0 ", "10. 0.0.254", "1"}));
    Button(dialog, "addButton")->click();
    EXPECT_EQ(Rows(dialog), QStringList({"1.\t255.255.255.0\t10.1.1.0\t10.0.0.254"}));
    // The new route becomes the current row, which switches open and delete on.
    EXPECT_EQ(List(dialog)->currentRow(), 0);
    EXPECT_EQ(States(dialog), (ButtonStates{true, true, true}));
    // The runner records the title of every dialog it answered: here the refused attempt and the
    // accepted one.
    EXPECT_EQ(runner.titles, std::vector<QString>(2, text::kEntryTitle));
}

TEST_F(RouteDialogs, LabelsTabStopsAndHelp) {
    RoutingTableDialog dialog(routes, "", runner);
    struct Label {
        const char* name;
        const char* text;
    };
    const Label labels[] = {{"routerCaption", "Router:"},
                            {"positionHeading", "&Position"},
                            {"maskHeading", "Maske"},
                            {"matchHeading", "Vergleichswert"},
                            {"gatewayHeading", "Gateway"}};
    for (const Label& l : labels)
        EXPECT_EQ(dialog.findChild<QLabel*>(l.name)->text(), QString::fromUtf8(l.text)) << l.name;
    // The heading's buddy is the list, so its mnemonic moves focus to the rows.
    EXPECT_EQ(dialog.findChild<QLabel*>("positionHeading")->buddy(), List(dialog));
    const Label buttons[] = {{"openButton", "Ö&ffnen"},
                             {"addButton", "&Hinzufügen"},
                             {"deleteButton", "&Löschen"},
                             {"closeButton", "Schließen"}};
    for (const Label& b : buttons) EXPECT_EQ(Button(dialog, b.name)->text(), QString::fromUtf8(b.text)) << b.name;
    EXPECT_TRUE(Button(dialog, "closeButton")->isDefault());

    // Shown first so that the headings have laid-out positions to measure.
    dialog.show();
    auto heading = [&](const char* name) -> QWidget* { return dialog.findChild<QLabel*>(name); };
    const QList<int> stops = ListTabStops(List(dialog));
    EXPECT_EQ(stops.size(), 3);
    // The list's tab stops must line up with the column headings, computed from the same four
    // headings that label the rows.
    EXPECT_EQ(stops, HeadingTabStops(&dialog, {heading("positionHeading"), heading("maskHeading"),
                                               heading("matchHeading"), heading("gatewayHeading")}));

    RouteEntryValues values;
    RouteEntryDialog entry(values, "", 1);
    const struct {
        const char* name;
        const char* text;
        const char* buddy;
    } fields[] = {{"maskLabel", "&Maske:", "maskEdit"},
                  {"matchLabel", "&Vergleichswert:", "matchEdit"},
                  {"gatewayLabel", "&Gateway:", "gatewayEdit"},
                  {"positionLabel", "&Position in Tabelle:", "positionEdit"}};
    for (const auto& f : fields) {
        auto* label = entry.findChild<QLabel*>(f.name);
        EXPECT_EQ(label->text(), QString::fromUtf8(f.text)) << f.name;
        EXPECT_EQ(label->buddy(), Edit(entry, f.buddy)) << f.name;
    }
    // The record holds 256 characters per address; the fields take no more.
    for (const char* field : {"maskEdit", "matchEdit", "gatewayEdit"})
        EXPECT_EQ(Edit(entry, field)->maxLength(), static_cast<int>(kAddressTextWidth)) << field;

    // F1 on either window opens help at the same page. The help is closed after each press, so the
    // second window's result is not left over from the first.
    for (QWidget* window : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&entry)}) {
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(window, &f1);
        ASSERT_NE(HelpBrowser(), nullptr);
        EXPECT_EQ(HelpBrowser()->source().fileName(), "routes.html");
        CloseHelp();
    }
}

TEST_F(RouteDialogs, AddIsOffAtSixtyFourRoutes) {
    AddRoutes(64);
    RoutingTableDialog dialog(routes, "", runner);
    EXPECT_EQ(List(dialog)->count(), 64);
    // Adding is off at 64 routes. Open and delete are also off, because no row has been chosen
    // yet.
    EXPECT_EQ(States(dialog), (ButtonStates{false, false, false}));
    List(dialog)->setCurrentRow(10);
    Button(dialog, "deleteButton")->click();
    EXPECT_EQ(routes.Count(), 63u);
    EXPECT_EQ(List(dialog)->currentRow(), 10);  // the same row index
    // After deleting row 10, the route that was twelfth moves up into that row; ElementAt counts
    // from 1.
    EXPECT_EQ(TextOf(routes.ElementAt(11)->match), "10.12.0.0");
    // With 63 routes there is room again, so adding comes back on along with open and delete.
    EXPECT_EQ(States(dialog), (ButtonStates{true, true, true}));
}

TEST_F(RouteDialogs, MoveTheLastOfThreeToTheTop) {
    AddRoutes(3);
    RoutingTableDialog dialog(routes, "", runner);
    List(dialog)->setCurrentRow(2);
    runner.Then([](QDialog& entry) {
        EXPECT_EQ(Edit(entry, "positionEdit")->text(), "3");
        EXPECT_EQ(Edit(entry, "matchEdit")->text(), "10.3.0.0");
        // When editing, positions run from 1 to the count, so 4 is refused with Range(1, 3) and
        // the dialog stays open for the second try.
        Type(entry, "positionEdit", "4");  // editing: 1..3
        Press(entry, "okButton");
        Type(entry, "positionEdit", "1");
        Press(entry, "okButton");
    });
    Button(dialog, "openButton")->click();
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].text, text::Range(1, 3));
    EXPECT_EQ(Rows(dialog),
              QStringList({"1.\t255.255.0.0\t10.3.0.0\t10.0.0.254", "2.\t255.255.0.0\t10.1.0.0\t10.0.0.254",
                           "3.\t255.255.0.0\t10.2.0.0\t10.0.0.254"}));
    // The moved route stays selected at its new row.
    EXPECT_EQ(List(dialog)->currentRow(), 0);
    std::uint16_t slot = 0;
    // After the move, each route's slot is renumbered from zero in list order.
    for (const RouteEntry* route : routes) EXPECT_EQ(route->slot, slot++);
}

TEST_F(RouteDialogs, DeleteClampsTheSelectionAndTheOnlyRouteLeavesNone) {
    AddRoutes(3);
    RoutingTableDialog dialog(routes, "", runner);
    List(dialog)->setCurrentRow(2);
    Button(dialog, "deleteButton")->click();
    EXPECT_EQ(Matches(), (std::vector<std::string>{"10.1.0.0", "10.2.0.0"}));
    // Deleting the last row moves the selection back onto the new last row.
    EXPECT_EQ(List(dialog)->currentRow(), 1);

    // This leaves a single route, so deleting it tests an empty list with no selection left
    // behind.
    routes.RemoveAt(1);
    RoutingTableDialog single(routes, "", runner);
    List(single)->setCurrentRow(0);
    Button(single, "deleteButton")->click();
    EXPECT_EQ(routes.Count(), 0u);
    EXPECT_EQ(List(single)->count(), 0);
    EXPECT_TRUE(List(single)->selectedItems().isEmpty());
    EXPECT_EQ(States(single), (ButtonStates{false, true, false}));
}

TEST_F(RouteDialogs, FieldsAreCheckedInTheirOrder) {
    FakeNameService names({{0x0A000007u, "werkbank"}});
    ScopedNameResolution resolving(names);
    struct Case {
        Typed typed;
        const char* refusedAt;  // nullptr: accepted
        QString message;
    };
    const Case cases[] = {
        {{"255.255.0.0", "10.1.0.0", "werkbank", "1"}, nullptr, {}},
        {{"255.255.255.255", "werkbank", "0.0.0.0", "1"}, nullptr, {}},
        {{"255.255.0.0", "10.1.2.0", "10.0.0.254", "1"}, "matchEdit", text::kMaskValue},
        {{"255.255.255.0", "werkbank", "10.0.0.254", "1"}, "matchEdit", text::kAddress},
        {{"255.255.0.0", "10.1.0.0", "unbekannt", "1"}, "gatewayEdit", text::kAddress},
        {{"werkbank", "0.0.0.0", "10.0.0.254", "1"}, "maskEdit", text::kAddress},
        // The position comes before the gateway.
        {{"255.255.0.0", "10.1.0.0", "unbekannt", "x"}, "positionEdit", text::kPositive},
        {{"255.255.0.0", "10.1.2.0", "unbekannt", "x"}, "matchEdit", text::kMaskValue},
    };
    for (const Case& c : cases) {
        // Labels any failure with the four typed values, so the failing case can be identified.
        SCOPED_TRACE(std::string(c.typed.mask) + " " + c.typed.match + " " + c.typed.gateway + " " + c.typed.position);
        // Clearing before each case keeps position 1 valid and the count check at one.
        routes.Clear();
        messages.calls.clear();
        RoutingTableDialog dialog(routes, "", runner);
        // The script runs inside the click below, while c still refers to this case.
        runner.Then([&](QDialog& entry) {
            TypeAndOk(c.typed)(entry);
            if (c.refusedAt != nullptr) ExpectRefusedAt(entry, messages, c.refusedAt, c.message);
        });
        Button(dialog, "addButton")->click();
        if (c.refusedAt != nullptr) {
            EXPECT_EQ(routes.Count(), 0u);
            continue;
        }
        EXPECT_TRUE(messages.calls.empty());
        ASSERT_EQ(routes.Count(), 1u);
        // With one route stored, it is at index 1, because ElementAt counts from 1.
        const RouteEntry& route = *routes.ElementAt(1);
        EXPECT_EQ(TextOf(route.netmask), c.typed.mask);
        EXPECT_EQ(TextOf(route.match), c.typed.match);
        EXPECT_EQ(TextOf(route.gateway), c.typed.gateway);
    }
}

TEST_F(RouteDialogs, CancelAndEscapeChangeNothing) {
    AddRoutes(2);
    RoutingTableDialog dialog(routes, "", runner);
    List(dialog)->setCurrentRow(0);
    runner.Then([](QDialog& entry) {
        Type(entry, "gatewayEdit", "10.0.0.1");
        Type(entry, "positionEdit", "2");
        // Cancelling drops both the gateway change and the move to position 2.
        Press(entry, "cancelButton");
    });
    Button(dialog, "openButton")->click();
    EXPECT_EQ(Matches(), (std::vector<std::string>{"10.1.0.0", "10.2.0.0"}));
    EXPECT_EQ(TextOf(routes.ElementAt(1)->gateway), "10.0.0.254");
    EXPECT_EQ(List(dialog)->currentRow(), 0);

    // Closing keeps what was edited: the list is the working copy.
    runner.Then(TypeAndOk({"255.255.0.0", "10.1.0.0", "10.0.0.1", "1"}));
    Button(dialog, "openButton")->click();
    // Shown so that Escape has an open dialog to close, and so the visibility check below means
    // something.
    dialog.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_FALSE(dialog.isVisible());
    // Escape closes the table, but the gateway change accepted before it stays in the list.
    EXPECT_EQ(TextOf(routes.ElementAt(1)->gateway), "10.0.0.1");
}

}  // namespace
}  // namespace kaldex::test
