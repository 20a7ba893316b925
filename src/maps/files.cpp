#include "maps/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::maps_internal {

std::FILE* OpenRegularFile(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    std::FILE* file = nullptr;
    if (fstat(fd, &st) != 0) {
        // errno is set by fstat
    } else if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
    } else {
        // Back to blocking reads: a regular file never waits, and stdio expects them.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) {
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        file = fdopen(fd, "rb");
    }
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

bool ReadLine(std::FILE* file, std::string& line, std::size_t max, bool* overlong) {
    line.clear();
    bool cut = false;  // a CR or LF was met: the rest of the line is dropped
    bool dropped = false;
    bool any = false;
    int c = 0;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            cut = true;
            continue;
        }
        if (cut) {
            continue;
        }
        if (line.size() < max) {
            line.push_back(static_cast<char>(c));
        } else {
            dropped = true;
        }
    }
    if (overlong != nullptr) {
        *overlong = dropped;
    }
    if (std::ferror(file)) {
        return false;
    }
    return any;
}

}  // namespace orvane::maps_internal
