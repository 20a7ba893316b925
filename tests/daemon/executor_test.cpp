#include "daemon/executor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/session_support.h"

namespace orvane::test {
namespace {

void RunAction(std::uint32_t code, const char* text, ActorId actor) {
    PostAction(code, text, actor, 0);
    RunDueActions(ExecuteAction);
}

// Every group of codes reaches its actions: the line each writes for its requester.
TEST(ExecutorTest, EachCodeReachesItsAction) {
    struct Case {
        std::uint32_t code;
        const char* text;
        const char* line;
    } cases[] = {
        {kActionSetIdleMap, "wake GPM_CTF bf1942", "changed the idle map to wake GPM_CTF bf1942."},
        {kActionKickPlayer, "x,", "Couldn't kick player! The request names no player id."},
        {kActionSayChat, "hello", "said 'hello'."},
        {kActionSavePunkBuster, "", "Could't dump PunkBuster settings! Not connected"},
        {kActionVerifyBanSync, "", "commanded a banlist sync verification."},
        {kActionReloadSchedule, "", "Couldn't reload schedule file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SessionState state;
        RunAction(c.code, c.text, 0);
        EXPECT_TRUE(state.LogHas(c.line)) << state.Log();
        EXPECT_EQ(QueuedActionCount(), 0);
    }
}

// Codes that nothing posts (a client's word or a text of the queue can carry any number)
// and codes outside the family do nothing: no line, no event, nothing queued.
TEST(ExecutorTest, CodesWithoutAnActionDoNothing) {
    SessionState state;
    const int client = state.Occupy(3, "alice", 0xFFFFFFFF, "10.0.0.4:5000");
    const std::size_t mark = state.Log().size();
    for (const std::uint32_t code :
         {0xB00B0001u, 0xB00B0002u, 0xB00B0004u, 0xB00B0005u, 0xB00B0019u, 0xB00B001Au, 0xB00B001Fu,
          0xB00B0044u, 0xDEADBEEFu, 1u}) {
        RunAction(code, "-1091633148", 3);
    }
    EXPECT_EQ(state.LogSince(mark), "");
    EXPECT_EQ(Drain(client), "");
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_FALSE(ContinuationWaiting());
}

}  // namespace
}  // namespace orvane::test
