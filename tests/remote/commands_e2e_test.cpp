// The command set against the real daemon, which supervises a running simulator: the
// rights of a table of accounts and commands (refused commands logged, their request items
// dropped, the connection in step), bogus codes, every file command's round trip with the
// "changed" event reaching the other clients but not the uploader, and the client list,
// player list and game address replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "remote/live_daemon.h"

namespace orvane::test {
namespace {

using client::Connection;

// The only player in the simulator. The player list test expects these values back in the daemon's
// order, with team 1 written as "axis": 3,axis,7,2,1,48.
const SimPlayer kAlpha{.name = "Alpha Bravo",
                       .id = 3,
                       .address = "10.0.0.7",
                       .keyhash = "0123456789abcdef0123456789abcdef",
                       .team = 1,
                       .score = 7,
                       .kills = 2,
                       .deaths = 1,
                       .ping = 48};

// One daemon and one simulator serve the whole suite, so stored files, the log and the renamed
// server carry over from test to test. Tests that check the log therefore note its size first and
// look only at what was added since.
class CommandsEndToEnd : public ::testing::Test {
  protected:
    // LiveDaemon adds 0x4000 to each mask, so "maps" really holds 0x4040. "almost" has every bit
    // but the top one, which shows that a nearly full mask still does not make an administrator.
    static void SetUpTestSuite() {
        live_ = new LiveDaemon({"manager.monitorTimerPeriod 60"},
                               {
                                   {.name = "admin", .password = "Secret"},
                                   {.name = "maps", .password = "mappw", .access = 0x40},
                                   {.name = "bans", .password = "banpw", .access = 0x100},
                                   {.name = "players", .password = "plpw", .access = 0x880},
                                   {.name = "console", .password = "conpw", .access = 0x10000},
                                   {.name = "almost", .password = "almostpw", .access = 0x7FFFFFFF},
                               },
                               {kAlpha});
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    // A failed start leaves ready() false and possibly no daemon object at all, so each test must
    // stop here before Daemon() dereferences it.
    void SetUp() override { ASSERT_TRUE(live_->ready()); }

    // The passwords must match those given in SetUpTestSuite, and a user missing from the map
    // makes at() throw. A failed login returns null, which callers have to check.
    static std::unique_ptr<Connection> Open(const std::string& user) {
        static const std::map<std::string, std::string> kPasswords = {
            {"admin", "Secret"}, {"maps", "mappw"},    {"bans", "banpw"},
            {"players", "plpw"}, {"console", "conpw"}, {"almost", "almostpw"}};
        return live_->Open(user, kPasswords.at(user));
    }
    static DaemonProcess& Daemon() { return live_->daemon(); }
    // The mark comes from an earlier LogSize(); substr throws if it lies beyond the end of the
    // log.
    static std::string LogSince(size_t mark) { return Daemon().Log().substr(mark); }

    static LiveDaemon* live_;
};

LiveDaemon* CommandsEndToEnd::live_ = nullptr;

// Two keep-alive words: a refused command whose request item were read as commands would
// get two keep-alive answers for them.
std::string HiddenCommands() {
    std::string words;
    for (int i = 0; i < 2; ++i) {
        // This is 0xBABE0032 with its lowest byte first. The explicit length of 4 is needed
        // because the third character of a plain C string would never be reached: the second is a
        // zero.
        words += std::string("\x32\x00\xBE\xBA", 4);
    }
    return words;
}

// Each case logs in anew, sends one command, and then makes two round trips, a keep-alive and a
// settings download. Only after these are the set-aside events and the log examined, so late
// answers to the command are counted too.
TEST_F(CommandsEndToEnd, RightsDecideAndRefusedRequestsAreDropped) {
    enum class Send { kWord, kText, kUpload, kDownload };
    // The rights come from the account masks: 0x40 opens the map rotation to "maps" but not the
    // ban list, and 0x100 does the reverse for "bans". One command is refused even to "admin".
    struct Case {
        const char* user;
        std::uint32_t code;
        Send send;
        bool allowed;
        std::string text = "";  // an allowed text request (refused ones carry commands)
    } cases[] = {
        {"maps", 0xBABE000A, Send::kDownload, true},   // map rotation: M
        {"maps", 0xBABE000F, Send::kDownload, false},  // ban list: B
        {"bans", 0xBABE000F, Send::kDownload, true},   //
        {"maps", 0xBABE0010, Send::kUpload, false},    // put ban list: B
        {"bans", 0xBABE000B, Send::kUpload, false},    // put map rotation: M
        {"maps", 0xBABE002E, Send::kText, false},      // console command: bit 16
        {"console", 0xBABE002E, Send::kText, true, "admin.votingTime"},
        {"maps", 0xBABE0023, Send::kText, false},        // kick: P
        {"players", 0xBABE000D, Send::kDownload, true},  // client list: C
        {"maps", 0xBABE0030, Send::kDownload, false},    // log: bit 13
        {"almost", 0xBABE0024, Send::kText, false},      // disconnect: administrators
        {"admin", 0xBABE0024, Send::kText, true, "0"},   //
        {"admin", 0xBABE0006, Send::kWord, false},       // nobody
        {"maps", 0xBABE0032, Send::kWord, true},         // keep-alive: any
    };
    const std::string scratch = live_->dir().scratch() + "/rights.download";
    for (const Case& c : cases) {
        char code[16];
        // Eight upper-case hex digits, the form in which the daemon's alert names a command; the
        // search below uses the same text.
        std::snprintf(code, sizeof code, "%.8X", c.code);
        SCOPED_TRACE(std::string(c.user) + " " + code);
        auto conn = Open(c.user);
        ASSERT_NE(conn, nullptr);
        const std::string address = AddressOf(*conn);
        const size_t mark = Daemon().LogSize();
        switch (c.send) {
            case Send::kWord:
                ASSERT_TRUE(conn->SendCommand(c.code));
                break;
            case Send::kText:
                ASSERT_TRUE(conn->SendCommandText(c.code, c.allowed ? c.text : HiddenCommands()));
                break;
            case Send::kUpload:
                // Both uploads in the table are refused cases, so the content is always command
                // words. The ban list check after the loop relies on that.
                ASSERT_TRUE(conn->PutFileData(c.code, HiddenCommands()));
                break;
            case Send::kDownload:
                if (c.allowed) {
                    EXPECT_NE(conn->GetFile(c.code, scratch), 0) << conn->error();
                } else {
                    // Only the code is sent. The keep-alive answer must then be the next reply,
                    // which it could not be if the daemon had sent a file.
                    ASSERT_TRUE(conn->SendCommand(c.code));
                }
                break;
        }
        ASSERT_TRUE(KeepAlive(*conn)) << "in step";
        // A reply that comes after everything the daemon may still have sent.
        std::string settings;
        // Every case asks for the settings, so this download has to be open to all accounts in the
        // table.
        ASSERT_EQ(conn->GetFileData(0xBABE0000, &settings), 1) << conn->error();
        // (The keep-alive case answers its own command too.)
        EXPECT_EQ(PendingCount(*conn, 0xBEEF002E), c.code == 0xBABE0032 ? 1 : 0)
            << "no hidden command ran";
        // The address includes the local port, so an alert about another connection does not
        // match.
        const std::string alert = "SECURITY ALERT! Client at " + address +
                                  " does not have access to command " + code + "!";
        const std::string log = LogSince(mark);
        if (c.allowed) {
            EXPECT_EQ(log.find("SECURITY ALERT!"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(alert), std::string::npos) << log;
            EXPECT_NE(log.find(std::string("DEBUG: Client: username=") + c.user), std::string::npos)
                << log;
        }
        // Words of a request item left in the stream could also be read as unknown codes, which
        // would be logged with this text.
        EXPECT_EQ(log.find("Received bogus command"), std::string::npos) << log;
    }
    // Looks at the stored file itself: the ban list that "maps" tried to upload must not have
    // replaced it.
    EXPECT_NE(live_->dir().ReadSettings("serverbanlist.con"), HiddenCommands());
}

TEST_F(CommandsEndToEnd, BogusCodesAreLoggedAndTheConnectionGoesOn) {
    auto conn = Open("admin");
    ASSERT_NE(conn, nullptr);
    // The first code is the number after the keep-alive's; the other two differ in the upper half.
    // No item follows them, so the daemon can go on with the next word, as KeepAlive confirms.
    for (std::uint32_t code : {0xBABE0033u, 0xDEADBEEFu, 0xB00B0014u}) {
        const size_t mark = Daemon().LogSize();
        ASSERT_TRUE(conn->SendCommand(code));
        ASSERT_TRUE(KeepAlive(*conn));
        char line[96];
        std::snprintf(line, sizeof line, "Received bogus command %.8X from client at %s!", code,
                      AddressOf(*conn).c_str());
        EXPECT_TRUE(Daemon().WaitForLog(line, kDefaultWait, mark)) << LogSince(mark);
    }
}

// Upload by one client, the event at another, the download of what was stored.
TEST_F(CommandsEndToEnd, FileRoundTripsTellTheOtherClientsOnly) {
    struct Case {
        const char* label;
        std::uint32_t get;
        std::uint32_t put;
        std::string content;
        std::uint32_t event;  // 0: none
        const char* log;
    } cases[] = {
        {"map rotation", 0xBABE000A, 0xBABE000B,
         "game.setCurrentLevel wake GPM_CTF bf1942\r\ngame.addLevel berlin GPM_CQ bf1942\r\n",
         0xBEEF000C, "updated the map rotation."},
        {"ban list", 0xBABE000F, 0xBABE0010, "Bad Guy,10.0.0.9,*,*,admin,1,0,cheating\n",
         0xBEEF000D, "updated the banlist."},
        {"schedule", 0xBABE0013, 0xBABE0014, "2000000000,stop,daily,*,*,0\n", 0xBEEF000F,
         "updated the event schedule."},
        {"announcements", 0xBABE0016, 0xBABE0017, "Welcome to the server!\n", 0xBEEF0010,
         "updated the announcements."},
        {"PunkBuster config", 0xBABE0002, 0xBABE0003, "pb_sv_enable\n", 0,
         "updated the PunkBuster server config."},
    };
    auto uploader = Open("admin");
    auto other = Open("admin");
    ASSERT_NE(uploader, nullptr);
    ASSERT_NE(other, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Events from earlier cases are dropped on both connections, so the wait and the count
        // below concern this upload alone.
        ForgetEvents(*uploader);
        ForgetEvents(*other);
        const size_t mark = Daemon().LogSize();
        ASSERT_TRUE(uploader->PutFileData(c.put, c.content)) << uploader->error();
        if (c.event != 0) {
            client::Event e;
            EXPECT_TRUE(other->WaitForEvent(c.event, &e, kEventWaitMillis));
        }
        std::string stored;
        // This download also serves as a barrier: an event sent to the uploader before the reply
        // would have been set aside by now, so the count of 0 below is meaningful.
        ASSERT_EQ(uploader->GetFileData(c.get, &stored), 1) << uploader->error();
        // Compared byte for byte: the map rotation uses \r\n and the other files \n, and both must
        // come back as sent.
        EXPECT_EQ(stored, c.content);
        EXPECT_EQ(PendingCount(*uploader, c.event), 0) << "the uploader is not told";
        EXPECT_TRUE(Daemon().WaitForLog("User admin at " + AddressOf(*uploader) + " " + c.log,
                                        kDefaultWait, mark))
            << LogSince(mark);
    }
}

TEST_F(CommandsEndToEnd, SettingsAndUserListRoundTripsThroughTransferFiles) {
    auto uploader = Open("admin");
    // Logged in as "maps", so the events are shown to reach an account that is not an
    // administrator.
    auto other = Open("maps");
    ASSERT_NE(uploader, nullptr);
    ASSERT_NE(other, nullptr);
    client::Event e;

    ASSERT_TRUE(uploader->PutFileData(0xBABE0001, "game.serverName \"Renamed By Test\"\n"));
    EXPECT_TRUE(other->WaitForEvent(0xBEEF000B, &e, kEventWaitMillis));
    std::string settings;
    ASSERT_EQ(uploader->GetFileData(0xBABE0000, &settings), 1) << uploader->error();
    // Only the changed line is sought, since the settings download holds more than the one line
    // that was uploaded.
    EXPECT_NE(settings.find("game.serverName \"Renamed By Test\""), std::string::npos) << settings;
    // The new name must be in the stored settings file too, not just in what the daemon sends
    // back.
    EXPECT_NE(live_->dir().ReadSettings("orvane.con").find("Renamed By Test"), std::string::npos);
    EXPECT_EQ(PendingCount(*uploader, 0xBEEF000B), 0);

    // The list as downloaded goes back unchanged: every account stays.
    std::string users;
    ASSERT_EQ(uploader->GetFileData(0xBABE0011, &users), 1) << uploader->error();
    // One line for each of the six accounts of the suite. The test stops here on any other number,
    // because uploading an incomplete list could remove accounts that other tests log in with.
    ASSERT_EQ(std::count(users.begin(), users.end(), '\n'), 6) << users;
    const size_t mark = Daemon().LogSize();
    ASSERT_TRUE(uploader->PutFileData(0xBABE0012, users));
    EXPECT_TRUE(other->WaitForEvent(0xBEEF000E, &e, kEventWaitMillis));
    // No download follows this upload, so the keep-alive is the barrier that makes the next count
    // meaningful.
    ASSERT_TRUE(KeepAlive(*uploader));
    EXPECT_EQ(PendingCount(*uploader, 0xBEEF000E), 0);
    EXPECT_TRUE(Daemon().WaitForLog(
        "User admin at " + AddressOf(*uploader) + " updated the user list.", kDefaultWait, mark));
    EXPECT_EQ(LogSince(mark).find("deleted user account"), std::string::npos) << LogSince(mark);
    // A fresh login shows that the password, too, survived the trip out and back.
    EXPECT_NE(Open("bans"), nullptr) << "the accounts still log in";

    // These are the copies used for the transfer. The stored orvane.con that ReadSettings found
    // above is a different file and stays.
    for (const char* transfer : {"orvane.con", "useraccess.con"}) {
        EXPECT_FALSE(PathExists(live_->dir().File(transfer))) << transfer << " deleted";
    }
}

TEST_F(CommandsEndToEnd, DownloadsOfGeneratedAndStoredFiles) {
    struct Case {
        std::uint32_t code;
        const char* contains;  // null: a stored file that may be missing (then refused)
    } cases[] = {
        {0xBABE0008, "bf1942\n"},        // mods, written for the request
        {0xBABE0009, "bf1942,berlin,"},  // maps of the mods, written for the request
        {0xBABE0030, "Listening on"},    // the log
        {0xBABE000E, nullptr},           // the player menu
        {0xBABE0018, nullptr},           // the banned words
    };
    auto conn = Open("admin");
    ASSERT_NE(conn, nullptr);
    for (const Case& c : cases) {
        std::string data;
        const int got = conn->GetFileData(c.code, &data);
        if (c.contains == nullptr) {
            // Either a file or a refusal is a complete answer here; only 0 counts as a failure.
            EXPECT_NE(got, 0) << std::hex << c.code << conn->error();
            continue;
        }
        ASSERT_EQ(got, 1) << std::hex << c.code << conn->error();
        EXPECT_NE(data.find(c.contains), std::string::npos) << data;
    }
    // After five downloads, some possibly refused, the stream must still be in step.
    ASSERT_TRUE(KeepAlive(*conn));
}

TEST_F(CommandsEndToEnd, ClientAndPlayerListsInTheirForms) {
    auto asking = Open("players");
    // This connection sends no command after its login, so its line in the list must end in "*".
    auto quiet = Open("maps");
    ASSERT_NE(asking, nullptr);
    ASSERT_NE(quiet, nullptr);
    ASSERT_TRUE(KeepAlive(*asking));  // its last command: a ctime text
    std::string clients;
    ASSERT_EQ(asking->GetFileData(0xBABE000D, &clients), 1) << asking->error();
    const std::string mine = ",Connected,";
    // Found by address and port, which belong to this connection alone, whereas an account name
    // can be listed more than once.
    const auto at = clients.find(AddressOf(*asking) + mine);
    ASSERT_NE(at, std::string::npos) << clients;
    // Searches backwards from the address for the end of the line before. If there is none, the
    // entry is the first and starts at 0.
    const auto line_start =
        clients.rfind('\n', at) == std::string::npos ? 0 : clients.rfind('\n', at) + 1;
    // The quoted name and its comma make exactly 10 characters: 7 letters, two quotes and the
    // comma.
    EXPECT_EQ(clients.substr(line_start, 10), "\"players\",") << clients;
    // "Www Mmm dd hh:mm:ss yyyy" and its line feed, then the empty line.
    const std::string stamp = clients.substr(at + AddressOf(*asking).size() + mine.size(), 26);
    EXPECT_EQ(stamp.size(), 26u);
    EXPECT_EQ(stamp.substr(24), "\n\n") << clients;
    EXPECT_NE(clients.find("\"maps\","), std::string::npos);
    EXPECT_NE(clients.find("," + AddressOf(*quiet) + ",Connected,*\n"), std::string::npos)
        << clients;

    std::string players;
    ASSERT_EQ(asking->GetFileData(0xBABE000C, &players), 1) << asking->error();
    // The whole content can be compared because no other player has joined.
    EXPECT_EQ(players,
              "\"Alpha Bravo\",3,axis,7,2,1,48,10.0.0.7,0123456789abcdef0123456789abcdef,"
              "[unknown]\n");
    // Both lists are written to a file for the request and sent from there; neither file may
    // remain afterwards.
    for (const char* transfer : {"clientlist.con", "playerlist.con"}) {
        EXPECT_FALSE(PathExists(live_->dir().File(transfer))) << transfer << " deleted";
    }
}

TEST_F(CommandsEndToEnd, GameAddressIsTheHostPortAndTheInternetFlag) {
    auto conn = Open("players");
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(conn->SendCommand(0xBABE001D));
    std::string text;
    // The answer to this command is a single text and not a file, so it is read with
    // ReadTextReply.
    ASSERT_TRUE(conn->ReadTextReply(&text)) << conn->error();
    // The port is taken from the server directory in use, so the expected text is built at run
    // time; the 0 after the comma is the flag.
    EXPECT_EQ(text, std::to_string(live_->dir().ports().game) + ",0");
}

}  // namespace
}  // namespace orvane::test
