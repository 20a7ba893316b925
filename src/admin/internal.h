// Pieces shared by the files of the administration layer: safe file opens, the line reader,
// the parsers of the three ban file formats and the writers of their lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvane::admin_internal {

// Opens a regular file for reading without ever waiting on it (a FIFO or a device would
// block the daemon or never end). Null with errno set otherwise.
std::FILE* OpenForReading(const char* path);

// Opens a regular file for appending, creating it when missing (mode 0644), without waiting
// on it. With `end_last_line` a file whose last byte is no line feed gets one first, so the
// next line never joins an unterminated one. `size_before` (may be null) receives the size
// the file had. Null with errno set on failure.
std::FILE* OpenForAppending(const char* path, bool end_last_line, off_t* size_before = nullptr);

// Closes a file written with stdio. False with LastError when any write or the close failed.
bool CloseWritten(std::FILE* file);

// Reads a text file line by line. A line is returned without its line feed; a line longer
// than `max` characters is marked overlong and holds its first `max` characters.
class LineReader {
  public:
    LineReader(std::FILE* file, std::size_t max) : file_(file), max_(max) {}
    // The next line; false at the end of the file or on a read error (see failed()).
    bool Next(std::string& line);
    bool overlong() const { return overlong_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    std::FILE* file_;
    std::size_t max_;
    bool overlong_ = false;
    int error_ = 0;
};

// Cuts `rest` as the C library's strtok does: leading separators are skipped, the token runs
// to the next separator (which is consumed) or the end. Runs of separators count as one, so
// a token is never empty.
class Tokens {
  public:
    explicit Tokens(std::string_view text) : rest_(text) {}
    bool Next(std::string_view separators, std::string_view& token);
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

// The fields of a serverbanlist.con line as written.
struct BanFields {
    std::string name, address, keyhash, guid, admin, ban_time, expiry, reason;
};
// Number of fields (0 to 8, in column order) the line yields.
int ParseBanLine(std::string_view line, BanFields& fields);

// Whether a column of serverbanlist.con holds a ban: not "*" (and not empty).
bool ColumnPresent(const std::string& column);

// One serverbanlist.con line (with its line feed) of the fields as read.
std::string BanLineOf(const BanFields& fields);
// One serverbanlist.con line of new values: line breaks in every text become spaces, double
// quotes in the two quoted texts too; in an identifier commas and double quotes too, and an
// absent identifier becomes "*"; an empty name or admin becomes "[unknown]", an empty
// reason "unknown reason".
std::string NewBanLine(std::string_view name, std::string_view address, std::string_view keyhash,
                       std::string_view guid, std::string_view admin, std::uint64_t ban_time,
                       std::uint64_t expiry, std::string_view reason);

// The lines of banlist.con and pbbans.dat the daemon writes (identifiers cleaned of line
// breaks, which would start console commands of their own).
std::string AddressBanLine(std::string_view address);
std::string KeyBanLine(std::string_view keyhash);
std::string PunkBusterBanLine(std::string_view guid);

// banlist.con: the command and argument words of a line; false when it has no argument.
bool ParseGameBanLine(std::string_view line, std::string& command, std::string& argument);
inline constexpr const char* kAddressBanCommand = "admin.addAddressToBanList";
inline constexpr const char* kKeyBanCommand = "admin.addKeyToBanList";
// The address of an address ban's argument (up to its first ":").
std::string AddressOfArgument(const std::string& argument);

// pbbans.dat: the GUID a line bans (the first space-separated word of 32 characters), or ""
// for a comment, an empty line or a line without one.
std::string PunkBusterGuidOf(std::string_view line);

// The texts of the kick and ban actions the menu and the automatic rules queue (read back
// by the actions with SplitActionText):
// A player value for a field of a ban action's text: the 0xFF bytes that end its fields
// become spaces and an empty or null value "[unknown]", so that every field stays in place.
std::string BanField(const char* value);
// "ID,REASON," (the kick reads the id and the reason as its first two comma fields).
std::string KickActionText(int player_id, const std::string& reason);
// The seven 0xFF-terminated fields of a ban: id, name, address, key hash, GUID, duration
// in seconds (0: permanent) and reason, each text through BanField.
std::string BanActionText(int player_id, const char* name, const char* address, const char* keyhash,
                          const char* guid, long duration, const char* reason);

// Normalises an identifier for the unban: null, "[unknown]" and "*" (any case) give "".
std::string UnbanIdentifier(const char* identifier);

}  // namespace orvane::admin_internal
