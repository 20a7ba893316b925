// The event schedule: planned starts, restarts and stops of the game server, once or on a
// recurring day, with warnings to the players and an optional wait for the end of the game.
//
// The table of kScheduleSize events lives in memory and in serverschedule.con of the
// settings directory, one event a line ("%lu,%s,%s,%s,%s,%i\n": id, action, recurrence,
// settings file, map list file, enabled). The supervision pass asks CheckSchedule once per
// period whether an event is due; the status pass fires the pending event (one that waited
// for the end of the game) with FireScheduledEvent and then clears it.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

inline constexpr int kScheduleSize = 64;
inline constexpr int kEventActionMax = 19;
inline constexpr int kEventRecurrenceMax = 15;
inline constexpr int kEventFileMax = 4095;
// Characters of one line of serverschedule.con read at a time.
inline constexpr int kScheduleLineMax = 1023;

// One scheduled event. The id is the event's moment (seconds since 1970 UTC) and its
// identity; 0 never names an event and ends the table.
struct ScheduledEvent {
    std::uint32_t id;
    char action[kEventActionMax + 1];          // "start..." (any case) starts, else stops
    char recurrence[kEventRecurrenceMax + 1];  // a keyword of RecurrenceCode
    char settings_file[kEventFileMax + 1];     // start events: settings to load; "*" = none
    char map_list_file[kEventFileMax + 1];     // start events: map list to use; "*" = none
    std::int32_t enabled;                      // non-zero: the event takes part
};

// The event that waits for the end of the current game, and the game server's pid when it
// began to wait. id 0: nothing waits.
struct PendingEvent {
    std::uint32_t id;
    std::int32_t pid;
};

// Recurrence codes.
enum : int {
    kRecurNever = -1,  // matches no keyword
    kRecurNone = 0,    // once, at the id's moment
    kRecurDaily = 1,
    kRecurSunday = 2,  // kRecurSunday + n: weekday n (0 = Sunday .. 6 = Saturday)
    kRecurSaturday = 8,
    kRecurWeekdays = 9,
    kRecurWeekends = 10,
};

// Replaces the table with the events of the file (a regular file, opened without waiting).
// A repeated id is moved up by 1 until it is unique; the file is then rewritten and the
// clients are told through the action queue (schedule changed). 1 on success; 0 with a log
// line and LastError, the table left as it was.
int LoadSchedule(const char* path);

// Writes the table to the file, replacing it as a whole (missing directories are made).
// 1, or 0 with a log line and LastError (the old file stays).
int SaveSchedule(const char* path);

// Called first in every supervision period: queues the warnings of events that come close,
// makes a due event that waits for the end of the game the pending event, and fires the
// due events that do not wait. Due are the events whose moment lies after the previous
// look and not after now, so an event is never skipped however far apart the looks lie
// (the loop's steps can stretch a period), and fires at most once; the first look, and one
// after the clock went back, take the last manager.monitorTimerPeriod seconds. A recurring
// event is due at its clock time on the day of now and on the day of the previous look.
// Several due events fire in the order of their moments (then of their slots). 1 when an
// event fired (the rest of the period's supervision is skipped), else 0.
int CheckSchedule();
// The moment of the previous look (0 before the first); CheckSchedule keeps it.
std::int64_t PreviousScheduleCheck();
void SetPreviousScheduleCheck(std::int64_t moment);

// Milliseconds between the stop and the start of a scheduled restart.
inline constexpr int kScheduledRestartPauseMillis = 3000;

// Carries out the event with this id: stops the game server, or loads the event's settings
// and map list (each skipped when named "*") and (re)starts it. A one-time event is disabled
// afterwards (in memory only). 1 on success; 0 when the event is missing, its files are refused or
// cannot be loaded (the server is left as it was), or the start or stop failed.
//
// A restart stops the server at once and leaves the start to the continuation
// kActionScheduledStart, kScheduledRestartPauseMillis later (ResumeScheduledStart); a stop
// fired meanwhile drops that start, a start fired meanwhile leaves the starting to it.
int FireScheduledEvent(std::uint32_t id);

// The continuation of a scheduled restart: starts the game server. While the stopped server
// still runs, it waits a second more (`tries`, the text of the continuation, counts those
// waits; after 10 it gives up with a log line). The start's result, 1 while it waits on.
int ResumeScheduledStart(const char* tries);

// The pending event; ClearPendingEvent empties it (the status pass, after firing it).
const PendingEvent& PendingScheduledEvent();
void ClearPendingEvent();
// Makes an event the pending one, replacing any that waited before (CheckSchedule).
void SetPendingEvent(std::uint32_t id, std::int32_t pid);

// Sets the enabled flag of the event in `slot` (0..63; others are ignored).
void SetEventEnabled(int slot, std::int32_t enabled);

// The table: kScheduleSize slots, filled from slot 0, ended by the first id 0.
const ScheduledEvent* ScheduleTable();
// Number of events in the table.
int ScheduledEventCount();

// The code of a recurrence text by its first letters, any case ("monday" and "monthly"
// count as "mon"); kRecurNever for anything else.
int RecurrenceCode(const char* text);

// Whether an event of this recurrence code takes part on the local day of `now`.
bool RecurrenceMatchesDay(int code, std::int64_t now);

// The moment the event is due on the local day of `now`: the id for a one-time event, else
// the id's local clock time on today's date, with today's own daylight-saving state.
std::int64_t EventDueTime(const ScheduledEvent& event, int code, std::int64_t now);

// The file an event names, as it may be read. A plain name lies in the settings directory;
// a path (absolute, or relative to the working directory) is taken as it is. Either must
// resolve, links followed, to a regular file inside the settings directory: `resolved` then
// holds that file's canonical path. kMissing: it does not exist or is no regular file
// (LastError says why). kRefused: it lies outside the settings directory (the schedule
// comes from clients, who must not make the daemon read other files of the machine).
enum class EventFileCheck { kAccepted, kMissing, kRefused };
EventFileCheck ResolveEventFile(const char* name, std::string& resolved);

// Test support: empties the table and the pending event.
void ResetSchedule();

}  // namespace orvane
