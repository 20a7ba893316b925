// The command dispatcher on socket pairs: the rights of every command, bogus and refused
// commands, the keep-alive, texts of queued commands, downloads and uploads (also failed
// ones), and the answers of commands whose modules are not linked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "clients/accounts.h"
#include "gamelink/players_store.h"
#include "proto/transfer.h"
#include "schedule/schedule.h"
#include "settings/rows.h"
#include "support/session_support.h"
#include "support/state.h"

namespace orvane::test {
namespace {

// Feeds DispatchCommand from the client end of a socket pair and judges it by reply bytes, log
// lines, stored files and the action queue; CommandAllowed is checked against a separate table of
// rights. A request is written whole before the dispatch, since one thread plays both ends. Many
// requests are followed by a keep-alive: if the daemon read too few or too many bytes of the first
// command, the next dispatch would not find that word. Loops build a fresh SessionState for each
// case so that files, slots and queue start anew.
constexpr int kSlot = 4;

// A logged-in client in slot 4 with the given rights; returns the client end.
int LoggedIn(SessionState& state, std::uint32_t access) {
    return state.Occupy(kSlot, "alice", access, "10.0.0.4:5000");
}

// The rights column of the command table, written out on its own: "any" (every mask but
// 0), one of a set of bits, administrators only (the mask 0xFFFFFFFF), or nobody.
enum class Need { kAny, kBits, kAdmin, kNobody };
// The bits count only for kBits, where any one of them is enough; the other kinds leave the field
// 0.
struct Right {
    std::uint32_t code;
    Need need;
    std::uint32_t bits;
};
// Each mask is a single bit, so sets are joined with |: P | A is 0x90, and a client with either
// 0x80 or 0x10 alone passes.
constexpr std::uint32_t S = 0x1, A = 0x10, T = 0x20, M = 0x40, P = 0x80, B = 0x100, U = 0x200,
                        H = 0x400, C = 0x800, kBit12 = 0x1000, kBit13 = 0x2000, kBit16 = 0x10000,
                        kBit17 = 0x20000;
// Rows follow the command codes in order without a gap, which makes a missing code easy to spot. A
// changed right in the daemon has to be changed here by hand as well.
const Right kRights[] = {
    {0xBABE0000, Need::kAny, 0},       {0xBABE0001, Need::kAny, 0},
    {0xBABE0002, Need::kBits, kBit17}, {0xBABE0003, Need::kBits, kBit17},
    {0xBABE0004, Need::kBits, kBit17}, {0xBABE0005, Need::kBits, kBit17},
    {0xBABE0006, Need::kNobody, 0},    {0xBABE0007, Need::kNobody, 0},
    {0xBABE0008, Need::kBits, M},      {0xBABE0009, Need::kBits, M},
    {0xBABE000A, Need::kBits, M},      {0xBABE000B, Need::kBits, M},
    {0xBABE000C, Need::kBits, P},      {0xBABE000D, Need::kBits, C},
    {0xBABE000E, Need::kBits, P},      {0xBABE000F, Need::kBits, B},
    {0xBABE0010, Need::kBits, B},      {0xBABE0011, Need::kBits, U},
    {0xBABE0012, Need::kBits, U},      {0xBABE0013, Need::kBits, H},
    {0xBABE0014, Need::kBits, H},      {0xBABE0015, Need::kBits, T},
    {0xBABE0016, Need::kBits, A},      {0xBABE0017, Need::kBits, A},
    {0xBABE0018, Need::kBits, P | A},  {0xBABE0019, Need::kBits, P | A},
    {0xBABE001A, Need::kBits, kBit12}, {0xBABE001B, Need::kBits, kBit12},
    {0xBABE001C, Need::kBits, kBit12}, {0xBABE001D, Need::kBits, P},
    {0xBABE001E, Need::kBits, M},      {0xBABE001F, Need::kBits, M},
    {0xBABE0020, Need::kBits, M},      {0xBABE0021, Need::kBits, M},
    {0xBABE0022, Need::kBits, M},      {0xBABE0023, Need::kBits, P},
    {0xBABE0024, Need::kAdmin, 0},     {0xBABE0025, Need::kBits, P | B},
    {0xBABE0026, Need::kBits, B},      {0xBABE0027, Need::kBits, B},
    {0xBABE0028, Need::kBits, P},      {0xBABE0029, Need::kAdmin, 0},
    {0xBABE002A, Need::kAdmin, 0},     {0xBABE002B, Need::kAdmin, 0},
    {0xBABE002C, Need::kAny, 0},       {0xBABE002D, Need::kAny, 0},
    {0xBABE002E, Need::kBits, kBit16}, {0xBABE002F, Need::kAny, 0},
    {0xBABE0030, Need::kBits, kBit13}, {0xBABE0031, Need::kBits, P},
    {0xBABE0032, Need::kAny, 0},
};
// Codes 0xBABE0000 to 0xBABE0032 are 0x32 + 1 = 51 values, so a row dropped or added by mistake
// stops the build.
static_assert(sizeof kRights / sizeof kRights[0] == 51);

// Every command against masks that must and must not suffice: each single bit of its set
// alone, all the other bits together, no bits, a bit without a right of its own, and the
// administrator's mask.
TEST(CommandRights, EveryCommandOfTheTable) {
    SessionState state;
    // No row of kRights names this bit, so a client holding it alone may use just the commands
    // open to every nonzero mask.
    constexpr std::uint32_t kNoRightBit = 0x40000;  // bit 18
    // Occupies the same slot again with each mask. The socket number 50 only has to be nonzero, as
    // the rights check does no input or output.
    const auto allowed = [](std::uint32_t access, std::uint32_t code) {
        OccupySlot(kSlot, 50, "u", "a", access);
        return CommandAllowed(kSlot, code);
    };
    for (const Right& r : kRights) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.code);
        EXPECT_EQ(allowed(0, r.code), 0);
        EXPECT_EQ(allowed(0xFFFFFFFF, r.code), r.need == Need::kNobody ? 0 : 1);
        EXPECT_EQ(allowed(kNoRightBit, r.code), r.need == Need::kAny ? 1 : 0);
        // Only bit 0 is missing, and no kBits row asks for that bit. The administrator commands
        // must still refuse, which shows that they want the full mask and not just many bits.
        EXPECT_EQ(allowed(0xFFFFFFFE, r.code),
                  r.need == Need::kAny || r.need == Need::kBits ? 1 : 0);
        if (r.need == Need::kBits) {
            // Shifting the unsigned value past bit 31 gives 0, which ends the loop after 32
            // rounds.
            for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
                if ((r.bits & bit) != 0) {
                    EXPECT_EQ(allowed(bit, r.code), 1) << "bit " << bit;
                }
            }
            // Every bit outside the set, with bit 31 cleared as well. For the set 0x40 the mask is
            // 0x7FFFFFBF, and it must not be enough.
            EXPECT_EQ(allowed(~r.bits & 0x7FFFFFFF, r.code), 0);
        }
    }
    // One code past the end of the table, one just before its start, and one from the family of
    // queued actions: even the full mask opens none of them.
    EXPECT_EQ(allowed(0xFFFFFFFF, 0xBABE0033), 0);
    EXPECT_EQ(allowed(0xFFFFFFFF, 0xBABDFFFF), 0);
    EXPECT_EQ(allowed(0xFFFFFFFF, 0xB00B0014), 0);
}

// An actor of 0 is the daemon, and 0xFF00 plus an index names a row of the user table. With two
// accounts loaded, 0xFF00 is admin, 0xFF01 is mapper, and 0xFF02 lies past the end.
TEST(CommandRights, ActorsThatAreNoClient) {
    SessionState state;
    state.WriteAccounts({"admin,pw,00000000000000000000000000000000,4294967295,1",
                         "mapper,pw,00000000000000000000000000000000,64,1"});
    // The 1 means success and is not a count, since two accounts are loaded here.
    ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);
    // The daemon itself holds every right; an account acting in the game has its own mask.
    EXPECT_EQ(CommandAllowed(0, 0xBABE0024), 1);
    EXPECT_EQ(CommandAllowed(0xFF00, 0xBABE0029), 1);
    // The mask 64 is 0x40, which covers 0xBABE001E; 0xBABE0023 on the next line needs 0x80.
    EXPECT_EQ(CommandAllowed(0xFF01, 0xBABE001E), 1);
    EXPECT_EQ(CommandAllowed(0xFF01, 0xBABE0023), 0);
    EXPECT_EQ(CommandAllowed(0xFF02, 0xBABE0032), 0) << "no such account";
    // The keep-alive is open to every nonzero mask, so this refusal comes from the actor: 200 is
    // neither a client slot nor an account.
    EXPECT_EQ(CommandAllowed(200, 0xBABE0032), 0);
}

TEST(Dispatch, KeepAliveIsAnsweredAtOnceAndStampsTheSession) {
    SessionState state;
    const int client = LoggedIn(state, 0x1);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0032)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(Drain(client), WordBytes(0xBEEF002E) + WordBytes(0));
    const std::string stamp = ClientSlot(kSlot)->last_command;
    // The text of ctime has 24 characters and a line feed, as in "Thu Jan  1 00:00:00 1970\n",
    // which makes 25.
    ASSERT_EQ(stamp.size(), 25u) << stamp;  // ctime text with its line feed
    EXPECT_EQ(stamp.back(), '\n');
}

// A refusal returns 0, sends no byte and keeps the client connected. Codes outside the table are
// logged as bogus, while known codes without the right raise the alert and a second line
// describing the client.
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
        // The second text is set only for known commands. For the missing right it shows the mask
        // 0x40 logged in hexadecimal, as access=40l.
        if (c.log2 != nullptr) {
            EXPECT_TRUE(state.LogHas(c.log2)) << c.label << "\n" << state.Log();
        }
        EXPECT_NE(ClientSlot(kSlot)->socket, 0) << "the client stays connected";
        // Only a command that is carried out stamps the session, in contrast to the keep-alive
        // test.
        EXPECT_STREQ(ClientSlot(kSlot)->last_command, "") << c.label;
    }
}

TEST(Dispatch, SlotsOutsideTheClientRangeAreNotRead) {
    SessionState state;
    // 0 and 17 are the nearest numbers outside 1 to 16; slot 4 is in range, but nobody has been
    // placed in it.
    EXPECT_EQ(DispatchCommand(0), 0);
    EXPECT_EQ(DispatchCommand(17), 0);
    EXPECT_EQ(DispatchCommand(kSlot), 0);  // a free slot
    EXPECT_TRUE(
        state.LogHas("SECURITY ALERT! Received client command from unknown client at [unknown]!"));
}

TEST(Dispatch, ACommandWordCutOffIsLogged) {
    SessionState state;
    const int client = LoggedIn(state, 0x1);
    // Two of the four bytes of a command word. The length is given because the zero byte would
    // otherwise end the string after one character.
    ASSERT_TRUE(Put(client, std::string("\x32\x00", 2)));
    // Without this end of stream the daemon could not tell a cut-off word from one still on its
    // way.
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
        // A command without a text gets no length word either: a length of zero would be left in
        // the stream and read as the next command.
        const bool has_text = !c.sent.empty();
        if (has_text) {
            bytes += WordBytes(static_cast<std::uint32_t>(c.sent.size())) + c.sent;
        }
        // The next command follows at once: the stream must stay in step.
        bytes += WordBytes(0xBABE0032);
        ASSERT_TRUE(Put(client, bytes));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        // Must be exactly one before its entry is read through the pointer below.
        ASSERT_EQ(QueuedActionCount(), 1);
        const QueuedAction* a = QueuedActionAt(0);
        EXPECT_EQ(a->code, c.action);
        EXPECT_EQ(std::string(a->text), c.expected);
        EXPECT_EQ(a->actor, kSlot);
        // Answered only if the first command consumed its whole text. Of the 300 characters the
        // action keeps 255, but the other 45 must have left the stream too.
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Drain(client), WordBytes(0xBEEF002E) + WordBytes(0));
    }
}

// The text has 11 characters; the written zero and the terminator of the literal bring the length
// to 13. All 13 bytes belong to the request, while the action's text ends at the first zero.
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
    // Announces 10 bytes and delivers 3. After the shutdown the rest can never come, and the
    // partial "abc" must not reach the queue.
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0023) + WordBytes(10) + "abc"));
    shutdown(client, SHUT_WR);
    DispatchCommand(kSlot);
    EXPECT_EQ(QueuedActionCount(), 0);
}

// Receives one transfer from the daemon's end into a file; returns its content.
std::string Download(SessionState& state, int client) {
    const std::string path = state.dir().File("download.out");
    // ASSERT macros cannot be used in a function that returns a value, so a failed transfer is
    // only recorded here and the caller's comparison still runs.
    EXPECT_TRUE(ReceiveFile(client, path.c_str()).ok());
    return ReadFile(path);
}

// At most 32768 bytes are sent, taken from the end of the log; a log of just that size or smaller
// goes out whole.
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
        // Cuts the text to the exact size, possibly in the middle of a line. The numbered lines
        // make a tail taken from a wrong offset differ from the expected one.
        log.resize(c.size);
        state.dir().Write("server/orvaned.log", log);
        ASSERT_TRUE(Put(client, WordBytes(0xBABE0030)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        const std::string got = Download(state, client);
        EXPECT_EQ(got.size(), c.sent) << c.size;
        // For 40000 bytes the expected part starts at 40000 - 32768 = 7232; for the other two
        // sizes it starts at 0.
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
        // The content names its file, so data read from another file could not match.
        const std::string content = std::string("content of ") + c.file + "\n";
        state.WriteSettingsFile(c.file, content);
        ASSERT_TRUE(Put(client, WordBytes(c.code)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Download(state, client), content) << c.file;
        EXPECT_EQ(ReadFile(state.SettingsPath(c.file)), content) << "a download changes nothing";
    }
}

// The single word 0xBEEFBABE takes the place of a transfer. The dispatch still returns 1, because
// the command was permitted and has been answered.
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
    // The transfer is written in full before the daemon reads any of it, so the content must stay
    // small enough for the socket buffer. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(SendFile(client, path.c_str()).ok());
}

TEST(Dispatch, UploadsReplaceTheFileTellTheOthersAndLog) {
    struct Case {
        std::uint32_t code;
        const char* file;
        // Word sent to the other clients, followed by a zero word; the client that made the upload
        // gets nothing.
        std::uint32_t event;
        const char* log;
    } cases[] = {
        {0xBABE000B, "servermaplist.con", 0xBEEF000C,
         "User alice at 10.0.0.4:5000 updated the map rotation."},
        {0xBABE0010, "serverbanlist.con", 0xBEEF000D,
         "User alice at 10.0.0.4:5000 updated the banlist."},
        {0xBABE0017, "announcements.con", 0xBEEF0010,
         "User alice at 10.0.0.4:5000 updated the announcements."},
        {0xBABE0019, "bannedwords.con", 0xBEEF0011,
         "User alice at 10.0.0.4:5000 updated the banned words."},
    };
    for (const Case& c : cases) {
        SessionState state;
        const int client = LoggedIn(state, 0xFFFFFFFF);
        const int other = state.Occupy(9, "bob", 1);
        // Existing content makes sure that the upload replaces the file and does not add to it.
        state.WriteSettingsFile(c.file, "old\n");
        Upload(state, client, c.code, "new content\n");
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(ReadFile(state.SettingsPath(c.file)), "new content\n") << c.file;
        EXPECT_EQ(Drain(other), WordBytes(c.event) + WordBytes(0)) << c.file;
        EXPECT_EQ(Drain(client), "") << "the uploader is not told";
        EXPECT_TRUE(state.LogHas(c.log)) << state.Log();
        // Guards the warning tested next: a map rotation with content must not set it off.
        EXPECT_FALSE(state.LogHas("WARNING:"));
    }
}

// An empty list is accepted and stored, so the ordinary log line appears as well; the warning
// comes in addition and does not stop the upload.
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
    // The refusal word stands where the length of the transfer would be: the client reports that
    // it has no file to send. The command still counts as handled and returns 1.
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0010) + WordBytes(0xBEEFBABE)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(ReadFile(state.SettingsPath("serverbanlist.con")), "old\n");
    EXPECT_EQ(Drain(other), "");
    EXPECT_FALSE(state.LogHas("updated the banlist"));
}

// Each row sets the state that its command asks for, so nothing is to be started or stopped. The
// event goes to the requesting client as well, unlike after an upload.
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
    // 0x200 is 512, the mask of the second account, so that row may be sent; the first account's
    // mask has bits which this client lacks.
    const int client = LoggedIn(state, 0x200);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0011)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    const std::string got = Download(state, client);
    EXPECT_NE(got.find(",512,1"), std::string::npos) << got;
    EXPECT_EQ(got.find(",4294967295,"), std::string::npos) << got;
    // The list is sent by way of a file in the server directory, which must not remain after the
    // transfer.
    EXPECT_FALSE(PathExists(Paths().server_dir + "/useraccess.con")) << "transfer file deleted";
}

TEST(Dispatch, SettingsDownloadUsesATransferFileThatIsDeleted) {
    SessionState state;
    const int client = LoggedIn(state, 0x1);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0000)));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    const std::string got = Download(state, client);
    // Looks for one setting name only, as proof that settings text was sent, and leaves the values
    // open.
    EXPECT_NE(got.find("game.serverName"), std::string::npos) << got;
    EXPECT_FALSE(PathExists(Paths().server_dir + "/orvane.con"));
}

// Lists and settings pass through a temporary file in the server directory that bears the name of
// the stored file. When both directories are the same, writing and then deleting it would destroy
// the stored file, so the daemon has to refuse the command.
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
        // Makes the path of the transfer file and that of the stored file one and the same.
        test::SetPath(&DaemonPaths::server_dir, Paths().settings_dir);
        state.WriteSettingsFile(c.stored, "stored content\n");
        const int client = LoggedIn(state, 0xFFFFFFFF);
        std::string request = WordBytes(c.code);
        if (c.upload) {
            state.dir().Write("upload.src", "game.serverName \"taken over\"\n");
            // The upload itself, as a client sends it.
            auto [ours, theirs] = state.Pair();
            // Sent over a spare pair and drained again, which yields the framed bytes as a string
            // that can be joined to the command word.
            ASSERT_TRUE(SendFile(ours, state.dir().File("upload.src").c_str()).ok());
            request += Drain(theirs);
        }
        ASSERT_TRUE(Put(client, request + WordBytes(0xBABE0032)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(DispatchCommand(kSlot), 1) << "the stream stays in step";
        const std::string reply = Drain(client);
        // A refused upload is answered with an event word and a zero word, a refused download with
        // the single word that replaces the transfer.
        const std::string refused =
            c.upload ? WordBytes(0xBEEF0001) + WordBytes(0) : WordBytes(0xBEEFBABE);
        EXPECT_EQ(reply, refused + WordBytes(0xBEEF002E) + WordBytes(0));
        EXPECT_EQ(ReadFile(state.SettingsPath(c.stored)), "stored content\n");
    }
}

// The bytes of a file transfer of `content`, as a client sends it.
std::string TransferBytes(SessionState& state, const std::string& content) {
    state.dir().Write("transfer.src", content);
    // Lets SendFile do the framing over a spare pair, so the tests need no copy of the transfer
    // format. The whole transfer is written before it is drained, hence small contents only.
    auto [ours, theirs] = state.Pair();
    EXPECT_TRUE(SendFile(ours, state.dir().File("transfer.src").c_str()).ok());
    return Drain(theirs);
}

// A refused command's request item is read and dropped: even a text or a file made of
// command words never runs as commands of the sender's own rights.
TEST(Dispatch, RefusedCommandsDropTheirRequestItem) {
    struct Case {
        const char* label;
        std::uint32_t access;
        std::uint32_t code;
        bool file;
    } cases[] = {
        {"console command without bit 16", 0x40, 0xBABE002E, false},
        {"kick without P", 0x40, 0xBABE0023, false},
        {"ban list upload without B", 0x40, 0xBABE0010, true},
        {"user list upload without U", 0x40, 0xBABE0012, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SessionState state;
        const int client = LoggedIn(state, c.access);
        state.WriteSettingsFile("serverbanlist.con", "old\n");
        // Keep-alive words hidden in the request: each would be answered if read as one.
        const std::string hidden = WordBytes(0xBABE0032) + WordBytes(0xBABE0032);
        std::string request = WordBytes(c.code);
        // Either a framed file or a length word followed by the text. The hidden words are 8
        // bytes, so a text request carries the length 8.
        request += c.file ? TransferBytes(state, hidden)
                          : WordBytes(static_cast<std::uint32_t>(hidden.size())) + hidden;
        ASSERT_TRUE(Put(client, request + WordBytes(0xBABE0032)));
        EXPECT_EQ(DispatchCommand(kSlot), 0);
        EXPECT_TRUE(state.LogHas("SECURITY ALERT! Client at 10.0.0.4:5000 does not have access"));
        // Returning 1 here means that the refused item was skipped to its exact end.
        EXPECT_EQ(DispatchCommand(kSlot), 1) << "the next command word is the real one";
        // A text request contains two more keep-alive words, yet only the one after it may be
        // answered: 8 bytes in all, not 24.
        EXPECT_EQ(Drain(client), WordBytes(0xBEEF002E) + WordBytes(0));
        EXPECT_EQ(QueuedActionCount(), 0);
        EXPECT_EQ(ReadFile(state.SettingsPath("serverbanlist.con")), "old\n");
    }
}

// A refused upload whose transfer announces more than any transfer may carry cannot be
// skipped: the connection is shut down rather than read out of step.
TEST(Dispatch, RefusedUploadThatCannotBeSkippedEndsTheConnection) {
    SessionState state;
    const int client = LoggedIn(state, 0x40);
    // Announces 2147483647 bytes and follows with a keep-alive that must not be taken for a
    // command.
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0010) + WordBytes(0x7FFFFFFF) + WordBytes(0xBABE0032)));
    EXPECT_EQ(DispatchCommand(kSlot), 0);
    char byte = 0;
    // recv gives 0 for a closed stream, -1 while the connection is open without data, and 1 had
    // the keep-alive been answered. MSG_DONTWAIT keeps the test from hanging in the second case.
    EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0) << "the daemon's end is shut down";
}

// Puts the stored file out of reach of a save: a directory in its place cannot be replaced.
void BlockStoredFile(SessionState& state, const char* name) {
    const std::string path = state.SettingsPath(name);
    // mkdir fails when the name is taken, so an existing file goes first. The result is ignored
    // because there may be no such file.
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
}

TEST(Dispatch, SettingsUploadWhoseSaveFailsChangesNothing) {
    SessionState state;
    // Gives the setting a known value in memory, so that an upload applied before its save failed
    // would show.
    SetSettingText(Setting::kGameServerName, "Stored Name");
    const int client = LoggedIn(state, 0xFFFFFFFF);
    const int other = state.Occupy(9, "bob", 1);
    BlockStoredFile(state, "orvane.con");
    const std::string upload = TransferBytes(state, "game.serverName \"Uploaded Name\"\n");
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0001) + upload));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_STREQ(SettingText(Setting::kGameServerName), "Stored Name");
    // The uploader learns of the failure through this event, whereas a successful upload sends it
    // nothing.
    EXPECT_EQ(Drain(client), WordBytes(0xBEEF0001) + WordBytes(0));
    EXPECT_EQ(Drain(other), "") << "nobody hears of a change";
    EXPECT_TRUE(state.LogHas("Couldn't open settings file! Is a directory")) << state.Log();
    EXPECT_FALSE(PathExists(Paths().server_dir + "/orvane.con")) << "transfer file deleted";
    // The next test shows that a successful upload writes this file, so its absence means that the
    // work stopped at the failed save.
    EXPECT_FALSE(PathExists(state.SettingsPath("serverautoexec.con")));
}

TEST(Dispatch, SettingsUploadChangesTheUploadersPagesAndTellsTheOthers) {
    SessionState state;
    SetSettingText(Setting::kGameServerName, "Stored Name");
    const int client = LoggedIn(state, 0x1);
    const int other = state.Occupy(9, "bob", 1);
    const std::string upload =
        TransferBytes(state, "game.serverName \"Uploaded Name\"\nmanager.autoKickPing 1\n");
    // Remembers the present value, so the check below does not depend on the default.
    const int ping_before = SettingValue(Setting::kManagerAutoKickPing);
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0001) + upload));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    // One upload is applied in part: the client's mask 0x1 lets the server name through, while the
    // ping line of the same file is passed over without failing the command.
    EXPECT_STREQ(SettingText(Setting::kGameServerName), "Uploaded Name");
    EXPECT_EQ(SettingValue(Setting::kManagerAutoKickPing), ping_before) << "page 4 not granted";
    EXPECT_NE(ReadFile(state.SettingsPath("orvane.con")).find("Uploaded Name"), std::string::npos);
    EXPECT_NE(ReadFile(state.SettingsPath("serverautoexec.con")), "");
    EXPECT_EQ(Drain(client), "");
    EXPECT_EQ(Drain(other), WordBytes(0xBEEF000B) + WordBytes(0));
}

// Builds one row of an uploaded user list. Unlike the plain rows given to WriteAccounts, its first
// three fields are enciphered here; the mask stays decimal and the account is marked active.
std::string Account(const char* name, const char* password, std::uint32_t access) {
    // The buffers allow two characters for each enciphered byte and a terminator: 2 * 32 + 1 = 65
    // here, and 2 * 33 + 1 = 67 for the third field, whose 33 bytes are 32 characters and their
    // zero.
    char n[65];
    char p[65];
    char k[67];
    EncipherField(name, 32, n);
    EncipherField(password, 32, p);
    EncipherField("00000000000000000000000000000000", 33, k);
    return std::string(n) + "," + p + "," + k + "," + std::to_string(access) + ",1\n";
}

TEST(Dispatch, UserListUploadWhoseSaveFailsChangesNothing) {
    SessionState state;
    state.WriteAccounts({"admin,pw,00000000000000000000000000000000,4294967295,1"});
    ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);
    const int client = LoggedIn(state, 0xFFFFFFFF);
    const int other = state.Occupy(9, "bob", 1);
    // Comes after LoadUserTable, which still has to read the file that is replaced by a directory
    // here.
    BlockStoredFile(state, "useraccess.con");
    // Leaves admin out on purpose, so a merge carried out in spite of the failed save would both
    // add an account and delete one.
    const std::string upload = TransferBytes(state, Account("newbie", "pw", 0x40));
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0012) + upload));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    ASSERT_EQ(UserCount(), 1) << "neither added nor the old one deleted";
    // A count of 1 could also mean newbie in admin's place, so the name is checked too.
    EXPECT_STREQ(UserRecord(0)->user_name, "admin");
    EXPECT_EQ(Drain(client), WordBytes(0xBEEF0001) + WordBytes(0));
    EXPECT_EQ(Drain(other), "");
    EXPECT_FALSE(state.LogHas("updated the user list")) << state.Log();
    EXPECT_TRUE(state.LogHas("Couldn't open user access file!")) << state.Log();
}

TEST(Dispatch, UserListUploadIsMergedAndTheOthersAreTold) {
    SessionState state;
    state.WriteAccounts({"admin,pw,00000000000000000000000000000000,4294967295,1"});
    ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);
    const int client = LoggedIn(state, 0xFFFFFFFF);
    const int other = state.Occupy(9, "bob", 1);
    // Carries admin as well as the new account, since an account missing from the upload would be
    // deleted in the merge.
    const std::string upload =
        TransferBytes(state, Account("admin", "pw", 0xFFFFFFFF) + Account("newbie", "pw", 0x40));
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0012) + upload));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(UserCount(), 2);
    EXPECT_TRUE(state.LogHas("User alice at 10.0.0.4:5000 updated the user list."));
    EXPECT_EQ(Drain(client), "");
    EXPECT_EQ(Drain(other), WordBytes(0xBEEF000E) + WordBytes(0));
}

TEST(Dispatch, ScheduleUploadIsLoadedAndTheOthersAreTold) {
    SessionState state;
    const int client = LoggedIn(state, 0x400);
    const int other = state.Occupy(9, "bob", 1);
    // Two events an hour apart: 2000000000 + 3600 = 2000003600. The first column becomes the
    // event's id.
    const std::string upload =
        TransferBytes(state, "2000000000,stop,daily,*,*,1\n2000003600,start,none,*,*,1\n");
    ASSERT_TRUE(Put(client, WordBytes(0xBABE0014) + upload));
    EXPECT_EQ(DispatchCommand(kSlot), 1);
    EXPECT_EQ(ScheduledEventCount(), 2);
    // The second entry is compared, which shows that rows after the first are read and keep their
    // order.
    EXPECT_EQ(ScheduleTable()[1].id, 2000003600u);
    EXPECT_TRUE(state.LogHas("User alice at 10.0.0.4:5000 updated the event schedule."));
    EXPECT_EQ(Drain(client), "");
    EXPECT_EQ(Drain(other), WordBytes(0xBEEF000F) + WordBytes(0));
}

// The client and player lists travel as transfer files of the server directory that are
// deleted once sent.
TEST(Dispatch, ListDownloadsSendTheirTransferFileAndDeleteIt) {
    struct Case {
        std::uint32_t code;
        const char* file;
        std::string expected;
    } cases[] = {
        {0xBABE000D, "clientlist.con", "\"alice\",4,10.0.0.4:5000,Connected,*\n"},
        {0xBABE000C, "playerlist.con", "\"Alpha\",3,axis,5,2,1,48,10.0.0.7,*,*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SessionState state;
        // Fills a player record directly, as no game server is involved. Its last two fields are
        // empty and have to appear as * in the row that is sent.
        PlayerRecord* p = PlayerSlot(0);
        ASSERT_NE(p, nullptr);
        *p = PlayerRecord{"Alpha", 3, "axis", "5", "2", "1", "48", "10.0.0.7", "", ""};
        // 0x880 joins 0x800 for the client list and 0x80 for the player list, so one mask serves
        // both cases.
        const int client = LoggedIn(state, 0x880);
        ASSERT_TRUE(Put(client, WordBytes(c.code)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Download(state, client), c.expected);
        EXPECT_FALSE(PathExists(Paths().server_dir + "/" + c.file));
    }
}

}  // namespace
}  // namespace orvane::test
