// The buffers of the client sessions: the output cap and what a cut-off client still gets,
// the stall limits by the settable clock, and writes that take what the socket accepts.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "base/clock.h"
#include "clients/session_io.h"
#include "support/session_support.h"
#include "support/state.h"

namespace orvane::test {
namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Event messages of `size` data bytes, each filled with its own letter.
std::string Event(int n, std::size_t size) {
    return WordBytes(0xBEEF0026) + WordBytes(static_cast<std::uint32_t>(size)) +
           std::string(size, static_cast<char>('a' + n % 26));
}

TEST(SessionBuffers, AQueuePastItsCapEndsTheSessionWithOneLine) {
    SessionState state;
    OccupySlot(3, 1000, "u", "10.3.3.3:3", 1);  // no socket: nothing is written
    const std::size_t size = 64 * 1024;
    const std::string data(size, 'x');
    int queued = 0;
    while (NotifyClient(3, 0xBEEF0026, data.data(), size) == 1) {
        ++queued;
        ASSERT_LT(queued, 1000);
    }
    // The first message is the one being written; 8 MiB fit behind it.
    EXPECT_EQ(queued, 1 + static_cast<int>(kOutputQueueCap / (size + 8)));
    EXPECT_EQ(ClientSlot(3)->socket, 0) << "the slot is free at once";
    EXPECT_EQ(PendingClientOutput(3), 0u);
    EXPECT_EQ(NotifyClient(3, 0xBEEF0026, data.data(), size), 0);
    const std::string log = state.Log();
    EXPECT_EQ(Count(log, "Client at 10.3.3.3:3 didn't take its output ("), 1) << log;
    EXPECT_EQ(Count(log, "has disconnected."), 0) << log;
    EXPECT_EQ(ClosingSocketCount(), 0) << "nothing of it was written";
}

TEST(SessionBuffers, AMessageLargerThanTheCapFitsAnEmptyQueue) {
    SessionState state;
    OccupySlot(3, 1000, "u", "10.3.3.3:3", 1);
    const std::string big(kOutputQueueCap + 1024, 'b');
    EXPECT_EQ(QueueClientOutput(3, big), 1);
    EXPECT_EQ(QueueClientOutput(3, Event(0, 10)), 1) << "alone behind it";
    EXPECT_EQ(PendingClientOutput(3), big.size() + 18);
    ReleaseSlot(3);
}

// A client cut off in the middle of a message gets the rest of that message, and only that,
// before its socket closes: what it received is whole messages.
TEST(SessionBuffers, ACutOffClientGetsTheRestOfTheMessageBeingWritten) {
    SessionState state;
    const int client = state.Occupy(5, "u", 1, "10.5.5.5:5");
    const int small = 4096;
    ASSERT_EQ(setsockopt(ClientSlot(5)->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::size_t size = 256 * 1024;
    std::string expected;
    for (int n = 0; n < 3; ++n) {
        const std::string e = Event(n, size);
        ASSERT_EQ(QueueClientOutput(5, e), 1);
        if (n == 0) {
            expected = e;
        }
    }
    ASSERT_EQ(FlushClientOutput(5), 0) << "the socket took part of the first message";
    ASSERT_GT(PendingClientOutput(5), 2 * size);
    const int fd = ClientSlot(5)->socket;
    // Queued until it passes the cap.
    int guard = 0;
    while (ClientSlot(5)->socket != 0 && guard++ < 100) {
        QueueClientOutput(5, Event(9, size));
    }
    ASSERT_EQ(ClientSlot(5)->socket, 0);
    ASSERT_EQ(ClosingSocketCount(), 1);
    EXPECT_EQ(ClosingSocket(0), fd);
    std::string got;
    char chunk[65536];
    for (int i = 0; i < 100000 && ClosingSocketCount() > 0; ++i) {
        FlushClosingSocket(fd);
        const ssize_t k = recv(client, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k > 0) {
            got.append(chunk, static_cast<std::size_t>(k));
        }
    }
    EXPECT_EQ(ClosingSocketCount(), 0);
    got += Drain(client);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the first message whole, nothing of the others";
    char byte = 0;
    EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0) << "then the end";
    state.Forget(fd);
}

TEST(SessionBuffers, StalledOutputAndUnfinishedRequestsEndAtTheLimit) {
    SessionState state;
    SetClock(1'700'000'000);
    OccupySlot(1, 1000, "u", "10.1.1.1:1", 1);  // output that is never taken
    OccupySlot(2, 1001, "u", "10.2.2.2:2", 1);  // a request that stops halfway
    OccupySlot(3, 1002, "u", "10.3.3.3:3", 1);  // idle: never ends for it
    ASSERT_EQ(NotifyClient(1, 0xBEEF0005, nullptr, 0), 1);
    AppendClientInput(2, "\x2c\x00\xBE\xBA\x10", 5);
    const int limit = kClientStallMillis / 1000;
    AdvanceClock(limit - 1);
    ExpireClientSessions();
    for (int slot : {1, 2, 3}) {
        EXPECT_NE(ClientSlot(slot)->socket, 0) << slot;
    }
    // A byte of the request sets its clock back.
    AppendClientInput(2, "\x00", 1);
    AdvanceClock(1);
    ExpireClientSessions();
    EXPECT_EQ(ClientSlot(1)->socket, 0);
    EXPECT_NE(ClientSlot(2)->socket, 0);
    AdvanceClock(limit);
    ExpireClientSessions();
    EXPECT_EQ(ClientSlot(2)->socket, 0);
    AdvanceClock(3600);
    ExpireClientSessions();
    EXPECT_NE(ClientSlot(3)->socket, 0) << "an idle session is no stall";
    const std::string log = state.Log();
    EXPECT_EQ(Count(log, "Client at 10.1.1.1:1 took no data for 60 seconds! Disconnecting."), 1)
        << log;
    EXPECT_EQ(Count(log,
                    "Client at 10.2.2.2:2 sent no byte of its request for 60 seconds! "
                    "Disconnecting."),
              1)
        << log;
    EXPECT_EQ(Count(log, "has disconnected."), 0);
    ReleaseSlot(3);
}

// Writing moves the stall clock: a slow reader that keeps taking bytes is never cut off.
TEST(SessionBuffers, AReaderThatKeepsTakingBytesIsNoStall) {
    SessionState state;
    SetClock(1'700'000'000);
    const int client = state.Occupy(6, "u", 1, "10.6.6.6:6");
    const int small = 4096;
    ASSERT_EQ(setsockopt(ClientSlot(6)->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string e = Event(1, 512 * 1024);
    ASSERT_EQ(QueueClientOutput(6, e), 1);
    std::string got;
    char chunk[8192];
    for (int i = 0; i < 100000 && got.size() < e.size(); ++i) {
        FlushClientOutput(6);
        AdvanceClock(10);  // ten seconds between each read
        ExpireClientSessions();
        ASSERT_NE(ClientSlot(6)->socket, 0) << "after " << got.size() << " bytes";
        const ssize_t k = recv(client, chunk, sizeof chunk, MSG_DONTWAIT);
        if (k > 0) {
            got.append(chunk, static_cast<std::size_t>(k));
        }
    }
    EXPECT_TRUE(got == e);
    EXPECT_EQ(PendingClientOutput(6), 0u);
}

}  // namespace
}  // namespace orvane::test
