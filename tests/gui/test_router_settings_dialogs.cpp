// The router settings dialog with its password and firmware choice dialogs:
// labels, the line types offered by the firmware files, the firmware version
// and the state of OK, the checks in their order with their messages, the
// local-network question, a password taken back with Abbrechen, and what a
// screen reader reads of the version and the router.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "config/text.h"
#include "dialogs/firmware_choice_dialog.h"
#include "dialogs/router_settings_dialog.h"
#include "dialogs/set_password_dialog.h"
#include "gui/accessible_tree.h"
#include "gui/scripted_dialogs.h"
#include "widgets/message_box.h"
#include "widgets/static_text.h"

namespace kaldex::test {
namespace {

// The German texts of these dialogs.
const std::map<std::string, QString> kTexts = {
    {"settingsTitle", QString::fromUtf8("Router-Konfiguration")},
    {"addressLabel", QString::fromUtf8("&IP-Adresse:")},
    {"netmaskLabel", QString::fromUtf8("&Netzmaske:")},
    {"phoneLabel", QString::fromUtf8("&Telefonnummer:")},
    {"lineTypeLabel", QString::fromUtf8("&Betriebsart:")},
    {"firmwareLabel", QString::fromUtf8("Firmware-Version:")},
    {"firmwareButton", QString::fromUtf8("&Firmware ändern")},
    {"passwordButton", QString::fromUtf8("&Paßwort ändern")},
    {"passwordTitle", QString::fromUtf8("Paßwort setzen")},
    {"routerLabel", QString::fromUtf8("Router:")},
    {"newPasswordLabel", QString::fromUtf8("&Neues Paßwort:")},
    {"confirmLabel", QString::fromUtf8("Paßwort\n&bestätigen:")},
    {"exclusiveCheck", QString::fromUtf8("&Exklusiv durch diesen Host konfigurieren")},
    {"firmwareTitle", QString::fromUtf8("Firmware Auswahl")},
    {"versionLabel", QString::fromUtf8("&Versionen:")},
    {"invalidAddress", QString::fromUtf8("Die angegebene IP-Addresse oder Netzmaske ist ungültig!")},
    {"invalidPhone", QString::fromUtf8("Die angegebene Telefonnummer ist ungültig!")},
    {"maskWithGaps", QString::fromUtf8("Die Netzmaske 255.0.255.0 ist ungültig: ihre Einsen müssen lückenlos vorne "
                                       "stehen, wie in 255.255.255.0.")},
    {"maskZero", QString::fromUtf8("Die Netzmaske 0.0.0.0 ist ungültig: 0.0.0.0 und 255.255.255.255 beschreiben "
                                   "kein Netz.")},
    {"maskHost", QString::fromUtf8("Die Netzmaske 255.255.255.255 ist ungültig: 0.0.0.0 und 255.255.255.255 "
                                   "beschreiben kein Netz.")},
    {"outsideLan",
     QString::fromUtf8(
         "Die angegebene IP-Adresse liegt nicht im lokalen Netzwerk.\nSoll sie trotzdem übernommen werden?")},
    {"notConfirmed", QString::fromUtf8("Das neue Paßwort wurde nicht korrekt bestätigt!")},
};

// Looks a text up by key with std::map::at, so a misspelt key throws std::out_of_range and fails
// the test instead of comparing against an empty string.
QString T(const char* key) { return kTexts.at(key); }

Ipv4Value Workstation() { return 0xC0A80111u; }  // 192.168.1.17

class RouterSettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a usable temporary directory no firmware file could be written, so the test
        // stops here.
        ASSERT_TRUE(firmware.isValid());
        app.localAddress = Workstation();
        app.netmask = 0xFFFFFF00u;
        app.firmwareDirectory = firmware.path().toStdString();
        CopyText(current.address, "192.168.1.254");
        CopyText(current.netmask, "255.255.255.0");
        CopyText(current.phoneNumber, "0301234567");
        current.dChannel = kDChannelDss1;
        CopyText(current.firmwareVersion, "4.12");
        CopyText(current.password, "geheim");
        // The hook appends each call to `messages` and returns whatever `answer` holds at that
        // moment, so a test can switch the answer between two clicks. The hook it replaces is kept
        // for TearDown.
        previousHook = SetMessageBoxHook([this](const MessageBoxCall& call) {
            messages.push_back(call);
            return answer;
        });
    }
    void TearDown() override {
        // The dialog goes first, then the earlier hook comes back, so no later test reaches this
        // fixture's lambda, which captures `this`.
        dialog.reset();
        SetMessageBoxHook(previousHook);
    }

    // A file in the firmware directory, `age` seconds old.
    void Firmware(const std::string& name, int age) {
        // The file's content is just its own name; the dialogs are expected to go by the file name
        // and modification time only.
        const std::string path = firmware.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << name;
        // Static, so it is taken once for the whole test program and every age is counted back
        // from the same instant; a file made 10 seconds old is then surely newer than one made 20
        // seconds old.
        static const auto now = std::filesystem::file_time_type::clock::now();
        // The tests give each file a different age, because the order of these ages decides which
        // version counts as the newest.
        std::filesystem::last_write_time(path, now - std::chrono::seconds(age));
    }

    // Clearing `messages` here means each opening's expectations see only what that dialog raised.
    // `pending`, `result` and `runner` are fixture members, so a test can read them after the
    // dialog acts.
    void Open(const RouterSettings& settings) {
        messages.clear();
        dialog = std::make_unique<RouterSettingsDialog>(settings, app, pending, result, runner, nullptr, &Workstation);
        // Shown so that isVisible tells whether OK closed the dialog and focusWidget reports which
        // field a failed check focused.
        dialog->show();
    }
    template <class W>
    W* Child(const char* name) const {
        // The tests find widgets by object name, so renaming one in the dialog breaks these
        // lookups, not the layout.
        return dialog->findChild<W*>(name);
    }
    QLineEdit* Edit(const char* name) const { return Child<QLineEdit>(name); }
    QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }
    QComboBox* LineTypes() const { return Child<QComboBox>("lineTypeCombo"); }
    // The version is a StaticText, not an edit field: the user changes it only through the line
    // type or the firmware choice dialog.
    QString Version() const { return Child<StaticText>("firmwareVersion")->text(); }
    QStringList LineTypeNames() const {
        QStringList names;
        for (int i = 0; i < LineTypes()->count(); ++i) names << LineTypes()->itemText(i);
        return names;
    }
    QStringList MessageTexts() const {
        QStringList texts;
        for (const MessageBoxCall& m : messages) texts << m.text;
        return texts;
    }
    // findText gives -1 for a name not offered, and index -1 leaves the combo box with no current
    // item.
    void Choose(const QString& lineType) { LineTypes()->setCurrentIndex(LineTypes()->findText(lineType)); }

    QTemporaryDir firmware;
    AppSettings app;
    RouterSettings current{};
    PendingAccess pending;
    RouterSettings result{};
    ScriptedDialogRunner runner;
    std::unique_ptr<RouterSettingsDialog> dialog;
    std::vector<MessageBoxCall> messages;
    // Ok by default; the local-network test sets No or Yes before clicking OK.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    MessageBoxHook previousHook;
};

TEST_F(RouterSettingsDialogTest, OpensOnTheRouterWithTheLineTypesOfItsFirmwareFiles) {
    // Two DSS1 versions, 4.12 made older than 4.20.
    Firmware("fw_dss1.4.12", 20);
    Firmware("fw_dss1.4.20", 10);
    Open(current);
    EXPECT_EQ(dialog->windowTitle(), T("settingsTitle"));
    for (const char* label : {"addressLabel", "netmaskLabel", "phoneLabel", "lineTypeLabel", "firmwareLabel"})
        EXPECT_EQ(Child<QLabel>(label)->text(), T(label)) << label;
    for (const char* button : {"firmwareButton", "passwordButton"}) EXPECT_EQ(Button(button)->text(), T(button));
    // A buddy makes the label's & mnemonic move the focus to that field.
    EXPECT_EQ(Child<QLabel>("addressLabel")->buddy(), Edit("addressEdit"));
    EXPECT_EQ(Child<QLabel>("lineTypeLabel")->buddy(), LineTypes());

    EXPECT_EQ(Edit("addressEdit")->text(), "192.168.1.254");
    EXPECT_EQ(Edit("netmaskEdit")->text(), "255.255.255.0");
    EXPECT_EQ(Edit("phoneEdit")->text(), "0301234567");
    // DSS1 files only: no "1TR6".
    EXPECT_EQ(LineTypeNames(), (QStringList{"DSS1", "Digital FV64S", "Digital FVS01", "Digital FVS02"}));
    EXPECT_EQ(LineTypes()->currentText(), "DSS1");
    // The router's own 4.12 is shown, not the newer 4.20 file.
    EXPECT_EQ(Version(), "4.12");
    EXPECT_TRUE(LineTypes()->isEnabled());
    EXPECT_TRUE(Button("firmwareButton")->isEnabled());
    EXPECT_TRUE(Button("okButton")->isEnabled());
}

TEST_F(RouterSettingsDialogTest, WithoutFirmwareNothingToChoose) {
    // The firmware directory is still empty here.
    Open(current);
    EXPECT_EQ(LineTypes()->count(), 0);
    EXPECT_FALSE(LineTypes()->isEnabled());
    EXPECT_FALSE(Child<QLabel>("lineTypeLabel")->isEnabled());
    EXPECT_FALSE(Button("firmwareButton")->isEnabled());
    EXPECT_TRUE(Button("okButton")->isEnabled());  // the router's own version stands

    // A router opened without an address gets a proposal but no version: OK stays dead.
    RouterSettings blank{};
    // A router that is not logged in and has an empty record.
    blank.dChannel = kDChannelNotLoggedIn;
    Open(blank);
    // The blank record has no address or netmask, yet the fields show these proposed values.
    EXPECT_EQ(Edit("addressEdit")->text(), "192.168.1.254");
    EXPECT_EQ(Edit("netmaskEdit")->text(), "255.255.255.0");
    EXPECT_EQ(Version(), "");
    // With no version to send, OK stays disabled.
    EXPECT_FALSE(Button("okButton")->isEnabled());
}

TEST_F(RouterSettingsDialogTest, TheLineTypeBringsItsFirmwareVersion) {
    // Two versions per line type; 3.10 is the newest 1TR6 file (10 s old against 20 s for 3.07).
    Firmware("fw_dss1.4.12", 40);
    Firmware("fw_dss1.4.20", 30);
    Firmware("fw_1tr6.3.07", 20);
    Firmware("fw_1tr6.3.10", 10);
    Open(current);
    Choose("1TR6");
    // Switching to 1TR6 brings its newest file's version, 3.10.
    EXPECT_EQ(Version(), "3.10");
    Choose("DSS1");
    // Back on DSS1 the router's own 4.12 returns, not the newer 4.20.
    EXPECT_EQ(Version(), "4.12");
    Button("okButton")->click();
    EXPECT_FALSE(dialog->isVisible());
    // Back where it started, the result differs from the record in nothing.
    EXPECT_EQ(ClassifySettingsChange(current, result), SettingsChange::None);

    // No version for the chosen line type: empty, and OK is dead.
    QTemporaryDir only1tr6;
    // This takes effect at the next Open, which builds a new dialog from `app`.
    app.firmwareDirectory = only1tr6.path().toStdString();
    std::ofstream(only1tr6.filePath("fw_1tr6.3.10").toStdString()) << "x";
    RouterSettings blank{};
    blank.dChannel = kDChannelNotLoggedIn;
    Open(blank);
    // The only file in the directory gives the blank router its version.
    EXPECT_EQ(Version(), "3.10");
    Choose("Digital FV64S");
    EXPECT_EQ(Version(), "");
    // Digital FV64S is still offered, but no file has a version for it, so nothing can be sent.
    EXPECT_FALSE(Button("okButton")->isEnabled());
}

TEST_F(RouterSettingsDialogTest, ScreenReadersReadTheVersionAndTheRouter) {
    Firmware("fw_dss1.4.12", 20);
    Firmware("fw_1tr6.3.10", 10);
    Open(current);
    // The version is read as static text, described by its caption.
    ExpectScreenReaderReads(*dialog, {{"firmwareVersion", "4.12", T("firmwareLabel")}});
    // Counts accessibility events from here on; exactly one NameChanged for the version label is
    // expected after the line type change.
    AccessibilityUpdates updates;
    Choose("1TR6");
    ExpectScreenReaderReads(*dialog, {{"firmwareVersion", "3.10", T("firmwareLabel")}});
    // One change of line type brings one name change, not several.
    EXPECT_EQ(updates.Count(Child<StaticText>("firmwareVersion"), QAccessible::NameChanged), 1);

    // Not confirmed with OK: the password dialog takes the address as the field shows it now.
    Edit("addressEdit")->setText("192.168.1.77");
    // Set only inside the runner's callback, so it proves that the password dialog was really
    // opened.
    bool asked = false;
    runner.Then([&](QDialog& password) {
        asked = true;
        // Router label and address carry no description, unlike the firmware version.
        ExpectScreenReaderReads(password, {{"routerLabel", T("routerLabel"), ""}, {"routerName", "192.168.1.77", ""}});
    });
    Button("passwordButton")->click();
    EXPECT_TRUE(asked);
}

TEST_F(RouterSettingsDialogTest, ChecksInTheirOrderWithTheirMessages) {
    // One attempt at OK: three field texts, the key of the single message expected, and the field
    // that should then hold the focus.
    struct Case {
        const char* address;
        const char* phone;
        const char* netmask;
        const char* message;  // none: accepted
        const char* focus;
    };
    // The cases give the check order: address first, then phone, then the netmask's syntax and
    // form. "12a3" with "255.255.x.0" shows only the phone message, because the first failing
    // check alone is reported.
    const Case cases[] = {
        {"192.168.1.300", "0301", "255.255.255.0", "invalidAddress", "addressEdit"},
        {"0.0.0.0", "0301", "255.255.255.0", "invalidAddress", "addressEdit"},  // no address for a router
        {"192.168.1.9", "", "255.255.255.0", "invalidPhone", "phoneEdit"},
        {"192.168.1.9", "012345678901234567890", "255.255.255.0", "invalidPhone", "phoneEdit"},
        {"192.168.1.9", "12a3", "255.255.255.0", "invalidPhone", "phoneEdit"},
        {"192.168.1.9", "0301", "255.255.x.0", "invalidAddress", "netmaskEdit"},
        {"192.168.1.9", "12a3", "255.255.x.0", "invalidPhone", "phoneEdit"},  // the phone comes first
        // A mask must describe a network: ones together at the front, some of each.
        {"192.168.1.9", "0301", "255.0.255.0", "maskWithGaps", "netmaskEdit"},
        {"192.168.1.9", "0301", "0.0.0.0", "maskZero", "netmaskEdit"},
        {"192.168.1.9", "0301", "255.255.255.255", "maskHost", "netmaskEdit"},
        {"192.168.1.9", "123s", "255.255.255.0", "invalidPhone", "phoneEdit"},  // own number: no "s"
        // Wider than the record's 20 characters, "s" or not: refused as a number
        // at once, before the netmask.
        {"192.168.1.9", "12345678901234567890s", "255.255.x.0", "invalidPhone", "phoneEdit"},
        {"192.168.1.9", "0", "255.255.255.0", nullptr, nullptr},
        {" 192.168.1.9 ", "0 30 1", "255.255. 255.0", nullptr, nullptr},  // blanks go
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since all cases run in one test.
        SCOPED_TRACE(std::string(c.address) + " / " + c.phone + " / " + c.netmask);
        // Reopened from the same record for every case, so no case sees an earlier case's edits.
        Open(current);
        Edit("addressEdit")->setText(c.address);
        Edit("phoneEdit")->setText(c.phone);
        Edit("netmaskEdit")->setText(c.netmask);
        // Cleared so that an empty address afterwards proves a refused OK took nothing over.
        result = RouterSettings{};
        Button("okButton")->click();
        if (c.message == nullptr) {
            EXPECT_TRUE(messages.empty()) << qPrintable(MessageTexts().join("|"));
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(TextOf(result.address), "192.168.1.9");
            EXPECT_EQ(TextOf(result.netmask), "255.255.255.0");
            // "0" comes from the plain accepted case, "0301" from the one with blanks.
            EXPECT_TRUE(TextOf(result.phoneNumber) == "0" || TextOf(result.phoneNumber) == "0301");
            continue;
        }
        // Exactly one message per refusal, always with the exclamation icon.
        EXPECT_EQ(MessageTexts(), QStringList{T(c.message)});
        EXPECT_EQ(messages.front().icon, MessageIcon::Exclamation);
        EXPECT_TRUE(dialog->isVisible());
        // The focus goes to the field whose check failed, ready for correction.
        EXPECT_EQ(dialog->focusWidget(), Edit(c.focus));
        EXPECT_EQ(TextOf(result.address), "");  // nothing taken
    }
}

TEST_F(RouterSettingsDialogTest, AnAddressOutsideTheLanIsAskedFor) {
    Open(current);
    Edit("addressEdit")->setText("10.0.0.1");
    // No keeps the dialog open with nothing taken over.
    answer = QMessageBox::No;
    Button("okButton")->click();
    ASSERT_EQ(MessageTexts(), QStringList{T("outsideLan")});
    // A question with Yes and No, not a notice with OK.
    EXPECT_EQ(messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), Edit("addressEdit"));

    // Yes takes it; an "s" in the own number is refused only after the question.
    answer = QMessageBox::Yes;
    // The question is asked again at every OK, even after an earlier Yes.
    messages.clear();
    Edit("phoneEdit")->setText("123s");
    Button("okButton")->click();
    // After Yes, the phone check still runs, so a refused phone number gives both texts in this
    // order.
    EXPECT_EQ(MessageTexts(), (QStringList{T("outsideLan"), T("invalidPhone")}));
    EXPECT_TRUE(dialog->isVisible());
    messages.clear();
    Edit("phoneEdit")->setText("123");
    Button("okButton")->click();
    EXPECT_EQ(MessageTexts(), QStringList{T("outsideLan")});
    EXPECT_FALSE(dialog->isVisible());
    // With Yes the foreign address is taken over as typed.
    EXPECT_EQ(TextOf(result.address), "10.0.0.1");
}

TEST_F(RouterSettingsDialogTest, FirmwareChoiceListsTheVersionsNewestFirst) {
    // The router's 4.12a differs from this file's 4.12A only in case.
    Firmware("fw_dss1.4.12A", 30);
    // The prefix is upper case, and the file is still listed.
    Firmware("FW_DSS1.4.20", 10);
    Firmware("fw_dss1.4.15", 20);
    // The newest file of all, but a 1TR6 version, so it is not listed for this DSS1 router.
    Firmware("fw_1tr6.3.07", 5);
    CopyText(current.firmwareVersion, "4.12a");
    Open(current);
    QStringList rows;
    // The runner calls this while the choice dialog is open, so the dialog can be inspected and
    // driven from here.
    runner.Then([&](QDialog& choice) {
        EXPECT_EQ(choice.windowTitle(), T("firmwareTitle"));
        EXPECT_EQ(choice.findChild<QLabel*>("versionLabel")->text(), T("versionLabel"));
        auto* list = choice.findChild<QListWidget*>("versionList");
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        // The router's version, found without regard to case.
        EXPECT_EQ(list->currentRow(), 2);
        auto* ok = choice.findChild<QPushButton*>("okButton");
        EXPECT_TRUE(ok->isEnabled());
        // With no row selected there is nothing to take, so OK is disabled.
        list->clearSelection();
        EXPECT_FALSE(ok->isEnabled());
        // A double click acts as OK.
        emit list->itemDoubleClicked(list->item(1));
    });
    Button("firmwareButton")->click();
    // Ordered by file age, 10, 20 and then 30 seconds, not by version text.
    EXPECT_EQ(rows, (QStringList{"4.20", "4.15", "4.12A"}));
    EXPECT_EQ(Version(), "4.15");

    // Abbrechen keeps the version.
    runner.Then([](QDialog& choice) { Press(choice, "cancelButton"); });
    Button("firmwareButton")->click();
    EXPECT_EQ(Version(), "4.15");
    // OK applies the version chosen earlier, and the change counts as a firmware change.
    Button("okButton")->click();
    EXPECT_EQ(TextOf(result.firmwareVersion), "4.15");
    EXPECT_EQ(ClassifySettingsChange(current, result), SettingsChange::Firmware);
}

TEST_F(RouterSettingsDialogTest, ANewPasswordMustBeConfirmed) {
    Open(current);
    // Not yet taken over; the password dialog should show it anyway.
    Edit("addressEdit")->setText("192.168.1.77");
    runner.Then([&](QDialog& password) {
        EXPECT_EQ(password.windowTitle(), T("passwordTitle"));
        for (const char* label : {"routerLabel", "newPasswordLabel", "confirmLabel"})
            EXPECT_EQ(password.findChild<QLabel*>(label)->text(), T(label)) << label;
        EXPECT_EQ(password.findChild<QCheckBox*>("exclusiveCheck")->text(), T("exclusiveCheck"));
        // The router as its address field shows it right now.
        EXPECT_EQ(password.findChild<StaticText*>("routerName")->text(), "192.168.1.77");
        for (const char* field : {"newPasswordEdit", "confirmEdit"}) {
            auto* edit = password.findChild<QLineEdit*>(field);
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            // Both fields hide the input and share the dialog's own length limit.
            EXPECT_EQ(edit->maxLength(), SetPasswordDialog::kMaxPasswordLength);
            EXPECT_EQ(edit->text(), "");
        }
        EXPECT_FALSE(password.findChild<QCheckBox*>("exclusiveCheck")->isChecked());

        Type(password, "newPasswordEdit", "Neu");
        Type(password, "confirmEdit", "neu");  // letter case counts
        Press(password, "okButton");
        // A mismatch keeps the dialog open, puts the focus on the confirmation and stores nothing.
        EXPECT_EQ(MessageTexts(), QStringList{T("notConfirmed")});
        EXPECT_TRUE(password.isVisible());
        EXPECT_EQ(password.focusWidget(), password.findChild<QLineEdit*>("confirmEdit"));
        EXPECT_FALSE(pending.password.has_value());

        Type(password, "confirmEdit", "Neu");
        password.findChild<QCheckBox*>("exclusiveCheck")->setChecked(true);
        // Matching entries, now with exclusive access requested, close the dialog.
        Press(password, "okButton");
        EXPECT_FALSE(password.isVisible());
    });
    Button("passwordButton")->click();
    // The password and the exclusive flag wait in `pending` until the settings dialog is
    // confirmed.
    EXPECT_EQ(pending.password, std::optional<std::string>("Neu"));
    EXPECT_TRUE(pending.exclusive);

    // The original address is restored, so the password is the only thing changed.
    Edit("addressEdit")->setText("192.168.1.254");
    Button("okButton")->click();
    EXPECT_EQ(TextOf(result.password), "Neu");
    EXPECT_EQ(result.exclusive, 1);
    // A password change is classed as Access, not as an address change.
    EXPECT_EQ(ClassifySettingsChange(current, result), SettingsChange::Access);
    // Taken into these settings, it goes nowhere else.
    EXPECT_FALSE(pending.password.has_value());
}

TEST_F(RouterSettingsDialogTest, APasswordTakenBackIsNotSentWithTheNextChange) {
    // Left over from a router opened earlier.
    pending.exclusive = true;  // from an earlier router
    Open(current);
    // Open replaced it with the flag of the router now opened.
    EXPECT_FALSE(pending.exclusive);  // this router's flag
    runner.Then([](QDialog& password) {
        Type(password, "newPasswordEdit", "neu");
        Type(password, "confirmEdit", "neu");
        Press(password, "okButton");
    });
    Button("passwordButton")->click();
    ASSERT_TRUE(pending.password.has_value());
    // Abbrechen on the settings dialog throws the confirmed but unsaved password away.
    Button("cancelButton")->click();
    EXPECT_FALSE(pending.password.has_value());

    // The next, unrelated change is only that.
    Open(current);
    // Only the netmask changes, so the result keeps the old password and counts as an address
    // change.
    Edit("netmaskEdit")->setText("255.255.0.0");
    Button("okButton")->click();
    EXPECT_EQ(TextOf(result.password), "geheim");
    EXPECT_EQ(ClassifySettingsChange(current, result), SettingsChange::Address);
}

}  // namespace
}  // namespace kaldex::test
