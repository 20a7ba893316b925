// The server actions without a game console: the message cutter, the failures of actions
// that need the console, and the actions that work on the daemon's own records (next-map
// override, idle map, disconnecting a client, the own password) for clients and for an
// account acting in the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/actions_server.h"
#include "daemon/executor.h"
#include "maps/maps.h"
#include "supervisor/watch.h"
#include "support/session_support.h"

namespace orvane::test {
namespace {

constexpr int kSlot = 4;

// Runs one action as the queue would.
void RunAction(std::uint32_t code, const std::string& text, ActorId actor) {
    PostAction(code, text.c_str(), actor, 0);
    RunDueActions(ExecuteAction);
}

std::string Event(std::uint32_t code, const std::string& data = "") {
    return WordBytes(code) + WordBytes(static_cast<std::uint32_t>(data.size())) + data;
}
std::string TextEvent(std::uint32_t code, const std::string& text) {
    return Event(code, text + std::string(1, '\0'));
}

TEST(MessageCutter, PiecesOfAtMost63BytesEndBeforeTheLastBreakByte) {
    std::string spaced(100, 'a');
    spaced[10] = spaced[50] = spaced[70] = ' ';
    const std::string plain70(70, 'b');
    std::string chat(100, 'c');
    chat[20] = chat[63] = kChatSpace;
    struct Case {
        const char* label;
        std::string text;
        char break_byte;
        std::vector<std::string> pieces;
    } cases[] = {
        {"breaks at 10, 50, 70", spaced, ' ', {spaced.substr(0, 50), spaced.substr(51)}},
        {"no break byte", plain70, ' ', {plain70.substr(0, 63), plain70.substr(63)}},
        {"break at offset 63", chat, kChatSpace, {chat.substr(0, 63), chat.substr(64)}},
        {"exactly 63", std::string(63, 'd'), ' ', {std::string(63, 'd')}},
        {"a break at offset 0 only",
         " " + std::string(70, 'e'),
         ' ',
         {" " + std::string(62, 'e'), std::string(8, 'e')}},
        {"spaces are not chat breaks",
         spaced,
         kChatSpace,
         {spaced.substr(0, 63), spaced.substr(63)}},
        {"empty", "", ' ', {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutMessage(c.text, c.break_byte), c.pieces) << c.label;
    }
    // The longest action text: every piece fits, nothing is lost but the break bytes.
    std::string longest;
    while (longest.size() < 255) {
        longest += "word" + std::to_string(longest.size()) + " ";
    }
    longest.resize(255);
    std::string joined;
    for (const std::string& piece : CutMessage(longest, ' ')) {
        EXPECT_LE(piece.size(), kMessagePieceMax);
        joined += piece + " ";
    }
    joined.pop_back();
    EXPECT_EQ(joined, longest);
}

// Without a console connection every action that needs the game fails: its line, and
// 0xBEEF0001 to the requester alone (the chat and server messages also confirm as sent).
TEST(ServerActions, ActionsThatNeedTheConsoleFailWithoutIt) {
    struct Case {
        std::uint32_t code;
        const char* text;
        const char* line;
        std::string to_requester;
    } cases[] = {
        {kActionPause, "", "Couldn't pause game! The command failed.", Event(0xBEEF0001)},
        {kActionChangeMap, "wake GPM_CTF bf1942",
         "Couldn't change to map wake GPM_CTF bf1942! The command failed.", Event(0xBEEF0001)},
        {kActionRunNextMap, "", "Couldn't run next map! The command failed.", Event(0xBEEF0001)},
        {kActionRestartMap, "", "Couldn't restart map! The command failed.", Event(0xBEEF0001)},
        {kActionKickPlayer, "3,ping,", "Couldn't kick player [unknown]! The command failed.",
         Event(0xBEEF0001)},
        {kActionKickPlayer, ",no id,", "Couldn't kick player! The request names no player id.",
         Event(0xBEEF0001)},
        {kActionConsoleCommand, "admin.restartMap",
         "Couldn't send server message! The command failed.", Event(0xBEEF0001)},
        {kActionSayChat, "hello there", "Couldn't send chat message! The command failed.",
         Event(0xBEEF0001) + Event(0xBEEF0024)},
        {kActionServerMessage, "attention", "Couldn't send server message! The command failed.",
         Event(0xBEEF0001) + Event(0xBEEF0025)},
        {kActionScreenshot, "3", "Couldn't take player screenshot! PunkBuster is not enabled.",
         Event(0xBEEF0001)},
        {kActionSavePunkBuster, "",
         "Could't dump PunkBuster settings! Not connected or PunkBuster is not enabled.",
         Event(0xBEEF0001)},
        {kActionLoadPunkBuster, "",
         "Could't load PunkBuster settings! Not connected or PunkBuster is not enabled.",
         Event(0xBEEF0001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SessionState state;
        MarkServerRunning(0, 0);
        const int requester = state.Occupy(kSlot, "alice", 0xFFFFFFFF, "10.0.0.4:5000");
        const int other = state.Occupy(9, "bob", 1);
        RunAction(c.code, c.text, kSlot);
        EXPECT_TRUE(state.LogHas(c.line)) << state.Log();
        EXPECT_EQ(Drain(requester), c.to_requester);
        EXPECT_EQ(Drain(other), "");
    }
}

// The chat says who said what (the log shows the chat's 0x80 bytes as spaces); a text of
// the daemon's own rules ("*...") is not logged as said.
TEST(ServerActions, ChatIsLoggedAsSaidUnlessItIsTheDaemonsOwn) {
    SessionState state;
    RunAction(kActionSayChat, "hello there", 0);
    RunAction(kActionSayChat, "*rule text", 0);
    EXPECT_TRUE(state.LogHas("User operator at console said 'hello there'.")) << state.Log();
    EXPECT_FALSE(state.LogHas("rule")) << state.Log();
}

TEST(ServerActions, NextMapWhileStoppedSetsTheOverrideOnly) {
    SessionState state;
    const int requester = state.Occupy(kSlot, "alice", 0x40, "10.0.0.4:5000");
    const int other = state.Occupy(9, "bob", 1);
    RunAction(kActionSetNextMap, "wake GPM_CTF bf1942", kSlot);
    EXPECT_TRUE(
        state.LogHas("User alice at 10.0.0.4:5000 changed the next map to wake GPM_CTF "
                     "bf1942."))
        << state.Log();
    EXPECT_FALSE(state.LogHas("Not connected")) << "no console command while stopped";
    EXPECT_STREQ(NextMapOverride(), "wake GPM_CTF bf1942");
    for (int fd : {requester, other}) {
        EXPECT_EQ(Drain(fd), TextEvent(0xBEEF001D, "wake GPM_CTF bf1942"));
    }
    // While the server runs the game must take it first.
    MarkServerRunning(0, 0);
    RunAction(kActionSetNextMap, "berlin GPM_CQ bf1942", kSlot);
    EXPECT_TRUE(state.LogHas("Couldn't set next map to berlin GPM_CQ bf1942! The command failed."));
    EXPECT_STREQ(NextMapOverride(), "wake GPM_CTF bf1942");
    EXPECT_EQ(Drain(requester), Event(0xBEEF0001));
    EXPECT_EQ(Drain(other), "");
}

TEST(ServerActions, IdleMapIsSetInTheRotationFileAndCleared) {
    SessionState state;
    state.WriteSettingsFile("servermaplist.con",
                            "game.setCurrentLevel berlin GPM_CQ bf1942\r\n"
                            "game.setIdleLevel el_alamein GPM_CQ bf1942\r\n");
    const int other = state.Occupy(9, "bob", 1);
    RunAction(kActionSetIdleMap, "wake GPM_CTF bf1942", kSlot);
    EXPECT_STREQ(IdleMapCombo(), "wake GPM_CTF bf1942");
    const std::string rotation = ReadFile(state.SettingsPath("servermaplist.con"));
    EXPECT_NE(rotation.find("game.setIdleLevel wake GPM_CTF bf1942"), std::string::npos)
        << rotation;
    EXPECT_EQ(rotation.find("el_alamein"), std::string::npos) << rotation;
    EXPECT_EQ(Drain(other), TextEvent(0xBEEF001E, "wake GPM_CTF bf1942"));
    RunAction(kActionSetIdleMap, "", kSlot);
    EXPECT_STREQ(IdleMapCombo(), "");
    EXPECT_EQ(ReadFile(state.SettingsPath("servermaplist.con")).find("setIdleLevel"),
              std::string::npos);
    EXPECT_TRUE(state.LogHas("cleared the idle map."));
    EXPECT_EQ(Drain(other), Event(0xBEEF001E, std::string(1, '\0')));
}

TEST(ServerActions, DisconnectEndsOnlyAnOccupiedClientSlot) {
    SessionState state;
    const int admin = state.Occupy(kSlot, "alice", 0xFFFFFFFF, "10.0.0.4:5000");
    auto [daemon_end, victim] = state.Pair();
    state.Forget(daemon_end);  // the action closes it
    OccupySlot(6, daemon_end, "mallory", "10.0.0.6:5000", 0x40);
    for (const char* slot : {"0", "17", "9", "x"}) {
        RunAction(kActionDisconnectClient, slot, kSlot);
    }
    EXPECT_FALSE(state.LogHas("disconnected client"));
    EXPECT_NE(ClientSlot(6)->socket, 0);
    RunAction(kActionDisconnectClient, "6", kSlot);
    EXPECT_TRUE(
        state.LogHas("User alice at 10.0.0.4:5000 disconnected client mallory at 10.0.0.6:5000."));
    EXPECT_TRUE(state.LogHas("Client at 10.0.0.6:5000 has disconnected."));
    EXPECT_EQ(ClientSlot(6)->socket, 0);
    EXPECT_EQ(Drain(victim), Event(0xBEEF0003));
    char byte = 0;
    EXPECT_EQ(recv(victim, &byte, 1, MSG_DONTWAIT), 0) << "the connection is closed";
    EXPECT_EQ(Drain(admin), "");
}

// The own password of the requester's account, also for an account acting in the game
// (actor 0xFF00 + its record), who gets no event of its own.
TEST(ServerActions, OwnPasswordChangeForClientsAndInGameAccounts) {
    struct Case {
        ActorId actor;
        const char* account;
    } cases[] = {{kSlot, "alice"}, {kActorAccountBase + 1, "gamer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        SessionState state;
        // (Bit 14: the accounts may log in again while a client holds them.)
        state.WriteAccounts({"alice,old,00000000000000000000000000000000,16448,1",
                             "gamer,old,00000000000000000000000000000000,16448,1"});
        ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);
        const int requester = state.Occupy(kSlot, "alice", 0x40, "10.0.0.4:5000");
        const int other = state.Occupy(9, "bob", 1);
        char enciphered[65];
        EncipherField("n3w-pass", 32, enciphered);
        RunAction(kActionChangeOwnPassword, enciphered, c.actor);
        EXPECT_EQ(AuthenticateUser(c.account, "n3w-pass", nullptr), kLoginResultAccepted);
        EXPECT_EQ(AuthenticateUser(c.actor == kSlot ? "gamer" : "alice", "old", nullptr),
                  kLoginResultAccepted)
            << "the other account keeps its password";
        EXPECT_EQ(Drain(requester),
                  c.actor == kSlot ? Event(0xBEEF0014) + Event(0xBEEF000E) : Event(0xBEEF000E));
        EXPECT_EQ(Drain(other), Event(0xBEEF000E));
        // A password that would split the stored line is refused.
        RunAction(kActionChangeOwnPassword, "two words", c.actor);
        EXPECT_EQ(AuthenticateUser(c.account, "n3w-pass", nullptr), kLoginResultAccepted);
        EXPECT_EQ(Drain(requester), c.actor == kSlot ? Event(0xBEEF0001) : "");
    }
}

// An account acting in the game is named by its account name at "game" in the log lines.
TEST(ServerActions, InGameActorIsNamedByItsAccount) {
    SessionState state;
    state.WriteAccounts({"alice,pw,00000000000000000000000000000000,64,1",
                         "gamer,pw,00000000000000000000000000000000,64,1"});
    ASSERT_EQ(LoadUserTable(state.SettingsPath("useraccess.con").c_str()), 1);
    const int other = state.Occupy(9, "bob", 1);
    RunAction(kActionSetNextMap, "berlin GPM_CQ bf1942", kActorAccountBase + 1);
    EXPECT_TRUE(state.LogHas("User gamer at game changed the next map to berlin GPM_CQ bf1942."))
        << state.Log();
    EXPECT_EQ(Drain(other), TextEvent(0xBEEF001D, "berlin GPM_CQ bf1942"));
}

}  // namespace
}  // namespace orvane::test
