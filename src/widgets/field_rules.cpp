/*
 * Moves dialog field texts and numbers between QLineEdit controls and record data, and holds the
 * helpers the dialogs use around those moves. Each Exchange function fills the control and returns
 * true on Load; on Save it reads the control, asks a rule, and either writes the data or calls
 * RefuseField and returns false. The std::string overloads go through ViaQString, which widens the
 * Latin-1 bytes to a QString, runs the QString overload and narrows the result back only on Save.
 */
#include "widgets/field_rules.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <cerrno>
#include <cstring>

#include "config/service_text.h"
#include "config/system_error_text.h"
#include "widgets/message_box.h"

namespace kaldex {

namespace {

constexpr MessageId kAddressMessage = MessageId::InvalidAddress;
constexpr MessageId kServiceMessage = MessageId::InvalidService;
constexpr MessageId kMaskValueMessage = MessageId::MaskValueMismatch;
constexpr MessageId kPhoneMessage = MessageId::InvalidPhoneNumber;

// The cut comes before any blank is removed, so blanks count toward maxChars: with a limit of 31,
// a 40-character entry keeps its first 31 characters and only then loses its blanks.
QString FieldText(const QLineEdit* field, int maxChars) { return field->text().left(maxChars); }

// The save direction for QString data with a validity rule; the Latin-1
// overloads go through it.
template <class Valid>
bool SaveChecked(QLineEdit* field, QString& text, int maxChars, MessageId messageId, Valid valid) {
    const QString value = RemoveBlanks(FieldText(field, maxChars));
    // On a refused value the data stay as they were; only a value that passes is assigned, and it
    // is the cut, stripped text rather than what the field shows.
    if (!valid(value)) {
        RefuseField(field, messageId);
        return false;
    }
    text = value;
    return true;
}

template <class Exchanger>
bool ViaQString(Exchange direction, QLineEdit* field, std::string& text, Exchanger exchange) {
    QString value = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    if (!exchange(direction, field, value)) return false;
    // Only Save writes back, narrowing with toLatin1; a refused Save has already returned above
    // and leaves the record text untouched.
    if (direction == Exchange::Save) text = value.toLatin1().toStdString();
    return true;
}

}  // namespace

QString RemoveBlanks(const QString& text) {
    QString result = text;
    result.remove(u' ');
    return result;
}

void RefuseField(QLineEdit* field, MessageId messageId) { RefuseField(field, Refusal{messageId, {}}); }

// The message box is parented to the field's window so it sits over the dialog; focus and
// selection follow so the next keystrokes replace the refused text.
void RefuseField(QLineEdit* field, const Refusal& refusal) {
    ShowMessageBox(field->window(), QString::fromStdString(refusal.Text()), MessageIcon::Exclamation);
    field->setFocus();
    field->selectAll();
}

std::string FieldValue(const QLineEdit* field, int maxChars) {
    // Same cut-then-strip as the Save checks, but encoded with toStdString as UTF-8 instead of
    // Latin-1.
    return RemoveBlanks(FieldText(field, maxChars)).toStdString();
}

void InstallNameWaitCursor() {
    // Qt stacks override cursors, so each true from the hook needs a later false to pop the busy
    // cursor again.
    SetNameWaitHook([](bool waiting) {
        if (waiting)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

bool ExchangeAddressField(Exchange direction, QLineEdit* field, QString& text, bool allowNames) {
    if (direction == Exchange::Load) {
        field->setText(text);
        return true;
    }
    return SaveChecked(field, text, kAddressFieldChars, kAddressMessage, [&](const QString& value) {
        return IsValidAddressText(value.toLatin1().toStdString(), allowNames) != 0;
    });
}

bool ExchangeAddressField(Exchange direction, QLineEdit* field, std::string& text, bool allowNames) {
    return ViaQString(direction, field, text, [allowNames](Exchange d, QLineEdit* f, QString& v) {
        return ExchangeAddressField(d, f, v, allowNames);
    });
}

bool ExchangeServiceField(Exchange direction, QLineEdit* field, QString& text) {
    if (direction == Exchange::Load) {
        field->setText(text);
        return true;
    }
    return SaveChecked(field, text, kServiceFieldChars, kServiceMessage,
                       [](const QString& value) { return IsValidService(value.toLatin1().toStdString()); });
}

bool ExchangeServiceField(Exchange direction, QLineEdit* field, std::string& text) {
    return ViaQString(direction, field, text,
                      [](Exchange d, QLineEdit* f, QString& v) { return ExchangeServiceField(d, f, v); });
}

bool ExchangePhoneField(Exchange direction, QLineEdit* field, QString& text) {
    if (direction == Exchange::Load) {
        field->setText(text);
        return true;
    }
    // A disabled field (no phone number on this line type) is not checked.
    const bool check = field->isEnabledTo(field->window());
    // isEnabledTo looks at the field and its parents up to the window, so a field greyed out
    // through a disabled group box also skips the check; its text is still cut, stripped and
    // stored.
    return SaveChecked(field, text, kPhoneFieldChars, kPhoneMessage, [check](const QString& value) {
        return !check || IsValidPhoneNumber(value.toLatin1().toStdString());
    });
}

bool ExchangePhoneField(Exchange direction, QLineEdit* field, std::string& text) {
    return ViaQString(direction, field, text,
                      [](Exchange d, QLineEdit* f, QString& v) { return ExchangePhoneField(d, f, v); });
}

bool ExchangeTextField(Exchange direction, QLineEdit* field, QString& text, int maxChars) {
    if (direction == Exchange::Load) {
        field->setText(text);
        return true;
    }
    // Unlike the other exchanges the raw text is used, with no cut and no blank removal, so an
    // over-long entry is refused by CheckLength rather than shortened.
    const QString value = field->text();
    const auto refused = CheckLength(static_cast<std::size_t>(value.size()), static_cast<std::size_t>(maxChars));
    if (refused) {
        RefuseField(field, *refused);
        return false;
    }
    text = value;
    return true;
}

bool ExchangeTextField(Exchange direction, QLineEdit* field, std::string& text, int maxChars) {
    return ViaQString(direction, field, text, [maxChars](Exchange d, QLineEdit* f, QString& v) {
        return ExchangeTextField(d, f, v, maxChars);
    });
}

bool ExchangeUnsignedField(Exchange direction, QLineEdit* field, unsigned long& value, unsigned long minimum,
                           unsigned long maximum) {
    if (direction == Exchange::Load) {
        field->setText(QString::number(value));
        return true;
    }
    // value is handed to ReadUnsigned as its out-parameter, so no assignment follows here on
    // success.
    if (const auto refused = ReadUnsigned(field->text().toStdString(), minimum, maximum, value)) {
        RefuseField(field, *refused);
        return false;
    }
    return true;
}

bool ExchangeIntegerField(Exchange direction, QLineEdit* field, long& value, long minimum, long maximum) {
    if (direction == Exchange::Load) {
        field->setText(QString::number(value));
        return true;
    }
    if (const auto refused = ReadInteger(field->text().toStdString(), minimum, maximum, value)) {
        RefuseField(field, *refused);
        return false;
    }
    return true;
}

bool CheckMaskAndValue(QWidget* dialog, std::string_view maskText, std::string_view valueText, QLineEdit* valueField) {
    // The value text goes through NameToAddress and the mask through DottedValue before FitsMask
    // compares them; the refusal uses ShowMessage with the dialog as parent instead of RefuseField
    // because the value field may be absent.
    if (FitsMask(NameToAddress(valueText), DottedValue(maskText))) return true;
    ShowMessage(dialog, kMaskValueMessage, MessageIcon::Exclamation);
    if (valueField != nullptr) {
        valueField->setFocus();
        valueField->selectAll();
    }
    return false;
}

void EnableControl(QWidget* control, bool enable) {
    if (control != nullptr) control->setEnabled(enable);
}

void EnableControlWithLabel(QWidget* control, bool enable) {
    if (control == nullptr) return;
    control->setEnabled(enable);
    QWidget* label = nullptr;
    if (QWidget* window = control->window()) {
        // A buddy label anywhere in the window wins, even one outside the control's own parent.
        for (QLabel* candidate : window->findChildren<QLabel*>())
            if (candidate->buddy() == control) {
                label = candidate;
                break;
            }
    }
    if (label == nullptr && control->parentWidget() != nullptr) {
        QWidget* previous = nullptr;
        // children() is in creation order, so previous ends as the last non-window widget created
        // before control, of whatever kind; if control is the first such child, no label is found.
        for (QObject* child : control->parentWidget()->children()) {
            if (child == control) {
                label = previous;
                break;
            }
            if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
                previous = static_cast<QWidget*>(child);
        }
    }
    if (label != nullptr) label->setEnabled(enable);
}

QString SystemErrorText(int errorNumber) {
    // German as the rest of the window, not the C library's English.
    QString result = QString::fromStdString(FileErrorText(errorNumber));
    // The CR-LF pair is replaced first so it becomes one blank; replacing CR and LF alone first
    // would leave two.
    result.replace(QLatin1String("\r\n"), QLatin1String(" "));
    result.replace(u'\r', u' ');
    result.replace(u'\n', u' ');
    // Trimming runs before the cut, so blanks left at either end by line breaks do not use up the
    // 255 characters.
    return result.trimmed().left(255);
}

}  // namespace kaldex
