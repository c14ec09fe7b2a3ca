#pragma once
// Git pack files of the history, combined without being unpacked: the
// entries of several packs are copied one after the other into a new pack
// (a delta's offset to its base is relative and stays valid, since each
// pack's entries stay together and in order) and the new index is made from
// the old ones. Nothing is inflated, compressed or searched for deltas, so
// combining costs about as much as reading the packs once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kaldex::history {

using Sha1 = std::array<unsigned char, 20>;

Sha1 Sha1Of(std::string_view data);

class Sha1Hasher {
public:
    void Add(std::string_view data);
    Sha1 Finish();

private:
    void Block(const unsigned char* block);
    std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    unsigned char buffer_[64] = {};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

struct PackFile {
    std::filesystem::path index;  // pack-<name>.idx
    std::filesystem::path data;   // pack-<name>.pack
};

// Writes one pack holding every object of the given packs into the
// directory, flushed to disk, and then removes the given ones. False, with
// nothing removed, when a pack is not as this program writes them (index
// version 2, below 2 GiB) or names an object another one holds too.
bool CombinePackFiles(const std::filesystem::path& directory, const std::vector<PackFile>& packs);

}  // namespace kaldex::history
