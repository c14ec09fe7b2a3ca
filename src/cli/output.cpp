/*
 * The tool's standard output gets a stream buffer of its own that writes file descriptor 1 with
 * write(2) and keeps the errno of the first failure. CheckStandardOutput must run before anything
 * is printed, and it installs the buffer under std::cout. During long runs, StandardOutputError
 * can be polled to stop early. FinishStandardOutput flushes and closes once at the end and gives
 * the final error. The JSON and CSV helpers turn data into the text that goes through this stream.
 */
#include "cli/output.h"

#include <csv.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <streambuf>

namespace kaldex::cli {

namespace {

// Standard output without stdio, so that each failed write is seen with its
// errno; a failure drops what is buffered and fails every later write.
class CheckedBuffer final : public std::streambuf {
public:
    CheckedBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    int Error() const { return error_; }
    int Close() {
        Drain();
        // A close failure is recorded only when no earlier error exists. An errno of 0 becomes
        // EIO, so a failure is never reported as 0.
        if (!closed_ && ::close(STDOUT_FILENO) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
        closed_ = true;
        return error_;
    }

protected:
    // Drain empties and resets the buffer, and then the character goes into the fresh space. An
    // eof argument only flushes.
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        // The put area is reset before the error check. After a failure, pending bytes are
        // discarded and the buffer keeps accepting output, which it drops again on each drain.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (error_ != 0 || closed_) return false;
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, left);
            // An interrupted write is retried. A write of zero bytes counts as a failure and is
            // recorded as EIO.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 && errno != 0 ? errno : EIO;
                return false;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // 1 << 16 gives a 65536-byte buffer.
    std::array<char, 1 << 16> buffer_{};
    int error_ = 0;
    bool closed_ = false;
};

CheckedBuffer* g_buffer = nullptr;

}  // namespace

void CheckStandardOutput() {
    if (g_buffer != nullptr) return;
    // Never destroyed: std::cout is flushed once more at exit.
    g_buffer = new CheckedBuffer();
    std::cout.flush();
    // Flushing first sends anything already buffered in std::cout through its previous buffer
    // before the swap.
    std::cout.rdbuf(g_buffer);
}

int StandardOutputError() { return g_buffer != nullptr ? g_buffer->Error() : 0; }

int FinishStandardOutput() {
    if (g_buffer == nullptr) return 0;
    std::cout.flush();
    return g_buffer->Close();
}

std::string JsonText(const nlohmann::json& value, int indent) {
    // The replace handler turns invalid UTF-8 bytes into U+FFFD instead of throwing, and false
    // keeps non-ASCII characters unescaped.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PrintJson(const nlohmann::json& value, int indent) { std::cout << JsonText(value, indent) << "\n"; }

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    // Quotes around, every inner quote doubled: at most twice the size and two more.
    std::string quoted(text.size() * 2 + 2, '\0');
    quoted.resize(csv_write(quoted.data(), quoted.size(), text.data(), text.size()));
    return quoted;
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += CsvField(fields[i]);
    }
    line += '\n';
    return line;
}

}  // namespace kaldex::cli
