/*
 * Writes a file by way of a temporary file in the same directory. A symbolic link is resolved
 * first, so the temporary file sits beside the real target. The mode is taken from the existing
 * regular file or from the umask. The bytes are written and flushed, and rename puts them in
 * place. SyncDirectory then flushes the directory entry, either at once or later by the caller
 * after a batch. A failed step returns its errno after the temporary file is removed.
 */
#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kaldex {

namespace {

// The temporary file must be created in the target's own directory so that the rename stays within
// one file system. For example, "name" gives ".", "/name" gives "/", and "a/b/c" gives "a/b".
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writing through a symbolic link must replace the file it names, not the link.
std::string ResolvedTarget(const std::string& path) {
    struct stat info {};
    // Only a link is resolved. A plain file, a missing path or a failed lstat keeps the path as
    // given, so a new file is created where it was named.
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    // If realpath fails, for example because the link points at nothing, the path is kept and the
    // link itself is replaced.
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

mode_t ModeFor(const std::string& target) {
    struct stat info {};
    // An existing regular file keeps all its permission bits, including set-id and sticky bits.
    // Otherwise the umask is read by setting it and restoring it at once, since umask can only be
    // read that way. With umask 022, a new file gets 0644.
    if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int WriteAll(int fd, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // After a short write, the pointer moves past what was taken and the loop continues. On
        // EINTR the same piece is written again.
        const ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int SyncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Durability of the renames only; the data are already safe.
    const int error = fsync(fd) != 0 ? errno : 0;
    close(fd);
    return error;
}

int WriteFileAtomically(const std::string& path, std::string_view content, DirectorySync sync) {
    const std::string target = ResolvedTarget(path);
    const std::string directory = DirectoryOf(target);

    // mkstemp replaces the six X with a unique name and creates the file exclusively. It needs a
    // writable, NUL-terminated buffer, which is why the name is copied into a vector.
    std::string name = directory + "/.kaldex-XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0) return errno;

    int error = 0;
    // The mode is set on the descriptor before any data go in, so the file never has the wrong
    // permissions once it is renamed into place.
    if (fchmod(fd, ModeFor(target)) != 0) error = errno;
    if (error == 0) error = WriteAll(fd, content);
    if (error == 0 && fsync(fd) != 0) error = errno;
    // The descriptor is closed even after an earlier failure. A close error is reported only when
    // nothing failed before it.
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temp.data(), target.c_str()) != 0) error = errno;
    // Any failure up to and including the rename removes the temporary file, so the target stays
    // as it was.
    if (error != 0) {
        unlink(temp.data());
        return error;
    }
    // The result of the directory sync does not change the return value, because by this point the
    // file content has already replaced the target.
    if (sync == DirectorySync::kNow) SyncDirectory(directory);
    return 0;
}

}  // namespace kaldex
