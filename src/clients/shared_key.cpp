#include "clients/shared_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/util.h"

namespace orvane {

namespace {

std::uint8_t g_key[kSharedKeySize];
// The start of the RC4 stream under g_key, made by the first use after a change.
std::uint8_t g_stream[kKeyStreamSize];
bool g_stream_ready = false;
std::uint32_t g_generation = 0;

// The stream is only marked stale here and rebuilt by KeyStream when next needed. The counter
// moves even if the new key equals the old one.
void KeyChanged() {
    g_stream_ready = false;
    ++g_generation;
}

const std::uint8_t* KeyStream() {
    if (!g_stream_ready) {
        // RC4 XORs its stream into the data, so enciphering zeros leaves the bare stream. The
        // array must be cleared each time, as it still holds the previous key's stream after a
        // change.
        std::memset(g_stream, 0, sizeof g_stream);
        Rc4Crypt(g_stream, sizeof g_stream, g_key, sizeof g_key);
        g_stream_ready = true;
    }
    return g_stream;
}

bool FillRandom(std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        // getrandom may deliver less than asked for: after 256 of 1024 bytes the next call asks
        // for 768 at offset 256. A signal that interrupts it before any byte arrives is simply
        // retried.
        const ssize_t k = getrandom(buffer + done, length - done, 0);
        if (k < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    return true;
}

int CreateKeyFile(const std::string& path) {
    std::uint8_t fresh[kSharedKeySize];
    if (!FillRandom(fresh, sizeof fresh)) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't create the shared key file %s! %s", path.c_str(),
                   ErrorText(LastError));
        return 0;
    }
    EnsureFile(path.c_str(), kEnsureDirectoriesOnly);
    if (!WriteFileAtomically(path, std::string(reinterpret_cast<const char*>(fresh), sizeof fresh),
                             0600)) {
        const int error = LastError;
        LogMessage(kLogError, "Couldn't create the shared key file %s! %s", path.c_str(),
                   ErrorText(error));
        LastError = error;
        return 0;
    }
    std::memcpy(g_key, fresh, sizeof g_key);
    KeyChanged();
    LogMessage(kLogInfo, "Created a new shared key in %s. Remote clients need a copy of this file.",
               path.c_str());
    return 1;
}

}  // namespace

const std::uint8_t* SharedKey() {
    return g_key;
}

std::uint32_t SharedKeyGeneration() {
    return g_generation;
}

// A key longer than 1024 bytes is cut. The source must not be the array returned by SharedKey,
// which is cleared before the copy.
void SetSharedKey(const std::uint8_t* key, std::size_t length) {
    std::memset(g_key, 0, sizeof g_key);
    if (key != nullptr) {
        std::memcpy(g_key, key, length < sizeof g_key ? length : sizeof g_key);
    }
    KeyChanged();
}

void ResetSharedKey() {
    std::memset(g_key, 0, sizeof g_key);
    KeyChanged();
}

void CryptWithSharedKey(std::uint8_t* buffer, std::size_t length) {
    if (buffer == nullptr) {
        return;
    }
    if (length > kKeyStreamSize) {
        Rc4Crypt(buffer, length, g_key, sizeof g_key);
        return;
    }
    // The padded copy lets the loop run a fixed 64 steps without touching memory past the caller's
    // data. For a 10-byte field all 64 bytes are XORed here, but only 10 go back.
    std::uint8_t bytes[kKeyStreamSize] = {};
    std::memcpy(bytes, buffer, length);
    const std::uint8_t* stream = KeyStream();
    for (std::size_t i = 0; i < kKeyStreamSize; ++i) {  // whole, so that it runs wide
        bytes[i] ^= stream[i];
    }
    std::memcpy(buffer, bytes, length);
}

int LoadOrCreateSharedKey(const std::string& path) {
    std::FILE* file = OpenRegularFile(path.c_str());  // a FIFO or a device is never waited on
    const int fd = file != nullptr ? fileno(file) : -1;
    if (fd < 0) {
        if (errno == ENOENT) {
            return CreateKeyFile(path);
        }
        LastError = errno;
        LogMessage(kLogError, "Couldn't read the shared key file %s! %s", path.c_str(),
                   ErrorText(LastError));
        return 0;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        LastError = errno;
        std::fclose(file);
        LogMessage(kLogError, "Couldn't read the shared key file %s! %s", path.c_str(),
                   ErrorText(LastError));
        return 0;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kSharedKeySize)) {
        std::fclose(file);
        LastError = EINVAL;
        LogMessage(kLogError,
                   "The shared key file %s holds %lld bytes! A shared key is exactly %zu bytes; "
                   "replace the file with the key of your remote clients, or remove it to have "
                   "a new one created.",
                   path.c_str(), static_cast<long long>(st.st_size), kSharedKeySize);
        return 0;
    }
    std::uint8_t loaded[kSharedKeySize];
    std::size_t done = 0;
    while (done < sizeof loaded) {
        const ssize_t k = read(fd, loaded + done, sizeof loaded - done);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            LastError = k < 0 ? errno : EIO;
            std::fclose(file);
            LogMessage(kLogError, "Couldn't read the shared key file %s! %s", path.c_str(),
                       ErrorText(LastError));
            return 0;
        }
        done += static_cast<std::size_t>(k);
    }
    std::fclose(file);
    std::memcpy(g_key, loaded, sizeof g_key);
    KeyChanged();
    return 1;
}

}  // namespace orvane
