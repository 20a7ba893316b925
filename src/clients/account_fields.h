// Reading and writing the line form of the accounts file (inside the accounts module).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane {

// The five fields of one stored account: name, password, keyhash (each enciphered or
// plain), mask (unsigned decimal) and active flag (signed decimal, the rest of the line).
struct AccountFields {
    char buffer[1024];
    char* f[5];
};

// Splits `text` into the five fields, skipping empty pieces between commas. False when
// there are fewer than five pieces.
bool SplitAccountFields(const char* text, AccountFields* out);

// Reads a file of accounts as white-space separated tokens or as lines (each at most 1023
// characters; longer ones arrive in pieces) and hands on the complete ones. The pieces are
// those of fscanf("%1023s") and of fgets() with 1024 bytes: a piece's text ends at its first
// zero byte. The file is read in chunks of its own, so the reader owns the stream's position
// while it is used.
class TokenReader {
  public:
    enum Mode { kTokens, kLines };
    TokenReader(std::FILE* f, Mode mode) : f_(f), mode_(mode) {}
    TokenReader(const TokenReader&) = delete;
    TokenReader& operator=(const TokenReader&) = delete;
    // A piece that was passed over for having fewer than five fields: its line (from 1) and,
    // when the piece begins its line, the line's first field (the account name as the file
    // has it, enciphered or plain); otherwise no text of the piece is kept, since it may be
    // any field of a line broken at white space.
    struct Skipped {
        std::size_t line;
        bool starts_line;
        std::string first_field;
    };

    // The next complete entry; false at the end of the file or on a read error.
    bool Next(AccountFields* out);
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // The line of the entry Next() gave last.
    std::size_t line() const { return piece_line_; }
    // The pieces passed over so far, in file order, when `record` (set before reading).
    void RecordSkipped(std::vector<Skipped>* record) { skipped_ = record; }

  private:
    // The next piece into out->buffer, zero-terminated; false when none is left.
    bool NextToken(AccountFields* out);
    bool NextLine(AccountFields* out);
    // Reads the next chunk; false at the end of the file or on a read error.
    bool Fill();

    std::FILE* f_;
    Mode mode_;
    int error_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t line_ = 1;        // the line the reading position is on
    std::size_t piece_line_ = 0;  // the line of the last piece
    bool piece_starts_line_ = false;
    std::vector<Skipped>* skipped_ = nullptr;
    char chunk_[16384];
};

std::uint32_t ParseUnsigned(const char* text);
std::int32_t ParseSigned(const char* text);
// The one rule for the active field, at login and in the table alike: its signed decimal
// value, 0 is disabled and any other value active ("01" is active, "0x1" and "" are not).
bool IsActiveField(const char* text);

// The value of a hexadecimal digit, or -1.
struct HexDigits {
    signed char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                              : -1;
        }
    }
};
inline constexpr HexDigits kHexDigits;
inline int HexValue(char c) {
    return kHexDigits.value[static_cast<unsigned char>(c)];
}
// True for exactly 2*width hexadecimal digits.
bool IsEncipheredField(const char* field, std::size_t width);

// Replaces the file with `content` through a temporary file and a rename, creating its
// directories; the file ends up with mode 0600. False with LastError.
// `options` adds options of WriteFileAtomically (kAtomicNoFollow for a transfer file).
bool WriteSecretFile(const std::string& path, const std::string& content, unsigned options = 0);

}  // namespace orvane
