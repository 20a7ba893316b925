// Shared pieces of the fuzz targets: a per-process temporary directory that holds a
// server directory, a fresh daemon state on it for every input, files written from fuzz
// input, socket pairs fed with fuzz input, and the failure report for a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::fuzz {

// The process's own temporary directory (created below $TMPDIR on first use, removed
// when the process exits normally). It holds the server directory "server" with its
// settings directory server/mods/bf1942/settings.
const std::string& TempRoot();
// TempRoot() + "/" + name.
std::string TempPath(const std::string& name);
// The settings directory of the server directory in TempRoot().
std::string SettingsDir();

// The fixed key every target uses as the shared key (1024 bytes).
const std::vector<std::uint8_t>& FixedKey();

// Every module back to its state at process start (ResetDaemonState), then the state the
// targets share: the server directory in TempRoot(), no terminal echo, no log file (messages
// are still formatted; ORVANE_FUZZ_LOG=FILE keeps them), the clock pinned, the fixed key.
void FreshDaemonState();
// The same records without resetting the modules (for targets that keep a connection).
void ApplyFuzzPaths();

// Replaces the file at `path` with the bytes.
void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
void WriteBytes(const std::string& path, std::string_view data);
// The whole file; empty when it cannot be read. `exists` tells which.
std::string ReadBytes(const std::string& path, bool* exists = nullptr);

// Reports a broken invariant as a crash (the fuzzer keeps the input).
[[noreturn]] void Fail(const char* what);
#define FUZZ_CHECK(condition)                                             \
    do {                                                                  \
        if (!(condition)) {                                               \
            ::orvane::fuzz::Fail(__FILE__ ": check failed: " #condition); \
        }                                                                 \
    } while (0)

// A connected pair of local stream sockets. The daemon's end is non-blocking, as the main
// loop leaves an accepted connection; the peer's end gets the bytes to deliver, then is
// shut for writing, so that a receive past the end fails at once instead of waiting.
// Bytes that do not fit the socket buffers at once are written by a helper thread.
class StreamFeed {
  public:
    StreamFeed(const std::uint8_t* data, std::size_t size);
    explicit StreamFeed(std::string_view data)
        : StreamFeed(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) {}
    ~StreamFeed();
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;

    int daemon_fd() const { return fds_[0]; }
    int peer_fd() const { return fds_[1]; }
    // What the daemon has sent on its end so far.
    std::string TakeSent();

  private:
    int fds_[2] = {-1, -1};
    std::string pending_;
    std::thread writer_;
};

// A small reader over the fuzz input.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return size_ - at_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to `n` bytes.
    std::string_view Take(std::size_t n);
    // The bytes up to the next `separator` (dropped) or the end.
    std::string_view Until(char separator);
    std::string_view Rest() { return Take(left()); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace orvane::fuzz
