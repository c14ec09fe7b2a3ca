#pragma once
// How a window runs a modal dialog. Windows get a runner through their
// constructor and never call exec() themselves, so tests can hand in one
// that fills the dialog and presses its buttons without a nested event loop.

#include <QDialog>

namespace kaldex {

class DialogRunner {
public:
    virtual ~DialogRunner() = default;
    // Runs the dialog to its end; QDialog::Accepted or QDialog::Rejected.
    virtual int Run(QDialog& dialog) = 0;
};

// The real thing: QDialog::exec().
class ModalDialogRunner final : public DialogRunner {
public:
    int Run(QDialog& dialog) override { return dialog.exec(); }
};

// The runner of the program's windows.
DialogRunner& DefaultDialogRunner();

}  // namespace kaldex
