// Wire items over a local socket pair: word encodings, whole-buffer sends and receives
// with their bounded waits, texts and event messages.
#include "proto/wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/socket_pair.h"

namespace orvane {
namespace {

using test::SocketPair;

// Everything that is waiting on `fd` right now.
std::vector<std::uint8_t> Pending(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[4096];
    for (;;) {
        // MSG_DONTWAIT lets the loop end once the queue is drained, as recv then returns -1 at
        // once. A closed peer gives 0 and ends it too, so an empty result does not tell the two
        // apart.
        const ssize_t k = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k <= 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + k);
    }
    return out;
}

// Takes ints so that one list can mix hex numbers and character literals; each value is cut to its
// low eight bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int v : list) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

struct WordCase {
    std::uint32_t value;
    std::vector<std::uint8_t> bytes;
};

TEST(WireWords, TravelLittleEndianBothWays) {
    const WordCase cases[] = {
        {5, Bytes({0x05, 0x00, 0x00, 0x00})},
        {0, Bytes({0x00, 0x00, 0x00, 0x00})},
        {kRefusalMarker, Bytes({0xBE, 0xBA, 0xEF, 0xBE})},
        {0x01020304, Bytes({0x04, 0x03, 0x02, 0x01})},
        {0xFFFFFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {static_cast<std::uint32_t>(-2), Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.value);
        SocketPair pair;
        ASSERT_TRUE(SendWord(pair.a(), c.value).ok());
        EXPECT_EQ(Pending(pair.b()), c.bytes);

        ASSERT_TRUE(SendAll(pair.a(), c.bytes.data(), c.bytes.size()).ok());
        std::uint32_t got = 0;
        ASSERT_TRUE(ReceiveWord(pair.b(), &got).ok());
        EXPECT_EQ(got, c.value);
    }
}

TEST(WireBytes, SendTheLowByteAndReceiveOne) {
    SocketPair pair;
    ASSERT_TRUE(SendByte(pair.a(), 0x24).ok());
    ASSERT_TRUE(SendByte(pair.a(), static_cast<std::uint8_t>(0x107)).ok());
    std::uint8_t first = 0;
    ASSERT_TRUE(ReceiveByte(pair.b(), &first).ok());
    EXPECT_EQ(first, 0x24);
    EXPECT_EQ(Pending(pair.b()), Bytes({0x07}));
}

TEST(WireAll, LengthZeroAndMissingBuffers) {
    SocketPair pair;
    EXPECT_TRUE(SendAll(pair.a(), nullptr, 0).ok());
    EXPECT_TRUE(Pending(pair.b()).empty());
    EXPECT_EQ(SendAll(pair.a(), nullptr, 4).error(), EINVAL);
    EXPECT_EQ(ReceiveAll(pair.b(), nullptr, 0).error(), EINVAL);
    std::uint8_t buffer[1];
    EXPECT_TRUE(ReceiveAll(pair.b(), buffer, 0).ok());
}

TEST(WireAll, SilentPeerEndsTheReceiveWithTimedOut) {
    SocketPair pair;
    std::uint8_t buffer[4];
    EXPECT_EQ(ReceiveAll(pair.b(), buffer, sizeof buffer).error(), ETIMEDOUT);
}

TEST(WireAll, SlowButLivePeerKeepsTheTransferGoing) {
    // Every pause makes the receive wait again; since data keeps moving, the waits never
    // add up to the limit of blocked rounds in a row.
    SocketPair pair;
    const std::string data = "0123456789abcdef";
    std::thread feeder([&] {
        for (char c : data) {
            usleep(20 * 1000);
            (void)SendAll(pair.a(), &c, 1);
        }
    });
    std::string got(data.size(), '\0');
    const WireStatus result = ReceiveAll(pair.b(), got.data(), got.size());
    feeder.join();
    EXPECT_TRUE(result.ok()) << ErrorText(result.error());
    EXPECT_EQ(got, data);
}

TEST(WireAll, PeerClosingMidItemFails) {
    SocketPair pair;
    const std::uint8_t half[2] = {1, 2};
    ASSERT_TRUE(SendAll(pair.a(), half, sizeof half).ok());
    pair.CloseA();
    std::uint8_t buffer[4];
    EXPECT_EQ(ReceiveAll(pair.b(), buffer, sizeof buffer).error(), kErrPeerClosed);
}

TEST(WireAll, SendToClosedPeerFailsWithTheSystemError) {
    SocketPair pair;
    pair.CloseB();
    const std::uint8_t data[4] = {};
    EXPECT_EQ(SendAll(pair.a(), data, sizeof data).error(), EPIPE);
}

TEST(WireAll, BadDescriptorFailsWithoutWaiting) {
    std::uint8_t buffer[4] = {};
    LastError = 4242;
    EXPECT_EQ(ReceiveAll(-1, buffer, sizeof buffer).error(), EBADF);
    EXPECT_EQ(SendAll(-1, buffer, sizeof buffer).error(), EBADF);
    // The daemon's error cell is its callers' to set.
    EXPECT_EQ(LastError, 4242);
    LastError = 0;
}

TEST(WireText, DaemonTextsCountTheirZero) {
    SocketPair pair;
    ASSERT_TRUE(SendText(pair.a(), "hello").ok());
    EXPECT_EQ(Pending(pair.b()), Bytes({6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0}));
    ASSERT_TRUE(SendText(pair.a(), nullptr).ok());
    EXPECT_EQ(Pending(pair.b()), Bytes({0, 0, 0, 0}));
    ASSERT_TRUE(SendText(pair.a(), "").ok());
    EXPECT_EQ(Pending(pair.b()), Bytes({1, 0, 0, 0, 0}));
}

struct TextCase {
    const char* name;
    std::string payload;  // the n bytes the client sends
    std::string kept;
};

TEST(WireText, ReceivedTextsAreCutAndTheStreamStaysInStep) {
    const TextCase cases[] = {
        {"plain", "kick 3", "kick 3"},
        {"without zero", std::string("abc"), "abc"},
        {"inner zero", std::string("ab\0cd", 5), "ab"},
        {"empty", "", ""},
        {"300 bytes", std::string(300, 'x'), std::string(255, 'x')},
        {"exactly 255", std::string(255, 'y'), std::string(255, 'y')},
        {"long", std::string(5000, 'z'), std::string(255, 'z')},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        std::uint8_t n[4];
        EncodeWord(static_cast<std::uint32_t>(c.payload.size()), n);
        ASSERT_TRUE(SendAll(pair.a(), n, 4).ok());
        ASSERT_TRUE(SendAll(pair.a(), c.payload.data(), c.payload.size()).ok());
        ASSERT_TRUE(SendWord(pair.a(), 0xBABE0001).ok());  // the next item
        char text[kTextKeep + 1];
        std::uint32_t announced = 0;
        ASSERT_TRUE(ReceiveText(pair.b(), text, sizeof text, &announced).ok());
        EXPECT_EQ(std::string(text), c.kept);
        EXPECT_EQ(announced, c.payload.size());
        std::uint32_t next = 0;
        ASSERT_TRUE(ReceiveWord(pair.b(), &next).ok());
        EXPECT_EQ(next, 0xBABE0001u);
    }
}

TEST(WireText, OversizedLengthIsRefusedAndTheConnectionShutDown) {
    const std::uint32_t lengths[] = {kMaxTextLength + 1, 0x7FFFFFFF, 0xFFFFFFFF};
    for (std::uint32_t length : lengths) {
        SCOPED_TRACE(length);
        SocketPair pair;
        ASSERT_TRUE(SendWord(pair.a(), length).ok());
        ASSERT_TRUE(SendAll(pair.a(), "abcd", 4).ok());
        char text[16];
        std::uint32_t announced = 0;
        EXPECT_EQ(ReceiveText(pair.b(), text, sizeof text, &announced).error(), EMSGSIZE);
        EXPECT_EQ(announced, length);  // for the caller's own words about it
        EXPECT_STREQ(text, "");
        // The peer sees the connection closed.
        std::uint8_t byte = 0;
        EXPECT_EQ(recv(pair.a(), &byte, 1, MSG_DONTWAIT), 0);
    }
}

TEST(WireEvent, CodeLengthAndData) {
    SocketPair pair;
    ASSERT_TRUE(SendEvent(pair.a(), 0xBEEF002E, nullptr, 0).ok());
    EXPECT_EQ(Pending(pair.b()), Bytes({0x2E, 0x00, 0xEF, 0xBE, 0, 0, 0, 0}));
    ASSERT_TRUE(SendEvent(pair.a(), 0xBEEF0020, "Bob", 4).ok());
    EXPECT_EQ(Pending(pair.b()), Bytes({0x20, 0x00, 0xEF, 0xBE, 4, 0, 0, 0, 'B', 'o', 'b', 0}));
}

TEST(WirePeer, LocalPairsAndUnreadableAddresses) {
    SocketPair pair;
    const PeerName local = PeerAddress(pair.a());
    EXPECT_TRUE(local.status.ok());
    EXPECT_STREQ(local.text, "local");
    const PeerName unknown = PeerAddress(-1);
    EXPECT_EQ(unknown.status.error(), EBADF);
    EXPECT_STREQ(unknown.text, "[unknown]");
    // Each result holds its own text: a later call leaves an earlier one as it was.
    EXPECT_STREQ(local.text, "local");
}

}  // namespace
}  // namespace orvane
