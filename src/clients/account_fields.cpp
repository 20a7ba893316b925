#include "clients/account_fields.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/util.h"

namespace orvane {

namespace {

constexpr std::size_t kPieceMax = sizeof(AccountFields::buffer) - 1;

// The white space of the "C" locale, which ends a token.
constexpr bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number of bytes from `p` (at most `n`) before the first white-space character.
std::size_t TokenRun(const char* p, std::size_t n) {
    std::size_t i = 0;
    // Eight bytes at a time while none of them lies below '!' (every white-space character
    // does, and so does the zero byte).
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (((word - 0x2121212121212121ull) & ~word & 0x8080808080808080ull) != 0) {
            break;
        }
        i += 8;
    }
    while (i < n && !IsSpace(p[i])) {
        ++i;
    }
    return i;
}

// Whether all eight bytes of `word` are hexadecimal digits, tested in every byte at once.
// For bytes below 0x80, (b + 0x80 - n) sets bit 7 exactly when b >= n, without a carry
// into the next byte.
bool AllHexDigits(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    if ((word & kHigh) != 0) {
        return false;
    }
    const auto at_least = [](std::uint64_t w, unsigned n) {
        return (w + kOnes * (0x80 - n)) & kHigh;
    };
    const std::uint64_t digit = at_least(word, '0') & ~at_least(word, '9' + 1);
    const std::uint64_t lower = word | (kOnes * 0x20);  // 'A'..'F' as 'a'..'f'
    const std::uint64_t letter = at_least(lower, 'a') & ~at_least(lower, 'f' + 1);
    return (digit | letter) == kHigh;
}

// Splits the text in out->buffer in place (see SplitAccountFields). A token holds no line
// end, so only a line is cut at its first one.
bool SplitInPlace(AccountFields* out, bool line) {
    char* s = out->buffer;
    if (line) {
        s[std::strcspn(s, "\r\n")] = '\0';
    }
    for (int i = 0; i < 4; ++i) {
        while (*s == ',') {
            ++s;
        }
        if (*s == '\0') {
            return false;
        }
        out->f[i] = s;
        char* comma = std::strchr(s, ',');
        if (comma == nullptr) {
            return false;
        }
        s = comma;
        *s++ = '\0';
    }
    while (*s == ',') {
        ++s;
    }
    if (*s == '\0') {
        return false;
    }
    out->f[4] = s;
    return true;
}

}  // namespace

bool SplitAccountFields(const char* text, AccountFields* out) {
    std::snprintf(out->buffer, sizeof out->buffer, "%s", text);
    return SplitInPlace(out, true);
}

bool TokenReader::Fill() {
    pos_ = 0;
    end_ = std::fread(chunk_, 1, sizeof chunk_, f_);
    if (end_ == 0) {
        if (std::ferror(f_)) {
            error_ = errno != 0 ? errno : EIO;
        }
        return false;
    }
    return true;
}

bool TokenReader::NextToken(AccountFields* out) {
    // White space before the token.
    bool after_space = false;
    for (;;) {
        while (pos_ < end_ && IsSpace(chunk_[pos_])) {
            line_ += chunk_[pos_] == '\n' ? 1 : 0;
            after_space = true;
            ++pos_;
        }
        if (pos_ < end_) {
            break;
        }
        if (error_ != 0 || !Fill()) {
            return false;
        }
    }
    // The rest of a long token goes on without white space before it.
    piece_starts_line_ = line_ != piece_line_ && (after_space || piece_line_ == 0);
    piece_line_ = line_;
    // At most kPieceMax characters; the rest of a longer token is the next piece.
    std::size_t n = 0;
    for (;;) {
        const std::size_t run = TokenRun(chunk_ + pos_, std::min(end_ - pos_, kPieceMax - n));
        std::memcpy(out->buffer + n, chunk_ + pos_, run);
        n += run;
        pos_ += run;
        if (n == kPieceMax || pos_ < end_ || error_ != 0 || !Fill()) {
            break;
        }
    }
    out->buffer[n] = '\0';
    return true;
}

bool TokenReader::NextLine(AccountFields* out) {
    std::size_t n = 0;
    piece_starts_line_ = line_ != piece_line_;
    piece_line_ = line_;
    for (;;) {
        if (pos_ == end_ && (error_ != 0 || !Fill())) {
            break;
        }
        const std::size_t room = std::min(end_ - pos_, kPieceMax - n);
        const char* line_end = static_cast<const char*>(std::memchr(chunk_ + pos_, '\n', room));
        const std::size_t take =
            line_end != nullptr ? static_cast<std::size_t>(line_end - (chunk_ + pos_)) + 1 : room;
        std::memcpy(out->buffer + n, chunk_ + pos_, take);
        n += take;
        pos_ += take;
        if (line_end != nullptr) {
            ++line_;
            break;
        }
        if (n == kPieceMax) {
            break;
        }
    }
    out->buffer[n] = '\0';
    return n > 0;
}

bool TokenReader::Next(AccountFields* out) {
    for (;;) {
        const bool got = mode_ == kTokens ? NextToken(out) : NextLine(out);
        if (!got) {
            return false;
        }
        if (skipped_ == nullptr) {
            if (SplitInPlace(out, mode_ == kLines)) {
                return true;
            }
            continue;
        }
        // The first field, taken before the split cuts the text.
        Skipped skipped{piece_line_, piece_starts_line_, ""};
        if (piece_starts_line_) {
            const char* first = out->buffer + std::strspn(out->buffer, ",");
            skipped.first_field.assign(first, std::strcspn(first, ",\r\n"));
        }
        if (SplitInPlace(out, mode_ == kLines)) {
            return true;
        }
        if (out->buffer[std::strspn(out->buffer, ",\r\n")] != '\0') {
            skipped_->push_back(std::move(skipped));  // a piece of commas alone is no entry
        }
    }
}

std::uint32_t ParseUnsigned(const char* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

std::int32_t ParseSigned(const char* text) {
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

bool IsActiveField(const char* text) {
    return ParseSigned(text) != 0;
}

bool IsEncipheredField(const char* field, std::size_t width) {
    const std::size_t digits = 2 * width;
    if (field == nullptr || strnlen(field, digits + 1) != digits) {
        return false;
    }
    std::size_t i = 0;
    for (; i + 8 <= digits; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, field + i, sizeof word);
        if (!AllHexDigits(word)) {
            return false;
        }
    }
    for (; i < digits; ++i) {
        if (HexValue(field[i]) < 0) {
            return false;
        }
    }
    return true;
}

bool WriteSecretFile(const std::string& path, const std::string& content, unsigned options) {
    EnsureFile(path.c_str(), kEnsureDirectoriesOnly);
    // Forced: a file that was made by hand with wider permissions is narrowed as well.
    return WriteFileAtomically(path, content, 0600, kAtomicForceMode | options);
}

}  // namespace orvane
