// The connection configuration dialog, driven directly: what it shows when
// adding and editing, how its controls hand the user's choices to the
// connection form and show its answers, how the fields are read, and the
// refusals with the focus in the refused field. The rules themselves are
// the form's (unit tests).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/protocol_tables.h"
#include "config/text.h"
#include "dialogs/connection_dialog.h"
#include "message_recorder.h"
#include "scripted_dialogs.h"
#include "support/connection_targets.h"
#include "widgets/help.h"

namespace kaldex::test {
namespace {

// The German texts the tests compare, in one place.
namespace german {
const QString kTitle = QString::fromUtf8("Verbindungskonfiguration");
// The same text as field_text::kAddress in field_texts.h.
const QString kAddress = QString::fromUtf8("Die angegebene IP-Addresse oder Netzmaske ist ungültig!");
const QString kPhone = QString::fromUtf8("Die angegebene Telefonnummer ist ungültig!");
const QString kPasswordSyntax = QString::fromUtf8("Die Paßwort-Syntax ist nicht korrekt!");
const QString kInteger = QString::fromUtf8("Geben Sie bitte eine ganze Zahl ein.");
// The time-out's range written out; 32001 in FieldsAreReadForTheForm is one past its top.
const QString kTimeoutRange = QString::fromUtf8("Geben Sie bitte eine ganze Zahl zwischen 0 und 32000 ein.");
// Met only on an FV64S line, whose phone number must be 0 or 1; the message keeps its line break.
const QString kFV64S =
    QString::fromUtf8("Bei Festverbindungen vom Typ FV64S sind nur die\nTelefonnummern '0' oder '1' erlaubt!");
const QString kMessageTitle = QString::fromUtf8("VELMOND");

// An object name and the text expected on it; kBuddies reuses the pair for a label and the field
// that label names.
struct Text {
    const char* objectName;
    const char* text;
};
// Labels (with the field they name), check boxes, group titles and buttons.
const Text kLabels[] = {
    {"hostLabel", "&Hostname:"},
    {"phoneLabel", "&Telefonnummer:"},
    {"timeoutLabel", "T&ime-Out:"},
    {"secondsLabel", "s"},
    {"layer2Label", "Schicht&2:"},
    {"layer3Label", "Schicht&3:"},
    {"senderPasswordLabel", "&Sendepaßwort:"},
    {"receiverPasswordLabel", "&Empfangspaßwort:"},
};
// Each label's buddy, the field its & shortcut moves the focus to.
const Text kBuddies[] = {
    {"hostLabel", "hostEdit"},
    {"phoneLabel", "phoneEdit"},
    {"timeoutLabel", "timeoutEdit"},
    {"layer2Label", "layer2Combo"},
    {"layer3Label", "layer3Combo"},
    {"senderPasswordLabel", "senderPasswordEdit"},
    {"receiverPasswordLabel", "receiverPasswordEdit"},
};
// Check boxes and push buttons together, since the test looks them up as QAbstractButton.
const Text kButtons[] = {
    {"defaultRouteCheck", "&Defaultroute eintragen"},
    {"manualOnlyCheck", "&Verbindungsaufbau nur manuell"},
    {"bundlingCheck", "&B-Kanalbündelung"},
    {"compressionCheck", "&Kompression"},
    {"okButton", "OK"},
    {"cancelButton", "Abbrechen"},
};
const Text kGroups[] = {
    {"partnerGroup", "Daten des Verbindungspartners"},
    {"settingsGroup", "Weitere Einstellungen"},
    {"protocolGroup", "Protokolle"},
    {"passwordGroup", "Paßwörter für PPP"},
};
// Built-in names in list order; the tests pass the protocol constants (kX75, kPpp, kT70nl and the
// rest) straight to Pick and ExpectState as indices into these lists.
const QStringList kLayer2Names = {"X75", "HDLC", "PPP"};
const QStringList kLayer3Names = {"NULL", "T70NL", "PPP"};
}  // namespace german

using Mode = ConnectionDialog::Mode;

// What the protocol controls show.
struct Shown {
    int layer2;
    int layer3;
    bool compression;
    bool passwords;  // both fields and their labels enabled
};

class ConnectionDialogTest : public ::testing::Test {
protected:
    // The dialog goes first; the protocol tables are then reset, since LayoutLabelsAndLists adds a
    // layer 2 definition to them.
    void TearDown() override {
        dialog.reset();
        ResetProtocolTables();
    }

    // Opens the dialog on the target, shown as the dialog runner shows it.
    ConnectionDialog& Open(ConnectionTarget& target, Mode mode, std::uint8_t lineType = kLineDialUp) {
        // Replacing the pointer destroys the previous dialog, so a test can open several in turn;
        // the target must outlive the dialog, as OK writes into it.
        dialog = std::make_unique<ConnectionDialog>(target, mode, lineType);
        dialog->show();
        return *dialog;
    }

    template <class T>
    T* Find(const char* name) const {
        // EXPECT rather than ASSERT, which cannot be used in a function returning a value; the
        // failure names the missing widget.
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QCheckBox* Box(const char* name) const { return Find<QCheckBox>(name); }
    QComboBox* List(const char* name) const { return Find<QComboBox>(name); }
    QLabel* Label(const char* name) const { return Find<QLabel>(name); }

    // setText, not key presses, so the text bypasses the field's input filter; this is how the
    // Latin-1 check below gets a character no user could type.
    void Type(const char* field, const QString& text) { test::Type(*dialog, field, text); }
    // A pick in the list, as its popup reports it.
    void Pick(const char* list, int index) {
        QComboBox* combo = List(list);
        // setCurrentIndex alone does not emit activated, the signal a user's pick in the popup
        // emits, so it is raised by hand.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // click() toggles the box and emits its signals as a mouse click would.
    void Click(const char* box) { Box(box)->click(); }

    // True when OK closed the dialog.
    bool PressOk() {
        Press(*dialog, "okButton");
        // A refused OK leaves the dialog visible; only a hidden dialog whose result is Accepted
        // counts as closed by OK.
        return !dialog->isVisible() && dialog->result() == QDialog::Accepted;
    }

    Shown State() const {
        // passwords is true only when both password fields and both their labels are enabled.
        return {List("layer2Combo")->currentIndex(), List("layer3Combo")->currentIndex(),
                Box("compressionCheck")->isChecked(),
                Edit("senderPasswordEdit")->isEnabled() && Edit("receiverPasswordEdit")->isEnabled() &&
                    Label("senderPasswordLabel")->isEnabled() && Label("receiverPasswordLabel")->isEnabled()};
    }
    void ExpectState(const Shown& want) const {
        const Shown got = State();
        EXPECT_EQ(got.layer2, want.layer2) << "Schicht 2";
        EXPECT_EQ(got.layer3, want.layer3) << "Schicht 3";
        EXPECT_EQ(got.compression, want.compression) << "Kompression";
        EXPECT_EQ(got.passwords, want.passwords) << "Paßwörter";
    }

    // The refusal of a field: its message alone, the dialog open, the focus
    // in the field with its whole text selected.
    void ExpectRefusedAt(const char* field, const QString& message) {
        // Exactly one message: a refusal that raised none, or two, fails here; the calls are
        // cleared at the end so the next refusal is checked on its own.
        ASSERT_EQ(messages.calls.size(), 1u) << field;
        EXPECT_EQ(messages.calls[0].text, message);
        EXPECT_EQ(messages.calls[0].title, german::kMessageTitle);
        EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
        EXPECT_TRUE(dialog->isVisible());
        QLineEdit* edit = Edit(field);
        EXPECT_EQ(dialog->focusWidget(), edit) << field;
        // Equal texts mean the whole text is selected, or the field is empty.
        EXPECT_EQ(edit->selectedText(), edit->text()) << field;
        messages.calls.clear();
    }

    MessageRecorder messages;
    std::unique_ptr<ConnectionDialog> dialog;
};

TEST_F(ConnectionDialogTest, LayoutLabelsAndLists) {
    // A definition from the protocol definitions file follows the built-ins.
    Layer2Protocol variant{};
    // A layer 2 definition on the X.75 base, added before the dialog opens; it must follow the
    // three built-ins in the list.
    CopyText(variant.name, "x75lang");
    variant.base = kLayer2BaseX75;
    variant.blocksize = 2048;
    ASSERT_TRUE(Layer2Definitions().Add(variant));

    ConnectionTarget target{};
    Open(target, Mode::Add);
    EXPECT_EQ(dialog->windowTitle(), german::kTitle);
    for (const auto& [name, text] : german::kLabels) EXPECT_EQ(Label(name)->text(), QString::fromUtf8(text));
    for (const auto& [label, field] : german::kBuddies)
        EXPECT_EQ(Label(label)->buddy(), dialog->findChild<QWidget*>(field)) << label;
    for (const auto& [name, text] : german::kButtons) {
        auto* button = dialog->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
    }
    for (const auto& [name, title] : german::kGroups)
        EXPECT_EQ(Find<QGroupBox>(name)->title(), QString::fromUtf8(title));
    // OK is the default button, so Enter in a field presses it.
    EXPECT_TRUE(Find<QPushButton>("okButton")->isDefault());

    QStringList layer2;
    for (int i = 0; i < List("layer2Combo")->count(); ++i) layer2 << List("layer2Combo")->itemText(i);
    EXPECT_EQ(layer2, german::kLayer2Names + QStringList{"x75lang"});
    QStringList layer3;
    for (int i = 0; i < List("layer3Combo")->count(); ++i) layer3 << List("layer3Combo")->itemText(i);
    EXPECT_EQ(layer3, german::kLayer3Names);

    // The host field takes no more than the record holds.
    EXPECT_EQ(Edit("hostEdit")->maxLength(), static_cast<int>(kHostNameWidth));

    // F1 opens the dialog's own help page.
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // Sent to a field inside the dialog rather than to the dialog; the page opened is still the
    // dialog's own.
    QApplication::sendEvent(Edit("phoneEdit"), &f1);
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(HelpBrowser()->source().fileName(), "connection.html");
    // Closed so no help window is left over for the next test.
    CloseHelp();
}

TEST_F(ConnectionDialogTest, AddingStartsFromTheDefaultsWhateverTheTargetHolds) {
    ConnectionTarget filled = PppTarget();
    ConnectionTarget zeroed{};
    // A filled PPP target and a value-initialised one must show the same defaults, so adding never
    // reads the target's contents.
    for (ConnectionTarget* target : {&filled, &zeroed}) {
        Open(*target, Mode::Add);
        EXPECT_EQ(Edit("hostEdit")->text(), "0.0.0.1");
        EXPECT_EQ(Edit("phoneEdit")->text(), "0191011");
        EXPECT_EQ(Edit("timeoutEdit")->text(), "70");
        EXPECT_TRUE(Box("defaultRouteCheck")->isChecked());
        EXPECT_TRUE(Box("defaultRouteCheck")->isEnabled());
        EXPECT_FALSE(Box("manualOnlyCheck")->isChecked());
        EXPECT_FALSE(Box("bundlingCheck")->isChecked());
        EXPECT_TRUE(Edit("senderPasswordEdit")->text().isEmpty());
        EXPECT_TRUE(Edit("receiverPasswordEdit")->text().isEmpty());
        ExpectState({kPpp, kPpp, false, true});
        // The host text is selected for typing over it.
        EXPECT_EQ(dialog->focusWidget(), Edit("hostEdit"));
        EXPECT_EQ(Edit("hostEdit")->selectedText(), "0.0.0.1");
    }

    // OK on a zeroed target stores the defaults and touches nothing else.
    ConnectionTarget target{};
    // Fields the dialog has no control for get non-zero values, so ExpectSameTarget notices if OK
    // overwrites them.
    target.slot = 9;
    target.accounting[0] = 5;
    target.layer2Params.blocksize = 77;
    ConnectionTarget want = target;
    CopyText(want.hostName, "0.0.0.1");
    CopyText(want.phoneNumber, "0191011");
    want.timeout = 70;
    want.addDefaultRoute = 1;
    // The PPP default sets both the protocol field and its base type, for layer 2 and layer 3
    // alike.
    want.layer2 = L2(kPpp);
    want.layer2Type = kLayer2BasePpp;
    want.layer3 = L3(kPpp);
    want.layer3Type = kLayer3BasePpp;
    Open(target, Mode::Add);
    ASSERT_TRUE(PressOk());
    ExpectSameTarget(target, want);
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(ConnectionDialogTest, EditingShowsTheTargetAndOkWithoutChangesKeepsIt) {
    ConnectionTarget target = PppTarget();
    const ConnectionTarget original = target;
    Open(target, Mode::Edit);
    EXPECT_EQ(Edit("hostEdit")->text(), "10.1.2.3");
    EXPECT_EQ(Edit("phoneEdit")->text(), "0421123456");
    EXPECT_EQ(Edit("timeoutEdit")->text(), "120");
    EXPECT_TRUE(Box("manualOnlyCheck")->isChecked());
    EXPECT_TRUE(Box("bundlingCheck")->isChecked());
    EXPECT_EQ(Edit("senderPasswordEdit")->text(), "kaldex/geheim");
    EXPECT_EQ(Edit("receiverPasswordEdit")->text(), "zentrale/offen");
    ExpectState({kPpp, kPpp, false, true});
    // The default route is offered only for a new target.
    EXPECT_FALSE(Box("defaultRouteCheck")->isChecked());
    EXPECT_FALSE(Box("defaultRouteCheck")->isEnabled());
    // In edit mode, too, the host text is selected.
    EXPECT_EQ(Edit("hostEdit")->selectedText(), "10.1.2.3");

    // OK with nothing changed writes back a target equal field for field to the original.
    ASSERT_TRUE(PressOk());
    ExpectSameTarget(target, original);

    // Cancel takes nothing.
    Open(target, Mode::Edit);
    // A text, a box and a list are all changed before Cancel, and none of them reaches the target.
    Type("hostEdit", "10.9.9.9");
    Click("bundlingCheck");
    Pick("layer2Combo", kHdlc);
    Press(*dialog, "cancelButton");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    ExpectSameTarget(target, original);
}

// Each protocol control hands the user's choice to the form and shows its
// answer, the password fields with their labels.
TEST_F(ConnectionDialogTest, ProtocolControlsShowTheCoupling) {
    ConnectionTarget target = X75Target();
    target.compression = 1;
    Open(target, Mode::Edit);
    // The X.75 target with compression set opens on X75 and NULL, compression on, passwords
    // disabled.
    ExpectState({kX75, kNull, true, false});
    // Picking PPP for layer 2 moves layer 3 to PPP too, clears compression and enables the
    // passwords.
    Pick("layer2Combo", kPpp);
    ExpectState({kPpp, kPpp, false, true});
    // Picking T70NL for layer 3 brings layer 2 back to X75 and disables the passwords again.
    Pick("layer3Combo", kT70nl);
    ExpectState({kX75, kT70nl, false, false});
    // Turning compression on sets layer 3 to NULL and keeps X75.
    Click("compressionCheck");
    ExpectState({kX75, kNull, true, false});
    // The stored values are those last shown, back at the starting combination after the round
    // trip.
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(target.compression, 1);
    EXPECT_EQ(target.layer2, L2(kX75));
    EXPECT_EQ(target.layer3, L3(kNull));
}

TEST_F(ConnectionDialogTest, PhoneFieldFollowsTheLineType) {
    struct Case {
        std::uint8_t lineType;
        bool phone;
    };
    // Dial-up and FV64S lines have a number to edit; on FVS01 and FVS02 the field and its label
    // are disabled.
    for (const Case c :
         {Case{kLineDialUp, true}, Case{kLineFV64S, true}, Case{kLineFVS01, false}, Case{kLineFVS02, false}}) {
        SCOPED_TRACE(c.lineType);
        ConnectionTarget target = PppTarget();
        Open(target, Mode::Edit, c.lineType);
        EXPECT_EQ(Edit("phoneEdit")->isEnabled(), c.phone);
        EXPECT_EQ(Label("phoneLabel")->isEnabled(), c.phone);
    }
}

// The fields hand the form their texts: blanks removed from the address,
// the number and the passwords, the time-out as it stands, 8-bit
// characters as the record holds them.
TEST_F(ConnectionDialogTest, FieldsAreReadForTheForm) {
    ConnectionTarget target = PppTarget();
    Open(target, Mode::Edit);
    // The time-out keeps its blanks and is read as an integer: " 42 " passes, while "4 2" below is
    // refused.
    Type("hostEdit", " 10. 0.0.1 ");
    Type("phoneEdit", " 0421 123 456 ");
    Type("senderPasswordEdit", " kal dex / ge heim ");
    Type("receiverPasswordEdit", QString::fromUtf8(" b ä r/x"));
    Type("timeoutEdit", " 42 ");
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(TextOf(target.hostName), "10.0.0.1");
    EXPECT_EQ(TextOf(target.phoneNumber), "0421123456");
    EXPECT_EQ(TextOf(target.senderPassword), "kaldex/geheim");
    // ä is stored as the single Latin-1 byte 0xE4.
    EXPECT_EQ(TextOf(target.receiverPassword), "b\xe4r/x");
    EXPECT_EQ(target.timeout, 42);
    EXPECT_TRUE(messages.calls.empty());

    // From here on every OK is refused, and the target keeps the values just stored.
    const ConnectionTarget original = target;
    Open(target, Mode::Edit);
    Type("timeoutEdit", "4 2");
    EXPECT_FALSE(PressOk());
    ExpectRefusedAt("timeoutEdit", german::kInteger);
    Type("timeoutEdit", "32001");
    EXPECT_FALSE(PressOk());
    ExpectRefusedAt("timeoutEdit", german::kTimeoutRange);
    // A character beyond Latin-1, typed past the field's filter, is refused.
    Type("timeoutEdit", "42");
    // € has no Latin-1 code, so the form refuses the password although it has the same shape as an
    // accepted one.
    Type("senderPasswordEdit", QString::fromUtf8("b€r/x"));
    EXPECT_FALSE(PressOk());
    ExpectRefusedAt("senderPasswordEdit", german::kPasswordSyntax);
    ExpectSameTarget(target, original);
}

// The record holds 20 characters of phone number, the "s" included; the
// field reads at most 79 characters.
TEST_F(ConnectionDialogTest, PhoneNumberBoundary) {
    struct Case {
        QString typed;
        const char* stored;  // nullptr: refused
    };
    // Twenty characters with the s fit, twenty-one are refused. The third case fills the field's
    // readable width with 1234 and blanks, so the x past it is never read and the removed blanks
    // leave 1234.
    const Case cases[] = {
        {"1234567890123456789s", "1234567890123456789s"},
        {"12345678901234567890s", nullptr},
        {"1234" + QString(kPhoneFieldChars - 4, u' ') + "x", "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ConnectionTarget target = PppTarget();
        const ConnectionTarget original = target;
        Open(target, Mode::Edit);
        Type("phoneEdit", c.typed);
        // A nullptr in stored marks a case the form must refuse.
        if (c.stored != nullptr) {
            ASSERT_TRUE(PressOk());
            EXPECT_EQ(TextOf(target.phoneNumber), c.stored);
        } else {
            EXPECT_FALSE(PressOk());
            ExpectRefusedAt("phoneEdit", german::kPhone);
            ExpectSameTarget(target, original);
        }
    }
}

// Every field is wrong at once, and each OK reports only the first still-wrong field, in the order
// host, phone, receiver password, sender password, time-out; the FV64S rule on the phone number is
// met only after all of those pass.
TEST_F(ConnectionDialogTest, TheFirstRefusedFieldWinsAndTheTargetStaysUnchanged) {
    ConnectionTarget target = PppTarget();
    const ConnectionTarget original = target;
    Open(target, Mode::Edit, kLineFV64S);
    Type("hostEdit", "10.1.2");
    Type("phoneEdit", "12x");
    Type("receiverPasswordEdit", "a/b/c");
    Type("senderPasswordEdit", "d/e/f");
    Type("timeoutEdit", "x");
    // Both boxes start checked on the PPP target, so these clicks clear them, as the final
    // expectation shows.
    Click("bundlingCheck");
    Click("manualOnlyCheck");

    // Each step: the refusal OK meets, then the correction typed.
    struct Step {
        const char* field;
        const QString* message;
        const char* correction;
    };
    const Step steps[] = {
        {"hostEdit", &german::kAddress, "10.1.2.4"},
        {"phoneEdit", &german::kPhone, "5"},
        {"receiverPasswordEdit", &german::kPasswordSyntax, "r/x"},
        {"senderPasswordEdit", &german::kPasswordSyntax, "s/x"},
        {"timeoutEdit", &german::kInteger, "99"},
        {"phoneEdit", &german::kFV64S, "1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.field);
        EXPECT_FALSE(PressOk());
        ExpectRefusedAt(step.field, *step.message);
        // No refused OK writes anything, not even the fields that were already correct.
        ExpectSameTarget(target, original);
        Type(step.field, QString::fromLatin1(step.correction));
    }

    // The stored target differs from the original only in the corrected fields and the two cleared
    // boxes.
    ASSERT_TRUE(PressOk());
    ConnectionTarget want = original;
    CopyText(want.hostName, "10.1.2.4");
    CopyText(want.phoneNumber, "1");
    CopyText(want.receiverPassword, "r/x");
    CopyText(want.senderPassword, "s/x");
    want.timeout = 99;
    want.bundling = 0;
    want.manualOnly = 0;
    ExpectSameTarget(target, want);
}

}  // namespace
}  // namespace kaldex::test
