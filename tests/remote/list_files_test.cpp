// The client and player list files: their line forms, "*" for empty fields, slot and list
// order, and the refusal line of a file that cannot be written.
#include "remote/list_files.h"

#include <gtest/gtest.h>

#include "gamelink/players_store.h"
#include "support/session_support.h"

namespace orvane::test {
namespace {

TEST(ClientListFile, OneLinePerOccupiedSlotInSlotOrder) {
    SessionState state;
    EXPECT_EQ(ClientListContent(), "") << "slot 0, the operator, is never listed";
    state.Occupy(5, "bob", 0x40, "127.0.0.1:40000");
    state.Occupy(3, "alice", 0xFFFFFFFF, "10.0.0.5:3344");
    StampLastCommand(3, "Wed Dec 16 21:03:05 2026\n");
    const std::string path = state.dir().File("server/clientlist.con");
    ASSERT_EQ(WriteClientListFile(path.c_str()), 1);
    // A last command's ctime text ends with its own line feed: an empty line follows.
    EXPECT_EQ(ReadFile(path),
              "\"alice\",3,10.0.0.5:3344,Connected,Wed Dec 16 21:03:05 2026\n\n"
              "\"bob\",5,127.0.0.1:40000,Connected,*\n");
}

TEST(PlayerListFile, OneLinePerPlayerWithStarsForWhatIsNotKnown) {
    SessionState state;
    const std::string path = state.dir().File("server/playerlist.con");
    ASSERT_EQ(WritePlayerListFile(path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), "") << "no players";

    *PlayerSlot(0) = PlayerRecord{"Alpha \"Bravo\", jr",
                                  3,
                                  "allied",
                                  "-12",
                                  "4",
                                  "9",
                                  "120",
                                  "10.0.0.7",
                                  "0123456789abcdef0123456789abcdef",
                                  "fedcba9876543210fedcba9876543210"};
    // Not yet in the status report: no team, score, kills, deaths, ping or GUID.
    *PlayerSlot(1) = PlayerRecord{"Newcomer", 7, "", "", "", "", "", "10.0.0.8", "[unknown]", ""};
    ASSERT_EQ(WritePlayerListFile(path.c_str()), 1);
    EXPECT_EQ(ReadFile(path),
              "\"Alpha \"Bravo\", jr\",3,allied,-12,4,9,120,10.0.0.7,"
              "0123456789abcdef0123456789abcdef,fedcba9876543210fedcba9876543210\n"
              "\"Newcomer\",7,*,*,*,*,*,10.0.0.8,[unknown],*\n");
}

TEST(ListFiles, AFileThatCannotBeWrittenIsLogged) {
    SessionState state;
    state.dir().Write("plain", "a file, not a directory\n");
    const std::string client_path = state.dir().File("plain/clientlist.con");
    const std::string player_path = state.dir().File("plain/playerlist.con");
    EXPECT_EQ(WriteClientListFile(client_path.c_str()), 0);
    EXPECT_EQ(LastError, ENOTDIR);
    EXPECT_EQ(WritePlayerListFile(player_path.c_str()), 0);
    EXPECT_TRUE(state.LogHas("Couldn't open client list file! Not a directory")) << state.Log();
    EXPECT_TRUE(state.LogHas("Couldn't open player list file! Not a directory")) << state.Log();
}

}  // namespace
}  // namespace orvane::test
