#pragma once
// Message boxes titled "VELMOND". Tests install a hook that records what
// would be shown and answers instead of the user.

#include <QMessageBox>
#include <QString>

#include <functional>
#include <initializer_list>

#include "config/messages.h"

class QWidget;

namespace kaldex {

enum class MessageIcon { Stop, Exclamation, Information, Question };

struct MessageBoxCall {
    QString title;
    QString text;
    MessageIcon icon;
    QMessageBox::StandardButtons buttons;
};

using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxCall&)>;

// Installs a hook (an empty function removes it); returns the previous one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text,
                                           MessageIcon icon = MessageIcon::Exclamation,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A message of the table, filled in.
QMessageBox::StandardButton ShowMessage(QWidget* parent, MessageId id, MessageIcon icon,
                                        std::initializer_list<FormatArg> args = {},
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The text of a message of the table, filled in, as a QString.
QString MessageString(MessageId id, std::initializer_list<FormatArg> args = {});

}  // namespace kaldex
