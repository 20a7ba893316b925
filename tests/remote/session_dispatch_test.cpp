// The command dispatcher on socket pairs: the rights table, bogus and refused commands,
// the keep-alive, texts of queued commands, downloads and uploads, and the answers of
// commands whose modules are not linked.
#include <gtest/gtest.h>

#include <cstring>

#include "proto/transfer.h"
#include "support/session_support.h"
#include "support/state.h"

namespace orvane::test {
namespace {

constexpr int kSlot = 4;

// A logged-in client in slot 4 with the given rights; returns the client end.
int LoggedIn(SessionState& state, std::uint32_t access) {
    return state.Occupy(kSlot, "alice", access, "10.0.0.4:5000");
}

TEST(CommandRights, TableOfMasksAndCommands) {
    SessionState state;
    struct Case {
        std::uint32_t access;
        std::uint32_t code;
        int allowed;
    } cases[] = {
        {0, 0xBABE0032, 0},                                  // no rights at all
        {0x1, 0xBABE0032, 1},                                // any
        {0x1, 0xBABE0000, 1},                                // settings: any
        {0x40, 0xBABE000F, 0},                               // ban list needs B
        {0x100, 0xBABE000F, 1},      {0x80, 0xBABE0025, 1},  // ban: P or B
        {0x100, 0xBABE0025, 1},      {0x40, 0xBABE0025, 0},
        {0x10, 0xBABE0018, 1},  // banned words: P or A
        {0x80, 0xBABE0019, 1},       {0x20, 0xBABE0018, 0},
        {0x1000, 0xBABE001A, 1},                               // start: bit 12
        {0xFFF, 0xBABE001A, 0},      {0x2000, 0xBABE0030, 1},  // log: bit 13
        {0x10000, 0xBABE002E, 1},                              // console command: bit 16
        {0x20000, 0xBABE0002, 1},                              // PunkBuster: bit 17
        {0x7FFFFFFF, 0xBABE0024, 0},                           // disconnect: administrators only
        {0xFFFFFFFF, 0xBABE0024, 1}, {0xFFFFFFFF, 0xBABE0029, 1},
        {0xFFFFFFFF, 0xBABE0006, 0},                               // nobody
        {0xFFFFFFFF, 0xBABE0007, 0}, {0xFFFFFFFF, 0xBABE0033, 0},  // no such command
    };
    for (const Case& c : cases) {
        OccupySlot(kSlot, 50, "u", "a", c.access);
        EXPECT_EQ(CommandAllowed(kSlot, c.code), c.allowed)
            << std::hex << c.access << " " << c.code;
    }
    // Actors that are no client: the daemon itself, an account acting in the game.
    EXPECT_EQ(CommandAllowed(0, 0xBABE0024), 1);
    EXPECT_EQ(CommandAllowed(200, 0xBABE0032), 0);
}

TEST(Dispatch, KeepAliveIsAnsweredAtOnceAndStampsTheSession) {
    SessionState state;
    const int client = LoggedIn(state, 0x1);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0032)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(Drain(client), WordBytes(0xBEEF002E) + WordBytes(0));
    const std::string stamp = ClientSlot(kSlot)->lastCommand;
    ASSERT_EQ(stamp.size(), 25u) << stamp;  // ctime text with its line feed
    EXPECT_EQ(stamp.back(), '\n');
}

TEST(Dispatch, RefusedCommandsAreLoggedAndAnswerNothing) {
    struct Case {
        const char* label;
        std::uint32_t access;
        std::uint32_t code;
        const char* log1;
        const char* log2;
    } cases[] = {
        {"bogus", 0xFFFFFFFF, 0xBABE0033,
         "Received bogus command BABE0033 from client at 10.0.0.4:5000!", nullptr},
        {"other family", 0xFFFFFFFF, 0xBEEF0001,
         "Received bogus command BEEF0001 from client at 10.0.0.4:5000!", nullptr},
        {"nobody", 0xFFFFFFFF, 0xBABE0006,
         "SECURITY ALERT! Client at 10.0.0.4:5000 does not have access to command BABE0006!",
         "DEBUG: Client: username=alice, address=10.0.0.4:5000, socket="},
        {"missing right", 0x40, 0xBABE000F,
         "SECURITY ALERT! Client at 10.0.0.4:5000 does not have access to command BABE000F!",
         ", access=40l"},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, c.access);
        ASSERT_TRUE(Put(client, WordBytes(c.code)));
        EXPECT_EQ(DispatchCommand(kSlot), 0) << c.label;
        EXPECT_EQ(Drain(client), "") << c.label;
        EXPECT_TRUE(state.LogHas(c.log1)) << c.label << "\n" << state.Log();
        if (c.log2 != nullptr) {
            EXPECT_TRUE(state.LogHas(c.log2)) << c.label << "\n" << state.Log();
        }
        EXPECT_NE(ClientSlot(kSlot)->socket, 0) << "the client stays connected";
        EXPECT_STREQ(ClientSlot(kSlot)->lastCommand, "") << c.label;
    }
}

TEST(Dispatch, SlotsOutsideTheClientRangeAreNotRead) {
    SessionState state;
    EXPECT_EQ(DispatchCommand(0), 0);
    EXPECT_EQ(DispatchCommand(17), 0);
    EXPECT_EQ(DispatchCommand(kSlot), 0);  // a free slot
    EXPECT_TRUE(
        state.LogHas("SECURITY ALERT! Received client command from unknown client at [unknown]!"));
}

TEST(Dispatch, ACommandWordCutOffIsLogged) {
    SessionState state;
    const int client = LoggedIn(state, 0x1);
    ASSERT_TRUE(Put(client, std::string("\x32\x00", 2)));
    shutdown(client, SHUT_WR);
    EXPECT_EQ(DispatchCommand(kSlot), 0);
    EXPECT_TRUE(state.LogHas("Couldn't receive command from client at 10.0.0.4:5000! "));
}

TEST(Dispatch, QueuedCommandsCarryTheirTextAndTheClientAsActor) {
    struct Case {
        std::uint32_t code;
        std::uint32_t action;
        std::string sent;      // the text request, "" for none
        std::string expected;  // the action's text
    } cases[] = {
        {0xBABE0023, 0xB00B000C, "Bad Player", "Bad Player"},
        {0xBABE002C, 0xB00B0014, std::string(300, 'x'), std::string(255, 'x')},
        {0xBABE001F, 0xB00B0008, "", ""},
        {0xBABE0027, 0xB00B000F, "", ""},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0xFFFFFFFF);
        std::string bytes = WordBytes(c.code);
        const bool has_text = !c.sent.empty();
        if (has_text) {
            bytes += WordBytes(static_cast<std::uint32_t>(c.sent.size())) + c.sent;
        }
        // The next command follows at once: the stream must stay in step.
        bytes += WordBytes(0xBABE0032);
        ASSERT_TRUE(Put(client, bytes));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        ASSERT_EQ(QueuedActionCount(), 1);
        const QueuedAction* a = QueuedActionAt(0);
        EXPECT_EQ(a->code, c.action);
        EXPECT_EQ(std::string(a->text), c.expected);
        EXPECT_EQ(a->actor, kSlot);
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Drain(client), WordBytes(0xBEEF002E) + WordBytes(0));
    }
}

TEST(Dispatch, TextRequestWithTerminatingZeroCounted) {
    SessionState state;
    const int client = LoggedIn(state, 0xFFFFFFFF);
    ASSERT_TRUE(
        Put(client, WordBytes(0xBABE001E) + WordBytes(13) + std::string("wake CTF bf\0", 13)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    ASSERT_EQ(QueuedActionCount(), 1);
    EXPECT_STREQ(QueuedActionAt(0)->text, "wake CTF bf");
}

TEST(Dispatch, TextThatCannotBeReceivedQueuesNothing) {
    SessionState state;
    const int client = LoggedIn(state, 0xFFFFFFFF);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0023) + WordBytes(10) + "abc"));
    shutdown(client, SHUT_WR);
    DispatchCommand(kSlot);
    EXPECT_EQ(QueuedActionCount(), 0);
}

// Receives one transfer from the daemon's end into a file; returns its content.
std::string Download(SessionState& state, int client) {
    const std::string path = state.dir().File("download.out");
    EXPECT_EQ(ReceiveFile(client, path.c_str()), 1);
    return ReadFile(path);
}

TEST(Dispatch, LogDownloadSendsTheTailOfALargeLog) {
    struct Case {
        std::size_t size;
        std::size_t sent;
    } cases[] = {{40000, 32768}, {32768, 32768}, {1000, 1000}};
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0x2000);
        std::string log;
        for (std::size_t i = 0; log.size() < c.size; ++i) {
            log += "line " + std::to_string(i) + "\r\n";
        }
        log.resize(c.size);
        state.dir().Write("server/orvaned.log", log);
        ASSERT_TRUE(Put(client, WordBytes(0xBABE0030)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        const std::string got = Download(state, client);
        EXPECT_EQ(got.size(), c.sent) << c.size;
        EXPECT_EQ(got, log.substr(log.size() - c.sent)) << c.size;
    }
}

TEST(Dispatch, StoredFileDownloads) {
    struct Case {
        std::uint32_t code;
        const char* file;
    } cases[] = {
        {0xBABE000A, "servermaplist.con"}, {0xBABE000E, "playermenu.con"},
        {0xBABE000F, "serverbanlist.con"}, {0xBABE0013, "serverschedule.con"},
        {0xBABE0016, "announcements.con"}, {0xBABE0018, "bannedwords.con"},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0xFFFFFFFF);
        const std::string content = std::string("content of ") + c.file + "\n";
        state.WriteSettingsFile(c.file, content);
        ASSERT_TRUE(Put(client, WordBytes(c.code)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Download(state, client), content) << c.file;
        EXPECT_EQ(ReadFile(state.SettingsPath(c.file)), content) << "a download changes nothing";
    }
}

TEST(Dispatch, MissingFileDownloadIsRefused) {
    SessionState state;
    const int client = LoggedIn(state, 0xFFFFFFFF);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE000F)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(Drain(client), WordBytes(0xBEEFBABE));
}

// Sends command `code` and then the file content as a transfer from the client end.
void Upload(SessionState& state, int client, std::uint32_t code, const std::string& content) {
    const std::string path = state.dir().File("upload.in");
    state.dir().Write("upload.in", content);
    ASSERT_TRUE(Put(client, WordBytes(code)));
    ASSERT_EQ(SendFile(client, path.c_str()), 1);
}

TEST(Dispatch, UploadsReplaceTheFileTellTheOthersAndLog) {
    struct Case {
        std::uint32_t code;
        const char* file;
        std::uint32_t event;
        const char* log;
    } cases[] = {
        {0xBABE000B, "servermaplist.con", 0xBEEF000C,
         "User alice at 10.0.0.4:5000 updated the map rotation."},
        {0xBABE0010, "serverbanlist.con", 0xBEEF000D,
         "User alice at 10.0.0.4:5000 updated the banlist."},
        {0xBABE0017, "announcements.con", 0xBEEF0010,
         "User alice at 10.0.0.4:5000 updated the announcements."},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0xFFFFFFFF);
        const int other = state.Occupy(9, "bob", 1);
        state.WriteSettingsFile(c.file, "old\n");
        Upload(state, client, c.code, "new content\n");
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(ReadFile(state.SettingsPath(c.file)), "new content\n") << c.file;
        EXPECT_EQ(Drain(other), WordBytes(c.event) + WordBytes(0)) << c.file;
        EXPECT_EQ(Drain(client), "") << "the uploader is not told";
        EXPECT_TRUE(state.LogHas(c.log)) << state.Log();
        EXPECT_FALSE(state.LogHas("WARNING:"));
    }
}

TEST(Dispatch, EmptyMapRotationUploadWarns) {
    SessionState state;
    const int client = LoggedIn(state, 0x40);
    state.WriteSettingsFile("servermaplist.con", "game.addMap berlin\n");
    Upload(state, client, 0xBABE000B, "");
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(ReadFile(state.SettingsPath("servermaplist.con")), "");
    EXPECT_TRUE(state.LogHas("User alice at 10.0.0.4:5000 updated the map rotation."));
    EXPECT_TRUE(state.LogHas("WARNING: User alice at 10.0.0.4:5000 saved an empty map rotation!"));
}

TEST(Dispatch, FailedUploadChangesNothingAndTellsNobody) {
    SessionState state;
    const int client = LoggedIn(state, 0xFFFFFFFF);
    const int other = state.Occupy(9, "bob", 1);
    state.WriteSettingsFile("serverbanlist.con", "old\n");
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0010) + WordBytes(0xBEEFBABE)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(ReadFile(state.SettingsPath("serverbanlist.con")), "old\n");
    EXPECT_EQ(Drain(other), "");
    EXPECT_FALSE(state.LogHas("updated the banlist"));
}

TEST(Dispatch, CommandsWithoutTheirModuleAnswerUnavailableAndStayInStep) {
    struct Case {
        const char* label;
        std::uint32_t code;
        bool upload;
        std::string answer;
    } cases[] = {
        {"mods download", 0xBABE0008, false, WordBytes(0xBEEFBABE)},
        {"player list download", 0xBABE000C, false, WordBytes(0xBEEFBABE)},
        {"status summary", 0xBABE0015, false, WordBytes(0)},
        {"schedule upload", 0xBABE0014, true, WordBytes(0xBEEF0001) + WordBytes(0)},
        {"banned words upload", 0xBABE0019, true, WordBytes(0xBEEF0001) + WordBytes(0)},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0xFFFFFFFF);
        state.WriteSettingsFile("serverschedule.con", "kept\n");
        state.WriteSettingsFile("bannedwords.con", "kept\n");
        if (c.upload) {
            Upload(state, client, c.code, "uploaded\n");
        } else {
            ASSERT_TRUE(Put(client, WordBytes(c.code)));
        }
        ASSERT_TRUE(Put(client, WordBytes(0xBABE0032)));
        EXPECT_EQ(DispatchCommand(kSlot), 1) << c.label;
        EXPECT_EQ(DispatchCommand(kSlot), 1) << c.label;
        EXPECT_EQ(Drain(client), c.answer + WordBytes(0xBEEF002E) + WordBytes(0)) << c.label;
        EXPECT_EQ(ReadFile(state.SettingsPath("serverschedule.con")), "kept\n");
        EXPECT_EQ(ReadFile(state.SettingsPath("bannedwords.con")), "kept\n");
        EXPECT_TRUE(state.LogHas("which this daemon cannot serve.")) << c.label;
    }
}

TEST(Dispatch, StartAndStopWhenAlreadyInThatStateTellEveryone) {
    struct Case {
        std::uint32_t code;
        bool running;
        std::uint32_t event;
        const char* log;
    } cases[] = {
        {0xBABE001A, true, 0xBEEF0009,
         "User alice at 10.0.0.4:5000 tried to start the server but it is already running."},
        {0xBABE001B, false, 0xBEEF000A,
         "User alice at 10.0.0.4:5000 tried to stop the server but it is already stopped."},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0x1000);
        const int other = state.Occupy(2, "bob", 1);
        if (c.running) {
            MarkServerRunning(0, 0);
        } else {
            MarkServerStopped();
        }
        ASSERT_TRUE(Put(client, WordBytes(c.code)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Drain(client), WordBytes(c.event) + WordBytes(0));
        EXPECT_EQ(Drain(other), WordBytes(c.event) + WordBytes(0));
        EXPECT_TRUE(state.LogHas(c.log));
    }
}

TEST(Dispatch, UserListDownloadShowsOnlyAccountsWithinTheRights) {
    SessionState state;
    state.WriteAccounts({"admin,pw,00000000000000000000000000000000,4294967295,1",
                         "users,pw,00000000000000000000000000000000,512,1"});
    ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);
    const int client = LoggedIn(state, 0x200);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0011)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    const std::string got = Download(state, client);
    EXPECT_NE(got.find(",512,1"), std::string::npos) << got;
    EXPECT_EQ(got.find(",4294967295,"), std::string::npos) << got;
    EXPECT_FALSE(PathExists(Paths().server_dir + "/useraccess.con")) << "transfer file deleted";
}

TEST(Dispatch, SettingsDownloadUsesATransferFileThatIsDeleted) {
    SessionState state;
    const int client = LoggedIn(state, 0x1);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0000)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    const std::string got = Download(state, client);
    EXPECT_NE(got.find("game.serverName"), std::string::npos) << got;
    EXPECT_FALSE(PathExists(Paths().server_dir + "/orvane.con"));
}

TEST(Dispatch, TransferFilesNeverTouchTheStoredFilesWhenTheServerDirIsTheSettingsDir) {
    struct Case {
        std::uint32_t code;
        const char* stored;
        bool upload;
    } cases[] = {
        {0xBABE0000, "orvane.con", false},
        {0xBABE0011, "useraccess.con", false},
        {0xBABE0001, "orvane.con", true},
        {0xBABE0012, "useraccess.con", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SessionState state;
        test::SetPath(&DaemonPaths::server_dir, Paths().settings_dir);
        state.WriteSettingsFile(c.stored, "stored content\n");
        const int client = LoggedIn(state, 0xFFFFFFFF);
        std::string request = WordBytes(c.code);
        if (c.upload) {
            state.dir().Write("upload.src", "game.serverName \"taken over\"\n");
            // The upload itself, as a client sends it.
            auto [ours, theirs] = state.Pair();
            ASSERT_EQ(SendFile(ours, state.dir().File("upload.src").c_str()), 1);
            request += Drain(theirs);
        }
        ASSERT_TRUE(Put(client, request + WordBytes(0xBABE0032)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(DispatchCommand(kSlot), 1) << "the stream stays in step";
        const std::string reply = Drain(client);
        const std::string refused =
            c.upload ? WordBytes(0xBEEF0001) + WordBytes(0) : WordBytes(0xBEEFBABE);
        EXPECT_EQ(reply, refused + WordBytes(0xBEEF002E) + WordBytes(0));
        EXPECT_EQ(ReadFile(state.SettingsPath(c.stored)), "stored content\n");
    }
}

}  // namespace
}  // namespace orvane::test
