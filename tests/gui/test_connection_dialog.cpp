// The connection configuration dialog, driven directly: what it shows when
// adding and editing, the coupling of the protocols and compression, the
// enabling rules, the checks of OK in their order, and what OK stores.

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
#include "support/fake_names.h"
#include "widgets/help.h"

namespace kaldex::test {
namespace {

// The German texts the tests compare, in one place.
namespace german {
const QString kTitle = QString::fromUtf8("Verbindungskonfiguration");
const QString kAddress = QString::fromUtf8("Die angegebene IP-Addresse oder Netzmaske ist ungültig!");
const QString kPhone = QString::fromUtf8("Die angegebene Telefonnummer ist ungültig!");
const QString kPasswordSyntax = QString::fromUtf8("Die Paßwort-Syntax ist nicht korrekt!");
const QString kInteger = QString::fromUtf8("Geben Sie bitte eine ganze Zahl ein.");
const QString kTimeoutRange = QString::fromUtf8("Geben Sie bitte eine ganze Zahl zwischen 0 und 32000 ein.");
const QString kFV64S = QString::fromUtf8(
    "Bei Festverbindungen vom Typ FV64S sind nur die\nTelefonnummern '0' oder '1' erlaubt!");
const QString kMessageTitle = QString::fromUtf8("VELMOND");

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
const Text kBuddies[] = {
    {"hostLabel", "hostEdit"},
    {"phoneLabel", "phoneEdit"},
    {"timeoutLabel", "timeoutEdit"},
    {"layer2Label", "layer2Combo"},
    {"layer3Label", "layer3Combo"},
    {"senderPasswordLabel", "senderPasswordEdit"},
    {"receiverPasswordLabel", "receiverPasswordEdit"},
};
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
const QStringList kLayer2Names = {"X75", "HDLC", "PPP"};
const QStringList kLayer3Names = {"NULL", "T70NL", "PPP"};
}  // namespace german

constexpr int kX75 = 0, kHdlc = 1, kPpp = 2;
constexpr int kNull = 0, kT70nl = 1;

using Mode = ConnectionDialog::Mode;

const Layer2Protocol* L2(int index) { return Layer2Definitions().At(static_cast<std::size_t>(index)); }
const Layer3Protocol* L3(int index) { return Layer3Definitions().At(static_cast<std::size_t>(index)); }

// A PPP target as a router reports it, with fields the dialog does not own set.
ConnectionTarget PppTarget() {
    ConnectionTarget t{};
    CopyText(t.hostName, "10.1.2.3");
    CopyText(t.phoneNumber, "0421123456");
    t.layer2 = L2(kPpp);
    t.layer2Type = kLayer2BasePpp;
    t.layer3 = L3(kPpp);
    t.layer3Type = kLayer3BasePpp;
    t.layer3Params[12] = 8;
    CopyText(t.senderPassword, "kaldex/geheim");
    CopyText(t.receiverPassword, "zentrale/offen");
    t.timeout = 120;
    t.manualOnly = 1;
    t.bundling = 1;
    t.accounting[2] = 17;
    t.slot = 4;
    return t;
}

ConnectionTarget X75Target(int layer3 = kNull) {
    ConnectionTarget t = PppTarget();
    t.layer2 = L2(kX75);
    t.layer2Type = kLayer2BaseX75;
    t.layer2Params = L2(kX75)->Block();
    t.layer3 = L3(layer3);
    t.layer3Type = L3(layer3)->base;
    return t;
}

// Every field, so that a failure names the one that differs.
void ExpectSameTarget(const ConnectionTarget& got, const ConnectionTarget& want) {
    EXPECT_EQ(TextOf(got.hostName), TextOf(want.hostName));
    EXPECT_EQ(TextOf(got.phoneNumber), TextOf(want.phoneNumber));
    EXPECT_EQ(got.addDefaultRoute, want.addDefaultRoute);
    EXPECT_EQ(got.layer2Type, want.layer2Type);
    EXPECT_EQ(got.layer2, want.layer2);
    EXPECT_TRUE(got.layer2Params == want.layer2Params);
    EXPECT_EQ(got.layer3Type, want.layer3Type);
    EXPECT_EQ(got.layer3, want.layer3);
    EXPECT_EQ(std::memcmp(got.layer3Params, want.layer3Params, kLayer3ParamsSize), 0);
    EXPECT_EQ(TextOf(got.senderPassword), TextOf(want.senderPassword));
    EXPECT_EQ(TextOf(got.receiverPassword), TextOf(want.receiverPassword));
    EXPECT_EQ(got.timeout, want.timeout);
    EXPECT_EQ(got.manualOnly, want.manualOnly);
    EXPECT_EQ(got.bundling, want.bundling);
    EXPECT_EQ(got.compression, want.compression);
    EXPECT_EQ(std::memcmp(got.accounting, want.accounting, sizeof got.accounting), 0);
    EXPECT_EQ(got.slot, want.slot);
}

// What the protocol controls show.
struct Shown {
    int layer2;
    int layer3;
    bool compression;
    bool passwords;  // both fields and their labels enabled
};

class ConnectionDialogTest : public ::testing::Test {
protected:
    void TearDown() override {
        dialog.reset();
        ResetProtocolTables();
    }

    // Opens the dialog on the target, shown as the dialog runner shows it.
    ConnectionDialog& Open(ConnectionTarget& target, Mode mode, std::uint8_t lineType = kLineDialUp) {
        dialog = std::make_unique<ConnectionDialog>(target, mode, lineType);
        dialog->show();
        return *dialog;
    }

    template <class T>
    T* Find(const char* name) const {
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QCheckBox* Box(const char* name) const { return Find<QCheckBox>(name); }
    QComboBox* List(const char* name) const { return Find<QComboBox>(name); }
    QLabel* Label(const char* name) const { return Find<QLabel>(name); }

    void Type(const char* field, const QString& text) { test::Type(*dialog, field, text); }
    // A pick in the list, as its popup reports it.
    void Pick(const char* list, int index) {
        QComboBox* combo = List(list);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void Click(const char* box) { Box(box)->click(); }

    // True when OK closed the dialog.
    bool PressOk() {
        Press(*dialog, "okButton");
        return !dialog->isVisible() && dialog->result() == QDialog::Accepted;
    }

    Shown State() const {
        return {List("layer2Combo")->currentIndex(), List("layer3Combo")->currentIndex(),
                Box("compressionCheck")->isChecked(),
                Edit("senderPasswordEdit")->isEnabled() && Edit("receiverPasswordEdit")->isEnabled() &&
                    Label("senderPasswordLabel")->isEnabled() &&
                    Label("receiverPasswordLabel")->isEnabled()};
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
        ASSERT_EQ(messages.calls.size(), 1u) << field;
        EXPECT_EQ(messages.calls[0].text, message);
        EXPECT_EQ(messages.calls[0].title, german::kMessageTitle);
        EXPECT_EQ(messages.calls[0].icon, MessageIcon::Exclamation);
        EXPECT_TRUE(dialog->isVisible());
        QLineEdit* edit = Edit(field);
        EXPECT_EQ(dialog->focusWidget(), edit) << field;
        EXPECT_EQ(edit->selectedText(), edit->text()) << field;
        messages.calls.clear();
    }

    MessageRecorder messages;
    std::unique_ptr<ConnectionDialog> dialog;
};

TEST_F(ConnectionDialogTest, LayoutLabelsAndLists) {
    // A definition from the protocol definitions file follows the built-ins.
    Layer2Protocol variant{};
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
    QApplication::sendEvent(Edit("phoneEdit"), &f1);
    ASSERT_NE(HelpBrowser(), nullptr);
    EXPECT_EQ(HelpBrowser()->source().fileName(), "connection.html");
    CloseHelp();
}

TEST_F(ConnectionDialogTest, AddingStartsFromTheDefaultsWhateverTheTargetHolds) {
    ConnectionTarget filled = PppTarget();
    ConnectionTarget zeroed{};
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
    target.slot = 9;
    target.accounting[0] = 5;
    target.layer2Params.blocksize = 77;
    ConnectionTarget want = target;
    CopyText(want.hostName, "0.0.0.1");
    CopyText(want.phoneNumber, "0191011");
    want.timeout = 70;
    want.addDefaultRoute = 1;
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
    EXPECT_EQ(Edit("hostEdit")->selectedText(), "10.1.2.3");

    ASSERT_TRUE(PressOk());
    ExpectSameTarget(target, original);

    // Cancel takes nothing.
    Open(target, Mode::Edit);
    Type("hostEdit", "10.9.9.9");
    Click("bundlingCheck");
    Pick("layer2Combo", kHdlc);
    Press(*dialog, "cancelButton");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    ExpectSameTarget(target, original);
}

TEST_F(ConnectionDialogTest, PppIsChosenOnBothLayersAndCompressionOnlyWithX75OverNull) {
    ConnectionTarget target = X75Target();
    target.compression = 1;
    Open(target, Mode::Edit);
    ExpectState({kX75, kNull, true, false});

    enum Control { Layer2, Layer3, Compression };
    struct Step {
        Control control;
        int index;
        Shown want;
    };
    const Step steps[] = {
        {Layer2, kPpp, {kPpp, kPpp, false, true}},
        {Layer2, kHdlc, {kHdlc, kNull, false, false}},
        {Layer3, kT70nl, {kHdlc, kT70nl, false, false}},
        {Layer2, kX75, {kX75, kT70nl, false, false}},  // layer 3 stays
        {Layer3, kPpp, {kPpp, kPpp, false, true}},
        {Layer3, kNull, {kX75, kNull, false, false}},  // layer 2 leaves PPP for X75
        {Compression, 0, {kX75, kNull, true, false}},
        {Layer3, kT70nl, {kX75, kT70nl, false, false}},
        {Layer2, kPpp, {kPpp, kPpp, false, true}},
        // Compression while PPP: X75 over NULL, compression stays on.
        {Compression, 0, {kX75, kNull, true, false}},
        // And off again: still X75 over NULL.
        {Compression, 0, {kX75, kNull, false, false}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        if (step.control == Layer2) Pick("layer2Combo", step.index);
        if (step.control == Layer3) Pick("layer3Combo", step.index);
        if (step.control == Compression) Click("compressionCheck");
        ExpectState(step.want);
    }
}

TEST_F(ConnectionDialogTest, CompressionWhilePppStoresX75OverNull) {
    ConnectionTarget target{};
    Open(target, Mode::Add);
    Click("compressionCheck");
    ExpectState({kX75, kNull, true, false});
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(target.compression, 1);
    EXPECT_EQ(target.layer2, L2(kX75));
    EXPECT_EQ(target.layer2Type, kLayer2BaseX75);
    EXPECT_EQ(target.layer3, L3(kNull));
    EXPECT_EQ(target.layer3Type, kLayer3BaseNull);
}

TEST_F(ConnectionDialogTest, PasswordsOfANonPppTargetAreShownEmptyAndStoredEmpty) {
    for (int layer3 : {kNull, kT70nl}) {
        SCOPED_TRACE(layer3);
        ConnectionTarget target = X75Target(layer3);
        Open(target, Mode::Edit);
        EXPECT_TRUE(Edit("senderPasswordEdit")->text().isEmpty());
        EXPECT_TRUE(Edit("receiverPasswordEdit")->text().isEmpty());
        ExpectState({kX75, layer3, false, false});
        ASSERT_TRUE(PressOk());
        EXPECT_EQ(TextOf(target.senderPassword), "");
        EXPECT_EQ(TextOf(target.receiverPassword), "");
        EXPECT_EQ(target.layer2, L2(kX75));
        EXPECT_EQ(target.layer3, L3(layer3));
    }
}

TEST_F(ConnectionDialogTest, PhoneFieldFollowsTheLineType) {
    struct Case {
        std::uint8_t lineType;
        bool phone;
    };
    for (const Case c : {Case{kLineDialUp, true}, Case{kLineFV64S, true}, Case{kLineFVS01, false},
                         Case{kLineFVS02, false}}) {
        SCOPED_TRACE(c.lineType);
        ConnectionTarget target = PppTarget();
        Open(target, Mode::Edit, c.lineType);
        EXPECT_EQ(Edit("phoneEdit")->isEnabled(), c.phone);
        EXPECT_EQ(Label("phoneLabel")->isEnabled(), c.phone);
    }

    // FVS01: the disabled field is taken as it stands, even empty.
    ConnectionTarget target = PppTarget();
    CopyText(target.phoneNumber, "");
    Open(target, Mode::Edit, kLineFVS01);
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(TextOf(target.phoneNumber), "");
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(ConnectionDialogTest, PhoneNumbersByLineType) {
    struct Case {
        std::uint8_t lineType;
        const char* typed;
        const QString* message;  // nullptr: accepted
        const char* stored;
    };
    const Case cases[] = {
        {kLineDialUp, "0191011", nullptr, "0191011"},
        {kLineDialUp, " 0421 123 456 ", nullptr, "0421123456"},
        {kLineDialUp, "12345678901234567890", nullptr, "12345678901234567890"},
        {kLineDialUp, "123456789012345678901", &german::kPhone, ""},
        {kLineDialUp, "1234567890123456789s", nullptr, "1234567890123456789s"},
        // Valid by the phone rule but wider than the record: refused, not cut.
        {kLineDialUp, "12345678901234567890s", &german::kPhone, ""},
        {kLineDialUp, "12x", &german::kPhone, ""},
        {kLineDialUp, "", &german::kPhone, ""},
        {kLineDialUp, "2", nullptr, "2"},
        {kLineFV64S, "0", nullptr, "0"},
        {kLineFV64S, " 1 ", nullptr, "1"},
        {kLineFV64S, "2", &german::kFV64S, ""},
        {kLineFV64S, "01", &german::kFV64S, ""},
        {kLineFV64S, "0191011", &german::kFV64S, ""},
        {kLineFV64S, "1s", &german::kFV64S, ""},
        {kLineFV64S, "", &german::kPhone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " on line type " + std::to_string(c.lineType));
        ConnectionTarget target = PppTarget();
        const ConnectionTarget original = target;
        Open(target, Mode::Edit, c.lineType);
        Type("phoneEdit", QString::fromLatin1(c.typed));
        if (c.message == nullptr) {
            ASSERT_TRUE(PressOk());
            EXPECT_EQ(TextOf(target.phoneNumber), c.stored);
            EXPECT_TRUE(messages.calls.empty());
        } else {
            EXPECT_FALSE(PressOk());
            ExpectRefusedAt("phoneEdit", *c.message);
            ExpectSameTarget(target, original);
        }
    }
}

TEST_F(ConnectionDialogTest, PasswordSyntax) {
    const QString forty = QString("u/") + QString(38, 'x');
    struct Case {
        const char* field;
        QString typed;
        bool accepted;
        std::string stored;
    };
    const Case cases[] = {
        {"senderPasswordEdit", "kaldex/geheim", true, "kaldex/geheim"},
        {"receiverPasswordEdit", "zentrale/offen", true, "zentrale/offen"},
        {"senderPasswordEdit", "ohne", true, "ohne"},
        {"senderPasswordEdit", "", true, ""},
        {"senderPasswordEdit", " kal dex / ge heim ", true, "kaldex/geheim"},
        {"senderPasswordEdit", "a/b/c", false, ""},
        {"receiverPasswordEdit", "a//c", false, ""},
        {"senderPasswordEdit", forty, true, forty.toStdString()},
        {"senderPasswordEdit", " " + forty + "  ", true, forty.toStdString()},
        // Wider than the record's 40 characters: refused, not cut.
        {"senderPasswordEdit", forty + "y", false, ""},
        {"receiverPasswordEdit", forty + "y", false, ""},
        // Latin-1 is stored as its byte; anything beyond would become '?'.
        {"senderPasswordEdit", QString::fromUtf8("bär/x"), true, "b\xe4r/x"},
        {"senderPasswordEdit", QString::fromUtf8("b€r/x"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.typed.toStdString() + "\"");
        ConnectionTarget target = PppTarget();
        const ConnectionTarget original = target;
        Open(target, Mode::Edit);
        Type(c.field, c.typed);
        if (c.accepted) {
            ASSERT_TRUE(PressOk());
            const bool sender = std::string(c.field) == "senderPasswordEdit";
            EXPECT_EQ(TextOf(sender ? target.senderPassword : target.receiverPassword), c.stored);
            EXPECT_EQ(TextOf(sender ? target.receiverPassword : target.senderPassword),
                      TextOf(sender ? original.receiverPassword : original.senderPassword));
        } else {
            EXPECT_FALSE(PressOk());
            ExpectRefusedAt(c.field, german::kPasswordSyntax);
            ExpectSameTarget(target, original);
        }
    }
}

TEST_F(ConnectionDialogTest, TimeOut) {
    struct Case {
        const char* typed;
        const QString* message;  // nullptr: accepted
        std::int32_t stored;
    };
    const Case cases[] = {
        {"3", nullptr, 3},  // below what the file reader takes, but fine here
        {"0", nullptr, 0},
        {"32000", nullptr, 32000},
        {" 42 ", nullptr, 42},
        {"32001", &german::kTimeoutRange, 0},
        {"-1", &german::kTimeoutRange, 0},
        {"99999999999999999999", &german::kTimeoutRange, 0},
        {"x", &german::kInteger, 0},
        {"12s", &german::kInteger, 0},
        {"", &german::kInteger, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ConnectionTarget target = PppTarget();
        const ConnectionTarget original = target;
        Open(target, Mode::Edit);
        Type("timeoutEdit", QString::fromLatin1(c.typed));
        if (c.message == nullptr) {
            ASSERT_TRUE(PressOk());
            EXPECT_EQ(target.timeout, c.stored);
        } else {
            EXPECT_FALSE(PressOk());
            ExpectRefusedAt("timeoutEdit", *c.message);
            ExpectSameTarget(target, original);
        }
    }
}

TEST_F(ConnectionDialogTest, HostAcceptsAddressesAndNames) {
    FakeNameService names({{0x0A000009, "partner"}});
    ScopedNameResolution resolution(names);
    struct Case {
        const char* typed;
        bool accepted;
        const char* stored;
    };
    const Case cases[] = {
        {" 10. 0.0.1 ", true, "10.0.0.1"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"partner", true, "partner"},
        {"unbekannt", false, ""},
        {"10.0.0", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ConnectionTarget target = PppTarget();
        const ConnectionTarget original = target;
        Open(target, Mode::Edit);
        Type("hostEdit", QString::fromLatin1(c.typed));
        if (c.accepted) {
            ASSERT_TRUE(PressOk());
            EXPECT_EQ(TextOf(target.hostName), c.stored);
        } else {
            EXPECT_FALSE(PressOk());
            ExpectRefusedAt("hostEdit", german::kAddress);
            ExpectSameTarget(target, original);
        }
    }
}

TEST_F(ConnectionDialogTest, TheFirstRefusedFieldWinsAndTheTargetStaysUnchanged) {
    ConnectionTarget target = PppTarget();
    const ConnectionTarget original = target;
    Open(target, Mode::Edit, kLineFV64S);
    Type("hostEdit", "10.1.2");
    Type("phoneEdit", "12x");
    Type("receiverPasswordEdit", "a/b/c");
    Type("senderPasswordEdit", "d/e/f");
    Type("timeoutEdit", "x");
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
        ExpectSameTarget(target, original);
        Type(step.field, QString::fromLatin1(step.correction));
    }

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

// A router may report a layer-2 or layer-3 variant that no definition has;
// the lists then show their first entries.
TEST_F(ConnectionDialogTest, UndefinedProtocolsStayUntilTheUserChoosesOthers) {
    ConnectionTarget undefinedPpp = PppTarget();
    undefinedPpp.layer2 = nullptr;
    undefinedPpp.layer2Params = {2048, 1, 3, 8, 2};
    ConnectionTarget undefinedLayer3 = X75Target();
    undefinedLayer3.layer3 = nullptr;
    undefinedLayer3.layer3Type = 9;

    for (ConnectionTarget* target : {&undefinedPpp, &undefinedLayer3}) {
        const ConnectionTarget original = *target;
        Open(*target, Mode::Edit);
        EXPECT_EQ(List("layer2Combo")->currentIndex(), kX75);
        EXPECT_TRUE(Edit("senderPasswordEdit")->text().isEmpty());
        Type("hostEdit", "10.7.7.7");
        ASSERT_TRUE(PressOk());
        // Protocols, parameters and passwords as the router reported them.
        ConnectionTarget want = original;
        CopyText(want.hostName, "10.7.7.7");
        ExpectSameTarget(*target, want);
    }

    // A pick is the user's choice: the picked protocols are stored.
    ConnectionTarget target = undefinedPpp;
    Open(target, Mode::Edit);
    Pick("layer2Combo", kHdlc);
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(target.layer2, L2(kHdlc));
    EXPECT_EQ(target.layer2Type, kLayer2BaseHdlc);
    EXPECT_EQ(target.layer3, L3(kNull));
    EXPECT_EQ(target.layer3Type, kLayer3BaseNull);
    EXPECT_EQ(TextOf(target.senderPassword), "");

    // So is a click on "&Kompression".
    target = undefinedLayer3;
    Open(target, Mode::Edit);
    Click("compressionCheck");
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(target.layer3, L3(kNull));
    EXPECT_EQ(target.layer3Type, kLayer3BaseNull);
    EXPECT_EQ(target.compression, 1);
}

TEST_F(ConnectionDialogTest, DefinitionsOfTheFileAreSelectedAndStored) {
    Layer2Protocol variant{};
    CopyText(variant.name, "x75lang");
    variant.base = kLayer2BaseX75;
    variant.blocksize = 2048;
    ASSERT_TRUE(Layer2Definitions().Add(variant));
    const Layer2Protocol* lang = L2(3);

    ConnectionTarget target = X75Target();
    target.layer2 = lang;
    Open(target, Mode::Edit);
    EXPECT_EQ(List("layer2Combo")->currentIndex(), 3);
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(target.layer2, lang);

    ConnectionTarget added{};
    Open(added, Mode::Add);
    Pick("layer2Combo", 3);
    ExpectState({3, kNull, false, false});
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(added.layer2, lang);
    EXPECT_EQ(added.layer2Type, kLayer2BaseX75);
    EXPECT_EQ(added.layer3, L3(kNull));
}

}  // namespace
}  // namespace kaldex::test
