#pragma once
// What the fuzz targets share: a cursor over the input, a scratch file for
// the readers that take a path, and a name service that never asks the
// network.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/address.h"

namespace kaldex::fuzz {

// Reads the input front to back; past its end everything reads as zero.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>((Byte() << 8) | Byte()); }
    // Up to n bytes (fewer at the end).
    std::vector<std::uint8_t> Take(std::size_t n);
    // Bytes up to the next byte `end` (consumed) or the end of the input.
    std::string TakeUntil(std::uint8_t end);
    std::vector<std::uint8_t> Rest() { return Take(size_ - (at_ < size_ ? at_ : size_)); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A directory of this process, removed at exit.
const std::string& ScratchDirectory();
// Writes the bytes to <scratch>/<name> (replacing it) and returns the path.
std::string ScratchFile(std::string_view name, const std::uint8_t* data, std::size_t size);

// What the programs' main() does before anything else (record lists), and
// name resolution through a service that never asks the network: every
// plain host name has an address, no address has a name. Called once per
// process.
void PrepareProcess();
// Empties the name cache, so that runs do not pile names up.
void ForgetNames();

}  // namespace kaldex::fuzz
