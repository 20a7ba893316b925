// The file helpers of base/util that neither log nor touch LastError, apart from those that
// do: the layers that report errors as values, and the tools, link these alone.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_internal.h"
#include "base/util.h"

namespace orvane {

namespace file_internal {

// The file a rewrite must replace: the target of a symbolic link, else the path itself.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

std::string DirectoryOf(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return dirname(copy.data());
}

std::string BaseNameOf(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return basename(copy.data());
}

}  // namespace file_internal

using file_internal::BaseNameOf;
using file_internal::DirectoryOf;
using file_internal::kPathCopyMax;
using file_internal::ResolveTarget;

std::FILE* RegularFileStream(int fd, const char* mode, off_t* size) {
    struct stat st {};
    std::FILE* file = nullptr;
    if (fstat(fd, &st) != 0) {
        // errno is set by fstat
    } else if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) {
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        if (size != nullptr) {
            *size = st.st_size;
        }
        file = fdopen(fd, mode);
    }
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

int CreateDirectoriesOf(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    const std::string copy(path, std::min(std::strlen(path), kPathCopyMax));
    const std::size_t last_slash = copy.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) {
        return 0;
    }
    const bool absolute = copy[0] == '/';
    const std::string dir_part = copy.substr(0, last_slash);
    std::string built;
    bool first = true;
    std::size_t pos = 0;
    while (pos <= dir_part.size()) {
        std::size_t next = dir_part.find('/', pos);
        if (next == std::string::npos) {
            next = dir_part.size();
        }
        const std::string name = dir_part.substr(pos, next - pos);
        pos = next + 1;
        if (name.empty()) {
            continue;
        }
        if (absolute || !first) {
            built += '/';
        }
        built += name;
        const bool skip = absolute && first;  // the root's first level is taken to exist
        first = false;
        if (skip) {
            continue;
        }
        if (mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

AtomicFile::~AtomicFile() {
    Abort();
}

int AtomicFile::TryOpen(const std::string& path, mode_t mode, unsigned options) {
    Abort();
    const bool no_follow = (options & kAtomicNoFollow) != 0;
    target_ = no_follow ? path : ResolveTarget(path);
    mode_ = mode;
    struct stat st {};
    // Without following, a planted link is no old file whose mode or owner to keep.
    const bool exists = (no_follow ? lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                   : stat(target_.c_str(), &st) == 0);
    if (exists && (options & kAtomicForceMode) == 0) {
        mode_ = st.st_mode & 07777;
    }
    std::string pattern = DirectoryOf(target_) + "/." + BaseNameOf(target_) + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    stream_ = fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        const int error = errno;
        close(fd);
        unlink(pattern.c_str());
        return error;
    }
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // Keep the owner of the file being replaced where we may (as root).
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not permitted: the new file belongs to the daemon's user.
        }
    }
    temp_path_ = pattern;
    return 0;
}

int AtomicFile::TryCommit() {
    if (stream_ == nullptr) {
        return EBADF;
    }
    int error = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        error = errno != 0 ? errno : EIO;
    } else if (fchmod(fileno(stream_), mode_) != 0 || fsync(fileno(stream_)) != 0) {
        error = errno;
    }
    if (std::fclose(stream_) != 0 && error == 0) {
        error = errno;
    }
    stream_ = nullptr;
    if (error == 0 && std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
        return error;
    }
    temp_path_.clear();
    // Make the rename itself durable.
    const int dir = open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

void AtomicFile::Abort() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

}  // namespace orvane
