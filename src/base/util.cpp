#include "base/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_internal.h"
#include "base/log.h"

namespace orvane {

using file_internal::BaseNameOf;
using file_internal::DirectoryOf;
using file_internal::kPathCopyMax;
using file_internal::ResolveTarget;

namespace {

constexpr std::size_t kLinePiece = 1023;
constexpr std::size_t kCopyChunk = 8192;

}  // namespace

std::FILE* OpenRegularFile(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = RegularFileStream(fd, "rb");
    if (file == nullptr && errno == EINVAL) {
        LogMessage(kLogWarning,
                   "%s is not a regular file (a FIFO, a device or a socket); it is not read.",
                   path);
        errno = EINVAL;
    }
    return file;
}

std::FILE* OpenRegularFileForAppend(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP, and O_NONBLOCK makes
    // a FIFO without a reader fail instead of waiting. A missing file is created, but its
    // directory is not.
    const int fd = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = RegularFileStream(fd, "ab");
    if (file == nullptr && errno == EISDIR) {
        errno = EINVAL;
    }
    return file;
}

int FileExists(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    // Just "no such file" and "a parent is not a directory" count as missing. Any other failure,
    // such as no permission, answers 1, so EnsureFile does not try to create something that is
    // there but cannot be opened.
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : 1;
}

int EnsureFile(const char* path, int mode) {
    if (path == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    const std::string copy(path, std::min(std::strlen(path), kPathCopyMax));
    if (const int error = CreateDirectoriesOf(copy.c_str()); error != 0) {
        LastError = error;
    }
    if (mode == kCreateIfMissing) {
        if (FileExists(copy.c_str())) {
            return 1;
        }
    } else if (mode != kCreateOrTruncate) {
        return 1;
    }
    const int flags =
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (mode == kCreateOrTruncate ? O_TRUNC : 0);
    const int fd = open(copy.c_str(), flags, 0644);
    if (fd < 0) {
        LastError = errno;
        return 0;
    }
    close(fd);
    return 1;
}

// --- whole-file rewrites -------------------------------------------------------------------

bool AtomicFile::Open(const std::string& path, mode_t mode, unsigned options) {
    const int error = TryOpen(path, mode, options);
    if (error != 0) {
        LastError = error;
    }
    return error == 0;
}

bool AtomicFile::Commit() {
    const int error = TryCommit();
    if (error != 0) {
        LastError = error;
    }
    return error == 0;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         unsigned options) {
    AtomicFile out;
    if (!out.Open(path, mode, options)) {
        return false;
    }
    // On a short write the early return lets the destructor remove the temporary file, and the old
    // content stays.
    if (!content.empty() &&
        std::fwrite(content.data(), 1, content.size(), out.stream()) != content.size()) {
        LastError = errno != 0 ? errno : EIO;
        return false;
    }
    return out.Commit();
}

namespace {

// ".<name>.XXXXXX": a dot, a name of at least one character, a dot and the six characters
// mkostemp puts in place of the X's.
bool IsAtomicTempName(const char* name) {
    const std::size_t length = std::strlen(name);
    // The shortest match has 9 characters, as in ".a.Ab12Cd"; the length test also keeps the index
    // below from going negative.
    if (length < 9 || name[0] != '.' || name[length - 7] != '.') {
        return false;
    }
    for (std::size_t i = length - 6; i < length; ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int RemoveStaleTempFiles(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!IsAtomicTempName(entry->d_name)) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) {
            ++removed;
            LogMessage(kLogInfo, "Removed the left-over temporary file %s/%s.", directory.c_str(),
                       entry->d_name);
        }
    }
    closedir(dir);
    return removed;
}

int RestrictToOwner(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) {
        return 0;
    }
    const mode_t narrowed = st.st_mode & 07700;
    if (chmod(path.c_str(), narrowed) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't restrict %s to its owner! %s", path.c_str(),
                   ErrorText(LastError));
        return 0;
    }
    LogMessage(kLogWarning, "%s holds passwords and could be read by others; its mode is now %04o.",
               path.c_str(), static_cast<unsigned>(narrowed));
    return 1;
}

int CopyConFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    std::FILE* in = OpenRegularFile(source);
    if (in == nullptr) {
        LastError = errno;
        // A directory opens but cannot be read: that is how it was always reported.
        LogMessage(kLogError,
                   LastError == EISDIR ? "Couldn't read source file! %s"
                                       : "Couldn't open source con file! %s",
                   ErrorText(LastError));
        return 0;
    }
    EnsureFile(target, kEnsureDirectoriesOnly);
    AtomicFile out;
    if (!out.Open(target)) {
        LogMessage(kLogError, "Couldn't open target con file! %s", ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    std::vector<char> chunk(kCopyChunk);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got == 0 && std::ferror(in)) {
            LastError = errno != 0 ? errno : EIO;
            LogMessage(kLogError, "Couldn't read source file! %s", ErrorText(LastError));
            std::fclose(in);
            return 0;
        }
        if (got > 0 && std::fwrite(chunk.data(), 1, got, out.stream()) != got) {
            LastError = errno != 0 ? errno : EIO;
            LogMessage(kLogError, "Couldn't write target file! %s", ErrorText(LastError));
            std::fclose(in);
            return 0;
        }
        if (got < chunk.size() && std::feof(in)) {
            break;
        }
    }
    std::fclose(in);
    if (!out.Commit()) {
        LogMessage(kLogError, "Couldn't write target file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

namespace {

// Writes pieces of lines to a stream, remembering a failed write and the last byte written.
class LineWriter {
  public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    void Put(const char* data, std::size_t length) {
        if (length == 0) {
            return;
        }
        if (std::fwrite(data, 1, length, out_) != length) {
            failed_ = true;
        }
        last_ = static_cast<unsigned char>(data[length - 1]);
    }
    // The line and its line end.
    void PutLine(const char* line, std::size_t length) {
        Put(line, length);
        Put("\n", 1);
    }
    bool failed() const { return failed_; }
    // Whether what was written ends with a complete line (nothing written counts as one).
    bool at_line_start() const { return last_ == '\n'; }

  private:
    std::FILE* out_;
    bool failed_ = false;
    int last_ = '\n';
};

// Copies `in` to `out` line by line (in pieces of at most kLinePiece bytes), each piece that
// holds `pattern` replaced by the replacement line, or left out without one. Whether any
// piece matched.
bool CopyReplacing(std::FILE* in, const char* pattern, const char* replacement, LineWriter& out) {
    const std::size_t pattern_length = std::strlen(pattern);
    const std::size_t replacement_length = replacement ? std::strlen(replacement) : 0;
    bool matched = false;
    char piece[kLinePiece];
    for (;;) {
        std::size_t length = 0;
        int c = 0;
        while (length < kLinePiece && (c = std::getc(in)) != EOF) {
            piece[length++] = static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
        if (length == 0) {
            return matched;
        }
        if (memmem(piece, length, pattern, pattern_length) != nullptr) {
            matched = true;
            if (replacement != nullptr) {
                out.PutLine(replacement, replacement_length);
            }
        } else {
            out.Put(piece, length);
        }
    }
}

}  // namespace

int ReplaceMatchingLines(const char* path, const char* pattern, const char* replacement) {
    if (path == nullptr || pattern == nullptr) {
        LastError = EINVAL;
        return 0;
    }
    std::FILE* in = OpenRegularFile(path);
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open %s! %s", path, ErrorText(LastError));
        return 0;
    }
    AtomicFile out;
    if (!out.Open(path)) {
        const std::string target = ResolveTarget(path);
        const std::string scratch = DirectoryOf(target) + "/." + BaseNameOf(target) + ".XXXXXX";
        LogMessage(kLogError, "Couldn't open %s! %s", scratch.c_str(), ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    LineWriter writer(out.stream());
    const bool matched = CopyReplacing(in, pattern, replacement, writer);
    if (std::ferror(in)) {
        LastError = errno != 0 ? errno : EIO;
        LogMessage(kLogError, "Couldn't read %s! %s", path, ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    std::fclose(in);
    const std::size_t replacement_length = replacement ? std::strlen(replacement) : 0;
    if (!matched && replacement_length > 0) {
        if (!writer.at_line_start()) {
            writer.Put("\n", 1);  // never glue the new line onto an unterminated last line
        }
        writer.PutLine(replacement, replacement_length);
    }
    const std::string scratch = out.temp_path();
    if (writer.failed()) {
        LastError = errno != 0 ? errno : EIO;
        LogMessage(kLogError, "Couldn't write %s! %s", scratch.c_str(), ErrorText(LastError));
        return 0;
    }
    if (!out.Commit()) {
        LogMessage(kLogError, "Couldn't rename %s! %s", scratch.c_str(), ErrorText(LastError));
        return 0;
    }
    return 1;
}

int IsValidKeyHash(const char* text) {
    // The length is checked first, so text that is both too short and not hexadecimal reports the
    // length error. LastError is left alone on success.
    if (text == nullptr || std::strlen(text) != 32) {
        LastError = kErrKeyHashLength;
        return 0;
    }
    if (!IsHexText(text)) {
        LastError = kErrKeyHashDigits;
        return 0;
    }
    return 1;
}

}  // namespace orvane
