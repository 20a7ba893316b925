/*
 * Posts actions to the daemon's queue, lets RunDueActions hand the due ones to a callback, and
 * checks what ran, in which order, and what is left waiting. The callbacks append the action's
 * text to the shared g_ran, so a pass shows up as a list of texts. The clock is pinned, so a
 * delayed action comes due through AdvanceClock and not by real time passing. A continuation sits
 * beside the queue and blocks it until it has run. The last test needs neither queue nor clock: it
 * splits action texts into fields.
 */
#include "base/action_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "support/log_capture.h"

namespace orvane {
namespace {

// Lives outside the fixture because the callbacks are free functions. It outlives a single test,
// hence the clear in SetUp; a test that loops over cases has to clear it itself.
std::vector<std::string> g_ran;

void Record(const QueuedAction& action) {
    g_ran.push_back(action.text);
}

class ActionQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Leaves an empty queue, which tests such as EntryFieldsAndTextCut rely on when they
        // expect their first action at entry 0.
        ResetDaemonState();
        log_.Route();
        g_ran.clear();
        // A due time is this value plus the delay in seconds, so a delay of 12 gives 1000012.
        SetClock(1000000);
    }
    void TearDown() override { ResetDaemonState(); }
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
        // The second case must start empty too; otherwise its fill would meet the 32 entries left
        // by the first.
        ResetActionQueue();
        // The texts are the entry numbers, so entry 31 holds "31" and an overwritten last entry
        // would show.
        for (int i = 0; i < kActionQueueSize; ++i) {
            PostAction(kActionSayChat, std::to_string(i).c_str(), 0, 0);
        }
        ASSERT_EQ(QueuedActionCount(), 32);
        ASSERT_STREQ(QueuedActionAt(31)->text, "31");
        EXPECT_FALSE(log_.Has(c.line));
        // PostActionOnce gets a code that none of the 32 waiting entries has, so a duplicate can't
        // be the reason it isn't queued. The codes also match the ones in the expected lines,
        // B00B0014 and B00B0015.
        const std::uint32_t code = c.post == PostAction ? kActionSayChat : kActionServerMessage;
        // The result is 1 although the action is dropped, so a caller can't learn of the loss from
        // it; the log line tells.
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
    PostActionOnce(kActionReloadAccounts, "1", 0, 0);
    EXPECT_EQ(QueuedActionCount(), 2);
    // The same code and text as a waiting entry: PostAction doesn't look for duplicates, so the
    // count goes from 2 to 3.
    PostAction(kActionConnectConsole, nullptr, 0, 0);
    EXPECT_EQ(QueuedActionCount(), 3);
    // Once the waiting ones have run, PostActionOnce queues again.
    RunDueActions(Record);
    RunDueActions(Record);
    EXPECT_EQ(QueuedActionCount(), 0);
    PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
    EXPECT_EQ(QueuedActionCount(), 1);
}

TEST_F(ActionQueueTest, EntryFieldsAndTextCut) {
    // 300 characters are cut to 255 when posted; the action is still queued.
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
    // Checks the whole buffer and not just the first byte: a null text has to leave it zeroed to
    // the end.
    for (char c : b->text) {
        ASSERT_EQ(c, '\0');
    }
    // 0xFF03 is 65283, more than a signed 16-bit number holds, so narrowing the field that way
    // would fail here.
    EXPECT_EQ(b->actor, 0xFF03);
}

TEST_F(ActionQueueTest, DelayedActionRunsInFirstPassAtOrAfterItsDueTime) {
    struct Case {
        // Seconds since the previous step, not since the post.
        int advance;
        bool runs;
    };
    PostAction(kActionKickPlayer, "kick", 0, 12);
    // The steps add up to 0, 3, 11 and 12 seconds. The action was posted with a delay of 12, so it
    // still waits at 11 and runs at exactly 12.
    const Case steps[] = {{0, false}, {3, false}, {8, false}, {1, true}};
    for (const Case& step : steps) {
        AdvanceClock(step.advance);
        RunDueActions(Record);
        EXPECT_EQ(g_ran.size(), step.runs ? 1u : 0u) << "after +" << step.advance;
    }
    EXPECT_EQ(QueuedActionCount(), 0);
}

TEST_F(ActionQueueTest, DueActionsRunInPostingOrderAndGapsClose) {
    PostAction(kActionSayChat, "a", 0, 0);
    PostAction(kActionSayChat, "b", 0, 30);
    PostAction(kActionSayChat, "c", 0, 0);
    PostAction(kActionSayChat, "d", 0, 30);
    PostAction(kActionSayChat, "e", 0, 0);
    RunDueActions(Record);
    ASSERT_EQ(g_ran, (std::vector<std::string>{"a", "c", "e"}));
    ASSERT_EQ(QueuedActionCount(), 2);
    // The entries stood at 1 and 3 and have moved up to 0 and 1, keeping their order.
    EXPECT_STREQ(QueuedActionAt(0)->text, "b");
    EXPECT_STREQ(QueuedActionAt(1)->text, "d");
    // An index behind the last waiting action gives null.
    EXPECT_EQ(QueuedActionAt(2), nullptr);
    // A new action takes the first free entry behind the remaining ones.
    PostAction(kActionSayChat, "f", 0, 0);
    EXPECT_STREQ(QueuedActionAt(2)->text, "f");
    AdvanceClock(30);
    RunDueActions(Record);
    // The order is that of the entries and not of the due times: "f" was due 30 seconds before "b"
    // and "d" but stands behind them, so it runs last.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "c", "e", "b", "d", "f"}));
    EXPECT_EQ(QueuedActionCount(), 0);
}

// Actions posted one after another in one pass (a rule that says a line, kicks and bans)
// must reach the game in that order, also from a full queue.
TEST_F(ActionQueueTest, AdjacentDueActionsAllRunInOnePassInPostingOrder) {
    struct Case {
        int before;  // due actions queued ahead of the three
    };
    // The last case puts 29 actions ahead, and the three texts fill the queue to exactly 32
    // without a drop.
    for (const Case c : {Case{0}, Case{5}, Case{kActionQueueSize - 3}}) {
        ResetActionQueue();
        g_ran.clear();
        std::vector<std::string> expected;
        for (int i = 0; i < c.before; ++i) {
            PostAction(kActionSayChat, std::to_string(i).c_str(), 0, 0);
            expected.push_back(std::to_string(i));
        }
        for (const char* text : {"said", "kicked", "banned"}) {
            PostAction(kActionSayChat, text, 0, 0);
            expected.push_back(text);
        }
        // Entries close up as actions leave the queue, so a scan that stepped past a freed entry
        // would miss the neighbour that moved into it: "said" would run and "kicked" would be
        // left.
        RunDueActions(Record);
        EXPECT_EQ(g_ran, expected) << c.before;
        EXPECT_EQ(QueuedActionCount(), 0);
    }
}

// Posts from inside the callback, while the pass is still going on. The check for "parent" keeps
// the child from posting another child.
void PostFollowUp(const QueuedAction& action) {
    g_ran.push_back(action.text);
    if (std::string(action.text) == "parent") {
        PostAction(kActionSayChat, "child", 0, 0);
    }
}

TEST_F(ActionQueueTest, ActionPostedByRunningActionRunsLater) {
    PostAction(kActionSayChat, "parent", 0, 0);
    RunDueActions(PostFollowUp);
    // The child took entry 1 while the parent ran, then moved to entry 0; it was not
    // waiting when the scan began, so it waits for the next pass.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"parent"}));
    EXPECT_EQ(QueuedActionCount(), 1);
    RunDueActions(PostFollowUp);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"parent", "child"}));
}

// A continuation holds every queued action back until it is due, then runs first; actions
// it posts wait for the next pass like any other.
TEST_F(ActionQueueTest, AContinuationRunsFirstOnceDueAndHoldsTheQueueUntilThen) {
    PostAction(kActionSayChat, "queued before", 0, 0);
    // The delay is in milliseconds here, while PostAction counts seconds; advancing the clock by 1
    // covers the 1000. The result is 1 when the continuation is taken and 0 when one already
    // waits.
    ASSERT_EQ(PostContinuation(kActionFinishSupervision, "rest of the pass", 1000), 1);
    PostAction(kActionSayChat, "queued after", 0, 0);
    EXPECT_TRUE(ContinuationWaiting());
    EXPECT_EQ(WaitingContinuation(), kActionFinishSupervision);
    EXPECT_EQ(ContinuationDueIn(), 1000);  // the pinned clock counts whole seconds
    RunDueActions(Record);
    EXPECT_TRUE(g_ran.empty());
    // The continuation isn't part of this count.
    EXPECT_EQ(QueuedActionCount(), 2);
    // A second one is refused while the first waits.
    EXPECT_EQ(PostContinuation(kActionScheduledStart, "second", 0), 0);
    EXPECT_TRUE(log_.Has("DEBUG: Couldn't queue continuation B00B0043, B00B0041 waits!"));
    EXPECT_EQ(WaitingContinuation(), kActionFinishSupervision);
    AdvanceClock(1);
    EXPECT_EQ(ContinuationDueIn(), 0);
    RunDueActions(Record);
    // One pass runs the continuation and then goes on with the queue. The continuation comes first
    // although "queued before" was posted ahead of it.
    EXPECT_EQ(g_ran,
              (std::vector<std::string>{"rest of the pass", "queued before", "queued after"}));
    EXPECT_FALSE(ContinuationWaiting());
    // -1 means that none waits, as opposed to 0 for one that is due now.
    EXPECT_EQ(ContinuationDueIn(), -1);
    EXPECT_EQ(WaitingContinuation(), 0u);
}

// The first continuation posts the second while it runs. That is accepted, so its place must be
// free before the callback is called; otherwise the post would be refused as in the test above.
void ContinueAgain(const QueuedAction& action) {
    g_ran.push_back(action.text);
    if (std::string(action.text) == "first") {
        PostContinuation(kActionScheduledStart, "second", 1000);
    }
}

TEST_F(ActionQueueTest, AContinuationThatPostsTheNextKeepsHoldingTheQueue) {
    PostAction(kActionSayChat, "queued", 0, 0);
    PostContinuation(kActionScheduledStart, "first", 0);
    RunDueActions(ContinueAgain);
    // "queued" is due, yet the new continuation holds it back within the same pass.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"first"}));
    EXPECT_EQ(WaitingContinuation(), kActionScheduledStart);
    AdvanceClock(1);
    RunDueActions(ContinueAgain);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"first", "second", "queued"}));
}

void ConnectAndWait(const QueuedAction& action) {
    g_ran.push_back(action.text);
    if (std::string(action.text) == "connect") {
        PostContinuation(kActionReadPlayerGuids, "guids", 1000);
    }
}

// Here the continuation appears in the middle of a pass. The scan has to look for one after each
// action it runs, or "after" would run before the player list was read.
TEST_F(ActionQueueTest, AnActionThatLeavesAContinuationHoldsTheActionsBehindIt) {
    PostAction(kActionSayChat, "before", 0, 0);
    PostAction(kActionConnectConsole, "connect", 0, 0);
    PostAction(kActionSayChat, "after", 0, 0);
    RunDueActions(ConnectAndWait);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"before", "connect"}));
    ASSERT_EQ(QueuedActionCount(), 1);
    // "connect" has left the queue although it posted the continuation, so it isn't run twice;
    // "after" moved up to entry 0.
    EXPECT_STREQ(QueuedActionAt(0)->text, "after");
    RunDueActions(ConnectAndWait);
    EXPECT_EQ(g_ran.size(), 2u);
    AdvanceClock(1);
    RunDueActions(ConnectAndWait);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"before", "connect", "guids", "after"}));
}

TEST_F(ActionQueueTest, AContinuationIsCancelledOnlyByItsOwnCodeAndByTheReset) {
    PostContinuation(kActionScheduledStart, nullptr, 3000);
    EXPECT_EQ(CancelContinuation(kActionFinishSupervision), 0);
    // 0 is what WaitingContinuation gives when none waits; as a code to cancel it matches nothing
    // and is no wildcard.
    EXPECT_EQ(CancelContinuation(0), 0);
    EXPECT_TRUE(ContinuationWaiting());
    EXPECT_EQ(CancelContinuation(kActionScheduledStart), 1);
    EXPECT_FALSE(ContinuationWaiting());
    PostContinuation(kActionScheduledStart, std::string(300, 'x').c_str(), 3000);
    ResetActionQueue();
    EXPECT_FALSE(ContinuationWaiting());
    RunDueActions(Record);
    EXPECT_TRUE(g_ran.empty());
}

// Each caller's form of the action texts: the kick's comma fields (all of them), the ban's
// seven 0xFF fields and the unban's four comma fields (a count pads and cuts).
TEST(ActionTextFields, RunsOfSeparatorsCountAsOneAndACountPadsAndCuts) {
    using Fields = std::vector<std::string>;
    // Kept in a string of its own because a hex escape takes in the hex digits that follow: "\xFF"
    // directly before "b" would be read as one longer escape.
    const std::string ff = "\xFF";
    struct Case {
        const char* label;
        std::string text;
        char separator;
        // 0 returns the fields found, however many. Another value returns exactly that many, with
        // empty ones added at the end or surplus ones left out.
        std::size_t count;
        Fields fields;
    } cases[] = {
        {"kick", "5,camping,", ',', 0, {"5", "camping"}},
        {"kick, a run of commas", "5,,bad words,", ',', 0, {"5", "bad words"}},
        {"kick, empty id", ",no id,", ',', 0, {"no id"}},
        {"empty", "", ',', 0, {}},
        {"separators only", ",,,", ',', 0, {}},
        {"0xFF fields, all of them",
         "1\xFF"
         "name\xFF\xFF",
         '\xFF',
         0,
         {"1", "name"}},
        {"no separator", "wake", ',', 0, {"wake"}},
        {"the other separator is text",
         "a\xFF"
         "b,c",
         ',',
         0,
         {"a\xFF"
          "b",
          "c"}},
        {"ban",
         "3" + ff + "Alpha" + ff + "10.0.0.5" + ff + "key" + ff + "guid" + ff + "60" + ff + "tk" +
             ff,
         '\xFF',
         7,
         {"3", "Alpha", "10.0.0.5", "key", "guid", "60", "tk"}},
        {"ban, fields missing",
         "3" + ff + ff + "Alpha" + ff,
         '\xFF',
         7,
         {"3", "Alpha", "", "", "", "", ""}},
        {"ban, commas are text",
         "3" + ff + "A,B" + ff,
         '\xFF',
         7,
         {"3", "A,B", "", "", "", "", ""}},
        {"unban", "Alpha,10.0.0.5,key,*", ',', 4, {"Alpha", "10.0.0.5", "key", "*"}},
        {"unban, name only", "Charlie", ',', 4, {"Charlie", "", "", ""}},
        {"unban, fields past the count", "a,,b,c,d,e", ',', 4, {"a", "b", "c", "d"}},
        {"empty with a count", "", ',', 2, {"", ""}},
    };
    // Empty fields aren't kept, so what follows moves forward: "3", two separators and "Alpha"
    // give "Alpha" as second field, then five empty ones. "a,,b,c,d,e" has five fields, and a
    // count of 4 drops "e".
    for (const Case& c : cases) {
        EXPECT_EQ(SplitActionText(c.text, c.separator, c.count), c.fields) << c.label;
    }
    // An action's whole text buffer, cut at its last byte.
    QueuedAction action{};
    std::string longest(kActionTextMax, 'x');
    longest[10] = ',';
    // Copies no terminator; the zero-initialised action has to supply what ends the text. The
    // comma at index 10 leaves 10 characters before it and kActionTextMax - 11 behind it.
    std::memcpy(action.text, longest.data(), longest.size());
    EXPECT_EQ(SplitActionText(action.text, ','),
              (Fields{std::string(10, 'x'), std::string(kActionTextMax - 11, 'x')}));
}

}  // namespace
}  // namespace orvane
