// Game types of a map archive, from its table of contents.
//
// Layout (all numbers 32-bit unsigned little-endian): the position of the table at offset
// 0, or at offset 28 after the text "Refractor2 FlatArchive 1.1" and two spaces; at the
// table the member count, then per member the name length N, N bytes of name (not
// terminated) and 24 bytes of sizes and data position. Member data is never read.
//
// An archive is a file anyone may drop into a levels folder, so nothing in it is trusted:
// every position, count and length is checked against the file's size before it is used.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/log.h"
#include "base/util.h"
#include "maps/internal.h"
#include "maps/maps.h"

namespace orvane {
namespace {

constexpr char kFlatArchiveHeader[] = "Refractor2 FlatArchive 1.1  ";
constexpr std::uint64_t kFlatArchiveHeaderSize = 28;
static_assert(sizeof kFlatArchiveHeader - 1 == kFlatArchiveHeaderSize);

constexpr std::uint32_t kLongestReadName = 1047;  // longer names are skipped unread
constexpr std::uint64_t kMemberTail = 24;         // sizes, data position, flags
constexpr std::uint64_t kSmallestMember = 4 + kMemberTail;

// Member name endings (upper case) that define a game mode, in mask bit order.
constexpr const char* kDefinitionEndings[] = {
    "/GAMETYPES/CONQUEST.CON", "/GAMETYPES/COOP.CON",          "/GAMETYPES/CTF.CON",
    "/GAMETYPES/TDM.CON",      "/GAMETYPES/OBJECTIVEMODE.CON",
};

// Bounded reads of the table: `left` is what the file still holds after `at`.
class TableReader {
  public:
    TableReader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

    std::uint64_t left() const { return size_ - at_; }

    bool Seek(std::uint64_t at) {
        if (at > size_ || fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) {
            return false;
        }
        at_ = at;
        return true;
    }
    bool Read(void* buffer, std::size_t length) {
        if (length > left() || std::fread(buffer, 1, length, file_) != length) {
            return false;
        }
        at_ += length;
        return true;
    }
    bool ReadU32(std::uint32_t* value) {
        unsigned char bytes[4];
        if (!Read(bytes, sizeof bytes)) {
            return false;
        }
        *value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                 static_cast<std::uint32_t>(bytes[2]) << 16 |
                 static_cast<std::uint32_t>(bytes[3]) << 24;
        return true;
    }
    bool Skip(std::uint64_t length) { return length <= left() && Seek(at_ + length); }
    bool failed() const { return std::ferror(file_) != 0; }

  private:
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

unsigned MaskOfMember(char* name, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    const std::string_view upper(name, length);
    unsigned mask = 0;
    for (unsigned bit = 0; bit < std::size(kDefinitionEndings); ++bit) {
        const std::string_view ending = kDefinitionEndings[bit];
        // The first occurrence of the ending must be the end of the name.
        const std::size_t found = upper.find(ending);
        if (found != std::string_view::npos && found + ending.size() == length) {
            mask |= 1u << bit;
        }
    }
    return mask;
}

// Reads the table of contents into `mask`. Null when it is sound, else what is wrong.
const char* ReadTable(TableReader& reader, unsigned* mask) {
    char head[kFlatArchiveHeaderSize];
    std::uint64_t position_field = 0;
    if (reader.left() >= kFlatArchiveHeaderSize && reader.Read(head, sizeof head) &&
        std::memcmp(head, kFlatArchiveHeader, kFlatArchiveHeaderSize) == 0) {
        position_field = kFlatArchiveHeaderSize;
    }
    std::uint32_t table = 0;
    if (!reader.Seek(position_field) || !reader.ReadU32(&table)) {
        return "the file is too short to hold a table of contents";
    }
    std::uint32_t count = 0;
    if (!reader.Seek(table) || !reader.ReadU32(&count)) {
        return "the table of contents lies past the end of the file";
    }
    if (count > reader.left() / kSmallestMember) {
        return "the member count is larger than the file can hold";
    }
    char name[kLongestReadName];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!reader.ReadU32(&length)) {
            return "the member count is larger than the file can hold";
        }
        if (static_cast<std::uint64_t>(length) + kMemberTail > reader.left()) {
            return "a member name runs past the end of the file";
        }
        if (length > kLongestReadName) {
            reader.Skip(length + kMemberTail);  // checked against the size just above
            continue;
        }
        if (!reader.Read(name, length) || !reader.Skip(kMemberTail)) {
            return "a member name runs past the end of the file";
        }
        *mask |= MaskOfMember(name, length);
    }
    return nullptr;
}

}  // namespace

unsigned DetectGameTypes(const char* archive_path) {
    std::FILE* file = OpenRegularFile(archive_path);
    if (file == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open %s file! %s", archive_path ? archive_path : "(null)",
                   ErrorText(LastError));
        return 0;
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open %s file! %s", archive_path, ErrorText(LastError));
        std::fclose(file);
        return 0;
    }
    TableReader reader(file, static_cast<std::uint64_t>(st.st_size));
    unsigned mask = 0;
    const char* fault = ReadTable(reader, &mask);
    const bool read_error = reader.failed();
    const int read_errno = errno;
    std::fclose(file);
    if (read_error) {
        LastError = read_errno != 0 ? read_errno : EIO;
        LogMessage(kLogError, "Couldn't read %s file! %s", archive_path, ErrorText(LastError));
        return 0;
    }
    if (fault != nullptr) {
        LastError = EINVAL;
        LogMessage(kLogWarning, "WARNING: Skipped damaged map archive %s: %s.", archive_path,
                   fault);
        return 0;
    }
    return mask;
}

}  // namespace orvane
