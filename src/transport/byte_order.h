#pragma once
// Byte order and nothing else: the wire is most significant byte first, the
// configuration records inside a firmware image least significant byte first.
// Depends on no other header of the project, so that every layer (and the
// simulator) may use it without taking in the messages.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kaldex {

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
inline void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint16_t GetLeU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutLeU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLeU32(std::uint8_t* p, std::uint32_t v) {
    PutLeU16(p, v);
    PutLeU16(p + 2, v >> 16);
}

// A received payload with bounds: reads outside it give zeros, so no handler
// can read past a datagram however short it is.
class PayloadReader {
public:
    PayloadReader(const std::uint8_t* data, std::size_t length) : data_(data), length_(data != nullptr ? length : 0) {}
    std::size_t Length() const { return length_; }
    std::uint8_t U8(std::size_t at) const { return at < length_ ? data_[at] : 0; }
    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>((U8(at) << 8) | U8(at + 1)); }
    std::uint32_t U32(std::size_t at) const { return (std::uint32_t{U16(at)} << 16) | U16(at + 2); }
    // A fixed-width NUL-padded text, taken up to its first NUL.
    std::string Text(std::size_t at, std::size_t width) const {
        std::string s;
        for (std::size_t i = 0; i < width && at + i < length_ && data_[at + i] != 0; ++i)
            s.push_back(static_cast<char>(data_[at + i]));
        return s;
    }
    const std::uint8_t* At(std::size_t at) const { return at < length_ ? data_ + at : nullptr; }

private:
    const std::uint8_t* data_;
    std::size_t length_;
};

// Builds an outgoing payload of a fixed size, zero-filled.
template <std::size_t N>
class PayloadWriter {
public:
    std::uint8_t* Data() { return bytes_; }
    static constexpr std::size_t Size() { return N; }
    void U8(std::size_t at, std::uint32_t v) { bytes_[at] = static_cast<std::uint8_t>(v); }
    void U16(std::size_t at, std::uint32_t v) { PutU16(bytes_ + at, v); }
    void U32(std::size_t at, std::uint32_t v) { PutU32(bytes_ + at, v); }
    // Copies at most width bytes; the rest stays NUL.
    void Text(std::size_t at, std::size_t width, std::string_view text) {
        std::memcpy(bytes_ + at, text.data(), text.size() < width ? text.size() : width);
    }
    void Bytes(std::size_t at, const std::uint8_t* src, std::size_t n) { std::memcpy(bytes_ + at, src, n); }

private:
    std::uint8_t bytes_[N] = {};
};

}  // namespace kaldex
