/*
 * Sets up what the fuzz targets share: a temporary server directory, daemon settings that are the
 * same for each input, file helpers, a crash report, a fed socket pair and a cursor over the input
 * bytes. TempRoot() creates the directory on first use, and the path helpers build on it.
 * FreshDaemonState() resets the daemon and then calls ApplyFuzzPaths(), which can also be called
 * alone. StreamFeed sends what fits into the socket at once and leaves the rest to a thread that
 * its destructor joins.
 */
#include "support/fuzz_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/options.h"
#include "clients/shared_key.h"
#include "daemon/reset.h"

namespace orvane::fuzz {

namespace {

// 2021-06-15 12:00:00 UTC, a Tuesday: every target sees the same clock.
constexpr std::int64_t kPinnedTime = 1623758400;

// Empty until TempRoot() has made the directory; both TempRoot() and RemoveRoot() test for that.
std::string g_root;

void RemoveRoot() {
    if (!g_root.empty()) {
        // The error_code overload reports a failed removal here instead of throwing, since an
        // exception that leaves an exit handler ends in std::terminate.
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    }
}

}  // namespace

const std::string& TempRoot() {
    if (g_root.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_root = pattern;
        std::filesystem::create_directories(g_root + "/server/mods/bf1942/settings");
        std::atexit(RemoveRoot);
    }
    return g_root;
}

std::string TempPath(const std::string& name) {
    return TempRoot() + "/" + name;
}

std::string SettingsDir() {
    return TempRoot() + "/server/mods/bf1942/settings";
}

const std::vector<std::uint8_t>& FixedKey() {
    static const std::vector<std::uint8_t> key = [] {
        // Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on, with 255 at i = 36 and then 6.
        // Built once, so the returned reference stays valid for later calls.
        std::vector<std::uint8_t> k(kSharedKeySize);
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        return k;
    }();
    return key;
}

void ApplyFuzzPaths() {
    DaemonOptions options = Options();
    options.daemon = true;  // no terminal echo
    SetOptions(options);
    DaemonPaths paths = Paths();
    paths.server_dir = TempRoot() + "/server";
    SetPaths(paths);
    DerivePaths();
    // Read again after DerivePaths(), because storing the earlier copy below would undo whatever
    // that call changed in the record.
    paths = Paths();
    // Messages are formatted, then dropped, unless ORVANE_FUZZ_LOG names a file for them
    // (to see what the daemon said about an input).
    const char* log = std::getenv("ORVANE_FUZZ_LOG");
    paths.log_file = log != nullptr ? log : "";
    SetPaths(paths);
    SetClock(kPinnedTime);
    SetSharedKey(FixedKey().data(), FixedKey().size());
}

void FreshDaemonState() {
    // The reset has to come first; done afterwards it would discard the paths, clock and key just
    // set.
    ResetDaemonState();
    ApplyFuzzPaths();
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

void WriteBytes(const std::string& path, std::string_view data) {
    WriteBytes(path, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// An empty file and an unreadable one both give an empty string; `exists` tells them apart by
// whether the open succeeded.
std::string ReadBytes(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    if (exists != nullptr) {
        *exists = static_cast<bool>(in);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Fail(const char* what) {
    std::fprintf(stderr, "==fuzz== %s\n", what);
    std::fflush(stderr);
    // abort() raises SIGABRT, which the fuzzer records as a crash. It skips exit handlers, so
    // RemoveRoot() does not run and the temporary directory stays behind.
    std::abort();
}

StreamFeed::StreamFeed(const std::uint8_t* data, std::size_t size) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
        Fail("socketpair failed");
    }
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    // The peer's end is non-blocking at this point, so a full socket buffer ends the loop with an
    // error instead of hanging the constructor, as nobody is reading yet. With a size of 0 the
    // loop is skipped and the daemon's end sees the end of the stream at once.
    while (done < size) {
        const ssize_t k = send(fds_[1], data + done, size - done, MSG_NOSIGNAL);
        if (k <= 0) {
            break;
        }
        done += static_cast<std::size_t>(k);
    }
    if (done == size) {
        shutdown(fds_[1], SHUT_WR);
        return;
    }
    // The rest goes from a thread while the daemon's end reads.
    pending_.assign(reinterpret_cast<const char*>(data) + done, size - done);
    // Blocking again, so that the thread sleeps until the reader makes room.
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) & ~O_NONBLOCK);
    const int fd = fds_[1];
    // The thread reads pending_ through `this`, so the object must neither move nor go away while
    // it runs. Copying is deleted, and the destructor joins before the members are destroyed.
    writer_ = std::thread([this, fd] {
        std::size_t at = 0;
        while (at < pending_.size()) {
            const ssize_t k = send(fd, pending_.data() + at, pending_.size() - at, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) {
                continue;
            }
            if (k <= 0) {
                break;  // the daemon's end was shut: the rest is never read
            }
            at += static_cast<std::size_t>(k);
        }
        shutdown(fd, SHUT_WR);
    });
}

StreamFeed::~StreamFeed() {
    // Closing the daemon's end first ends a writer whose bytes are never going to be read.
    close(fds_[0]);
    if (writer_.joinable()) {
        writer_.join();
    }
    // Closed only after the join: the writer still uses this descriptor, and its number could
    // otherwise be reused for another file in the meantime.
    close(fds_[1]);
}

std::string StreamFeed::TakeSent() {
    std::string out;
    char buffer[4096];
    for (;;) {
        // MSG_DONTWAIT is needed because the constructor may have left this end blocking. What is
        // read is consumed, so a second call returns only what has arrived since.
        const ssize_t k = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (k <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(k));
    }
}

// Clamps to what is left: with 3 bytes remaining, Take(10) returns 3 and later calls return an
// empty view. The view points into the fuzz input and must not outlive it.
std::string_view Input::Take(std::size_t n) {
    const std::size_t k = n < left() ? n : left();
    std::string_view out(reinterpret_cast<const char*>(data_) + at_, k);
    at_ += k;
    return out;
}

// On "a,b" the first call returns "a" and moves past the comma, and the second finds no separator
// and returns "b". Two separators in a row give an empty view between them.
std::string_view Input::Until(char separator) {
    const char* start = reinterpret_cast<const char*>(data_) + at_;
    const void* found = std::memchr(start, separator, left());
    if (found == nullptr) {
        return Rest();
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(found) - start);
    std::string_view out(start, n);
    at_ += n + 1;
    return out;
}

}  // namespace orvane::fuzz
