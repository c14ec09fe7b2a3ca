/*
 * Shows every message box with one fixed title, or passes the call to an installed hook. The hook
 * is a single process-wide std::function; when it is set, no dialog is opened and its return value
 * is the button answer. ShowMessage and MessageString first fill a table message with
 * FormatMessage, and ShowMessage then hands the text to ShowMessageBox.
 */
#include "widgets/message_box.h"

#include <utility>

namespace kaldex {

namespace {
// This is a function-local static, so it is built on first use and not depending on the order of
// global initialisation.
MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

// Exclamation falls out of the switch and, like any value outside the enum, is shown as a warning.
QMessageBox::Icon ToQt(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Stop: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Exclamation: break;
    }
    return QMessageBox::Warning;
}
}  // namespace

// std::exchange stores the new hook and returns the old one, so a caller can put the previous hook
// back when it is done.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return std::exchange(Hook(), std::move(hook)); }

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text, MessageIcon icon,
                                           QMessageBox::StandardButtons buttons) {
    const QString title = QStringLiteral("VELMOND");
    // With a hook installed, no QMessageBox is built; the hook's answer stands in for the button
    // the user would have pressed.
    if (Hook()) return Hook()(MessageBoxCall{title, text, icon, buttons});
    QMessageBox box(ToQt(icon), title, text, buttons, parent);
    // exec() blocks in a nested event loop and returns the standard button that closed the box.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, MessageId id, MessageIcon icon,
                                        std::initializer_list<FormatArg> args, QMessageBox::StandardButtons buttons) {
    return ShowMessageBox(parent, MessageString(id, args), icon, buttons);
}

QString MessageString(MessageId id, std::initializer_list<FormatArg> args) {
    return QString::fromStdString(FormatMessage(id, args));
}

}  // namespace kaldex
