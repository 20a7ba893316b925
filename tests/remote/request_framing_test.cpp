// Requests framed from a session's input, without sockets: each request of a table is fed
// split at every byte boundary and served only once it is whole, with the same reply bytes
// and effects whatever the split; unknown words in a row and requests that can never be
// read end the session, and nothing after them is parsed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "clients/session_io.h"
#include "proto/transfer.h"
#include "support/session_support.h"
#include "support/state.h"

namespace orvane::test {
namespace {

constexpr int kSlot = 4;
// A descriptor number that is no open file: nothing here may touch a socket.
constexpr int kNoSocket = 1000;

// The bytes of a transfer of `content`, as a client frames it.
std::string Transfer(SessionState& state, const std::string& content) {
    state.dir().Write("transfer.src", content);
    std::string item;
    EXPECT_TRUE(FrameFile(state.dir().File("transfer.src").c_str(), &item).ok());
    return item;
}

std::string Text(const std::string& text) {
    return WordBytes(static_cast<std::uint32_t>(text.size())) + text;
}

struct Case {
    const char* label;
    std::uint32_t access;
    std::string request;
    int result;                // of ServeClientRequest once the request is whole
    std::string reply;         // the bytes queued for the client
    std::uint32_t action = 0;  // the queued action, 0 for none
    std::string action_text = "";
    std::string ban_list = "old\n";  // serverbanlist.con afterwards
};

TEST(RequestFraming, EveryRequestIsServedOnlyWhenWholeWhateverTheSplit) {
    SessionState state;
    state.WriteSettingsFile("playermenu.con", "menu line\n");
    const std::string menu = Transfer(state, "menu line\n");
    const std::string upload = Transfer(state, "new ban\n");
    const std::string hidden = WordBytes(0xBABE0032) + WordBytes(0xBABE0032);
    const Case cases[] = {
        {"keep-alive", 1, WordBytes(0xBABE0032), kRequestServed,
         WordBytes(0xBEEF002E) + WordBytes(0)},
        {"queued text", 0x80, WordBytes(0xBABE0023) + Text("Bad Player"), kRequestServed, "",
         0xB00B000C, "Bad Player"},
        {"text beyond 255 bytes", 1, WordBytes(0xBABE002C) + Text(std::string(300, 'x')),
         kRequestServed, "", 0xB00B0014, std::string(255, 'x')},
        {"text up to its zero", 0x40, WordBytes(0xBABE001E) + Text(std::string("wake\0junk", 9)),
         kRequestServed, "", 0xB00B0007, "wake"},
        {"empty text", 1, WordBytes(0xBABE002D) + Text(""), kRequestServed, "", 0xB00B0015, ""},
        {"download", 0x80, WordBytes(0xBABE000E), kRequestServed, menu},
        {"missing file", 0x400, WordBytes(0xBABE0013), kRequestServed, WordBytes(0xBEEFBABE)},
        {"upload", 0x100, WordBytes(0xBABE0010) + upload, kRequestServed, "", 0, "", "new ban\n"},
        {"empty upload", 0x100, WordBytes(0xBABE0010) + WordBytes(0), kRequestServed, "", 0, "",
         ""},
        {"refused upload", 0x100, WordBytes(0xBABE0010) + WordBytes(0xBEEFBABE), kRequestServed,
         ""},
        {"unknown word", 0xFFFFFFFF, WordBytes(0xBABE0033), kRequestRefused, ""},
        {"text without the right", 0x40, WordBytes(0xBABE002E) + Text(hidden), kRequestRefused, ""},
        {"upload without the right", 0x40, WordBytes(0xBABE0010) + Transfer(state, hidden),
         kRequestRefused, ""},
        {"unavailable code", 0xFFFFFFFF, WordBytes(0xBABE0006), kRequestRefused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (std::size_t split = 0; split <= c.request.size(); ++split) {
            SCOPED_TRACE(split);
            ResetActionQueue();
            state.WriteSettingsFile("serverbanlist.con", "old\n");
            OccupySlot(kSlot, kNoSocket, "alice", "10.0.0.4:5000", c.access);
            // The request followed at once by a keep-alive: the stream must stay in step.
            const std::string bytes = c.request + WordBytes(0xBABE0032);
            AppendClientInput(kSlot, bytes.data(), split);
            if (split < c.request.size()) {
                ASSERT_EQ(ServeClientRequest(kSlot), kRequestIncomplete);
                ASSERT_EQ(TakeClientOutput(kSlot), "");
                ASSERT_EQ(QueuedActionCount(), 0);
            }
            AppendClientInput(kSlot, bytes.data() + split, bytes.size() - split);
            ASSERT_EQ(ServeClientRequest(kSlot), c.result);
            EXPECT_EQ(TakeClientOutput(kSlot), c.reply);
            if (c.action != 0) {
                ASSERT_EQ(QueuedActionCount(), 1);
                EXPECT_EQ(QueuedActionAt(0)->code, c.action);
                EXPECT_EQ(QueuedActionAt(0)->text, c.action_text);
                EXPECT_EQ(QueuedActionAt(0)->actor, kSlot);
            } else {
                EXPECT_EQ(QueuedActionCount(), 0);
            }
            EXPECT_EQ(ReadFile(state.SettingsPath("serverbanlist.con")), c.ban_list);
            EXPECT_EQ(ClientInput(kSlot), WordBytes(0xBABE0032));
            EXPECT_EQ(ServeClientRequest(kSlot), kRequestServed);
            EXPECT_EQ(TakeClientOutput(kSlot), WordBytes(0xBEEF002E) + WordBytes(0));
            EXPECT_EQ(ServeClientRequest(kSlot), kRequestIncomplete);
            ReleaseSlot(kSlot);
        }
    }
}

TEST(RequestFraming, ARequestThatCanNeverBeReadEndsTheSessionAndNothingAfterItIsParsed) {
    struct Broken {
        const char* label;
        std::uint32_t access;
        std::string request;
        const char* line;
    } cases[] = {
        {"text too long", 1, WordBytes(0xBABE002C) + WordBytes(0x7FFFFFFF),
         "Refused a text of 2147483647 bytes from peer at 10.0.0.4! Closing the connection."},
        {"transfer too long", 0x100, WordBytes(0xBABE0010) + WordBytes(kMaxTransferLength + 1),
         "Client at 10.0.0.4:5000 announced a transfer of 16777217 bytes for command BABE0010, "
         "beyond what a transfer may carry! Disconnecting."},
        {"compressed length too long", 0x10,
         WordBytes(0xBABE0017) + WordBytes(10) + WordBytes(kMaxCompressedLength + 1),
         "announced a transfer of 10 bytes for command BABE0017"},
        {"refused and too long", 0x40, WordBytes(0xBABE0012) + WordBytes(0x7FFFFFFF),
         "announced a transfer of 2147483647 bytes for command BABE0012"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.label);
        SessionState state;
        const int client = state.Occupy(kSlot, "alice", c.access, "10.0.0.4:5000");
        const std::string bytes = c.request + WordBytes(0xBABE0032) + WordBytes(0xBABE0033);
        AppendClientInput(kSlot, bytes.data(), bytes.size());
        EXPECT_EQ(ServeClientRequest(kSlot), kRequestEnded);
        EXPECT_EQ(ClientSlot(kSlot)->socket, 0) << "the slot is free at once";
        EXPECT_EQ(ServeClientRequest(kSlot), kRequestIncomplete);
        EXPECT_TRUE(state.LogHas(c.line)) << state.Log();
        EXPECT_FALSE(state.LogHas("Received bogus command")) << "nothing after it is parsed";
        EXPECT_FALSE(state.LogHas("has disconnected.")) << "one line for the end";
        char byte = 0;
        EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0) << "the daemon's end is closed";
    }
}

TEST(RequestFraming, MoreThanEightUnknownWordsInARowEndTheSession) {
    SessionState state;
    const int client = state.Occupy(kSlot, "alice", 1, "10.0.0.4:5000");
    const auto feed = [](std::uint32_t word, int times) {
        for (int i = 0; i < times; ++i) {
            const std::string w = WordBytes(word);
            AppendClientInput(kSlot, w.data(), w.size());
        }
    };
    // Eight, then a command: the count starts again.
    feed(0xBABE0033, 8);
    feed(0xBABE0032, 1);
    feed(0x01020304, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ServeClientRequest(kSlot), kRequestRefused) << i;
    }
    EXPECT_EQ(ServeClientRequest(kSlot), kRequestServed);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ServeClientRequest(kSlot), kRequestRefused) << i;
    }
    EXPECT_NE(ClientSlot(kSlot)->socket, 0);
    // The ninth in a row ends it; what follows is never read.
    feed(0xBEEF0001, 1);
    feed(0xBABE0032, 1);
    EXPECT_EQ(ServeClientRequest(kSlot), kRequestEnded);
    EXPECT_EQ(ClientSlot(kSlot)->socket, 0);
    const std::string log = state.Log();
    EXPECT_NE(log.find("Received bogus command BEEF0001 from client at 10.0.0.4:5000!"),
              std::string::npos);
    EXPECT_NE(log.find("Client at 10.0.0.4:5000 sent 9 unknown command words in a row! "
                       "Disconnecting."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("sent 8 unknown"), std::string::npos);
    char byte = 0;
    EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0) << "closed; no keep-alive answer written";
}

// An honest upload at 64 kbit/s: 1 MiB that does not compress takes over two minutes, a
// piece a second; it is bounded by its progress, not by its total time, and stored whole.
TEST(RequestFraming, AnUploadAtSixtyFourKilobitsPerSecondCompletes) {
    SessionState state;
    SetClock(1'700'000'000);
    OccupySlot(kSlot, kNoSocket, "alice", "10.0.0.4:5000", 0x100);
    std::string content(1u << 20, '\0');
    std::uint32_t x = 12345;
    for (char& c : content) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string request = WordBytes(0xBABE0010) + Transfer(state, content);
    const std::size_t piece = 8000;  // bytes a second at 64 kbit/s
    int seconds = 0;
    for (std::size_t at = 0; at < request.size(); at += piece, ++seconds) {
        AppendClientInput(kSlot, request.data() + at, std::min(piece, request.size() - at));
        ExpireClientSessions();
        ASSERT_NE(ClientSlot(kSlot)->socket, 0) << "after " << seconds << " seconds";
        if (at + piece < request.size()) {
            ASSERT_EQ(ServeClientRequest(kSlot), kRequestIncomplete);
        }
        AdvanceClock(1);
    }
    EXPECT_GT(seconds, 120);
    EXPECT_EQ(ServeClientRequest(kSlot), kRequestServed);
    EXPECT_TRUE(ReadFile(state.SettingsPath("serverbanlist.con")) == content);
    EXPECT_TRUE(state.LogHas("User alice at 10.0.0.4:5000 updated the banlist."));
    // The same upload stopped for a minute halfway ends there.
    AppendClientInput(kSlot, request.data(), request.size() / 2);
    AdvanceClock(kClientStallMillis / 1000);
    ExpireClientSessions();
    EXPECT_EQ(ClientSlot(kSlot)->socket, 0);
    EXPECT_TRUE(state.LogHas("sent no byte of its request for 60 seconds! Disconnecting."));
}

// A client that sends faster than it is served: while a whole request waits in its input,
// nothing more is read from its socket, so its input never grows beyond one read.
TEST(RequestFraming, NothingMoreIsReadWhileAWholeRequestWaits) {
    SessionState state;
    const int client = state.Occupy(kSlot, "alice", 1, "10.0.0.4:5000");
    std::string burst;
    for (int i = 0; i < 1000; ++i) {
        burst += WordBytes(0xBABE0032);
    }
    ASSERT_TRUE(Put(client, burst));
    ServeClientConnection(kSlot);
    const std::size_t first = ClientInput(kSlot).size();
    EXPECT_EQ(first, burst.size() - 4) << "one read, one request served";
    ASSERT_TRUE(Put(client, burst));
    for (int i = 0; i < 999; ++i) {
        ServeClientConnection(kSlot);
        ASSERT_LE(ClientInput(kSlot).size(), first) << i;
    }
    EXPECT_EQ(ClientInput(kSlot).size(), 0u);
    ServeClientConnection(kSlot);
    EXPECT_EQ(ClientInput(kSlot).size(), burst.size() - 4) << "read again once all was served";
    std::string answers = TakeClientOutput(kSlot);
    EXPECT_EQ(answers.size(), 1001u * 8u);
}

// A new session in the slot starts its own count.
TEST(RequestFraming, TheCountBelongsToTheSession) {
    SessionState state;
    OccupySlot(kSlot, kNoSocket, "alice", "10.0.0.4:5000", 1);
    for (int i = 0; i < 8; ++i) {
        AppendClientInput(kSlot, WordBytes(0xBABE0033).data(), 4);
        EXPECT_EQ(ServeClientRequest(kSlot), kRequestRefused);
    }
    ReleaseSlot(kSlot);
    OccupySlot(kSlot, kNoSocket, "bob", "10.0.0.5:5000", 1);
    AppendClientInput(kSlot, WordBytes(0xBABE0033).data(), 4);
    EXPECT_EQ(ServeClientRequest(kSlot), kRequestRefused);
    EXPECT_NE(ClientSlot(kSlot)->socket, 0);
    ReleaseSlot(kSlot);
}

}  // namespace
}  // namespace orvane::test
