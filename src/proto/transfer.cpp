#include "proto/transfer.h"

#include <lzo/lzo1x.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/util.h"
#include "proto/wire.h"

namespace orvane {

namespace {

// Zero-filled buffer of one transfer; false when it cannot be allocated.
bool Allocate(std::vector<std::uint8_t>& buffer, std::size_t size) {
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int SendFailed(const char* path, const char* where, int error) {
    LastError = error;
    LogMessage(6, "Couldn't send %s to peer at %s! %s", path, where, ErrorText(error));
    LastError = error;
    return 0;
}

int ReceiveFailed(const char* path, const char* where, int error) {
    LastError = error;
    LogMessage(6, "Couldn't receive %s from peer at %s! %s", path, where, ErrorText(error));
    LastError = error;
    return 0;
}

// A length beyond the bounds: the rest of the stream cannot be trusted, so nothing more is
// read and the connection is shut down; the main loop then sees it closed.
int RefuseLength(int fd, const char* path, const char* where) {
    shutdown(fd, SHUT_RDWR);
    return ReceiveFailed(path, where, EMSGSIZE);
}

// Reads the whole file; false with the errno of the failure.
bool ReadWholeFile(std::FILE* f, std::vector<std::uint8_t>& data, std::size_t* n) {
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t k = std::fread(data.data() + got, 1, data.size() - got, f);
        if (k == 0) {
            break;
        }
        got += k;
    }
    *n = got;
    return !std::ferror(f);
}

}  // namespace

int InitCompression() {
    static const int result = lzo_init() == LZO_E_OK ? 1 : 0;
    return result;
}

int SendFile(int fd, const char* path) {
    const char* where = nullptr;
    if (!PeerAddress(fd, &where)) {
        const int error = errno;
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, error);
    }
    std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        const int error = path != nullptr ? errno : EINVAL;
        SendWord(fd, kRefusalMarker);
        return SendFailed(path != nullptr ? path : "(null)", where, error);
    }
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(f);
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, error);
    }
    if (st.st_size == 0) {
        std::fclose(f);
        const int ok = SendWord(fd, 0);
        if (!ok) {
            return SendFailed(path, where, LastError);
        }
        LastError = 0;
        return 1;
    }
    // Our own peers refuse what they cannot take; refuse it here before they have to.
    if (st.st_size > static_cast<off_t>(kMaxTransferLength)) {
        std::fclose(f);
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, EFBIG);
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> work;
    if (!Allocate(input, size) || !Allocate(output, CompressBound(size)) ||
        !Allocate(work, LZO1X_1_MEM_COMPRESS)) {
        std::fclose(f);
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, ENOMEM);
    }
    std::size_t n = 0;
    const bool read_ok = ReadWholeFile(f, input, &n);
    const int read_error = errno;
    std::fclose(f);
    if (!read_ok) {
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, read_error != 0 ? read_error : EIO);
    }
    if (n == 0) {
        // The file was emptied since its size was taken: the empty form.
        if (!SendWord(fd, 0)) {
            return SendFailed(path, where, LastError);
        }
        LastError = 0;
        return 1;
    }
    if (!InitCompression()) {
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, kErrTransferLength);
    }
    lzo_uint m = output.size();
    if (lzo1x_1_compress(input.data(), n, output.data(), &m, work.data()) != LZO_E_OK ||
        m > output.size()) {
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, kErrTransferLength);
    }
    const std::uint32_t k = lzo_adler32(1, output.data(), m);
    if (!SendWord(fd, static_cast<std::uint32_t>(n)) ||
        !SendWord(fd, static_cast<std::uint32_t>(m)) || !SendWord(fd, k) ||
        !SendAll(fd, output.data(), m)) {
        return SendFailed(path, where, LastError);
    }
    return 1;
}

int ReceiveFile(int fd, const char* path) {
    const char* where = nullptr;
    if (!PeerAddress(fd, &where)) {
        const int error = errno;
        SendWord(fd, kRefusalMarker);
        return ReceiveFailed(path, where, error);
    }
    if (path == nullptr || path[0] == '\0') {
        return ReceiveFailed("(null)", where, EINVAL);
    }
    std::uint32_t n = 0;
    if (!ReceiveWord(fd, &n)) {
        return ReceiveFailed(path, where, LastError);
    }
    if (n == kRefusalMarker) {
        return ReceiveFailed(path, where, kErrTransferRefused);
    }
    if (n == 0) {
        EnsureFile(path, kEnsureDirectoriesOnly);
        if (!WriteFileAtomically(path, std::string())) {
            return 0;  // LastError holds the reason; no log line for the empty form
        }
        return 1;
    }
    if (n > kMaxTransferLength) {
        return RefuseLength(fd, path, where);
    }
    std::uint32_t m = 0;
    std::uint32_t k = 0;
    if (!ReceiveWord(fd, &m)) {
        return ReceiveFailed(path, where, LastError);
    }
    if (m > kMaxCompressedLength) {
        return RefuseLength(fd, path, where);
    }
    if (!ReceiveWord(fd, &k)) {
        return ReceiveFailed(path, where, LastError);
    }
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> data;
    if (!Allocate(packed, m == 0 ? 1 : m) || !Allocate(data, n)) {
        return ReceiveFailed(path, where, ENOMEM);
    }
    if (!ReceiveAll(fd, packed.data(), m)) {
        return ReceiveFailed(path, where, LastError);
    }
    if (lzo_adler32(1, packed.data(), m) != k) {
        return ReceiveFailed(path, where, kErrTransferChecksum);
    }
    InitCompression();
    lzo_uint got = n;
    const int rc = lzo1x_decompress_safe(packed.data(), m, data.data(), &got, nullptr);
    if (rc != LZO_E_OK || got != n) {
        return ReceiveFailed(path, where, kErrTransferLength);
    }
    EnsureFile(path, kEnsureDirectoriesOnly);
    if (!WriteFileAtomically(path, std::string(data.begin(), data.end()))) {
        return ReceiveFailed(path, where, LastError);
    }
    return 1;
}

}  // namespace orvane
