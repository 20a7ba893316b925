// The client table: slot 0, lookups by socket and by actor, release, notifications and
// broadcasts that drop dead sessions.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "clients/session_io.h"
#include "support/session_support.h"
#include "support/state.h"

namespace orvane::test {
namespace {

// Fills slots of the client table in-process, calls the table's functions and checks the slots,
// the log and the bytes that reach the peers. A SessionState comes first in each test and supplies
// the log, the settings and the connections. An event travels in two steps: NotifyClient or
// BroadcastEvent queues it and a flush writes it, so a test that expects bytes flushes before it
// drains the peer. Slot 0, the operator, has socket 0 just like a free slot, and several tests
// check that the two are told apart.
TEST(SessionTable, ResetSetsUpTheDaemonsOwnSlotAndFreesTheRest) {
    SessionState state;
    // Used before the reset, so the loop below shows that an occupied slot is really cleared.
    OccupySlot(3, 42, "u", "a", 1);
    ResetClientTable();
    const ClientSession* op = ClientSlot(0);
    EXPECT_STREQ(op->user_name, "operator");
    EXPECT_STREQ(op->address, "console");
    EXPECT_EQ(op->socket, 0);
    EXPECT_EQ(op->access, 0xFFFFFFFFu);
    EXPECT_STREQ(op->last_command, "");
    for (int i = 1; i <= 16; ++i) {
        EXPECT_EQ(ClientSlot(i)->socket, 0) << i;
        EXPECT_STREQ(ClientSlot(i)->user_name, "") << i;
    }
    // Valid slots run from 0 to 16; one step past either end gives null.
    EXPECT_EQ(ClientSlot(-1), nullptr);
    EXPECT_EQ(ClientSlot(17), nullptr);
}

TEST(SessionTable, FindSlotBySocket) {
    SessionState state;
    OccupySlot(1, 40, "u", "a", 1);
    // Slots 1 and 16 are the two ends of the client range, so a search that stops one short fails
    // here.
    OccupySlot(16, 41, "u", "a", 1);
    struct Case {
        int fd;
        int slot;
    } cases[] = {{0, 0}, {40, 1}, {41, 16}, {39, -1}, {-5, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(FindSlotBySocket(c.fd), c.slot) << c.fd;
    }
}

TEST(SessionTable, ActorLookupsCoverSlotsAccountsAndUnknownActors) {
    SessionState state;
    state.Occupy(5, "eve", 0xC0, "10.1.2.3:4444");
    // Account actors count from 0xFF00 by position in this file: 0xFF00 + 3 is the fourth line,
    // acc3, whose fourth field gives the access 192.
    state.WriteAccounts({"acc0,p,k,1,1", "acc1,p,k,2,1", "acc2,p,k,4,1", "acc3,p,k,192,1"});
    ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);

    // A number that names an existing but empty place gives empty text, while one outside both
    // ranges gives "[unknown]". An empty account record still has the address "game".
    struct Case {
        ActorId actor;
        const char* name;
        const char* address;
        std::uint32_t access;
    } cases[] = {
        {0, "operator", "console", 0xFFFFFFFFu},
        {5, "eve", "10.1.2.3:4444", 0xC0},
        {16, "", "", 0},  // a free slot
        {0xFF00 + 3, "acc3", "game", 192},
        {0xFF00, "acc0", "game", 1},
        {0xFF00 + 99, "", "game", 0},  // an empty account record
        {200, "[unknown]", "[unknown]", 0},
        {17, "[unknown]", "[unknown]", 0},
        {-1, "[unknown]", "[unknown]", 0},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ActorName(c.actor), c.name) << c.actor;
        EXPECT_STREQ(ActorAddress(c.actor), c.address) << c.actor;
        EXPECT_EQ(ActorAccess(c.actor), c.access) << c.actor;
    }
}

TEST(SessionTable, ReleaseSlotLogsAndClearsEveryField) {
    SessionState state;
    state.Occupy(7, "mallory", 0xFFF, "127.0.0.1:40001");
    // Gives the last command a value too, so the comparison with a zeroed session would catch it
    // if it were left behind.
    StampLastCommand(7, "Mon Jan  1 00:00:00 2024\n");
    EXPECT_EQ(ReleaseSlot(7), 1);
    EXPECT_TRUE(state.LogHas("Client at 127.0.0.1:40001 has disconnected."));
    ClientSession zero{};
    // Compares raw bytes, so text left behind a string's terminator would also fail; cutting the
    // strings at their first character is not enough.
    EXPECT_EQ(std::memcmp(ClientSlot(7), &zero, sizeof zero), 0);
    EXPECT_EQ(ReleaseSlot(17), 0);
    // Slot 7 now has socket 0 as well, yet descriptor 0 must still lead to the operator.
    EXPECT_EQ(FindSlotBySocket(0), 0);
}

TEST(SessionTable, NotifyClientSendsOneEventMessage) {
    SessionState state;
    const int client16 = state.Occupy(16, "last", 1);
    EXPECT_EQ(NotifyClient(0, 0xBEEF0004, nullptr, 0), 1);
    EXPECT_EQ(NotifyClient(17, 0xBEEF0004, nullptr, 0), 0);
    // An account actor is no slot number, so there is no connection to notify.
    EXPECT_EQ(NotifyClient(0xFF00 + 1, 0xBEEF0004, nullptr, 0), 0);
    EXPECT_EQ(NotifyClient(16, 0xBEEF001B, "wake", 5), 1);
    EXPECT_EQ(NotifyClient(16, 0xBEEF0005, nullptr, 0), 1);
    // Queued whole; nothing is written before the loop writes the output.
    char byte = 0;
    EXPECT_EQ(recv(client16, &byte, 1, MSG_DONTWAIT), -1);
    // A message is two 32-bit words, code and data length, and then the data: 8 + 5 bytes for
    // "wake" with its zero, and 8 for the event without data.
    EXPECT_EQ(PendingClientOutput(16), 8u + 5u + 8u);
    EXPECT_EQ(FlushClientOutput(16), 1);
    EXPECT_EQ(Drain(client16), WordBytes(0xBEEF001B) + WordBytes(5) + std::string("wake\0", 5) +
                                   WordBytes(0xBEEF0005) + WordBytes(0));
    EXPECT_FALSE(state.LogHas("Couldn't notify"));
}

TEST(SessionTable, FreeSlotIsNeverNotified) {
    SessionState state;
    // Descriptor 0 is a connection here: a free slot (socket 0) must not send to it.
    const auto [zero_end, peer] = state.Pair();
    const int saved = dup(0);  // -1 when the test runs without a standard input
    ASSERT_EQ(dup2(zero_end, 0), 0);
    // The result is kept and checked only after descriptor 0 has been put back, so the checks run
    // with the usual standard input.
    const int result = NotifyClient(3, 0xBEEF0001, nullptr, 0);
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    } else {
        close(0);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Drain(peer), "");
    EXPECT_FALSE(state.LogHas("Couldn't notify"));
}

TEST(SessionTable, NotifyFailureIsLogged) {
    SessionState state;
    const int client = state.Occupy(2, "gone", 1, "10.9.9.9:1");
    close(client);
    state.Forget(client);
    // Queueing still succeeds with the peer gone; the failure shows only when the flush tries to
    // write.
    EXPECT_EQ(NotifyClient(2, 0xBEEF0004, nullptr, 0), 1);
    EXPECT_EQ(FlushClientOutput(2), -1);
    EXPECT_EQ(LastError, EPIPE);
    EXPECT_TRUE(state.LogHas("Couldn't notify client at 10.9.9.9:1! "));
    // A peer that has gone away is no dead socket: the main loop releases it itself.
    EXPECT_EQ(ClientSlot(2)->socket != 0, true);
    EXPECT_TRUE(ClientOutputFailed(2));
    // One line, however many events follow: they are not queued any more.
    EXPECT_EQ(NotifyClient(2, 0xBEEF0005, nullptr, 0), 0);
    EXPECT_EQ(FlushClientOutput(2), -1);
    const std::string log = state.Log();
    // The first and the last match are at the same place, so the line was logged just once.
    EXPECT_EQ(log.find("Couldn't notify"), log.rfind("Couldn't notify")) << log;
    ExpireClientSessions();
    EXPECT_EQ(ClientSlot(2)->socket, 0);
    EXPECT_TRUE(state.LogHas("Client at 10.9.9.9:1 has disconnected."));
}

TEST(SessionTable, BroadcastSkipsTheExceptedSlotAndDropsDeadSockets) {
    SessionState state;
    int clients[17] = {};
    // Clients sit on both sides of slot 6, so the broadcast has to carry on after dropping the
    // dead session there.
    for (int slot : {1, 2, 3, 4, 9, 16}) {
        clients[slot] = state.Occupy(slot, "u", 1);
    }
    // Slot 6 holds a descriptor that is no socket (a pipe): its session is dead.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    OccupySlot(6, pipe_fds[1], "u", "10.6.6.6:6", 1);
    test::SetOption(&DaemonOptions::debug, true);

    EXPECT_EQ(BroadcastEvent(0xBEEF000C, nullptr, 0, 3), 1);
    FlushAllClientOutput();

    const std::string expected = WordBytes(0xBEEF000C) + WordBytes(0);
    for (int slot : {1, 2, 4, 9, 16}) {
        EXPECT_EQ(Drain(clients[slot]), expected) << slot;
    }
    EXPECT_EQ(Drain(clients[3]), "");
    EXPECT_EQ(ClientSlot(6)->socket, 0);
    // Checked before another descriptor is opened, since a new one could take the same number and
    // look like the old one still open.
    EXPECT_EQ(fcntl(pipe_fds[1], F_GETFD), -1) << "the dead descriptor is closed";
    EXPECT_TRUE(state.LogHas("DEBUG: Removing dead client at 10.6.6.6:6."));
    EXPECT_TRUE(state.LogHas("Client at 10.6.6.6:6 has disconnected."));
    close(pipe_fds[0]);

    // The released slot is free again for a new client.
    EXPECT_EQ(FindSlotBySocket(pipe_fds[1]), -1);
    // except 0 excepts nobody.
    EXPECT_EQ(BroadcastEvent(0xBEEF0005, nullptr, 0, 0), 1);
    FlushAllClientOutput();
    for (int slot : {1, 2, 3, 4, 9, 16}) {
        // Slot 3 gets this event as well, and the earlier one was drained above, so each client
        // holds just this one.
        EXPECT_EQ(Drain(clients[slot]), WordBytes(0xBEEF0005) + WordBytes(0)) << slot;
    }
}

TEST(SessionTable, BroadcastWithoutDebugDropsQuietly) {
    SessionState state;
    OccupySlot(4, 1000, "u", "10.4.4.4:4", 1);  // not open: bad descriptor
    // The result is 1 even though the only client is dead and gets nothing.
    EXPECT_EQ(BroadcastEvent(0xBEEF0005, nullptr, 0, 0), 1);
    FlushAllClientOutput();
    EXPECT_EQ(ClientSlot(4)->socket, 0);
    EXPECT_FALSE(state.LogHas("DEBUG: Removing dead client"));
    // The disconnection is logged with or without the debug option; only the "Removing dead
    // client" line depends on it.
    EXPECT_TRUE(state.LogHas("Client at 10.4.4.4:4 has disconnected."));
}

}  // namespace
}  // namespace orvane::test
