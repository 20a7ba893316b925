// The periodic look at the schedule: the due window, recurring days and clock times (also
// across month ends and daylight-saving changes), the warnings to the players, waiting for
// the end of the game, and which of several due events fire.
#include <string>
#include <vector>

#include "schedule/schedule.h"
#include "schedule/schedule_fixture.h"

namespace orvane::test {
namespace {

// Sets the daemon's clock by hand, calls CheckSchedule for one look at the schedule, and reads the
// outcome from the log, the queued actions and the pending event. An event's id doubles as its
// moment in Unix seconds, so a test places an event in time by choosing its id. RunOnce makes a
// single look on a freshly reset schedule; tests that load their lines themselves make several
// looks, and there the time of the previous look decides what is still due. The schedule has to be
// loaded and the clock set before each look that is judged.
constexpr const char* kStopping = "Stopping server per scheduled event.";
constexpr const char* kStarting = "Starting server per scheduled event.";

class CheckScheduleTest : public ScheduleTest {
  protected:
    // One event line with the given moment.
    static std::string Line(std::int64_t id, const char* action, const char* recurrence,
                            int enabled = 1) {
        // The two stars name neither a settings file nor a map list, so an event from this helper
        // acts on the server as it is already set up.
        return std::to_string(id) + "," + action + "," + recurrence + ",*,*," +
               std::to_string(enabled) + "\n";
    }
    // Loads one stop event and runs one period at `now`; 1 when the event fired.
    int RunOnce(std::int64_t id, const char* recurrence, std::int64_t now) {
        // The reset also forgets the previous look. Without that, a call ten seconds after one
        // that fired would find the event already dealt with and return 0, and callers could not
        // try several times against the same moment.
        ResetSchedule();
        WriteSettingsFile("serverschedule.con", Line(id, "stop", recurrence));
        EXPECT_EQ(LoadSchedule(SettingsPath("serverschedule.con").c_str()), 1);
        SetClock(now);
        const int before = LogCount(kStopping);
        const int fired = CheckSchedule();
        // Ties the result to the log: a result of 1 must come with exactly one new stop line, and
        // 0 with none. This holds because the table has a single event here; with several due
        // events the result is not their number.
        EXPECT_EQ(LogCount(kStopping), before + fired);
        return fired;
    }
};

// With no previous look the window is one period long and half open: an event is due while 0 <=
// now - moment < period. At a period of 30, an age of 29 fires and an age of 30 does not; a moment
// one second ahead (-1) is not due yet.
TEST_F(CheckScheduleTest, AnEventFiresInThePeriodThatContainsItsMoment) {
    ASSERT_EQ(SettingValue(Setting::kManagerMonitorTimerPeriod), 30);
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    struct Case {
        std::int64_t offset;  // now - moment
        int fires;
    };
    const Case cases[] = {{0, 1}, {29, 1}, {30, 0}, {31, 0}, {-1, 0}, {-3600, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(RunOnce(moment, "none", moment + c.offset), c.fires);
        EXPECT_EQ(RunOnce(moment, "daily", moment + c.offset), c.fires);
    }
    // A longer period widens the window.
    SetSettingValue(Setting::kManagerMonitorTimerPeriod, 60);
    // An age of 45 seconds lies outside a 30-second window but inside one of 60, so the window
    // must follow the setting and not a fixed length.
    EXPECT_EQ(RunOnce(moment, "none", moment + 45), 1);
}

// Tokyo is nine hours ahead of UTC, so 03:00 there is 18:00 UTC of the day before. The occurrence
// for 1 February therefore falls on 31 January in UTC, and code that took the day from UTC would
// go wrong at the month and year ends listed here. 29 February covers the leap day.
TEST_F(CheckScheduleTest, ADailyEventFiresAtItsLocalClockTimeEveryDayOfEveryMonth) {
    UseZone(kTokyo);
    const std::int64_t made = Local(2023, 11, 20, 3, 0);
    // Each row is year, month and day in local time; the hour is added below, equal to the hour at
    // which the event was made.
    const std::int64_t days[][3] = {
        {2024, 1, 31}, {2024, 2, 1}, {2024, 2, 29}, {2024, 3, 1}, {2024, 12, 31}, {2025, 1, 1},
    };
    for (const auto& d : days) {
        const std::int64_t at =
            Local(static_cast<int>(d[0]), static_cast<int>(d[1]), static_cast<int>(d[2]), 3, 0);
        SCOPED_TRACE(at);
        EXPECT_EQ(RunOnce(made, "daily", at), 1);
        // Fires again ten seconds later only because RunOnce resets the schedule between the
        // calls; here it shows that the window is open, not that an event may repeat.
        EXPECT_EQ(RunOnce(made, "daily", at + 10), 1);
        EXPECT_EQ(RunOnce(made, "daily", at - 3600), 0);
        EXPECT_EQ(RunOnce(made, "daily", at + 3600), 0);
    }
}

TEST_F(CheckScheduleTest, RecurringDaysFollowTheLocalWeekdayAndTheFirstLettersOfTheKeyword) {
    // 2024-06-01 is a Saturday; 12:00 in Tokyo is still Friday in UTC.
    UseZone(kTokyo);
    // 10 January 2024 is a Wednesday. A recurring event takes only its clock time, 12:00, from its
    // id; the weekday comes from the keyword, so "sat" does not fire on Wednesdays.
    const std::int64_t made = Local(2024, 1, 10, 12, 0);
    const std::int64_t saturday = Local(2024, 6, 1, 12, 0);
    const std::int64_t sunday = Local(2024, 6, 2, 12, 0);
    const std::int64_t monday = Local(2024, 6, 3, 12, 0);
    const std::int64_t friday = Local(2024, 6, 7, 12, 0);
    struct Case {
        const char* recurrence;
        int saturday, sunday, monday, friday;
    };
    // Case does not matter and a day needs only its first letters, so "Saturday" equals "sat" and
    // "monthly" counts as Monday, not as once a month. The group words are stricter: "weekdays"
    // works, but "weekday" without its last letter and "weekly" match nothing and do not fire on
    // the days tried.
    const Case cases[] = {
        {"sat", 1, 0, 0, 0},      {"Saturday", 1, 0, 0, 0}, {"SUN", 0, 1, 0, 0},
        {"weekends", 1, 1, 0, 0}, {"weekdays", 0, 0, 1, 1}, {"mon", 0, 0, 1, 0},
        {"monthly", 0, 0, 1, 0},  {"Fridays", 0, 0, 0, 1},  {"daily", 1, 1, 1, 1},
        {"weekly", 0, 0, 0, 0},   {"weekday", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recurrence);
        EXPECT_EQ(RunOnce(made, c.recurrence, saturday), c.saturday);
        EXPECT_EQ(RunOnce(made, c.recurrence, sunday), c.sunday);
        EXPECT_EQ(RunOnce(made, c.recurrence, monday), c.monday);
        EXPECT_EQ(RunOnce(made, c.recurrence, friday), c.friday);
    }
    EXPECT_EQ(RecurrenceCode("monthly"), RecurrenceCode("mon"));
    // An unknown word gets a code of its own instead of falling back to a one-time or daily event,
    // which would fire at times nobody asked for.
    EXPECT_EQ(RecurrenceCode("fortnightly"), kRecurNever);
}

// Berlin is one hour ahead of UTC in winter and two in summer, so 04:00 is 03:00 UTC in January
// but 02:00 UTC in July. Adding whole days of 86400 seconds to a winter id would land at 05:00
// summer time; the due time has to be built from the local date and clock time instead.
TEST_F(CheckScheduleTest, ADailyEventKeepsItsLocalClockTimeAcrossDaylightSavingChanges) {
    UseZone(kBerlin);
    struct Case {
        const char* what;
        std::int64_t made;
        std::int64_t day_at_four;  // 04:00 local time of the day it must fire
    };
    const Case cases[] = {
        {"made in winter, fires in summer", Local(2024, 1, 10, 4, 0), Local(2024, 7, 10, 4, 0)},
        {"made in summer, fires in winter", Local(2024, 7, 1, 4, 0), Local(2024, 12, 1, 4, 0)},
        {"made in winter, the day of the change to summer time", Local(2024, 1, 10, 4, 0),
         Local(2024, 3, 31, 4, 0)},
        {"made in summer, the day of the change to winter time", Local(2024, 7, 1, 4, 0),
         Local(2024, 10, 27, 4, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScheduledEvent event{};
        event.id = static_cast<std::uint32_t>(c.made);
        // Asks from before the clock change for a moment after it. On 31 March, 04:00 is 02:00 UTC
        // and three hours earlier is 00:00 local time, still winter time; on 27 October it is
        // 02:00, still summer time. The offset in force at the time of asking would therefore give
        // a due time one hour off.
        EXPECT_EQ(EventDueTime(event, kRecurDaily, c.day_at_four - 3 * 3600), c.day_at_four);
        EXPECT_EQ(RunOnce(c.made, "daily", c.day_at_four), 1);
        EXPECT_EQ(RunOnce(c.made, "daily", c.day_at_four - 3600), 0);
        EXPECT_EQ(RunOnce(c.made, "daily", c.day_at_four + 3600), 0);
    }
    // A one-time event keeps its moment.
    ScheduledEvent once{};
    once.id = static_cast<std::uint32_t>(Local(2024, 1, 10, 4, 0));
    // The time of the look, half a year later, has no influence: without recurrence the id itself
    // is the due time.
    EXPECT_EQ(EventDueTime(once, kRecurNone, Local(2024, 7, 10, 0, 0)), once.id);
}

TEST_F(CheckScheduleTest, EveryEventDueSinceThePreviousLookFiresOnceInTheOrderOfItsMoment) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    // The later moment stands in the lower slot: the moments decide the order.
    LoadLines(Line(moment + 10, "start", "daily") + Line(moment, "stop", "daily"));
    SetClock(moment + 10);
    // The result is 1 although both events fire, so it tells that something fired and not how many
    // did.
    EXPECT_EQ(CheckSchedule(), 1);
    const std::string log = Log();
    ASSERT_NE(log.find(kStopping), std::string::npos) << log;
    ASSERT_NE(log.find(kStarting), std::string::npos) << log;
    EXPECT_LT(log.find(kStopping), log.find(kStarting));
    // Neither fires again in the next periods, though both lie in their windows.
    SetClock(moment + 20);
    EXPECT_EQ(CheckSchedule(), 0);
    // The start event is now 29 seconds old and still inside a 30-second window. Only the
    // remembered previous look keeps it from firing a second time.
    SetClock(moment + 39);
    EXPECT_EQ(CheckSchedule(), 0);
    EXPECT_EQ(LogCount(kStopping), 1);
    EXPECT_EQ(LogCount(kStarting), 1);
}

TEST_F(CheckScheduleTest, AnEventDueBetweenLooksFurtherApartThanAPeriodFires) {
    // The loop's 3-second steps stretch a period: looks 12 seconds apart with a period of
    // 10, 33 apart with 30. An event due anywhere in the gap fires at the next look, once.
    struct Case {
        int period;
        int gap;
    };
    // A window of one period alone would lose events here. With looks 12 seconds apart and a
    // period of 10, events 1 and 2 seconds after the first look are 11 and 10 seconds old at the
    // second, too old for the window; with 33 and 30 the same happens to seconds 1 to 3.
    const Case cases[] = {{10, 12}, {30, 33}};
    const std::int64_t first = Local(2024, 5, 6, 12, 0);
    for (const Case& c : cases) {
        SetSettingValue(Setting::kManagerMonitorTimerPeriod, c.period);
        // Each second of the gap after the first look, the ones a period-wide window misses
        // included.
        for (int after = 1; after <= c.gap; ++after) {
            for (const char* recurrence : {"none", "daily"}) {
                SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(after) + " " +
                             recurrence);
                ResetSchedule();
                LoadLines(Line(first + after, "stop", recurrence));
                const int before = LogCount(kStopping);
                SetClock(first);
                EXPECT_EQ(CheckSchedule(), 0);
                SetClock(first + c.gap);
                EXPECT_EQ(CheckSchedule(), 1);
                // The third look guards the other side: a window stretched back to the previous
                // look must not overlap the one before it, or the event would fire twice.
                SetClock(first + 2 * c.gap);
                EXPECT_EQ(CheckSchedule(), 0);
                EXPECT_EQ(LogCount(kStopping), before + 1);
            }
        }
    }
}

// At 00:00:03 today's occurrence of the event is still almost a day ahead. The one that is due
// belongs to yesterday, so a check that computes only the current day's moment would miss it.
TEST_F(CheckScheduleTest, ADailyEventJustBeforeMidnightFiresAtALookAfterMidnight) {
    const std::int64_t late = Local(2024, 5, 6, 23, 59, 55);
    LoadLines(Line(late, "stop", "daily"));
    SetClock(late - 5);
    EXPECT_EQ(CheckSchedule(), 0);
    SetClock(late + 8);  // 00:00:03 of the next day
    EXPECT_EQ(CheckSchedule(), 1);
    EXPECT_EQ(LogCount(kStopping), 1);
    // The next day's occurrence fires in its own time.
    SetClock(late + 86400 - 20);
    EXPECT_EQ(CheckSchedule(), 0);
    SetClock(late + 86400 + 5);
    EXPECT_EQ(CheckSchedule(), 1);
    EXPECT_EQ(LogCount(kStopping), 2);
}

TEST_F(CheckScheduleTest, AClockThatWentBackLooksAtTheLastPeriod) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    LoadLines(Line(moment, "stop", "daily"));
    // The first look, an hour after the moment, finds the event too old and is remembered as the
    // previous look.
    SetClock(moment + 3600);
    EXPECT_EQ(CheckSchedule(), 0);
    SetClock(moment + 5);  // an hour back: the window is the last 30 seconds again
    // The previous look now lies in the future. Were it still used as the start of the window,
    // nothing would be due until the clock had caught up an hour later.
    EXPECT_EQ(CheckSchedule(), 1);
    EXPECT_EQ(LogCount(kStopping), 1);
}

TEST_F(CheckScheduleTest, DisabledEventsNeverFire) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    LoadLines(Line(moment, "stop", "daily", 0));
    SetClock(moment);
    EXPECT_EQ(CheckSchedule(), 0);
    EXPECT_FALSE(LogHas(kStopping));
}

TEST_F(CheckScheduleTest, PlayersAreWarnedThreeTwoAndOneMinuteAheadWhileTheServerRuns) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    LoadLines(Line(moment, "stop", "daily") + Line(moment - 1, "start", "daily"));
    struct Case {
        std::int64_t ahead;  // seconds before the stop event (the start comes 1 s earlier)
        const char* stop;    // null: no warning
        const char* start;
    };
    // The warnings run in bands of seconds ahead: 121 to 180 is three minutes, 61 to 120 two, and
    // 60 down to the moment one minute or less. At 121 the stop is still in the first band while
    // the start, 120 seconds away, is already in the second.
    const Case cases[] = {
        {181, nullptr, "[ORVN] Server is scheduled to restart in three minutes!"},
        {180, "[ORVN] Server is scheduled to stop in three minutes!",
         "[ORVN] Server is scheduled to restart in three minutes!"},
        {121, "[ORVN] Server is scheduled to stop in three minutes!",
         "[ORVN] Server is scheduled to restart in two minutes!"},
        {61, "[ORVN] Server is scheduled to stop in two minutes!",
         "[ORVN] Server is scheduled to restart in one minute or less!"},
        {2, "[ORVN] Server is scheduled to stop in one minute or less!",
         "[ORVN] Server is scheduled to restart in one minute or less!"},
    };
    SupervisePretendServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        ResetActionQueue();
        SetClock(moment - c.ahead);
        // A warning is not a firing, so the result stays 0. The messages come in table order, the
        // stop first, although the start has the earlier moment.
        EXPECT_EQ(CheckSchedule(), 0);
        std::vector<Queued> expected;
        if (c.stop != nullptr) {
            expected.push_back({kActionServerMessage, c.stop});
        }
        expected.push_back({kActionServerMessage, c.start});
        EXPECT_EQ(QueuedActions(), expected);
    }

    // With -noadmin the warnings go out as chat.
    SetOption(&DaemonOptions::admin_as_server_messages, false);
    ResetActionQueue();
    SetClock(moment - 100);
    CheckSchedule();
    // At 100 seconds before the stop both events are in the two-minute band, which gives one chat
    // line for each.
    EXPECT_EQ(QueuedTexts(kActionSayChat).size(), 2u);
    EXPECT_TRUE(QueuedTexts(kActionServerMessage).empty());

    // Nobody is warned while the server is stopped.
    ASSERT_EQ(StopServer(), 1);
    // Emptied after the stop, so that only what the next look queues is judged. The clock has not
    // moved: the same two events are still 100 and 99 seconds ahead, and only the stopped server
    // silences them.
    ResetActionQueue();
    CheckSchedule();
    EXPECT_TRUE(QueuedActions().empty());
}

TEST_F(CheckScheduleTest, AStopThatWaitsWarnsOnceForTheEndOfTheGameAndStopsWhenFired) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    LoadLines(Line(moment, "stopwait", "none"));
    SupervisePretendServer();
    const std::int32_t pid = Server().pid;

    SetClock(moment - 90);  // no minute warnings for an event that waits
    EXPECT_EQ(CheckSchedule(), 0);
    EXPECT_TRUE(QueuedActions().empty());
    EXPECT_EQ(PendingScheduledEvent().id, 0u);

    SetClock(moment);
    // Reaching its moment does not fire a waiting event: the result is 0, the enabled flag is
    // untouched and the event is parked as the pending one.
    EXPECT_EQ(CheckSchedule(), 0);
    EXPECT_EQ(
        QueuedActions(),
        (std::vector<Queued>{{kActionServerMessage,
                              "[ORVN] Server is scheduled to stop at the end of this game!"}}));
    EXPECT_EQ(PendingScheduledEvent().id, static_cast<std::uint32_t>(moment));
    // The pending event also keeps the process id of the server whose game it waits for, which
    // ties it to that run of the server.
    EXPECT_EQ(PendingScheduledEvent().pid, pid);
    EXPECT_TRUE(Server().running);
    EXPECT_FALSE(LogHas(kStopping));

    // The end of the game: the status pass fires the pending event and clears it.
    ResetActionQueue();
    SocketPair client;
    OccupySlot(3, client.a(), "u", "a", 1);
    // The test plays the part of the status pass: it fires the pending id first and clears it
    // afterwards, because the id is read from the pending event itself.
    EXPECT_EQ(FireScheduledEvent(PendingScheduledEvent().id), 1);
    ClearPendingEvent();
    EXPECT_TRUE(LogHas(kStopping));
    EXPECT_TRUE(LogHas("Server stopped"));
    EXPECT_FALSE(Server().running);
    EXPECT_TRUE(QueuedActions().empty());
    EXPECT_EQ(EventCodes(client.b()), (std::vector<std::uint32_t>{kEventServerStopped}));
    EXPECT_EQ(PendingScheduledEvent().id, 0u);
    EXPECT_EQ(ScheduleTable()[0].enabled, 0);
}

TEST_F(CheckScheduleTest, AStartThatWaitsStartsAtOnceWhenTheServerIsStopped) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    LoadLines(Line(moment, "startwait", "daily"));
    SetClock(moment);
    // With no game running there is no end to wait for, so the event fires at its moment and
    // nothing is left pending.
    EXPECT_EQ(CheckSchedule(), 1);
    EXPECT_TRUE(LogHas(kStarting));
    EXPECT_TRUE(LogHas(kStartRefused));  // the start itself is the supervisor's
    EXPECT_EQ(PendingScheduledEvent().id, 0u);
}

TEST_F(CheckScheduleTest, ANewWaitingEventReplacesThePendingOne) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    // The action is also accepted with a space, "stop wait" like "stopwait".
    LoadLines(Line(moment, "stop wait", "daily") + Line(moment + 600, "start wait", "daily"));
    SupervisePretendServer();
    SetClock(moment);
    EXPECT_EQ(CheckSchedule(), 0);
    EXPECT_EQ(PendingScheduledEvent().id, static_cast<std::uint32_t>(moment));
    ResetActionQueue();
    SetClock(moment + 600);
    EXPECT_EQ(CheckSchedule(), 0);
    // There is room for one pending event. The later one takes the place of the stop, which has
    // then neither fired nor will fire at the end of this game.
    EXPECT_EQ(PendingScheduledEvent().id, static_cast<std::uint32_t>(moment + 600));
    EXPECT_EQ(QueuedTexts(kActionServerMessage),
              (std::vector<std::string>{
                  "[ORVN] Server is scheduled to restart at the end of this game!"}));
}

TEST_F(CheckScheduleTest, DebugLinesTellEachDecision) {
    const std::int64_t moment = Local(2024, 5, 6, 12, 0);
    LoadLines(Line(moment + 500, "stop", "daily") + Line(moment, "stop", "daily"));
    SetOption(&DaemonOptions::debug, true);
    SetClock(moment);
    EXPECT_EQ(CheckSchedule(), 1);
    const std::string now = std::to_string(moment);
    // The number after "Event" is the slot in the table, not the id, and diff is the event's
    // moment minus the clock, so 500 means 500 seconds still to go.
    EXPECT_TRUE(LogHas("DEBUG: Event 0, clock=" + now + ", event=" + std::to_string(moment + 500) +
                       ", diff=500, result=skipped"))
        << Log();
    EXPECT_TRUE(
        LogHas("DEBUG: Event 1, clock=" + now + ", event=" + now + ", diff=0, result=fired"))
        << Log();
}

}  // namespace
}  // namespace orvane::test
