#include "proto/transfer.h"

#include <lzo/lzo1x.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/util.h"
#include "proto/wire.h"

namespace orvane {

namespace {

// The three words in front of the compressed data: N, M and K.
constexpr std::size_t kHeaderSize = 12;

// Scratch memory of the transfers. Pages fresh from the system cost more than the
// compression of their bytes (each is zeroed and mapped at its first touch), so a thread
// keeps its transfer buffers from one transfer to the next while together they stay within
// kKeepLimit; ReleaseTransferBuffers() gives them back. They are mapped from the system
// directly, so released pages go back at once and the allocator keeps no high-water mark
// of them. Nothing is zero-filled: every byte read from a buffer was written before by
// the file read, the compressor, the receive or the decompressor, each of which reports
// how many bytes it wrote.
class Scratch {
  public:
    Scratch() = default;
    ~Scratch() { Release(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // At least `size` bytes (the earlier content is not kept), or null when they cannot be
    // had. `filled`: the whole size will be written, so new pages are mapped at once
    // rather than one fault at a time.
    std::uint8_t* Get(std::size_t size, bool filled) {
        if (size <= capacity_) {
            return data_;
        }
        Release();
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t capacity = (size + page - 1) / page * page;
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (filled ? MAP_POPULATE : 0), -1, 0);
        if (p == MAP_FAILED) {
            return nullptr;
        }
        data_ = static_cast<std::uint8_t*>(p);
        capacity_ = capacity;
        return data_;
    }
    std::size_t capacity() const { return capacity_; }
    void Release() {
        if (data_ != nullptr) {
            munmap(data_, capacity_);
        }
        data_ = nullptr;
        capacity_ = 0;
    }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// What each buffer of a transfer holds: the file's bytes (sent or received), the compressed
// bytes (with the header in front when sending), the compressor's work memory.
enum Role { kFileBytes, kPackedBytes, kWorkMemory, kRoles };

// Kept between transfers: enough for both directions of a 1 MiB file.
constexpr std::size_t kKeepLimit = 4u * 1024u * 1024u;

thread_local Scratch t_scratch[kRoles];

void ReleaseScratch() {
    for (Scratch& s : t_scratch) {
        s.Release();
    }
}

// One buffer of the running transfer.
class Buffer {
  public:
    explicit Buffer(Role role) : role_(role) {}
    // False when the memory cannot be had.
    bool Allocate(std::size_t size, bool filled) {
        size_ = size == 0 ? 1 : size;
        data_ = t_scratch[role_].Get(size_, filled);
        return data_ != nullptr;
    }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    Role role_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Applies the keep limit when a transfer ends, however it ends.
struct TransferScope {
    TransferScope() = default;
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;
    ~TransferScope() {
        std::size_t kept = 0;
        for (const Scratch& s : t_scratch) {
            kept += s.capacity();
        }
        if (kept > kKeepLimit) {
            ReleaseScratch();
        }
    }
};

int SendFailed(const char* path, const char* where, int error) {
    LastError = error;
    LogMessage(kLogWarning, "Couldn't send %s to peer at %s! %s", path, where, ErrorText(error));
    LastError = error;
    return 0;
}

int ReceiveFailed(const char* path, const char* where, int error) {
    LastError = error;
    LogMessage(kLogWarning, "Couldn't receive %s from peer at %s! %s", path, where,
               ErrorText(error));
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
bool ReadWholeFile(std::FILE* f, const Buffer& data, std::size_t* n) {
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

// Replaces the file at `path` with `length` bytes through a temporary file and a rename
// (a durable store: the temporary file is synced, renamed over the target and the rename
// synced). Missing directories on the way are created only when the first attempt finds
// them missing. False with LastError.
bool StoreFile(const char* path, const std::uint8_t* data, std::size_t length, mode_t mode,
               unsigned options) {
    AtomicFile out;
    if (!out.Open(path, mode, options)) {
        if (LastError != ENOENT) {
            return false;
        }
        EnsureFile(path, kEnsureDirectoriesOnly);
        if (!out.Open(path, mode, options)) {
            return false;
        }
    }
    if (length > 0 && std::fwrite(data, 1, length, out.stream()) != length) {
        LastError = errno != 0 ? errno : EIO;
        return false;
    }
    return out.Commit();
}

// Checks the M compressed bytes against K, decompresses them to exactly N bytes and stores
// them at `path`; the common end of ReceiveFile and StoreTransfer.
int UnpackAndStore(const std::uint8_t* packed, std::size_t m, std::uint32_t n, std::uint32_t k,
                   const char* path, const char* where, mode_t mode, unsigned store_options) {
    if (lzo_adler32(1, packed, m) != k) {
        return ReceiveFailed(path, where, kErrTransferChecksum);
    }
    TransferScope scope;
    Buffer data(kFileBytes);
    if (!data.Allocate(n, true)) {
        return ReceiveFailed(path, where, ENOMEM);
    }
    InitCompression();
    lzo_uint got = n;
    const int rc = lzo1x_decompress_safe(packed, m, data.data(), &got, nullptr);
    if (rc != LZO_E_OK || got != n) {
        return ReceiveFailed(path, where, kErrTransferLength);
    }
    if (!StoreFile(path, data.data(), n, mode, store_options)) {
        return ReceiveFailed(path, where, LastError);
    }
    return 1;
}

}  // namespace

void ReleaseTransferBuffers() {
    ReleaseScratch();
}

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
    std::FILE* f = path != nullptr ? OpenRegularFile(path) : nullptr;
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
    TransferScope scope;
    Buffer input(kFileBytes);
    Buffer output(kPackedBytes);
    Buffer work(kWorkMemory);
    // The output holds the three header words in front of the compressed data, so that the
    // whole transfer goes out in one send.
    if (!input.Allocate(size, true) || !output.Allocate(kHeaderSize + CompressBound(size), false) ||
        !work.Allocate(LZO1X_1_MEM_COMPRESS, true)) {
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
    std::uint8_t* const packed = output.data() + kHeaderSize;
    const lzo_uint room = output.size() - kHeaderSize;
    lzo_uint m = room;
    if (lzo1x_1_compress(input.data(), n, packed, &m, work.data()) != LZO_E_OK || m > room) {
        SendWord(fd, kRefusalMarker);
        return SendFailed(path, where, kErrTransferLength);
    }
    EncodeWord(static_cast<std::uint32_t>(n), output.data());
    EncodeWord(static_cast<std::uint32_t>(m), output.data() + 4);
    EncodeWord(lzo_adler32(1, packed, m), output.data() + 8);
    if (!SendAll(fd, output.data(), kHeaderSize + m)) {
        return SendFailed(path, where, LastError);
    }
    return 1;
}

int ReceiveFile(int fd, const char* path, mode_t mode, unsigned store_options) {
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
        if (!StoreFile(path, nullptr, 0, mode, store_options)) {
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
    TransferScope scope;
    Buffer packed(kPackedBytes);
    if (!packed.Allocate(m, true)) {
        return ReceiveFailed(path, where, ENOMEM);
    }
    if (!ReceiveAll(fd, packed.data(), m)) {
        return ReceiveFailed(path, where, LastError);
    }
    return UnpackAndStore(packed.data(), m, n, k, path, where, mode, store_options);
}

int TransferItemLength(const std::uint8_t* data, std::size_t have, std::size_t* length) {
    if (have < 4) {
        return 0;
    }
    const std::uint32_t n = DecodeWord(data);
    if (n == 0 || n == kRefusalMarker) {
        *length = 4;
        return 1;
    }
    if (n > kMaxTransferLength) {
        return -1;
    }
    if (have < 8) {
        return 0;
    }
    const std::uint32_t m = DecodeWord(data + 4);
    if (m > kMaxCompressedLength) {
        return -1;
    }
    const std::size_t whole = kHeaderSize + m;
    if (have < whole) {
        return 0;
    }
    *length = whole;
    return 1;
}

int FrameFile(const char* path, const char* peer, std::string* out) {
    const auto refuse = [&](const char* shown, int error) {
        std::uint8_t marker[4];
        EncodeWord(kRefusalMarker, marker);
        out->append(reinterpret_cast<const char*>(marker), sizeof marker);
        return SendFailed(shown, peer, error);
    };
    std::FILE* f = path != nullptr ? OpenRegularFile(path) : nullptr;
    if (f == nullptr) {
        return refuse(path != nullptr ? path : "(null)", path != nullptr ? errno : EINVAL);
    }
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(f);
        return refuse(path, error);
    }
    const auto empty = [&] {
        out->append(4, '\0');
        LastError = 0;
        return 1;
    };
    if (st.st_size == 0) {
        std::fclose(f);
        return empty();
    }
    if (st.st_size > static_cast<off_t>(kMaxTransferLength)) {
        std::fclose(f);
        return refuse(path, EFBIG);
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    TransferScope scope;
    Buffer input(kFileBytes);
    Buffer work(kWorkMemory);
    if (!input.Allocate(size, true) || !work.Allocate(LZO1X_1_MEM_COMPRESS, true)) {
        std::fclose(f);
        return refuse(path, ENOMEM);
    }
    std::size_t n = 0;
    const bool read_ok = ReadWholeFile(f, input, &n);
    const int read_error = errno;
    std::fclose(f);
    if (!read_ok) {
        return refuse(path, read_error != 0 ? read_error : EIO);
    }
    if (n == 0) {
        return empty();  // emptied since its size was taken
    }
    if (!InitCompression()) {
        return refuse(path, kErrTransferLength);
    }
    // Compressed straight into the output behind the three header words; the room left
    // over is given back once the compressed length is known.
    const std::size_t at = out->size();
    const std::size_t room = CompressBound(n);
    out->resize(at + kHeaderSize + room);
    auto* const item = reinterpret_cast<std::uint8_t*>(out->data() + at);
    lzo_uint m = room;
    if (lzo1x_1_compress(input.data(), n, item + kHeaderSize, &m, work.data()) != LZO_E_OK ||
        m > room) {
        out->resize(at);
        return refuse(path, kErrTransferLength);
    }
    EncodeWord(static_cast<std::uint32_t>(n), item);
    EncodeWord(static_cast<std::uint32_t>(m), item + 4);
    EncodeWord(lzo_adler32(1, item + kHeaderSize, m), item + 8);
    out->resize(at + kHeaderSize + m);
    return 1;
}

int StoreTransfer(const std::uint8_t* item, std::size_t length, const char* path, const char* peer,
                  mode_t mode, unsigned store_options) {
    if (path == nullptr || path[0] == '\0') {
        return ReceiveFailed("(null)", peer, EINVAL);
    }
    std::size_t whole = 0;
    const int framed = item != nullptr ? TransferItemLength(item, length, &whole) : 0;
    if (framed <= 0 || whole != length) {
        return ReceiveFailed(path, peer, framed < 0 ? EMSGSIZE : EINVAL);
    }
    const std::uint32_t n = DecodeWord(item);
    if (n == kRefusalMarker) {
        return ReceiveFailed(path, peer, kErrTransferRefused);
    }
    if (n == 0) {
        return StoreFile(path, nullptr, 0, mode, store_options) ? 1 : 0;
    }
    return UnpackAndStore(item + kHeaderSize, length - kHeaderSize, n, DecodeWord(item + 8), path,
                          peer, mode, store_options);
}

}  // namespace orvane
