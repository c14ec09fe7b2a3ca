// The profile (kaldex.ini) as the window and kaldexctl read it, and the
// repair of its four settings. A repaired profile needs no second repair:
// loading it again writes nothing and gives the same settings. The text it
// would write reads back as the same values.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "session/app_settings.h"
#include "session/profile_file.h"
#include "support.h"

namespace kaldex::fuzz {
namespace {

class CountingStore final : public SettingsStore {
public:
    explicit CountingStore(SettingsStore& inner) : inner_(inner) {}
    std::optional<std::string> Read(std::string_view key) const override { return inner_.Read(key); }
    void Write(std::string_view key, std::string_view value) override {
        ++writes;
        inner_.Write(key, value);
    }
    int writes = 0;

private:
    SettingsStore& inner_;
};

std::vector<NetworkInterface> Interfaces() {
    return {{"lo", 0x7F000001u, 0xFF000000u}, {"eth0", 0xC0A80114u, 0xFFFFFF00u}};
}

}  // namespace
}  // namespace kaldex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kaldex;
    using namespace kaldex::fuzz;
    PrepareProcess();
    ForgetNames();
    const std::string path = ScratchFile("kaldex.ini", data, size);
    ProfileFile profile(path, ProfileFile::Mode::ReadOnly);
    CountingStore first(profile);
    const AppSettings settings = LoadSettings(first, Interfaces);

    ForgetNames();
    CountingStore second(profile);
    const AppSettings again = LoadSettings(second, Interfaces);
    if (second.writes != 0 || again.localAddress != settings.localAddress || again.netmask != settings.netmask ||
        again.nameResolve != settings.nameResolve || again.firmwareDirectory != settings.firmwareDirectory)
        std::abort();

    // What Flush would write holds the same four values.
    const std::string text = profile.Text();
    const std::string written =
        ScratchFile("kaldex-written.ini", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const ProfileFile reread(written, ProfileFile::Mode::ReadOnly);
    for (const char* key : {kProfileIpAddress, kProfileNetMask, kProfileFirmwarePath, kProfileNameResolve})
        if (reread.Read(key) != profile.Read(key)) std::abort();
    return 0;
}
