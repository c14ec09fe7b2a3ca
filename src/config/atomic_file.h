#pragma once
// Replacing a file without ever leaving it half written: the content goes to
// a temporary file in the same directory, which is flushed to disk and then
// renamed over the target. A failed or interrupted save keeps the old file.

#include <string>
#include <string_view>

namespace kaldex {

// When the rename is made durable: at once, or by one SyncDirectory after a
// batch of files in the same directory (the data of each file are on disk
// before its rename either way).
enum class DirectorySync { kNow, kLater };

// 0 on success, otherwise the errno of the failed step; the target is then
// unchanged and the temporary file removed. A new file gets the permissions
// the process would give it (0666 less the umask), a replaced one keeps its
// own; a symbolic link is followed, so the file it names is replaced.
int WriteFileAtomically(const std::string& path, std::string_view content, DirectorySync sync = DirectorySync::kNow);

// Makes the renames in the directory durable; 0 or the errno.
int SyncDirectory(const std::string& directory);

}  // namespace kaldex
