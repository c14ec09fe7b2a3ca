/*
 * Converts a UTF-8 report to Qt text, turns CR LF pairs and then lone CRs into LF, and shows it.
 */
#include "monitor/report_field.h"

#include <QPlainTextEdit>
#include <QString>

namespace kaldex {

void ShowReport(QPlainTextEdit* field, const std::string& report) {
    QString text = QString::fromUtf8(report.data(), static_cast<qsizetype>(report.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    field->setPlainText(text);
}

}  // namespace kaldex
