// The wire items a client sends: words, bytes and texts read from a connection in the
// order the input's first bytes choose, checked against the bytes that were sent.
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/log.h"
#include "proto/wire.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

// Capacities of the receive buffers the daemon uses (command arguments keep 255 bytes).
constexpr std::size_t kCapacities[] = {1, 2, 32, kTextKeep + 1, 4096};

// Decodes the four bytes of s at `at` as the expected value of a word. The caller must have made
// sure that at + 4 does not pass the end; the cases below do so by checking `left` first.
std::uint32_t WordAt(const std::string& s, std::size_t at) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, s.data() + at, 4);
    return DecodeWord(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const int count = in.Byte() % 8 + 1;
    const std::string ops(in.Take(static_cast<std::size_t>(count)));
    const std::string stream(in.Rest());
    fuzz::StreamFeed feed(stream);
    const int fd = feed.daemon_fd();

    std::size_t at = 0;  // where the daemon's reading has got to in `stream`
    for (const char op_char : ops) {
        const auto op = static_cast<std::uint8_t>(op_char);
        const std::size_t left = stream.size() - at;
        switch (op % 4) {
            case 0: {
                std::uint32_t value = 0;
                const int ok = ReceiveWord(fd, &value).ok() ? 1 : 0;
                FUZZ_CHECK(ok == (left >= 4 ? 1 : 0));
                if (!ok) {
                    return 0;
                }
                FUZZ_CHECK(value == WordAt(stream, at));
                at += 4;
                break;
            }
            case 1: {
                std::uint8_t value = 0;
                const int ok = ReceiveByte(fd, &value).ok() ? 1 : 0;
                FUZZ_CHECK(ok == (left >= 1 ? 1 : 0));
                if (!ok) {
                    return 0;
                }
                FUZZ_CHECK(value == static_cast<std::uint8_t>(stream[at]));
                at += 1;
                break;
            }
            case 2: {
                const std::size_t capacity = kCapacities[(op >> 2) % std::size(kCapacities)];
                std::string buffer(capacity + 16, '\x5A');
                std::uint32_t announced = 0xFFFFFFFF;
                const int ok = ReceiveText(fd, buffer.data(), capacity, &announced).ok() ? 1 : 0;
                // The text always ends inside the buffer; nothing is written past it.
                FUZZ_CHECK(strnlen(buffer.data(), capacity) < capacity);
                FUZZ_CHECK(buffer.compare(capacity, 16, std::string(16, '\x5A')) == 0);
                const std::uint32_t sent = left >= 4 ? WordAt(stream, at) : 0;
                FUZZ_CHECK(ok == (left >= 4 && sent <= kMaxTextLength && left - 4 >= sent ? 1 : 0));
                if (!ok) {
                    return 0;
                }
                FUZZ_CHECK(announced == sent);
                const std::size_t keep = announced < capacity - 1 ? announced : capacity - 1;
                FUZZ_CHECK(std::memcmp(buffer.data(), stream.data() + at + 4, keep) == 0);
                at += 4 + announced;
                break;
            }
            case 3: {
                const std::size_t length = (op >> 2) * 3u;
                std::string buffer(length + 1, '\0');
                const int ok = ReceiveAll(fd, buffer.data(), length).ok() ? 1 : 0;
                FUZZ_CHECK(ok == (left >= length ? 1 : 0));
                if (!ok) {
                    return 0;
                }
                FUZZ_CHECK(buffer.compare(0, length, stream, at, length) == 0);
                at += length;
                break;
            }
        }
    }
    return 0;
}
