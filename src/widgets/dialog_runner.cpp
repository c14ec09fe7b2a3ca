/*
 * Returns one ModalDialogRunner, built on first use and shared by every caller.
 */
#include "widgets/dialog_runner.h"

namespace kaldex {

DialogRunner& DefaultDialogRunner() {
    static ModalDialogRunner runner;
    return runner;
}

}  // namespace kaldex
