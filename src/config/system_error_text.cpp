/*
 * Maps errno values from file operations to German message texts through FormatMessage. EACCES and
 * EPERM share one text, and any number not listed falls to a general message that carries the
 * number itself.
 */
#include "config/system_error_text.h"

#include <cerrno>

#include "config/messages.h"

namespace kaldex {

std::string FileErrorText(int errorNumber) {
    switch (errorNumber) {
    case ENOENT: return FormatMessage(MessageId::SystemErrorNoEntry);
    case EACCES:
    case EPERM: return FormatMessage(MessageId::SystemErrorAccess);
    case ENOTDIR: return FormatMessage(MessageId::SystemErrorNotDirectory);
    case EISDIR: return FormatMessage(MessageId::SystemErrorIsDirectory);
    case ENOSPC: return FormatMessage(MessageId::SystemErrorNoSpace);
    case EROFS: return FormatMessage(MessageId::SystemErrorReadOnly);
    case EDQUOT: return FormatMessage(MessageId::SystemErrorQuota);
    case EIO: return FormatMessage(MessageId::SystemErrorIo);
    case ENAMETOOLONG: return FormatMessage(MessageId::SystemErrorNameTooLong);
    case ELOOP: return FormatMessage(MessageId::SystemErrorLoop);
    case EEXIST: return FormatMessage(MessageId::SystemErrorExists);
    case EINVAL: return FormatMessage(MessageId::SystemErrorNotRegular);
    case EFBIG: return FormatMessage(MessageId::SystemErrorTooLarge);
    case EPIPE: return FormatMessage(MessageId::SystemErrorBrokenPipe);
    // An unlisted value such as ENOMEM reaches the general message as a long long insert, so the
    // user still sees which error it was.
    default: return FormatMessage(MessageId::SystemErrorOther, {static_cast<long long>(errorNumber)});
    }
}

}  // namespace kaldex
