#pragma once
// Answers modal dialogs as a user would, without a nested event loop: the
// window hands its dialog to the runner, a script fills its fields and
// presses its buttons, and the runner returns at once with the result.

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

#include "widgets/dialog_runner.h"

namespace kaldex::test {

class ScriptedDialogRunner final : public DialogRunner {
public:
    using Script = std::function<void(QDialog&)>;

    // Scripts answer the dialogs in the order they come. A dialog without a
    // script, or one that a script leaves open, is cancelled (Escape).
    void Then(Script script) { scripts_.push_back(std::move(script)); }
    // Answers every dialog for which no queued script is left.
    void Otherwise(Script script) { fallback_ = std::move(script); }

    int Run(QDialog& dialog) override {
        titles.push_back(dialog.windowTitle());
        dialog.show();
        Script script;
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        } else {
            script = fallback_;
        }
        if (script) script(dialog);
        if (dialog.isVisible()) dialog.reject();
        return dialog.result();
    }

    bool AllAnswered() const { return scripts_.empty(); }

    std::vector<QString> titles;  // of every dialog run, in order

private:
    std::deque<Script> scripts_;
    Script fallback_;
};

// Script steps by object name.
inline void Type(QDialog& dialog, const char* field, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(field);
    if (edit) edit->setText(text);
}

inline void Press(QDialog& dialog, const char* button) {
    if (auto* b = dialog.findChild<QPushButton*>(button)) b->click();
}

}  // namespace kaldex::test
