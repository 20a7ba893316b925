// Small file and text helpers shared by every subsystem.
//
// File operations return 1 on success and 0 on failure, with the reason in LastError; the
// ones that log say so. Text operations never log and never touch LastError (except
// IsValidKeyHash). Results in static buffers stay valid until the next call of the same
// operation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane {

// EnsureFile modes.
enum : int {
    kEnsureDirectoriesOnly = 0,  // any mode other than the two below
    kCreateIfMissing = 1,
    kCreateOrTruncate = 2,
};

// 1 when the path exists (also when it exists but cannot be read), 0 when it does not or
// when `path` is null. Never blocks (a FIFO is opened non-blocking).
int FileExists(const char* path);

// Takes a descriptor opened with O_NONBLOCK and makes it a stream of `mode` only when it is
// a regular file, back in blocking mode (a regular file never waits, and stdio expects it);
// `size` (may be null) receives its size. Otherwise the descriptor is closed and null
// returned with errno set: EISDIR for a directory, EINVAL for anything else that is no
// regular file. Does not log.
std::FILE* RegularFileStream(int fd, const char* mode, off_t* size = nullptr);

// Opens a file for reading only when it is a regular file, and never waits on the open (a
// FIFO or a device would block the daemon or never end). The stream, or null with errno
// set: EISDIR for a directory, EINVAL for anything else that is no regular file (which is
// logged, as the caller's own line can only say "Invalid argument").
std::FILE* OpenRegularFile(const char* path);

// Opens a file for appending (created with mode 0644 when missing) only when it is a
// regular file that is not reached through a symbolic link, never waiting on the open. The
// stream, or null with errno set (ELOOP for a link, ENXIO for a FIFO nobody reads, EINVAL
// for another FIFO or a device). Does not log.
std::FILE* OpenRegularFileForAppend(const char* path);

// Creates the missing directories of the path's directory part (mode 0755), then, with
// kCreateIfMissing, creates the file when missing, or, with kCreateOrTruncate, creates or
// empties it. New files get mode 0644. For an absolute path the first directory name is
// taken to exist; a relative path's directories are created below the working directory.
// A directory that cannot be created leaves its errno in LastError; the file step still
// runs and decides the result.
int EnsureFile(const char* path, int mode);
// The directory step of EnsureFile alone: 0, or the error number of the first directory
// that could not be created. Leaves LastError alone.
int CreateDirectoriesOf(const char* path);

// Makes `target` a byte-for-byte copy of `source` (creating the target's directories).
// The copy is written to a temporary file beside the target and renamed over it, so a
// failure leaves the old target as it was. Logs its failures.
int CopyConFile(const char* source, const char* target);

// Rewrites the text file at `path`: every line that contains `pattern` (plain,
// case-sensitive) is replaced by `replacement` plus a line feed, or dropped when
// `replacement` is null. When no line matched and a non-empty replacement is given, it is
// appended as a line of its own. Lines longer than 1023 characters are handled in pieces of
// 1023 characters, each tested on its own. The new content goes to a temporary file in the
// same directory that is renamed over the file; on any failure the old file is untouched
// and 0 is returned. Logs its failures.
int ReplaceMatchingLines(const char* path, const char* pattern, const char* replacement);

// Case conversion in place with the locale's mapping; null gives null.
char* ToUpperInPlace(char* text);
char* ToLowerInPlace(char* text);

// Writes `value` in `base` (2..36, digits 0-9 then a-z, "-" for negatives) into `buffer`,
// which must hold the sign, all digits and the terminating zero (34 bytes for base 2).
// An unsupported base gives "". Returns `buffer`.
char* FormatInteger(std::int32_t value, char* buffer, int base);

// Option lists: "key/label,key/label,...". OptionKeyAt gives the key of the n-th pair
// (from 1; n <= 1 gives the first), OptionLabelFor the label of the first pair whose key
// equals `key` ignoring case. Null when there is no such pair or an argument is null.
// The result points into a static copy of the list owned by each operation.
const char* OptionKeyAt(const char* list, int n);
const char* OptionLabelFor(const char* list, const char* key);

// Dotted IPv4 text (first 15 characters) to a host-order address; bad or missing pieces
// count as 0. FormatIPv4 gives "a.b.c.d" in a static buffer.
std::uint32_t ParseIPv4(const char* text);
const char* FormatIPv4(std::uint32_t address);

// RC4 in place (enciphering and deciphering are the same call). Does nothing when the
// buffer or key is null or a length is 0.
void Rc4Crypt(std::uint8_t* buffer, std::size_t length, const std::uint8_t* key,
              std::size_t key_length);

// 1 when every character is a hexadecimal digit (an empty text too), 0 otherwise or null.
int IsHexText(const char* text);
// 1 for exactly 32 hexadecimal digits; else 0 with LastError := kErrKeyHashLength (wrong
// length, or null) or kErrKeyHashDigits (a character that is no hexadecimal digit).
int IsValidKeyHash(const char* text);

// Replaces the whole file at `path` with `content`: writes a temporary file in the same
// directory, flushes it to disk and renames it over the target, so a crash or failure never
// leaves a truncated file. An existing target keeps its permission bits (and its owner,
// where the daemon may set it); a new one gets `mode`. The temporary file is named
// ".<name>.XXXXXX" beside the target. When `path` is a symbolic link, the file it points to is
// replaced and the link stays. Does not create directories and does not log: false with LastError
// on failure.
//
// `options` (bits, default none) change two of these rules:
//   kAtomicForceMode: the file always ends up with `mode`, also when the old one had other
//     bits (files that hold a password: 0600 even when someone widened the old one);
//   kAtomicNoFollow: a symbolic link at `path` is replaced by the new file itself and the
//     file it points to is left alone (files written into a directory others may write to).
enum : unsigned {
    kAtomicForceMode = 1u,
    kAtomicNoFollow = 2u,
};
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0644,
                         unsigned options = 0);

// The same for writers that produce a file piece by piece with stdio:
//
//     AtomicFile out;
//     if (!out.Open(path)) { ...LastError... }
//     std::fprintf(out.stream(), ...);
//     if (!out.Commit()) { ...LastError... }
//
// Destroying an AtomicFile that was not committed removes the temporary file and leaves the
// target untouched.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside `path`; false with LastError on failure.
    bool Open(const std::string& path, mode_t mode = 0644, unsigned options = 0);
    std::FILE* stream() const { return stream_; }
    // Flushes, syncs and renames over the target; false with LastError on failure (the
    // temporary file is removed, the target untouched).
    bool Commit();
    // Open and Commit for callers that take the error as a value: 0, or the error number
    // (LastError is left alone).
    int TryOpen(const std::string& path, mode_t mode = 0644, unsigned options = 0);
    int TryCommit();
    // Drops the temporary file.
    void Abort();
    // The path of the temporary file while one is open.
    const std::string& temp_path() const { return temp_path_; }

  private:
    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temp_path_;
    mode_t mode_ = 0644;
};

// Removes the temporary files of whole-file rewrites (".<name>.XXXXXX", regular files
// only) that a killed daemon left in `directory`; subdirectories are not searched. Logs
// each removal; the number removed (0 when the directory cannot be read).
int RemoveStaleTempFiles(const std::string& directory);

// For a file that holds a password: when the regular file at `path` (a link is followed,
// as the game reads through it) may be read or written by anybody but its owner, takes
// those permissions away and logs it. 1 when it was narrowed, 0 otherwise (also missing).
int RestrictToOwner(const std::string& path);

}  // namespace orvane
