/*
 * Combines several git packs, each a version-2 index plus its pack, into one pack and index. It
 * copies each pack's object data end to end, shifts each object's offset by where its pack lands,
 * and rebuilds the index in name order. ReadIndex supplies each pack's entries and expected
 * checksum, and CombinePackFiles checks every pack against these before copying. A built-in SHA-1
 * hasher computes the new pack's checksum, which also names the files, and the index's own
 * checksum. WriteDurably and SyncDirectory flush the new files before any old one is removed.
 */
#include "session/history/pack_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kaldex::history {

namespace {

namespace fs = std::filesystem;

// n is 1, 5 or 30 in this file, so the shift by 32 - n always stays below 32.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Big-endian, the order used by the pack and index headers and tables and by SHA-1's words.
std::uint32_t Read32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void Append32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

void AppendSha1(std::string& out, const Sha1& sha) {
    out.append(reinterpret_cast<const char*>(sha.data()), sha.size());
}

// Empty file gives an empty string; nullopt only when it cannot be opened or reading fails
// partway.
std::optional<std::string> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// One object: its SHA-1 name, the CRC copied from its index, and its byte offset inside its pack,
// later inside the combined pack.
struct Entry {
    Sha1 name;
    std::uint32_t crc;
    std::uint64_t offset;
};

constexpr std::size_t kIndexHeader = 8 + 256 * 4;  // magic, version, fan-out
constexpr std::size_t kPackHeader = 12;            // "PACK", version, count
// Offsets at or above this would need the index's large-offset table, which this code neither
// reads nor writes, so such packs are refused.
constexpr std::uint64_t kSmallOffsetLimit = 0x80000000u;

// An index of version 2 without large offsets: its entries in name order,
// and the checksum of its pack.
bool ReadIndex(const fs::path& path, std::vector<Entry>& entries, Sha1& packChecksum) {
    const std::optional<std::string> bytes = FileBytes(path);
    // At least the header plus the two trailing 20-byte checksums.
    if (!bytes || bytes->size() < kIndexHeader + 40) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    if (bytes->compare(0, 4, "\377tOc") != 0 || Read32(p + 4) != 2) return false;
    // The last fan-out slot holds the count of all entries.
    const std::size_t count = Read32(p + 8 + 255 * 4);
    // Each entry takes 20 name + 4 CRC + 4 offset = 28 bytes; 3 objects need 1032 + 84 + 40 = 1156
    // bytes. Any other size, such as one with a large-offset table, is refused.
    if (bytes->size() != kIndexHeader + count * 28 + 40) return false;
    const unsigned char* names = p + kIndexHeader;
    const unsigned char* crcs = names + count * 20;
    const unsigned char* offsets = crcs + count * 4;
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        std::memcpy(e.name.data(), names + i * 20, 20);
        e.crc = Read32(crcs + i * 4);
        e.offset = Read32(offsets + i * 4);
        // A set high bit would point into the large-offset table.
        if (e.offset >= kSmallOffsetLimit) return false;
        entries.push_back(e);
    }
    // The pack's checksum follows the offsets; the index's own trailing checksum is not checked.
    std::memcpy(packChecksum.data(), offsets + count * 4, 20);
    return true;
}

// Makes renames and removals in the directory persist; if it cannot be opened, nothing is flushed
// and no error is reported.
void SyncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Through a temporary file flushed to disk, read-only as git's packs are.
bool WriteDurably(const fs::path& path, std::string_view bytes) {
    // The temporary file lives beside the target so the rename stays within one file system and
    // replaces the target whole.
    std::string temp = (path.parent_path() / "tmp_kaldex_XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0444) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted writes are retried; a write of zero bytes counts as failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the target path is left as it was and the temporary file is removed.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string Hex(const Sha1& sha) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : sha) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace

// Compresses one 64-byte block into h_, first expanding its 16 words to the 80 the rounds use.
void Sha1Hasher::Block(const unsigned char* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = Read32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f;
        std::uint32_t k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

// length_ counts every byte for the padding. A partial buffer is topped up first, then whole
// blocks are hashed straight from the input and the remainder is buffered: with 60 buffered,
// adding 10 hashes one block and leaves 6.
void Sha1Hasher::Add(std::string_view data) {
    length_ += data.size();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    if (buffered_ > 0) {
        const std::size_t take = std::min(left, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        left -= take;
        if (buffered_ < sizeof buffer_) return;
        Block(buffer_);
        buffered_ = 0;
    }
    for (; left >= 64; p += 64, left -= 64) Block(p);
    std::memcpy(buffer_, p, left);
    buffered_ = left;
}

// bits is taken before padding, since the padding's own Add calls raise length_. For 3 bytes: 24
// bits, 0x80 makes 4 buffered, zeros fill to 56, the 8-byte length completes the block. The state
// is consumed, so the hasher is not reused.
Sha1 Sha1Hasher::Finish() {
    const std::uint64_t bits = length_ * 8;
    const unsigned char one = 0x80;
    Add(std::string_view(reinterpret_cast<const char*>(&one), 1));
    const unsigned char zero = 0;
    while (buffered_ != 56) Add(std::string_view(reinterpret_cast<const char*>(&zero), 1));
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Add(std::string_view(reinterpret_cast<const char*>(tail), 8));
    Sha1 out;
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(h_[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(h_[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(h_[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(h_[i]);
    }
    return out;
}

Sha1 Sha1Of(std::string_view data) {
    Sha1Hasher hasher;
    hasher.Add(data);
    return hasher.Finish();
}

bool CombinePackFiles(const fs::path& directory, const std::vector<PackFile>& packs) {
    std::vector<Entry> entries;
    std::vector<std::size_t> firstOf;  // each pack's first entry
    std::vector<Sha1> checksums;
    for (const PackFile& pack : packs) {
        // firstOf marks where each pack's entries begin; the extra value pushed after the loop
        // closes the last range.
        firstOf.push_back(entries.size());
        checksums.emplace_back();
        if (!ReadIndex(pack.index, entries, checksums.back())) return false;
    }
    firstOf.push_back(entries.size());
    // The object count is stored in 32 bits.
    if (entries.size() >= kSmallOffsetLimit) return false;

    std::string pack = "PACK";
    Append32(pack, 2);
    Append32(pack, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const std::optional<std::string> bytes = FileBytes(packs[i].data);
        const std::size_t count = firstOf[i + 1] - firstOf[i];
        // The pack its index describes: header, count and checksum agree.
        if (!bytes || bytes->size() < kPackHeader + 20 || bytes->compare(0, 4, "PACK") != 0) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
        if (Read32(p + 4) != 2 || Read32(p + 8) != count ||
            bytes->compare(bytes->size() - 20, 20, reinterpret_cast<const char*>(checksums[i].data()), 20) != 0)
            return false;
        // An object at offset o in its own pack sits at o + shift here. The first pack's shift is
        // 0; with a 500-byte body, the second pack's is 500.
        const std::uint64_t shift = pack.size() - kPackHeader;
        for (std::size_t k = firstOf[i]; k < firstOf[i + 1]; ++k) entries[k].offset += shift;
        // Only the body is copied, without the source header and trailing checksum.
        pack.append(*bytes, kPackHeader, bytes->size() - kPackHeader - 20);
    }
    // Holds every shifted offset below the limit, so the 32-bit writes below lose nothing.
    if (pack.size() >= kSmallOffsetLimit) return false;
    const Sha1 packChecksum = Sha1Of(pack);
    AppendSha1(pack, packChecksum);

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // An object found in two packs makes the whole combination fail.
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name == entries[i - 1].name) return false;
    std::string index = "\377tOc";
    Append32(index, 2);
    std::size_t below = 0;
    // Slot b counts the names whose first byte is at most b: names starting 0x00, 0x00, 0x05 give
    // 2 in slots 0 to 4 and 3 from slot 5 on.
    for (int first = 0; first < 256; ++first) {
        while (below < entries.size() && entries[below].name[0] <= first) ++below;
        Append32(index, static_cast<std::uint32_t>(below));
    }
    for (const Entry& e : entries) AppendSha1(index, e.name);
    for (const Entry& e : entries) Append32(index, e.crc);
    for (const Entry& e : entries) Append32(index, static_cast<std::uint32_t>(e.offset));
    AppendSha1(index, packChecksum);
    AppendSha1(index, Sha1Of(index));

    // The pack before its index, both on disk before any old one goes; the
    // index of an old pack before its pack, so that no index names a pack
    // that is gone.
    const std::string name = "pack-" + Hex(packChecksum);
    const PackFile combined{directory / (name + ".idx"), directory / (name + ".pack")};
    if (!WriteDurably(combined.data, pack) || !WriteDurably(combined.index, index)) return false;
    SyncDirectory(directory);
    std::error_code ignored;
    for (const PackFile& old : packs) {
        // A pack with the combined name was just replaced by the new files, so removing it would
        // delete the result.
        if (old.data == combined.data) continue;
        // Removal failures are ignored; leftover old files stay on disk.
        fs::remove(old.index, ignored);
        fs::remove(old.data, ignored);
    }
    SyncDirectory(directory);
    return true;
}

}  // namespace kaldex::history
