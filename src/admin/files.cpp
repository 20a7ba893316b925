// Safe opens and the line reader of the administration layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "admin/internal.h"
#include "base/log.h"
#include "base/util.h"

namespace orvane::admin_internal {

// Opens files for the administration layer, splits them into lines and words, and closes written
// ones with their errors caught. The open functions answer a null path with a null stream and
// EINVAL in errno. A stream written to should end in CloseWritten, because buffered output may
// fail only at the flush or the close. LineReader::Next returns false both at the end and on an
// error, so its caller has to ask the reader which it was.
std::FILE* OpenForReading(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenRegularFile(path);
}

std::FILE* OpenForAppending(const char* path, bool end_last_line, off_t* size_before) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader, and O_APPEND puts each
    // write at the current end of the file.
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        return nullptr;
    }
    off_t size = 0;
    std::FILE* file = RegularFileStream(fd, "ab", &size);
    if (file == nullptr) {
        return nullptr;
    }
    if (size_before != nullptr) {
        *size_before = size;
    }
    if (end_last_line && size > 0) {
        // The descriptor is write-only: read the last byte through a second descriptor.
        char last = '\n';
        const int reader = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (reader >= 0) {
            // With a size of 10 this reads offset 9. If the byte cannot be read, last counts as a
            // line break and none is added.
            if (pread(reader, &last, 1, size - 1) != 1) {
                last = '\n';
            }
            close(reader);
        }
        if (last != '\n') {
            std::fputc('\n', file);
        }
    }
    return file;
}

bool CloseWritten(std::FILE* file) {
    int error = 0;
    // The first error is the one kept, and the stream is closed in either case, so the caller must
    // not use it again.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        LastError = error;
        return false;
    }
    return true;
}

bool LineReader::Next(std::string& line) {
    line.clear();
    overlong_ = false;
    bool any = false;
    int c = 0;
    while ((c = std::getc(file_)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        // The rest of an overlong line is read and dropped, so the next call starts at the next
        // line.
        if (line.size() < max_) {
            line.push_back(static_cast<char>(c));
        } else {
            overlong_ = true;
        }
    }
    if (c == EOF && std::ferror(file_)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    // Tells an empty line from the end of the file: "a\n\nb" gives "a", "", "b" and then false.
    return any;
}

bool Tokens::Next(std::string_view separators, std::string_view& token) {
    // Runs of separators are skipped, so a token is never empty. Tokens are views into the text,
    // which has to outlive them.
    const std::size_t start = rest_.find_first_not_of(separators);
    if (start == std::string_view::npos) {
        rest_ = {};
        return false;
    }
    const std::size_t end = rest_.find_first_of(separators, start);
    if (end == std::string_view::npos) {
        token = rest_.substr(start);
        rest_ = {};
    } else {
        token = rest_.substr(start, end - start);
        rest_ = rest_.substr(end + 1);
    }
    return true;
}

}  // namespace orvane::admin_internal
