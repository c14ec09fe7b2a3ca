#pragma once
// The German words for what went wrong with a file, for messages such as
// "Die Datei '%s' kann nicht geschrieben werden: %s". The C library's own
// texts follow the locale and are English on most systems; inside a German
// sentence they read as a fault of their own.

#include <string>

namespace kaldex {

// The text for an errno value of a file operation. EINVAL stands for what
// OpenRegularFile refuses as no regular file (a FIFO, a device), EFBIG for a
// file too large to read. Numbers without a text of their own are named.
std::string FileErrorText(int errorNumber);

}  // namespace kaldex
