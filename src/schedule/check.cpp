// The periodic look at the schedule: warnings, waits for the end of the game, due events.
#include <strings.h>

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

constexpr const char* kPlayerTag = "[ORVN]";

// The texts said to the players, by event kind: three, two, one minute, end of this game.
constexpr const char* kStartMessages[] = {
    "%s Server is scheduled to restart in three minutes!",
    "%s Server is scheduled to restart in two minutes!",
    "%s Server is scheduled to restart in one minute or less!",
    "%s Server is scheduled to restart at the end of this game!",
};
constexpr const char* kStopMessages[] = {
    "%s Server is scheduled to stop in three minutes!",
    "%s Server is scheduled to stop in two minutes!",
    "%s Server is scheduled to stop in one minute or less!",
    "%s Server is scheduled to stop at the end of this game!",
};
// Index of the end-of-game text in both tables, after the 0 to 2 that WarningFor returns.
// SayToPlayers does not check the index, so both tables need the same order and length.
constexpr int kEndOfGameMessage = 3;

void SayToPlayers(bool start, int which) {
    char text[kActionTextMax + 1];
    std::snprintf(text, sizeof text, start ? kStartMessages[which] : kStopMessages[which],
                  kPlayerTag);
    const std::uint32_t code =
        Options().admin_as_server_messages ? kActionServerMessage : kActionSayChat;
    PostAction(code, text, 0, 0);
}

// The warning due at `diff` seconds before the event: 0, 1, 2 for three, two, one minute;
// -1 for none.
int WarningFor(std::int64_t diff) {
    // Each range is 60 seconds wide and includes its upper end: 180 gives 0, 120 gives 1, 60 gives
    // 2. At 0 the event is due, so there is no warning left to give.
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

// The difference is printed as a double because it can be negative, which the unsigned format of
// the two times could not show.
void LogDecision(int slot, std::int64_t now, std::int64_t due, std::int64_t diff,
                 const char* result) {
    if (Options().debug) {
        LogMessage(6, "DEBUG: Event %i, clock=%lu, event=%lu, diff=%.0f, result=%s", slot,
                   static_cast<unsigned long>(now), static_cast<unsigned long>(due),
                   static_cast<double>(diff), result);
    }
}

}  // namespace

// Walks the table up to the first entry with id 0 and fires at most one event per call, returning
// 1 right after it. Events that wait for the end of the game are handed to SetPendingEvent instead
// and do not end the walk.
int CheckSchedule() {
    const std::int64_t now = Now();
    const std::int64_t period = SettingValue(Setting::ManagerMonitorTimerPeriod);
    const ServerProcess& server = Server();
    const ScheduledEvent* table = ScheduleTable();
    for (int slot = 0; slot < kScheduleSize && table[slot].id != 0; ++slot) {
        const ScheduledEvent& event = table[slot];
        const int code = RecurrenceCode(event.recurrence);
        const std::int64_t due = EventDueTime(event, code, now);
        const std::int64_t diff = due - now;
        if (event.enabled == 0 || code == kRecurNever || !RecurrenceMatchesDay(code, now)) {
            LogDecision(slot, now, due, diff, "skipped");
            continue;
        }
        const bool start = strncasecmp(event.action, "start", 5) == 0;
        // With no game running there is nothing to wait for, so such an event is then treated like
        // an ordinary one and fires when due.
        const bool waits = std::strstr(event.action, "wait") != nullptr && server.running;
        // Has to come before the due test, which skips events still in the future. Waiting events
        // get no minute warnings, since their moment depends on the game.
        if (server.running && !waits) {
            const int warning = WarningFor(diff);
            if (warning >= 0) {
                SayToPlayers(start, warning);
            }
        }
        // An event is due from its time until just under one period later. With a period of 30 and
        // a due time of 1000, calls at 1000 to 1029 pass, while 999 and 1030 are skipped.
        if (diff <= -period || diff > 0) {
            LogDecision(slot, now, due, diff, "skipped");
            continue;
        }
        if (waits) {
            // The process id is stored with the event, tying the wait to the server process
            // running now.
            SetPendingEvent(event.id, server.pid);
            SayToPlayers(start, kEndOfGameMessage);
            if (!start) {
                LogDecision(slot, now, due, diff, "skipped");
            }
            continue;
        }
        FireScheduledEvent(event.id);
        LogDecision(slot, now, due, diff, "fired");
        return 1;
    }
    return 0;
}

}  // namespace orvane
