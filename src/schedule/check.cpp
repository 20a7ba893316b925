// The periodic look at the schedule: warnings, waits for the end of the game, due events.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "schedule/schedule.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"

namespace orvane {
namespace {

// Fills the %s that each of the texts below has to contain exactly once.
constexpr const char* kPlayerTag = "[ORVN]";

// The texts said to the players, by event kind: three, two, one minute, end of this game.
constexpr const char* kStartMessages[] = {
    "%s Server is scheduled to restart in three minutes!",
    "%s Server is scheduled to restart in two minutes!",
    "%s Server is scheduled to restart in one minute or less!",
    "%s Server is scheduled to restart at the end of this game!",
};
// Must keep the order of kStartMessages, as one index selects from either table.
constexpr const char* kStopMessages[] = {
    "%s Server is scheduled to stop in three minutes!",
    "%s Server is scheduled to stop in two minutes!",
    "%s Server is scheduled to stop in one minute or less!",
    "%s Server is scheduled to stop at the end of this game!",
};
// Follows the indexes 0 to 2 that WarningFor returns.
constexpr int kEndOfGameMessage = 3;

// `which` must be 0 to 3, as it is not checked. A text longer than kActionTextMax is cut, not
// overrun.
void SayToPlayers(bool start, int which) {
    char text[kActionTextMax + 1];
    std::snprintf(text, sizeof text, start ? kStartMessages[which] : kStopMessages[which],
                  kPlayerTag);
    PostAction(PlayerMessageAction(), text, 0, 0);
}

// An event that came due, and its moment.
struct Due {
    int slot;
    std::int64_t moment;
};

// The warning due at `diff` seconds before the event: 0, 1, 2 for three, two, one minute;
// -1 for none.
int WarningFor(std::int64_t diff) {
    // The ranges adjoin without overlapping: 121 to 180 seconds give 0, 61 to 120 give 1, 1 to 60
    // give 2. At 0 the event is due and no warning is left to say.
    if (diff > 120 && diff <= 180) {
        return 0;
    }
    if (diff > 60 && diff <= 120) {
        return 1;
    }
    if (diff > 0 && diff <= 60) {
        return 2;
    }
    return -1;
}

// `diff` is negative for a moment already past, hence the signed format.
void LogDecision(int slot, std::int64_t now, std::int64_t due, std::int64_t diff,
                 const char* result) {
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Event %i, clock=%lu, event=%lu, diff=%.0f, result=%s", slot,
                   static_cast<unsigned long>(now), static_cast<unsigned long>(due),
                   static_cast<double>(diff), result);
    }
}

}  // namespace

// Works in two passes: the first says the warnings and collects what came due since the previous
// look, the second fires it in order of time. Returns 1 when at least one event was fired; an
// event left waiting for the end of the game does not count.
int CheckSchedule() {
    const std::int64_t now = Now();
    const std::int64_t period = SettingValue(Setting::kManagerMonitorTimerPeriod);
    const std::int64_t previous = PreviousScheduleCheck();
    // Due: after `from`, not after now.
    const std::int64_t from = previous > 0 && previous <= now ? previous : now - period;
    // The next look starts its window where this one ends. With looks at 1000, 1030 and 1060, an
    // event due at 1030 belongs to the second only, since `from` is excluded and `now` included. A
    // stored time later than `now`, after the clock was set back, is replaced by one period before
    // `now`.
    SetPreviousScheduleCheck(now);
    const ServerProcess& server = Server();
    const ScheduledEvent* table = ScheduleTable();
    Due due_events[kScheduleSize];
    int due_count = 0;
    // The first entry with id 0 ends the table. A slot adds at most one entry to due_events, so
    // the array cannot overflow.
    for (int slot = 0; slot < kScheduleSize && table[slot].id != 0; ++slot) {
        const ScheduledEvent& event = table[slot];
        const int code = RecurrenceCode(event.recurrence);
        const std::int64_t today = EventDueTime(event, code, now);
        const std::int64_t diff = today - now;
        if (event.enabled == 0 || code == kRecurNever) {
            LogDecision(slot, now, today, diff, "skipped");
            continue;
        }
        const bool matches_today = RecurrenceMatchesDay(code, now);
        const bool start = strncasecmp(event.action, "start", 5) == 0;
        // While the server runs, such an event gets no countdown, because its due time is not when
        // it takes effect; the players are told once it comes due.
        const bool waits = std::strstr(event.action, "wait") != nullptr && server.running;
        if (matches_today && server.running && !waits) {
            const int warning = WarningFor(diff);
            if (warning >= 0) {
                SayToPlayers(start, warning);
            }
        }
        std::int64_t moment = -1;
        if (matches_today && today > from && today <= now) {
            moment = today;
        } else if (code != kRecurNone && RecurrenceMatchesDay(code, from)) {
            // The occurrence on the day of the previous look, when that was another day.
            const std::int64_t earlier = EventDueTime(event, code, from);
            // Covers a look across midnight. For an event at 23:59:50 with looks at 23:59:40 and
            // 00:00:10, `today` lies almost a day ahead, while `earlier` falls between the looks
            // and is taken. When both looks are on one day the two times are equal, and the branch
            // above has already judged them.
            if (earlier != today && earlier > from && earlier <= now) {
                moment = earlier;
            }
        }
        if (moment < 0) {
            LogDecision(slot, now, today, diff, "skipped");
            continue;
        }
        due_events[due_count++] = Due{slot, moment};
    }
    // Slots are not in order of time, so a look that covers a long gap would otherwise run a later
    // event first. Events with the same moment keep their slot order.
    std::stable_sort(due_events, due_events + due_count,
                     [](const Due& a, const Due& b) { return a.moment < b.moment; });
    int fired = 0;
    for (int i = 0; i < due_count; ++i) {
        const int slot = due_events[i].slot;
        const ScheduledEvent& event = table[slot];
        const std::int64_t moment = due_events[i].moment;
        const bool start = strncasecmp(event.action, "start", 5) == 0;
        // The running state is read again here, not carried over from the first pass, as events
        // fired earlier in this loop come in between.
        if (std::strstr(event.action, "wait") != nullptr && Server().running) {
            // The event is not fired now; its id is set down together with the pid of the server
            // process running at this moment.
            SetPendingEvent(event.id, Server().pid);
            SayToPlayers(start, kEndOfGameMessage);
            if (!start) {
                LogDecision(slot, now, moment, moment - now, "skipped");
            }
            continue;
        }
        FireScheduledEvent(event.id);
        LogDecision(slot, now, moment, moment - now, "fired");
        fired = 1;
    }
    return fired;
}

}  // namespace orvane
