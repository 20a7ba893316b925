// Compressed file transfers on a remote administration connection.
//
// A transfer is one of three forms, told apart by its first word:
//   data     word N (length, > 0), word M (compressed length), word K (Adler-32 of the
//            M compressed bytes, initial value 1), then the M bytes of LZO1X-1 output;
//   empty    the single word 0;
//   refusal  the single word kRefusalMarker (the sender cannot produce the data).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/wire.h"

namespace orvane {

// Largest uncompressed length accepted from a peer (and sent). A larger announcement is
// refused before anything is allocated and the connection is shut down.
inline constexpr std::uint32_t kMaxTransferLength = 16u * 1024u * 1024u;

// Worst-case LZO1X-1 output for n input bytes.
inline constexpr std::size_t CompressBound(std::size_t n) {
    return n + n / 64 + 19;
}

// Largest compressed length accepted from a peer.
inline constexpr std::uint32_t kMaxCompressedLength =
    static_cast<std::uint32_t>(CompressBound(kMaxTransferLength));

// Initialises the compression library once; later calls return the first result.
// 1 on success, 0 when the library refuses.
int InitCompression();

// A thread keeps the buffers of its transfers for the next one (at most 4 MiB together;
// fresh pages cost more than compressing them); they are the thread's own, never shared.
// Gives the calling thread's back to the system; the main loop calls it when it has been
// idle for a pass.
void ReleaseTransferBuffers();

// The outcome of a transfer operation: ok, or failed with an error number (an errno value
// or one of the daemon's codes: kErrTransferLength, kErrTransferChecksum,
// kErrTransferRefused) and what kind of failure it was, so that a caller can tell it in its
// own words. Nothing here logs.
class [[nodiscard]] TransferStatus {
  public:
    enum class Kind : std::uint8_t {
        kDone,
        // The transfer failed.
        kFailed,
        // The file to send is no regular file (a FIFO, a device or a socket); it was not
        // read (the error is EINVAL).
        kNotRegularFile,
        // An empty transfer arrived whole, only writing the empty file failed.
        kEmptyFileNotStored,
    };

    constexpr TransferStatus() = default;
    // A failure; an error of 0 becomes EIO.
    static constexpr TransferStatus Failed(int error, Kind kind = Kind::kFailed) {
        return TransferStatus(error != 0 ? error : EIO, kind);
    }

    constexpr bool ok() const { return kind_ == Kind::kDone; }
    // 0 when ok.
    constexpr int error() const { return error_; }
    constexpr Kind kind() const { return kind_; }

  private:
    constexpr TransferStatus(int error, Kind kind) : error_(error), kind_(kind) {}
    int error_ = 0;
    Kind kind_ = Kind::kDone;
};

// Sends the file at `path` in the data form (or the empty form for an empty file).
// On failure the peer gets the refusal marker where nothing has been sent yet. A null path
// fails with EINVAL.
TransferStatus SendFile(int fd, const char* path);

// Receives a transfer into `path`. The file is replaced (through a temporary file in the
// same directory and a rename) only after the whole transfer has been received, its
// checksum verified and its data decompressed to exactly N bytes; on any failure the old
// file stays as it was. Missing directories are created. A refusal marker from the peer is
// kErrTransferRefused. `mode` and `store_options` are those of WriteFileAtomically (a
// transfer file that carries a password: 0600 with kAtomicForceMode | kAtomicNoFollow).
TransferStatus ReceiveFile(int fd, const char* path, mode_t mode = 0644,
                           unsigned store_options = 0);

// ---- transfers framed in memory (the daemon's buffered client connections) ----

// Where a transfer item starts at `data` with `have` bytes there: 1 when the whole item is
// there (its length in `*length`), 0 when more bytes are needed, -1 when its N or M lies
// beyond the bounds above (the item can never be read; what follows is out of step).
int TransferItemLength(const std::uint8_t* data, std::size_t have, std::size_t* length);

// Appends the file at `path` to `out` as one whole transfer item: the data form, the empty
// form for an empty file, or the refusal marker when it cannot be produced (then the
// failure). Ok when the data or the empty form was appended.
TransferStatus FrameFile(const char* path, std::string* out);

// Verifies and stores a whole transfer item (as TransferItemLength framed it) into `path`,
// as ReceiveFile does: the file is replaced only after the checksum and the decompression
// to exactly N bytes succeeded; the same failures (an item that is not whole is EINVAL, one
// beyond the bounds EMSGSIZE).
TransferStatus StoreTransfer(const std::uint8_t* item, std::size_t length, const char* path,
                             mode_t mode = 0644, unsigned store_options = 0);

}  // namespace orvane
