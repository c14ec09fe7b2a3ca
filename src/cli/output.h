#pragma once
// Everything kaldexctl prints as data goes through here: standard output is
// written and checked by the tool itself, JSON is always valid UTF-8, and CSV
// fields are quoted by a CSV writer where they must be.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kaldex::cli {

// Puts a buffer of our own under std::cout that writes to file descriptor 1
// and remembers the first failed write; its errno tells why.
void CheckStandardOutput();
// The errno of the first failed write to standard output; 0 while none failed.
int StandardOutputError();
// Flushes and closes standard output; the errno of the first failure of any
// write, the flush or the close, else 0. Nothing may be printed afterwards.
int FinishStandardOutput();

// JSON text for output. Texts that are not UTF-8 (a host name of Latin-1
// bytes from the hosts file or the router) are never refused: every invalid
// byte becomes U+FFFD. indent < 0: one line.
std::string JsonText(const nlohmann::json& value, int indent);
// JsonText and a line end on standard output.
void PrintJson(const nlohmann::json& value, int indent = 2);

// One CSV field: as it is, or quoted with inner quotes doubled when it holds
// a comma, a quote or a line break. Bytes stay as they are.
std::string CsvField(std::string_view text);
// Fields joined by commas, ended by a line feed.
std::string CsvLine(const std::vector<std::string>& fields);

}  // namespace kaldex::cli
