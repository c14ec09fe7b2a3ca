#pragma once
// The routers' log-in passwords for programs that log in without a person
// at the keyboard: one line per router, its hardware address or address,
// then its password.
//
//     # comment lines and blank lines are skipped
//     00-80-12-4e-00-01   geheim
//     00:80:12:4E:00:02   "zwei Worte"      # a comment after the password
//     192.168.1.7         ""                # a router without a password
//
// A password is a word without blanks, '#' or '"', taken as it stands
// (a backslash too), or a text in double quotes in which \" and \\ are the
// only escapes. At most kCredentialPasswordLength bytes. Since the file
// holds passwords, one that group or others may access is refused, as ssh
// refuses such a key file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/messages.h"

namespace kaldex {

// The longest password a router takes (the session cuts longer ones).
inline constexpr std::size_t kCredentialPasswordLength = 10;

struct RouterCredential {
    // "xx-xx-xx-xx-xx-xx" in lower case, or a dotted address as written.
    std::string router;
    bool byHardware = false;
    std::string password;
    int line = 0;
};

enum class CredentialsStatus { kRead, kUnreadable, kTooOpen, kMalformed };

struct CredentialsResult {
    CredentialsStatus status = CredentialsStatus::kRead;
    std::vector<RouterCredential> routers;
    // What was wrong, for the tests: the line (kMalformed), the mode bits
    // (kTooOpen) and the reason (kMalformed).
    int line = 0;
    unsigned mode = 0;
    MessageId reason = MessageId::CredentialsMalformed;
    // The whole German message for the user; empty when read.
    std::string message;
};

// Reads the file; refuses it when group or others have any access to it.
CredentialsResult ReadCredentialsFile(const std::string& path);
// The text of such a file, named `path` in messages; no mode check.
CredentialsResult ParseCredentials(std::string_view text, const std::string& path);

// The entry for a router by its hardware text ("xx-xx-xx-xx-xx-xx") or its
// dotted address; a hardware address weighs more. nullptr when none.
const RouterCredential* FindCredential(const std::vector<RouterCredential>& routers, std::string_view hardwareText,
                                       std::string_view addressText);

}  // namespace kaldex
