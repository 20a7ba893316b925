#include "base/action_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "clients/sessions.h"
#include "support/log_capture.h"
#include "support/socket_pair.h"

namespace orvane {
namespace {

std::vector<std::string> g_ran;

void Record(const QueuedAction& action) {
    g_ran.push_back(action.text);
}

class ActionQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetActionQueue();
        g_ran.clear();
        SetClock(1000000);
        for (std::uint32_t code = kActionConnectConsole; code <= kActionReloadSchedule; ++code) {
            RegisterActionExecutor(code, Record);
        }
    }
    void TearDown() override {
        ResetActionQueue();
        ClearClock();
    }
    test::LogCapture log_;
};

TEST_F(ActionQueueTest, ThirtyThirdActionIsDroppedWithItsLine) {
    struct Case {
        int (*post)(std::uint32_t, const char*, std::int32_t, int);
        const char* line;
    };
    const Case cases[] = {
        {PostAction, "DEBUG: Couldn't queue command B00B0014, the queue is full!"},
        {PostActionOnce, "Couldn't queue command B00B0015! The queue is full."},
    };
    for (const Case& c : cases) {
        ResetActionQueue();
        for (int i = 0; i < kActionQueueSize; ++i) {
            PostAction(kActionSayChat, std::to_string(i).c_str(), 0, 0);
        }
        ASSERT_EQ(QueuedActionCount(), 32);
        ASSERT_STREQ(QueuedActionAt(31)->text, "31");
        EXPECT_FALSE(log_.Has(c.line));
        const std::uint32_t code = c.post == PostAction ? kActionSayChat : kActionServerMessage;
        EXPECT_EQ(c.post(code, "dropped", 0, 0), 1);
        EXPECT_EQ(QueuedActionCount(), 32);
        EXPECT_STREQ(QueuedActionAt(31)->text, "31");
        EXPECT_EQ(log_.Count(c.line), 1) << c.line;
    }
    // The full-queue line of PostAction appears also without -debug.
    EXPECT_FALSE(Options().debug);
}

TEST_F(ActionQueueTest, PostActionOnceDoesNotDuplicateButPostActionDoes) {
    PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
    PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
    EXPECT_EQ(QueuedActionCount(), 1);
    PostActionOnce(kActionBroadcastEvent, "1", 0, 0);
    EXPECT_EQ(QueuedActionCount(), 2);
    PostAction(kActionConnectConsole, nullptr, 0, 0);
    EXPECT_EQ(QueuedActionCount(), 3);
    // Once the waiting ones have run, PostActionOnce queues again.
    RunDueActions();
    RunDueActions();
    EXPECT_EQ(QueuedActionCount(), 0);
    PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
    EXPECT_EQ(QueuedActionCount(), 1);
}

TEST_F(ActionQueueTest, EntryFieldsAndTextCut) {
    const std::string long_text(300, 'x');
    PostAction(kActionSayChat, long_text.c_str(), 7, 12);
    PostAction(kActionRunNextMap, nullptr, 0xFF03, 0);
    const QueuedAction* a = QueuedActionAt(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->code, kActionSayChat);
    EXPECT_EQ(std::string(a->text), std::string(255, 'x'));
    EXPECT_EQ(a->actor, 7);
    EXPECT_EQ(a->due, 1000012);
    const QueuedAction* b = QueuedActionAt(1);
    ASSERT_NE(b, nullptr);
    for (char c : b->text) {
        ASSERT_EQ(c, '\0');
    }
    EXPECT_EQ(b->actor, 0xFF03);
}

TEST_F(ActionQueueTest, DelayedActionRunsInFirstPassAtOrAfterItsDueTime) {
    struct Case {
        int advance;
        bool runs;
    };
    PostAction(kActionKickPlayer, "kick", 0, 12);
    const Case steps[] = {{0, false}, {3, false}, {8, false}, {1, true}};
    for (const Case& step : steps) {
        AdvanceClock(step.advance);
        RunDueActions();
        EXPECT_EQ(g_ran.size(), step.runs ? 1u : 0u) << "after +" << step.advance;
    }
    EXPECT_EQ(QueuedActionCount(), 0);
}

TEST_F(ActionQueueTest, DueActionsRunInOrderAndGapsClose) {
    PostAction(kActionSayChat, "a", 0, 0);
    PostAction(kActionSayChat, "b", 0, 30);
    PostAction(kActionSayChat, "c", 0, 0);
    PostAction(kActionSayChat, "d", 0, 30);
    PostAction(kActionSayChat, "e", 0, 0);
    RunDueActions();
    ASSERT_EQ(g_ran, (std::vector<std::string>{"a", "c", "e"}));
    ASSERT_EQ(QueuedActionCount(), 2);
    EXPECT_STREQ(QueuedActionAt(0)->text, "b");
    EXPECT_STREQ(QueuedActionAt(1)->text, "d");
    EXPECT_EQ(QueuedActionAt(2), nullptr);
    // A new action takes the first free entry behind the remaining ones.
    PostAction(kActionSayChat, "f", 0, 0);
    EXPECT_STREQ(QueuedActionAt(2)->text, "f");
    AdvanceClock(30);
    RunDueActions();
    // "d" moved into the place of "b" and waits for the next pass.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "c", "e", "b", "f"}));
    RunDueActions();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "c", "e", "b", "f", "d"}));
}

TEST_F(ActionQueueTest, EntryMovedIntoPlaceWaitsForNextPass) {
    // Two adjacent due actions: after the first runs, the second moves into its place and
    // the scan continues behind it.
    PostAction(kActionSayChat, "first", 0, 0);
    PostAction(kActionSayChat, "second", 0, 0);
    RunDueActions();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"first"}));
    RunDueActions();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"first", "second"}));
}

void PostFollowUp(const QueuedAction& action) {
    g_ran.push_back(action.text);
    if (std::string(action.text) == "parent") {
        PostAction(kActionSayChat, "child", 0, 0);
    }
}

TEST_F(ActionQueueTest, ActionPostedByRunningActionRunsLater) {
    RegisterActionExecutor(kActionSayChat, PostFollowUp);
    PostAction(kActionSayChat, "parent", 0, 0);
    RunDueActions();
    // The child took entry 1 while the parent ran, then moved to entry 0.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"parent"}));
    EXPECT_EQ(QueuedActionCount(), 1);
    RunDueActions();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"parent", "child"}));
}

int g_connect_calls = 0;
int g_connect_error = 0;
bool g_connected = false;
bool IsConnected() {
    return g_connected;
}
int FailConnect() {
    ++g_connect_calls;
    LastError = g_connect_error;
    return 0;
}

TEST_F(ActionQueueTest, ConsoleConnectionActionReportsOnlyUnexpectedFailures) {
    struct Case {
        bool connected;
        int error;
        bool debug;
        int calls;
        const char* line;  // null: nothing logged
    };
    const Case cases[] = {
        {true, 111, true, 0, nullptr},
        {false, 0, true, 1, nullptr},
        {false, 111, false, 1, nullptr},
        {false, 110, false, 1, nullptr},
        {false, 11, false, 1, nullptr},
        {false, 111, true, 1, "Couldn't connect to server console! "},
        {false, 2, false, 1, "Couldn't connect to server console! "},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        Options().debug = c.debug;
        ResetActionQueue();
        SetConsoleConnectHooks(IsConnected, FailConnect);
        g_connected = c.connected;
        g_connect_error = c.error;
        g_connect_calls = 0;
        PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
        RunDueActions();
        EXPECT_EQ(g_connect_calls, c.calls);
        EXPECT_EQ(log.Has("Couldn't connect to server console!"), c.line != nullptr)
            << c.error << " debug " << c.debug;
    }
}

TEST_F(ActionQueueTest, WithoutConsoleClientConnectionActionIsSilent) {
    ResetActionQueue();
    PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
    RunDueActions();
    EXPECT_EQ(QueuedActionCount(), 0);
    EXPECT_EQ(log_.Text(), "");
}

// The server's start, stop and crash reach every client as the event whose code the
// queued text gives in signed decimal; the event carries no data.
TEST_F(ActionQueueTest, BroadcastActionSendsTheEventOfItsText) {
    struct Case {
        const char* text;
        std::uint32_t event;
    };
    const Case cases[] = {
        {"-1091633148", 0xBEEF0004},
        {"-1091633147", 0xBEEF0005},
        {"-1091633146", 0xBEEF0006},
    };
    ResetActionQueue();  // the built-in executors
    ResetClientTable();
    test::SocketPair first;
    test::SocketPair second;
    ClientSlot(1)->socket = first.a();
    ClientSlot(5)->socket = second.a();
    for (const Case& c : cases) {
        PostAction(kActionBroadcastEvent, c.text, 0, 0);
        RunDueActions();
    }
    EXPECT_EQ(QueuedActionCount(), 0);
    for (int fd : {first.b(), second.b()}) {
        std::uint8_t bytes[64] = {};
        ASSERT_EQ(recv(fd, bytes, sizeof bytes, 0), 24);
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t* at = bytes + 8 * i;
            const std::uint32_t code =
                at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
            EXPECT_EQ(code, cases[i].event) << cases[i].text;
            EXPECT_EQ(at[4] | at[5] | at[6] | at[7], 0) << "no data";
        }
    }
    ResetClientTable();
}

}  // namespace
}  // namespace orvane
