#pragma once
// The monitoring reports in a read-only text field.

#include <string>

class QPlainTextEdit;

namespace kaldex {

// Shows a UTF-8 report. Its "\r\n" line ends become plain line breaks: the
// field would show the carriage returns as characters of their own.
void ShowReport(QPlainTextEdit* field, const std::string& report);

}  // namespace kaldex
