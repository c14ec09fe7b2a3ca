/*
 * Implements the shared fuzz helpers: Input's bounded readers, a per-process scratch directory
 * with files written into it, and an offline name service. The directory is created on the first
 * call to ScratchDirectory or ScratchFile and removed when static objects are destroyed at exit.
 * PrepareProcess initialises the record lists and installs the offline service exactly once;
 * ForgetNames passes that same service to UseNameService again.
 */
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/record_list.h"

namespace kaldex::fuzz {

std::vector<std::uint8_t> Input::Take(std::size_t n) {
    // Clamps n to what is left, so a length byte larger than the rest of the input just takes the
    // rest.
    const std::size_t left = at_ < size_ ? size_ - at_ : 0;
    if (n > left) n = left;
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

std::string Input::TakeUntil(std::uint8_t end) {
    std::string out;
    while (at_ < size_) {
        const std::uint8_t b = data_[at_++];
        if (b == end) break;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

namespace {
struct Scratch {
    Scratch() {
        // Memory-backed where there is one: every run writes a file.
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kaldex-fuzz-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the path of the
        // created directory.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal at exit from throwing.
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};
}  // namespace

const std::string& ScratchDirectory() {
    // Created on first use and destroyed after main returns, which removes the directory with it.
    static Scratch scratch;
    return scratch.path;
}

std::string ScratchFile(std::string_view name, const std::uint8_t* data, std::size_t size) {
    std::string path = ScratchDirectory() + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

namespace {
// Knows every plain host name (an address in 10.0.0.0/16 from its hash)
// and no address's name.
class FuzzNames final : public NameService {
public:
    // Replies at once, inside the call, and never with a name.
    void LookUpName(Ipv4Value, NameReply reply) override { reply(std::nullopt); }
    std::optional<Ipv4Value> WaitForAddress(const std::string& name, std::chrono::milliseconds) override {
        // The same name gets the same address on every run: the low 16 bits of the hash with bit 0
        // set, so low bits 0x1234 give 10.0.18.53.
        if (name.empty() || name.size() > 64) return std::nullopt;
        std::uint32_t hash = 2166136261u;
        for (const char c : name) {
            const bool plain =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (!plain) return std::nullopt;
            hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
        }
        return 0x0A000000u | ((hash & 0xFFFFu) | 1u);
    }
};

FuzzNames& Offline() {
    static FuzzNames service;
    return service;
}
}  // namespace

void PrepareProcess() {
    // The lambda runs on the first call only, so repeated calls install nothing twice.
    static const bool once = [] {
        InitialiseRecordLists();
        UseNameService(&Offline());
        return true;
    }();
    (void)once;
}

void ForgetNames() { UseNameService(&Offline()); }

}  // namespace kaldex::fuzz
