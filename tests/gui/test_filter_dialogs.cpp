// The filter table and the filter entry dialog, answered through the dialog
// runner: rows, limits, positions and moves, the service texts both ways,
// the address rules and the default rule's action.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>

#include <optional>
#include <string>
#include <vector>

#include "config/records.h"
#include "config/text.h"
#include "dialogs/filter_entry_dialog.h"
#include "dialogs/filter_table_dialog.h"
#include "gui/field_texts.h"
#include "message_recorder.h"
#include "scripted_dialogs.h"
#include "support/fake_names.h"
#include "support/fake_services.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"
#include "widgets/static_text.h"

namespace kaldex::test {
namespace {

// The dialogs' own texts.
namespace text {
using namespace field_text;  // the field rules' messages
// Compared exactly against windowTitle(), so the table dialog's title must match this German text
// character for character.
const QString kTableTitle = QString::fromUtf8("Filtertabelle");
const QString kEntryTitle = QString::fromUtf8("Filtereintrag bearbeiten");
}  // namespace text

// findChild returns nullptr when no child of that type carries the name, so these helpers depend
// on the dialogs keeping exactly these object names.
QListWidget* List(const QDialog& d) { return d.findChild<QListWidget*>("filterList"); }
QPushButton* Button(const QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
QRadioButton* Radio(const QDialog& d, const char* name) { return d.findChild<QRadioButton*>(name); }
QLineEdit* Edit(const QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
// Dereferences the edit straight away, so it suits only fields the entry dialog is known to have.
QString FieldText(const QDialog& d, const char* name) { return Edit(d, name)->text(); }

// Collects each list row's text in row order; as the expected strings below show, a row holds
// position, sender, receiver, service and action separated by tabs.
QStringList Rows(const QDialog& d) {
    QStringList rows;
    for (int i = 0; i < List(d)->count(); ++i) rows << List(d)->item(i)->text();
    return rows;
}

// Bundles the enabled flags of Öffnen, Hinzufügen and Löschen, so one comparison checks all three;
// the defaulted == compares them member by member.
struct ButtonStates {
    bool open, add, remove;
    friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
};

ButtonStates States(const QDialog& d) {
    return {Button(d, "openButton")->isEnabled(), Button(d, "addButton")->isEnabled(),
            Button(d, "deleteButton")->isEnabled()};
}

// sendEvent delivers the key press synchronously, so the dialog's Escape handling has already run
// when this returns; no key release is sent.
void PressEscape(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// A refused save: one message, the focus in the field with its text selected.
void ExpectRefusedAt(const QDialog& dialog, const MessageRecorder& messages, const char* field,
                     const QString& message) {
    // ASSERT ends only this helper on a wrong count, but it guarantees calls[0] is read only when
    // exactly one message was recorded.
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].text, message);
    EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(dialog.isVisible());
    // Streaming the field name onto a failure shows which field should have held the focus.
    EXPECT_EQ(dialog.focusWidget(), Edit(dialog, field)) << field;
    // The whole text must be selected; for an empty field both sides are empty, so this part holds
    // trivially.
    EXPECT_EQ(Edit(dialog, field)->selectedText(), Edit(dialog, field)->text());
}

// Each test gets a fresh list, the fake network database installed for the fixture's lifetime, a
// runner that answers whatever dialog the table opens, and a recorder for shown messages.
class FilterDialogs : public ::testing::Test {
protected:
    // Rule n compares the sender 10.0.0.n, for ftp, accepting.
    void AddRules(int count) {
        for (int n = 1; n <= count; ++n) {
            // Starts from a clone of a value-initialised FilterEntry; only the fields set below
            // differ from it.
            FilterEntry* rule = CloneFilter(FilterEntry{});
            CopyText(rule->sendMask, "255.255.255.255");
            CopyText(rule->sendMatch, "10.0.0." + std::to_string(n));
            CopyText(rule->receiveMask, "0.0.0.0");
            CopyText(rule->receiveMatch, "0.0.0.0");
            // Protocol 6 with port 21 is what the rows below show as ftp in the service column.
            rule->protocol = 6;
            rule->port = 21;
            rule->action = kFilterAccept;
            filters.Append(rule);
        }
    }
    // Only kFilterAccept picks the accepting default; any other value, not just kFilterReject,
    // appends the rejecting one.
    void AddDefault(std::int32_t action) {
        filters.Append(CloneFilter(action == kFilterAccept ? DefaultAcceptFilter() : DefaultRejectFilter()));
    }
    // Takes a 1-based position, as ElementAt is used from 1 up to Count() throughout.
    std::string SenderOf(std::size_t position) const {
        return std::string(TextOf(filters.ElementAt(position)->sendMatch));
    }
    std::vector<std::string> Senders() const {
        std::vector<std::string> senders;
        // Covers the default rule too, which sits last, so every expected vector below ends with
        // its sender 0.0.0.0.
        for (std::size_t p = 1; p <= filters.Count(); ++p) senders.push_back(SenderOf(p));
        return senders;
    }

    // Opens the rule in `row` of a table dialog and lets `script` answer.
    void OpenRow(FilterTableDialog& dialog, int row, ScriptedDialogRunner::Script script) {
        // The row must be current first, because Öffnen is disabled while no row is selected; the
        // script is queued before the click since the click runs the entry dialog at once.
        List(dialog)->setCurrentRow(row);
        runner.Then(std::move(script));
        Button(dialog, "openButton")->click();
    }

    // Declaration order matters: the fake database is built before the scoped installer that
    // refers to it and is destroyed after it.
    FakeNetworkDatabase services;
    ScopedNetworkDatabase scopedServices{services};
    // Starts empty; EmptyListGetsADefaultRule shows what the table dialog does with such a list.
    FilterList filters = MakeFilterList();
    ScriptedDialogRunner runner;
    MessageRecorder messages;
};

// --- the table ---------------------------------------------------------------

TEST_F(FilterDialogs, TableWithOnlyTheDefaultRule) {
    // The list is cleared and rebuilt for each action, so the two passes share nothing but the
    // fixture.
    for (const std::int32_t action : {kFilterAccept, kFilterReject}) {
        SCOPED_TRACE(action);
        filters.Clear();
        AddDefault(action);
        FilterTableDialog dialog(filters, "Zentrale Hamburg", runner);
        EXPECT_EQ(dialog.windowTitle(), text::kTableTitle);
        EXPECT_EQ(dialog.findChild<StaticText*>("routerLabel")->text(), "Zentrale Hamburg");
        // The default rule is never a list row; its action shows only through the two radio
        // buttons.
        EXPECT_EQ(List(dialog)->count(), 0);
        // With no rows nothing can be current, so only Hinzufügen is enabled.
        EXPECT_EQ(States(dialog), (ButtonStates{false, true, false}));
        EXPECT_EQ(Radio(dialog, "acceptRadio")->isChecked(), action == kFilterAccept);
        EXPECT_EQ(Radio(dialog, "rejectRadio")->isChecked(), action == kFilterReject);
        // Just opening the dialog neither adds nor removes an entry when a default rule is already
        // there.
        EXPECT_EQ(filters.Count(), 1u);
    }
}

TEST_F(FilterDialogs, TableLabelsTabStopsAndHelp) {
    AddDefault(kFilterAccept);
    FilterTableDialog dialog(filters, "Zentrale Hamburg", runner);
    struct Label {
        const char* name;
        const char* text;
    };
    const Label labels[] = {
        {"routerCaption", "Router:"},     {"positionHeading", "&Position"}, {"senderHeading", "Sender"},
        {"receiverHeading", "Empfänger"}, {"serviceHeading", "Service"},    {"actionHeading", "Aktion"},
    };
    for (const Label& l : labels)
        EXPECT_EQ(dialog.findChild<QLabel*>(l.name)->text(), QString::fromUtf8(l.text)) << l.name;
    // The & in "&Position" together with this buddy makes the mnemonic move the focus to the list.
    EXPECT_EQ(dialog.findChild<QLabel*>("positionHeading")->buddy(), List(dialog));
    const Label buttons[] = {{"openButton", "Ö&ffnen"},
                             {"addButton", "&Hinzufügen"},
                             {"deleteButton", "&Löschen"},
                             {"closeButton", "Schließen"}};
    for (const Label& b : buttons) EXPECT_EQ(Button(dialog, b.name)->text(), QString::fromUtf8(b.text)) << b.name;
    // Being the default button, Schließen is what Enter presses in the table dialog.
    EXPECT_TRUE(Button(dialog, "closeButton")->isDefault());
    EXPECT_EQ(dialog.findChild<QGroupBox*>("defaultGroup")->title(), QString::fromUtf8("Alle Übrigen"));
    EXPECT_EQ(Radio(dialog, "acceptRadio")->text(), "A&nnehmen");
    EXPECT_EQ(Radio(dialog, "rejectRadio")->text(), "A&blehnen");
    EXPECT_EQ(List(dialog)->selectionMode(), QAbstractItemView::SingleSelection);

    // One stop per heading after the first, from where the headings stand.
    dialog.show();
    // The dialog was shown just before, so the headings have laid-out positions to compare the
    // stops with.
    auto heading = [&](const char* name) -> QWidget* { return dialog.findChild<QLabel*>(name); };
    const QList<int> stops = ListTabStops(List(dialog));
    // Five headings give four stops, none for the first column.
    EXPECT_EQ(stops.size(), 4);
    EXPECT_EQ(stops, HeadingTabStops(&dialog,
                                     {heading("positionHeading"), heading("senderHeading"), heading("receiverHeading"),
                                      heading("serviceHeading"), heading("actionHeading")}));

    // F1 goes to the list rather than the dialog; CloseHelp afterwards keeps the help browser from
    // outliving this test.
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(List(dialog), &f1);
    // ASSERT guards the dereference of HelpBrowser() on the next line.
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(HelpBrowser()->source().fileName(), "filters.html");
    CloseHelp();
}

// 63 rules plus the default make 64 entries, and at that count Hinzufügen is disabled.
TEST_F(FilterDialogs, AddIsOffAtSixtyThreeRules) {
    AddRules(63);
    AddDefault(kFilterAccept);
    FilterTableDialog dialog(filters, "", runner);
    EXPECT_EQ(List(dialog)->count(), 63);
    // No row is current yet, so Öffnen and Löschen are off as well.
    EXPECT_EQ(States(dialog), (ButtonStates{false, false, false}));
    List(dialog)->setCurrentRow(62);
    EXPECT_EQ(States(dialog), (ButtonStates{true, false, true}));

    // Deleting row 62, position 63, leaves 62 rules and enables Hinzufügen again.
    Button(dialog, "deleteButton")->click();
    EXPECT_EQ(List(dialog)->count(), 62);
    EXPECT_EQ(List(dialog)->currentRow(), 61);  // the new last row
    EXPECT_EQ(States(dialog), (ButtonStates{true, true, true}));
    // The deletion reaches the list at once: 62 rules plus the default rule.
    EXPECT_EQ(filters.Count(), 63u);
    // The default rule moves up to position 63 and is otherwise untouched.
    EXPECT_EQ(CompareFilters(*filters.ElementAt(63), DefaultAcceptFilter()), 0);
    // runner.titles stays empty because no dialog was run.
    EXPECT_TRUE(runner.titles.empty());  // deleting asks nothing
}

TEST_F(FilterDialogs, AddWithTheDefaultsGoesJustAboveTheDefaultRule) {
    AddRules(2);
    AddDefault(kFilterReject);
    FilterTableDialog dialog(filters, "", runner);
    // Runs once the runner shows the entry dialog; it checks the preset values and confirms them
    // unchanged.
    runner.Then([](QDialog& entry) {
        EXPECT_EQ(entry.windowTitle(), text::kEntryTitle);
        for (const char* field : {"senderMaskEdit", "senderMatchEdit", "receiverMaskEdit", "receiverMatchEdit"})
            EXPECT_EQ(FieldText(entry, field), "0.0.0.0") << field;
        EXPECT_EQ(FieldText(entry, "serviceEdit"), "Alle");
        // Preset to one past the last rule: with two rules that is "3", just above the default
        // rule.
        EXPECT_EQ(FieldText(entry, "positionEdit"), "3");
        EXPECT_TRUE(Radio(entry, "acceptRadio")->isChecked());
        Press(entry, "okButton");
    });
    Button(dialog, "addButton")->click();
    // AllAnswered confirms the entry dialog was really opened and its script used up.
    ASSERT_TRUE(runner.AllAnswered());
    EXPECT_EQ(Rows(dialog), QStringList({"1.\t10.0.0.1\t0.0.0.0\tftp\tannehmen", "2.\t10.0.0.2\t0.0.0.0\tftp\tannehmen",
                                         "3.\t0.0.0.0\t0.0.0.0\tAlle\tannehmen"}));
    // The added rule becomes the current row, index 2 for position 3.
    EXPECT_EQ(List(dialog)->currentRow(), 2);
    EXPECT_EQ(States(dialog), (ButtonStates{true, true, true}));
    ASSERT_EQ(filters.Count(), 4u);
    // Left at its presets, the new rule shows no difference from the accepting default under
    // CompareFilters, even though the table's default rejects.
    EXPECT_EQ(CompareFilters(*filters.ElementAt(3), DefaultAcceptFilter()), 0);
    EXPECT_EQ(CompareFilters(*filters.ElementAt(4), DefaultRejectFilter()), 0);
    // Every slot equals position minus one, the default included, so an insertion renumbers all
    // entries after it.
    for (std::size_t p = 1; p <= 4; ++p) EXPECT_EQ(filters.ElementAt(p)->slot, p - 1);
}

TEST_F(FilterDialogs, EditMovesARuleAndCancelChangesNothing) {
    AddRules(5);
    AddDefault(kFilterAccept);
    FilterTableDialog dialog(filters, "", runner);
    const QStringList before = Rows(dialog);

    // Edits made before Abbrechen, sender and position alike, leave every row as it was.
    OpenRow(dialog, 0, [](QDialog& entry) {
        Type(entry, "senderMatchEdit", "10.0.0.9");
        Type(entry, "positionEdit", "3");
        Press(entry, "cancelButton");
    });
    EXPECT_EQ(Rows(dialog), before);

    // Moving position 1 to 3 takes rule 1 out and inserts it third: 2, 3, 1, 4, 5, with the
    // default still last.
    OpenRow(dialog, 0, [](QDialog& entry) {
        EXPECT_EQ(FieldText(entry, "positionEdit"), "1");
        EXPECT_EQ(FieldText(entry, "serviceEdit"), "ftp");
        Type(entry, "positionEdit", "3");
        Radio(entry, "rejectRadio")->setChecked(true);
        Press(entry, "okButton");
    });
    EXPECT_EQ(Senders(),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.4", "10.0.0.5", "0.0.0.0"}));
    // The current row follows the moved rule to index 2.
    EXPECT_EQ(List(dialog)->currentRow(), 2);
    EXPECT_EQ(List(dialog)->item(2)->text(), "3.\t10.0.0.1\t0.0.0.0\tftp\tablehnen");
    // The move renumbers slots just as adding does.
    for (std::size_t p = 1; p <= filters.Count(); ++p) EXPECT_EQ(filters.ElementAt(p)->slot, p - 1);

    // A double click opens the row, and the highest position keeps the
    // default rule last.
    runner.Then([](QDialog& entry) {
        Type(entry, "positionEdit", "5");
        Press(entry, "okButton");
    });
    // Emitting the signal stands in for a real double click on the first row.
    emit List(dialog)->itemDoubleClicked(List(dialog)->item(0));
    EXPECT_EQ(Senders(),
              (std::vector<std::string>{"10.0.0.3", "10.0.0.1", "10.0.0.4", "10.0.0.5", "10.0.0.2", "0.0.0.0"}));
    // The current row follows the rule to index 4, position 5.
    EXPECT_EQ(List(dialog)->currentRow(), 4);
}

TEST_F(FilterDialogs, PositionOutsideTheTableIsRefused) {
    AddRules(5);
    AddDefault(kFilterAccept);
    struct Case {
        const char* typed;
        QString message;
    };
    // Editing accepts 1..5 (the rules), adding 1..6 (just above the default rule).
    for (const bool add : {false, true}) {
        // Adding allows one more position than editing because the new rule adds a row.
        const int highest = add ? 6 : 5;
        const std::string tooHigh = std::to_string(highest + 1);
        // Zero and one past the highest get the range message built from 1 and the highest; a
        // negative, empty or non-numeric entry gets kPositive.
        const Case cases[] = {{"0", text::Range(1, highest)},
                              {tooHigh.c_str(), text::Range(1, highest)},
                              {"-1", text::kPositive},
                              {"", text::kPositive},
                              {"zwei", text::kPositive}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(add ? "add " : "edit ") + c.typed);
            // A fresh table dialog for each case; the filters are shared, and are checked
            // afterwards to be unchanged.
            FilterTableDialog dialog(filters, "", runner);
            messages.calls.clear();
            // Captures c by reference, which is fine since the click runs the script before this
            // iteration ends.
            runner.Then([&](QDialog& entry) {
                Type(entry, "positionEdit", c.typed);
                Press(entry, "okButton");
                // Checked inside the script, while the refused entry dialog is still open.
                ExpectRefusedAt(entry, messages, "positionEdit", c.message);
            });
            if (!add) List(dialog)->setCurrentRow(0);
            Button(dialog, add ? "addButton" : "openButton")->click();
            // A refused save neither adds an entry nor moves the first rule.
            EXPECT_EQ(filters.Count(), 6u);
            EXPECT_EQ(SenderOf(1), "10.0.0.1");
        }
    }
}

// --- the entry dialog: service texts and addresses ---------------------------

TEST_F(FilterDialogs, ServiceTextsBothWays) {
    AddRules(1);
    AddDefault(kFilterAccept);
    struct Case {
        const char* typed;
        std::optional<ServiceValue> stored;  // nullopt: refused
        const char* shown;                   // the row's service column
    };
    // Upper and lower case "all"/"alle" and the empty text all store 0/0 and show Alle; a bare
    // number, a missing or unknown protocol, and "al" or "odd" are refused.
    const Case cases[] = {
        {"ALL", ServiceValue{0, 0}, "Alle"},
        {"alle", ServiceValue{0, 0}, "Alle"},
        {"", ServiceValue{0, 0}, "Alle"},
        {" 0x50 / tcp ", ServiceValue{6, 80}, "http"},  // only TCP names port 80
        {"53/tcp", ServiceValue{6, 53}, "53/tcp"},      // domain is UDP's too
        {"ntp", ServiceValue{17, 123}, "ntp"},
        {"65535/udp", ServiceValue{17, 65535}, "65535/udp"},
        {"al", std::nullopt, nullptr},
        {"80", std::nullopt, nullptr},
        {"80/", std::nullopt, nullptr},
        {"80/xyz", std::nullopt, nullptr},
        {"odd", std::nullopt, nullptr},
        // The router keeps 16 bits: 65616 would filter port 80.
        {"65616/tcp", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FilterTableDialog dialog(filters, "", runner);
        messages.calls.clear();
        // The rule opened each time is the single ftp rule at row 0.
        OpenRow(dialog, 0, [&](QDialog& entry) {
            Type(entry, "serviceEdit", c.typed);
            Press(entry, "okButton");
            if (!c.stored) ExpectRefusedAt(entry, messages, "serviceEdit", text::kService);
        });
        const FilterEntry& rule = *filters.ElementAt(1);
        if (c.stored) {
            EXPECT_TRUE(messages.calls.empty());
            EXPECT_EQ(rule.protocol, c.stored->protocol);
            EXPECT_EQ(rule.port, c.stored->port);
            // The row's service column shows the stored value as c.shown.
            EXPECT_EQ(List(dialog)->item(0)->text(),
                      QStringLiteral("1.\t10.0.0.1\t0.0.0.0\t%1\tannehmen").arg(c.shown));
            // It reads back the same way.
            OpenRow(dialog, 0, [&](QDialog& entry) {
                EXPECT_EQ(FieldText(entry, "serviceEdit"), c.shown);
                Press(entry, "okButton");
            });
            EXPECT_EQ(filters.ElementAt(1)->port, c.stored->port);
        } else {
            // A refused service leaves the rule's ftp values, 6 and 21.
            EXPECT_EQ(rule.protocol, 6);
            EXPECT_EQ(rule.port, 21);
        }
        // The next case starts from ftp again.
        filters.ElementAt(1)->protocol = 6;
        filters.ElementAt(1)->port = 21;
    }
}

// The four address texts for a new rule; refusedAt names the field that must get the focus and
// message.
struct AddressCase {
    const char* sendMask;
    const char* sendMatch;
    const char* receiveMask;
    const char* receiveMatch;
    const char* refusedAt;  // nullptr: accepted
    QString message;
};

// Types the four addresses into a new rule and presses OK.
void ExpectAddresses(FilterList& filters, ScriptedDialogRunner& runner, MessageRecorder& messages,
                     const AddressCase& c) {
    SCOPED_TRACE(std::string(c.sendMask) + " " + c.sendMatch + " / " + c.receiveMask + " " + c.receiveMatch);
    // A new rule is preset just above the default, so it lands at countBefore; with only the
    // default present, countBefore is 1 and the new rule takes position 1.
    const std::size_t countBefore = filters.Count();
    FilterTableDialog dialog(filters, "", runner);
    messages.calls.clear();
    runner.Then([&](QDialog& entry) {
        Type(entry, "senderMaskEdit", c.sendMask);
        Type(entry, "senderMatchEdit", c.sendMatch);
        Type(entry, "receiverMaskEdit", c.receiveMask);
        Type(entry, "receiverMatchEdit", c.receiveMatch);
        Press(entry, "okButton");
        if (c.refusedAt != nullptr) ExpectRefusedAt(entry, messages, c.refusedAt, c.message);
    });
    Button(dialog, "addButton")->click();
    if (c.refusedAt != nullptr) {
        EXPECT_EQ(filters.Count(), countBefore);
        return;
    }
    EXPECT_TRUE(messages.calls.empty());
    ASSERT_EQ(filters.Count(), countBefore + 1);
    // The default rule has moved to countBefore + 1, so this is the added rule.
    const FilterEntry& rule = *filters.ElementAt(countBefore);
    EXPECT_EQ(TextOf(rule.sendMask), c.sendMask);
    EXPECT_EQ(TextOf(rule.sendMatch), c.sendMatch);
    EXPECT_EQ(TextOf(rule.receiveMask), c.receiveMask);
    EXPECT_EQ(TextOf(rule.receiveMatch), c.receiveMatch);
    // Removed again, so every case starts from the same list.
    filters.RemoveAt(countBefore);
}

TEST_F(FilterDialogs, MasksAndMatchValues) {
    AddDefault(kFilterAccept);
    const AddressCase cases[] = {
        {"255.255.255.0", "10.1.1.0", "0.0.0.0", "0.0.0.0", nullptr, {}},
        {"255.255.255.0", "10.1.1.5", "0.0.0.0", "0.0.0.0", "senderMatchEdit", text::kMaskValue},
        {"0.0.0.0", "10.0.0.1", "0.0.0.0", "0.0.0.0", "senderMatchEdit", text::kMaskValue},
        {"0.0.0.0", "0.0.0.0", "255.255.255.0", "10.1.1.5", "receiverMatchEdit", text::kMaskValue},
        {"255.255.255", "0.0.0.0", "0.0.0.0", "0.0.0.0", "senderMaskEdit", text::kAddress},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0", "10.0.0.1x", "receiverMatchEdit", text::kAddress},
        // The sender is checked before the receiver.
        {"255.255.0.0", "10.1.1.0", "x", "0.0.0.0", "senderMatchEdit", text::kMaskValue},
    };
    for (const AddressCase& c : cases) ExpectAddresses(filters, runner, messages, c);
}

TEST_F(FilterDialogs, HostNameMatchOnlyUnderTheHostMaskAndWhenItResolves) {
    AddDefault(kFilterAccept);
    const AddressCase unresolved = {"255.255.255.255", "werkbank",        "0.0.0.0",
                                    "0.0.0.0",         "senderMatchEdit", text::kAddress};
    // No name service is installed yet, so even the host mask cannot save "werkbank".
    ExpectAddresses(filters, runner, messages, unresolved);  // name resolution off

    // The fake service knows one name, "werkbank"; "unbekannt" stays unresolved.
    FakeNameService names({{0x0A000007u, "werkbank"}});
    // Resolution stays on until the end of the test.
    ScopedNameResolution resolving(names);
    const AddressCase cases[] = {
        {"255.255.255.255", "werkbank", "255.255.255.255", "werkbank", nullptr, {}},
        {"255.255.255.0", "werkbank", "0.0.0.0", "0.0.0.0", "senderMatchEdit", text::kAddress},
        {"0.0.0.0", "0.0.0.0", "255.255.255.255", "unbekannt", "receiverMatchEdit", text::kAddress},
        {"werkbank", "0.0.0.0", "0.0.0.0", "0.0.0.0", "senderMaskEdit", text::kAddress},
    };
    for (const AddressCase& c : cases) ExpectAddresses(filters, runner, messages, c);
}

TEST_F(FilterDialogs, EntryFieldsTakeNoMoreThanTheRecordHolds) {
    FilterEntryValues values;
    // Built directly rather than through the table, since only its fields and labels are
    // inspected.
    FilterEntryDialog dialog(values, 1);
    for (const char* field : {"senderMaskEdit", "senderMatchEdit", "receiverMaskEdit", "receiverMatchEdit"})
        EXPECT_EQ(Edit(dialog, field)->maxLength(), static_cast<int>(kAddressTextWidth)) << field;
    EXPECT_EQ(Edit(dialog, "serviceEdit")->maxLength(), 31);
    struct Label {
        const char* name;
        const char* text;
        const char* buddy;
    };
    const Label labels[] = {{"senderMaskLabel", "Maske:", "senderMaskEdit"},
                            {"senderMatchLabel", "Vergleichswert:", "senderMatchEdit"},
                            {"receiverMaskLabel", "Maske:", "receiverMaskEdit"},
                            {"receiverMatchLabel", "Vergleichswert:", "receiverMatchEdit"},
                            {"serviceLabel", "&Zielportnummer:", "serviceEdit"},
                            {"positionLabel", "&Position in Tabelle:", "positionEdit"}};
    for (const Label& l : labels) {
        auto* label = dialog.findChild<QLabel*>(l.name);
        EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << l.name;
        // Labels without an & still get buddies, so each label is tied to its edit.
        EXPECT_EQ(label->buddy(), Edit(dialog, l.buddy)) << l.name;
    }
    EXPECT_EQ(dialog.findChild<QGroupBox*>("senderGroup")->title(), "&Sender");
    EXPECT_EQ(dialog.findChild<QGroupBox*>("receiverGroup")->title(), QString::fromUtf8("&Empfänger"));
    EXPECT_EQ(Button(dialog, "okButton")->text(), "OK");
    EXPECT_EQ(Button(dialog, "cancelButton")->text(), "Abbrechen");
}

// --- the default rule --------------------------------------------------------

TEST_F(FilterDialogs, OnlySchliessenSetsTheDefaultAction) {
    struct Case {
        std::int32_t before;
        const char* radio;
        bool close;  // "Schließen", else Escape
        std::int32_t after;
    };
    // Schließen applies the radio choice to the default rule; Escape keeps its action from before.
    const Case cases[] = {
        {kFilterAccept, "rejectRadio", true, kFilterReject},
        {kFilterReject, "acceptRadio", true, kFilterAccept},
        {kFilterAccept, "rejectRadio", false, kFilterAccept},
        {kFilterReject, "acceptRadio", false, kFilterReject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.radio) + (c.close ? " Schließen" : " Escape"));
        filters.Clear();
        AddRules(1);
        AddDefault(c.before);
        FilterTableDialog dialog(filters, "", runner);
        dialog.show();
        // The radio is clicked before a rule is edited, so the edit cannot undo it.
        Radio(dialog, c.radio)->click();
        // A rule edited meanwhile stays edited either way.
        OpenRow(dialog, 0, [](QDialog& entry) {
            Type(entry, "senderMatchEdit", "10.0.0.9");
            Press(entry, "okButton");
        });
        if (c.close) {
            Button(dialog, "closeButton")->click();
            // Schließen accepts the dialog; Escape rejects it, and both hide it.
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        } else {
            PressEscape(&dialog);
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_EQ(filters.Count(), 2u);
        // With one rule, the default rule is at position 2.
        EXPECT_EQ(filters.ElementAt(2)->action, c.after);
        EXPECT_EQ(SenderOf(1), "10.0.0.9");
    }
}

// A list without its default rule gets one rather than leaving the radio
// buttons nothing to set.
TEST_F(FilterDialogs, EmptyListGetsADefaultRule) {
    // Opening the dialog on the empty list appends an accepting default rule, which the list does
    // not show.
    FilterTableDialog dialog(filters, "", runner);
    ASSERT_EQ(filters.Count(), 1u);
    EXPECT_EQ(CompareFilters(*filters.ElementAt(1), DefaultAcceptFilter()), 0);
    EXPECT_EQ(List(dialog)->count(), 0);
    Radio(dialog, "rejectRadio")->click();
    Button(dialog, "closeButton")->click();
    // The radio click followed by Schließen reaches the default rule that the dialog added.
    EXPECT_EQ(filters.ElementAt(1)->action, kFilterReject);
}

}  // namespace
}  // namespace kaldex::test
