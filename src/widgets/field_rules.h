#pragma once
// Field exchanges shared by the dialogs. One function moves a field both
// ways: Load puts the data into the control when a dialog opens, Save reads
// the control back on OK and asks the value's rule (config/value_rules.h,
// transport/address.h) whether it is taken. A failed save shows its message
// with the field's dialog as parent, puts the focus into the field with its
// text selected, leaves the data unchanged and returns false; the dialog
// stops its save there and stays open.
//
// Record texts (std::string or char arrays) hold 8-bit Latin-1 bytes;
// QString data are taken as they are.

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

#include "config/messages.h"
#include "config/text.h"
#include "config/value_rules.h"
#include "transport/address.h"

class QLineEdit;
class QWidget;

namespace kaldex {

enum class Exchange { Load, Save };

// Field text limits of the exchanges.
inline constexpr int kAddressFieldChars = 256;
inline constexpr int kServiceFieldChars = 31;
inline constexpr int kPhoneFieldChars = 79;

// Removes every blank (code 32 only; tabs and others stay).
QString RemoveBlanks(const QString& text);

// A host name typed into a field is looked up before the field is taken:
// the window waits for it (kNameWait at most) with the busy cursor, which
// this sets up for every such check of the program.
void InstallNameWaitCursor();

// Address or netmask: at most 256 characters, blanks removed, then
// IsValidAddressText with the given flag; else the address message.
bool ExchangeAddressField(Exchange direction, QLineEdit* field, QString& text, bool allowNames);
bool ExchangeAddressField(Exchange direction, QLineEdit* field, std::string& text, bool allowNames);

// Service: at most 31 characters, blanks removed, then IsValidService;
// else the service message.
bool ExchangeServiceField(Exchange direction, QLineEdit* field, QString& text);
bool ExchangeServiceField(Exchange direction, QLineEdit* field, std::string& text);

// Phone number: at most 79 characters, blanks removed; an enabled field
// must hold a valid number (else the phone message), a disabled one is taken
// as it is.
bool ExchangePhoneField(Exchange direction, QLineEdit* field, QString& text);
bool ExchangePhoneField(Exchange direction, QLineEdit* field, std::string& text);

// Fixed-width record texts: the same exchanges, the result cut to the
// record's capacity.
template <std::size_t N>
bool ExchangeAddressField(Exchange direction, QLineEdit* field, char (&text)[N], bool allowNames) {
    std::string value(TextOf(text));
    if (!ExchangeAddressField(direction, field, value, allowNames)) return false;
    if (direction == Exchange::Save) CopyText(text, value);
    return true;
}
template <std::size_t N>
bool ExchangeServiceField(Exchange direction, QLineEdit* field, char (&text)[N]) {
    std::string value(TextOf(text));
    if (!ExchangeServiceField(direction, field, value)) return false;
    if (direction == Exchange::Save) CopyText(text, value);
    return true;
}
template <std::size_t N>
bool ExchangePhoneField(Exchange direction, QLineEdit* field, char (&text)[N]) {
    std::string value(TextOf(text));
    if (!ExchangePhoneField(direction, field, value)) return false;
    if (direction == Exchange::Save) CopyText(text, value);
    return true;
}

// Plain text field of at most maxChars characters (the length message);
// nothing is removed from the text.
bool ExchangeTextField(Exchange direction, QLineEdit* field, QString& text, int maxChars);
bool ExchangeTextField(Exchange direction, QLineEdit* field, std::string& text, int maxChars);

// Unsigned decimal number (blanks around it allowed; else the positive-number message)
// between minimum and maximum (else the range message).
bool ExchangeUnsignedField(Exchange direction, QLineEdit* field, unsigned long& value, unsigned long minimum,
                           unsigned long maximum);

// Decimal number with optional sign (else the number message) between minimum
// and maximum (else the range message).
bool ExchangeIntegerField(Exchange direction, QLineEdit* field, long& value, long minimum, long maximum);

// After mask and value are saved: the value (NameToAddress) must fit the
// mask (DottedValue, FitsMask); else the mask/value message and, when a
// value field is given, the focus goes there with its text selected.
bool CheckMaskAndValue(QWidget* dialog, std::string_view maskText, std::string_view valueText,
                       QLineEdit* valueField = nullptr);

// What a field gives a check: at most maxChars characters, blanks removed,
// as UTF-8.
std::string FieldValue(const QLineEdit* field, int maxChars);

// Shows the message of a failed save for the field and gives it the focus
// with its text selected; for dialogs' own checks.
void RefuseField(QLineEdit* field, MessageId message);
void RefuseField(QLineEdit* field, const Refusal& refusal);

void EnableControl(QWidget* control, bool enable);

// Also enables or disables the control's label: the QLabel whose buddy it
// is, else the widget created just before it in the same parent.
void EnableControlWithLabel(QWidget* control, bool enable);

// The system's text for an error number: at most 255 characters, line
// breaks removed.
QString SystemErrorText(int errorNumber);

}  // namespace kaldex
