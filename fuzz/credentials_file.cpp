// The credentials file of unattended log-ins. Whatever it reads, each
// password fits a router and each key is one the scan could name; written
// back quoted, the routers read back the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/credentials_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CredentialsResult result = ParseCredentials(text, "credentials");
    if (result.status != CredentialsStatus::kRead) {
        if (result.message.empty() || !result.routers.empty() || result.line < 1) std::abort();
        return 0;
    }
    std::string written;
    for (const RouterCredential& c : result.routers) {
        if (c.password.size() > kCredentialPasswordLength || c.router.empty() || c.line < 1) std::abort();
        if (c.byHardware && c.router.size() != 17) std::abort();
        written += c.router + " \"";
        for (char ch : c.password) {
            if (ch == '"' || ch == '\\') written += '\\';
            written += ch;
        }
        written += "\"\n";
    }
    const CredentialsResult again = ParseCredentials(written, "credentials");
    if (again.status != CredentialsStatus::kRead || again.routers.size() != result.routers.size()) std::abort();
    for (std::size_t i = 0; i < again.routers.size(); ++i)
        if (again.routers[i].router != result.routers[i].router ||
            again.routers[i].password != result.routers[i].password ||
            again.routers[i].byHardware != result.routers[i].byHardware)
            std::abort();
    return 0;
}
