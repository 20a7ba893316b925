#include "proto/transfer.h"

#include <lzo/lzo1x.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/error_codes.h"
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

using Kind = TransferStatus::Kind;

TransferStatus Failed(int error) {
    return TransferStatus::Failed(error);
}

TransferStatus Failed(WireStatus wire) {
    return TransferStatus::Failed(wire.error());
}

// ---- sending ----

// A file opened for sending, closed with the object.
class SourceFile {
  public:
    SourceFile() = default;
    ~SourceFile() { Close(); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Opens `path` only when it is a regular file of at most kMaxTransferLength bytes,
    // never waiting on the open (a FIFO or a device would block or never end).
    TransferStatus Open(const char* path) {
        if (path == nullptr) {
            return Failed(EINVAL);
        }
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            return Failed(errno);
        }
        off_t size = 0;
        file_ = RegularFileStream(fd, "rb", &size);
        if (file_ == nullptr) {
            return errno == EINVAL ? TransferStatus::Failed(EINVAL, Kind::kNotRegularFile)
                                   : Failed(errno);
        }
        // Our own peers refuse what they cannot take; refuse it here before they have to.
        if (size > static_cast<off_t>(kMaxTransferLength)) {
            Close();
            return Failed(EFBIG);
        }
        size_ = static_cast<std::size_t>(size);
        return {};
    }

    std::size_t size() const { return size_; }

    // Reads the whole file into `data` (at least size() bytes); `n` is what was there,
    // which may be less than size() when the file shrank since it was opened.
    TransferStatus Read(const Buffer& data, std::size_t* n) {
        std::size_t got = 0;
        while (got < data.size()) {
            const std::size_t k = std::fread(data.data() + got, 1, data.size() - got, file_);
            if (k == 0) {
                break;
            }
            got += k;
        }
        *n = got;
        const bool failed = std::ferror(file_) != 0;
        const int error = errno;
        Close();
        return failed ? Failed(error != 0 ? error : EIO) : TransferStatus{};
    }

  private:
    void Close() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

// Compresses the `n` bytes of `input` behind the three header words at `item`, which has
// room for kHeaderSize + CompressBound(n) bytes, and writes the header. The whole item's
// length in `*length`.
TransferStatus PackItem(const Buffer& input, std::size_t n, const Buffer& work, std::uint8_t* item,
                        std::size_t* length) {
    if (!InitCompression()) {
        return Failed(kErrTransferLength);
    }
    std::uint8_t* const packed = item + kHeaderSize;
    const lzo_uint room = CompressBound(n);
    lzo_uint m = room;
    if (lzo1x_1_compress(input.data(), n, packed, &m, work.data()) != LZO_E_OK || m > room) {
        return Failed(kErrTransferLength);
    }
    EncodeWord(static_cast<std::uint32_t>(n), item);
    EncodeWord(static_cast<std::uint32_t>(m), item + 4);
    EncodeWord(lzo_adler32(1, packed, m), item + 8);
    *length = kHeaderSize + m;
    return {};
}

// Reads the opened file into the input buffer: the number of bytes read in `*n`.
TransferStatus ReadSource(SourceFile& source, Buffer& input, Buffer& work, std::size_t* n) {
    if (!input.Allocate(source.size(), true) || !work.Allocate(LZO1X_1_MEM_COMPRESS, true)) {
        return Failed(ENOMEM);
    }
    return source.Read(input, n);
}

// The words of the empty form and of the refusal.
TransferStatus SendEmptyForm(int fd) {
    const WireStatus sent = SendWord(fd, 0);
    return sent.ok() ? TransferStatus{} : Failed(sent);
}

TransferStatus Refuse(int fd, TransferStatus failure) {
    (void)SendWord(fd, kRefusalMarker);  // the failure told is the one that came first
    return failure;
}

void AppendWord(std::string* out, std::uint32_t value) {
    std::uint8_t word[4];
    EncodeWord(value, word);
    out->append(reinterpret_cast<const char*>(word), sizeof word);
}

// ---- receiving ----

// Replaces the file at `path` with `length` bytes through a temporary file and a rename
// (a durable store: the temporary file is synced, renamed over the target and the rename
// synced). Missing directories on the way are created only when the first attempt finds
// them missing. 0, or the error number.
int StoreFile(const char* path, const std::uint8_t* data, std::size_t length, mode_t mode,
              unsigned options) {
    AtomicFile out;
    int error = out.TryOpen(path, mode, options);
    if (error == ENOENT) {
        (void)CreateDirectoriesOf(path);  // the second attempt tells what is still wrong
        error = out.TryOpen(path, mode, options);
    }
    if (error != 0) {
        return error;
    }
    if (length > 0 && std::fwrite(data, 1, length, out.stream()) != length) {
        return errno != 0 ? errno : EIO;
    }
    return out.TryCommit();
}

// An empty transfer: the file becomes empty.
TransferStatus StoreEmpty(const char* path, mode_t mode, unsigned options) {
    const int error = StoreFile(path, nullptr, 0, mode, options);
    return error == 0 ? TransferStatus{} : TransferStatus::Failed(error, Kind::kEmptyFileNotStored);
}

// Checks the M compressed bytes against K, decompresses them to exactly N bytes and stores
// them at `path`; the common end of ReceiveFile and StoreTransfer.
TransferStatus UnpackAndStore(const std::uint8_t* packed, std::size_t m, std::uint32_t n,
                              std::uint32_t k, const char* path, mode_t mode,
                              unsigned store_options) {
    if (lzo_adler32(1, packed, m) != k) {
        return Failed(kErrTransferChecksum);
    }
    TransferScope scope;
    Buffer data(kFileBytes);
    if (!data.Allocate(n, true)) {
        return Failed(ENOMEM);
    }
    InitCompression();
    lzo_uint got = n;
    const int rc = lzo1x_decompress_safe(packed, m, data.data(), &got, nullptr);
    if (rc != LZO_E_OK || got != n) {
        return Failed(kErrTransferLength);
    }
    if (const int error = StoreFile(path, data.data(), n, mode, store_options); error != 0) {
        return Failed(error);
    }
    return {};
}

// A length beyond the bounds: the rest of the stream cannot be trusted, so nothing more is
// read and the connection is shut down; the main loop then sees it closed.
TransferStatus RefuseLength(int fd) {
    shutdown(fd, SHUT_RDWR);
    return Failed(EMSGSIZE);
}

}  // namespace

void ReleaseTransferBuffers() {
    ReleaseScratch();
}

int InitCompression() {
    static const int result = lzo_init() == LZO_E_OK ? 1 : 0;
    return result;
}

TransferStatus SendFile(int fd, const char* path) {
    if (const PeerName peer = PeerAddress(fd); !peer.status.ok()) {
        return Refuse(fd, Failed(peer.status));
    }
    SourceFile source;
    if (const TransferStatus opened = source.Open(path); !opened.ok()) {
        return Refuse(fd, opened);
    }
    if (source.size() == 0) {
        return SendEmptyForm(fd);
    }
    TransferScope scope;
    Buffer input(kFileBytes);
    Buffer work(kWorkMemory);
    // The output holds the three header words in front of the compressed data, so that the
    // whole transfer goes out in one send.
    Buffer output(kPackedBytes);
    if (!output.Allocate(kHeaderSize + CompressBound(source.size()), false)) {
        return Refuse(fd, Failed(ENOMEM));
    }
    std::size_t n = 0;
    if (const TransferStatus read = ReadSource(source, input, work, &n); !read.ok()) {
        return Refuse(fd, read);
    }
    if (n == 0) {
        return SendEmptyForm(fd);  // emptied since its size was taken
    }
    std::size_t length = 0;
    if (const TransferStatus packed = PackItem(input, n, work, output.data(), &length);
        !packed.ok()) {
        return Refuse(fd, packed);
    }
    const WireStatus sent = SendAll(fd, output.data(), length);
    return sent.ok() ? TransferStatus{} : Failed(sent);
}

TransferStatus ReceiveFile(int fd, const char* path, mode_t mode, unsigned store_options) {
    if (const PeerName peer = PeerAddress(fd); !peer.status.ok()) {
        return Refuse(fd, Failed(peer.status));
    }
    if (path == nullptr || path[0] == '\0') {
        return Failed(EINVAL);
    }
    std::uint32_t n = 0;
    if (const WireStatus got = ReceiveWord(fd, &n); !got.ok()) {
        return Failed(got);
    }
    if (n == kRefusalMarker) {
        return Failed(kErrTransferRefused);
    }
    if (n == 0) {
        return StoreEmpty(path, mode, store_options);
    }
    if (n > kMaxTransferLength) {
        return RefuseLength(fd);
    }
    std::uint32_t m = 0;
    std::uint32_t k = 0;
    if (const WireStatus got = ReceiveWord(fd, &m); !got.ok()) {
        return Failed(got);
    }
    if (m > kMaxCompressedLength) {
        return RefuseLength(fd);
    }
    if (const WireStatus got = ReceiveWord(fd, &k); !got.ok()) {
        return Failed(got);
    }
    TransferScope scope;
    Buffer packed(kPackedBytes);
    if (!packed.Allocate(m, true)) {
        return Failed(ENOMEM);
    }
    if (const WireStatus got = ReceiveAll(fd, packed.data(), m); !got.ok()) {
        return Failed(got);
    }
    return UnpackAndStore(packed.data(), m, n, k, path, mode, store_options);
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

TransferStatus FrameFile(const char* path, std::string* out) {
    const auto refuse = [out](TransferStatus failure) {
        AppendWord(out, kRefusalMarker);
        return failure;
    };
    SourceFile source;
    if (const TransferStatus opened = source.Open(path); !opened.ok()) {
        return refuse(opened);
    }
    if (source.size() == 0) {
        AppendWord(out, 0);
        return {};
    }
    TransferScope scope;
    Buffer input(kFileBytes);
    Buffer work(kWorkMemory);
    std::size_t n = 0;
    if (const TransferStatus read = ReadSource(source, input, work, &n); !read.ok()) {
        return refuse(read);
    }
    if (n == 0) {
        AppendWord(out, 0);  // emptied since its size was taken
        return {};
    }
    // Compressed straight into the output behind the three header words; the room left
    // over is given back once the compressed length is known.
    const std::size_t at = out->size();
    out->resize(at + kHeaderSize + CompressBound(n));
    auto* const item = reinterpret_cast<std::uint8_t*>(out->data() + at);
    std::size_t length = 0;
    if (const TransferStatus packed = PackItem(input, n, work, item, &length); !packed.ok()) {
        out->resize(at);
        return refuse(packed);
    }
    out->resize(at + length);
    return {};
}

TransferStatus StoreTransfer(const std::uint8_t* item, std::size_t length, const char* path,
                             mode_t mode, unsigned store_options) {
    if (path == nullptr || path[0] == '\0') {
        return Failed(EINVAL);
    }
    std::size_t whole = 0;
    const int framed = item != nullptr ? TransferItemLength(item, length, &whole) : 0;
    if (framed <= 0 || whole != length) {
        return Failed(framed < 0 ? EMSGSIZE : EINVAL);
    }
    const std::uint32_t n = DecodeWord(item);
    if (n == kRefusalMarker) {
        return Failed(kErrTransferRefused);
    }
    if (n == 0) {
        return StoreEmpty(path, mode, store_options);
    }
    return UnpackAndStore(item + kHeaderSize, length - kHeaderSize, n, DecodeWord(item + 8), path,
                          mode, store_options);
}

}  // namespace orvane
