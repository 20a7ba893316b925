// The items of a remote administration connection: whole-buffer sends and receives
// with bounded waits, little-endian words, single bytes, texts and event messages.
//
// Every operation returns a WireStatus: ok, or the error as a value (a system error
// number, ETIMEDOUT when the peer stayed silent for 2 seconds, EAGAIN when it stayed
// blocked though ready, kErrPeerClosed when it closed). Nothing here logs or keeps state
// between calls, so any thread may use any connection of its own.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// The single word that stands for "the sender cannot produce the data".
inline constexpr std::uint32_t kRefusalMarker = 0xBEEFBABE;
// Longest wait for a socket to become ready, in milliseconds.
inline constexpr int kWireWaitMillis = 2000;
// Ready-yet-blocked rounds in a row that end a send or receive.
inline constexpr int kWireMaxStalls = 3;
// Largest text length a peer may announce. Longer announcements are refused without
// reading the bytes, and the connection is shut down (its stream is out of step).
inline constexpr std::uint32_t kMaxTextLength = 65536;
// Bytes of a received text that the daemon keeps (command arguments).
inline constexpr std::size_t kTextKeep = 255;
// The error after a peer closed the connection in the middle of a receive.
inline constexpr int kErrPeerClosed = 104;  // ECONNRESET

// The outcome of a wire operation: ok, or failed with an error number (an errno value or
// one of the daemon's codes, base/error_codes.h; never 0).
class [[nodiscard]] WireStatus {
  public:
    constexpr WireStatus() = default;
    // A failure; an error of 0 (a caller's errno that was never set) becomes EIO.
    static constexpr WireStatus Failed(int error) { return WireStatus(error != 0 ? error : EIO); }

    constexpr bool ok() const { return error_ == 0; }
    // 0 when ok.
    constexpr int error() const { return error_; }

  private:
    constexpr explicit WireStatus(int error) : error_(error) {}
    int error_ = 0;
};

// Sends all `len` bytes. A length of 0 succeeds at once, even without data.
WireStatus SendAll(int fd, const void* buf, std::size_t len);
// Receives exactly `len` bytes. A missing buffer fails even for length 0.
WireStatus ReceiveAll(int fd, void* buf, std::size_t len);

// Word encoding: unsigned 32 bits, least significant byte first.
void EncodeWord(std::uint32_t value, std::uint8_t out[4]);
std::uint32_t DecodeWord(const std::uint8_t in[4]);

WireStatus SendWord(int fd, std::uint32_t value);
WireStatus ReceiveWord(int fd, std::uint32_t* value);
WireStatus SendByte(int fd, std::uint8_t value);
WireStatus ReceiveByte(int fd, std::uint8_t* value);

// Sends a text with its terminating zero, counted in the length word; a null text goes
// out as the single word 0 (the text is unavailable).
WireStatus SendText(int fd, const char* text);

// Receives a text (word n, n bytes). Keeps at most capacity - 1 of the bytes, ends them
// with a zero and reads and drops the rest, so the stream stays in step. When `announced`
// is given it receives n (also when it is refused). A length above kMaxTextLength is
// refused: EMSGSIZE, the connection is shut down, nothing further is read.
WireStatus ReceiveText(int fd, char* buffer, std::size_t capacity,
                       std::uint32_t* announced = nullptr);

// An event message framed whole: word code, word len, then the len data bytes (zero bytes
// when `data` is null). Up to 512 bytes it lives inside the object, a larger one on the heap.
class FramedEvent {
  public:
    FramedEvent(std::uint32_t code, const void* data, std::uint32_t len);
    const std::uint8_t* Bytes() const { return message_; }
    std::size_t Size() const { return size_; }

  private:
    static constexpr std::size_t kSmall = 512;
    std::uint8_t small_[kSmall];
    std::vector<std::uint8_t> large_;
    std::uint8_t* message_;
    std::size_t size_;
};

// Sends an event message: word code, word len, then len data bytes when len > 0.
WireStatus SendEvent(int fd, std::uint32_t code, const void* data, std::uint32_t len);

// The peer's dotted-quad address for log lines, held in the object: "local" for a local
// socket pair, "[unknown]" when it cannot be read (then `status` tells why).
struct PeerName {
    char text[24];
    WireStatus status;
};
PeerName PeerAddress(int fd);
// The peer's address into `out`, with ":port" when asked; "local" for a socket that is not
// IPv4 (a socket pair), "[unknown]" and the failure when it cannot be read. With `ipv4`, an
// IPv4 peer's address in host byte order goes there too (else 0).
WireStatus FormatPeer(int fd, bool with_port, char* out, std::size_t size,
                      std::uint32_t* ipv4 = nullptr);

}  // namespace orvane
