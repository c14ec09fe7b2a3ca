// The password prompt itself, answered as a user would through the dialog
// runner, and through the log-in flow.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "config/text.h"
#include "dialogs/password_prompt_dialog.h"
#include "gui/main_window_fixture.h"

namespace kaldex::test {
namespace {

// Types the text and presses the named button, as a user would.
ScriptedDialogRunner::Script Answer(const QString& text, const char* button, QString* title = nullptr) {
    // The lambda holds copies of text, button and the title pointer, so it can be queued and run
    // later. It reads the title before typing, which lets a caller confirm which dialog the runner
    // actually answered.
    return [=](QDialog& dialog) {
        if (title) *title = dialog.windowTitle();
        Type(dialog, "passwordEdit", text);
        Press(dialog, button);
    };
}

TEST(PasswordPrompt, LayoutAndLimit) {
    std::string password;
    PasswordPromptDialog dialog(password);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("VELMOND - Paßwort"));
    EXPECT_EQ(dialog.findChild<QLabel*>("passwordLabel")->text(), QString::fromUtf8("Geben Sie Ihr &Paßwort ein:"));
    auto* edit = dialog.findChild<QLineEdit*>("passwordEdit");
    EXPECT_EQ(dialog.findChild<QLabel*>("passwordLabel")->buddy(), edit);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->maxLength(), 10);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(dialog.findChild<QPushButton*>("okButton")->text(), "OK");
    EXPECT_TRUE(dialog.findChild<QPushButton*>("okButton")->isDefault());
    EXPECT_EQ(dialog.findChild<QPushButton*>("cancelButton")->text(), "Abbrechen");
    edit->setText("abcdefghijklmn");
    // Fourteen characters set at once are cut to the first ten by the length limit.
    EXPECT_EQ(edit->text(), "abcdefghij");

    // Typed characters the router's 8-bit comparison cannot carry are refused.
    edit->clear();
    // Each character goes in on its own, as a keystroke would. The ä is kept, while the euro sign
    // is refused and leaves no gap.
    for (const QChar c : QString::fromUtf8("gä€h")) edit->insert(QString(c));
    EXPECT_EQ(edit->text(), QString::fromUtf8("gäh"));
}

TEST(PasswordPrompt, OkHandsOverTheTextAndCancelNothing) {
    ScriptedDialogRunner runner;
    // Two scripts are queued; each Run below consumes the next one in order, so the first dialog
    // is accepted and the second cancelled.
    runner.Then(Answer("geheim", "okButton"));
    runner.Then(Answer("geheim", "cancelButton"));
    {
        std::string password;
        PasswordPromptDialog dialog(password);
        EXPECT_EQ(runner.Run(dialog), QDialog::Accepted);
        EXPECT_EQ(password, "geheim");
    }
    {
        std::string password;
        PasswordPromptDialog dialog(password);
        EXPECT_EQ(runner.Run(dialog), QDialog::Rejected);
        // Cancelling leaves the caller's string untouched, so it is still empty.
        EXPECT_EQ(password, "");
    }
}

class PromptInTheFlow : public MainWindowTest {};

TEST_F(PromptInTheFlow, TheRealPromptAnswersTheChallenge) {
    // The fake router is the only one added, so after the scan it is row 0, and LogInToRow(0)
    // meets its password challenge.
    FakeRouter& router = AddRouter(0x0A000005, {0, 0, 0, 0, 0, 5});
    router.password = "geheim";
    OpenAndScan();
    QString title;
    dialogs.Then(Answer("geheim", "okButton", &title));
    LogInToRow(0);
    EXPECT_EQ(title, QString::fromUtf8("VELMOND - Paßwort"));
    EXPECT_TRUE(window->LoggedIn());
    // The accepted text ends up in the session's stored settings, not only in the dialog.
    EXPECT_EQ(TextOf(session->State().configuration.settings.password), "geheim");

    Button("logoutButton")->click();
    dialogs.Then(Answer("geheim", "cancelButton"));
    LogInToRow(0);
    EXPECT_FALSE(window->LoggedIn());
    // Both the logout and the cancelled prompt end a connection, and each of them sends
    // kCloseCopies close messages.
    EXPECT_EQ(router.closes, 2 * Dispatcher::kCloseCopies);
    // A cancelled prompt is not an error: no message box appears, and log-in can be tried again.
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(Button("loginButton")->isEnabled());
}

}  // namespace
}  // namespace kaldex::test
