// The event schedule (serverschedule.con) read the way the daemon reads it, and the next
// runs of its events worked out the way the daemon's check finds them due: a one-time
// event at its moment, a repeating one at its clock time on the days its recurrence names,
// in the local time of the machine (the console runs beside the daemon, so its time zone
// is the server's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::web {

struct ScheduleLine {
    std::uint64_t id = 0;  // the moment, seconds since 1970; the event's identity
    std::string action;
    std::string recurrence;
    std::string settings_file;  // "*" for none
    std::string map_list_file;  // "*" for none
    long enabled = 0;
};

// The lines of the file that yield six fields (runs of commas count as one; the sixth
// field runs to the line end), at most 64.
std::vector<ScheduleLine> ParseSchedule(const std::string& text);
// The file's text: "%lu,%s,%s,%s,%s,%i\n" each, "*" for an empty file name. False with
// `error` when a field would break the line (a comma in the first five, a line break).
bool FormatSchedule(const std::vector<ScheduleLine>& lines, std::string* text, std::string* error);

// The recurrence's code: 0 none, 1 daily, 2..8 sun..sat, 9 weekdays, 10 weekends, -1 none
// of them (recognised by their first letters, without regard to case).
int RecurrenceCode(const std::string& recurrence);

// The moment of a local date and time "YYYY-MM-DDTHH:MM[:SS]" (as a datetime-local field
// gives it), summer time as it is on that day; 0 for a text that is no such time, a day
// the month does not have, or a year outside 1971..2105.
std::uint64_t LocalMoment(const std::string& text);
// The moment as "YYYY-MM-DDTHH:MM" in local time.
std::string LocalMomentText(std::uint64_t moment);
// The moment in local time by a strftime format (the text at most 31 bytes).
std::string LocalTimeText(std::int64_t moment, const char* format);

struct ScheduledRun {
    std::int64_t time = 0;  // seconds since 1970
    std::size_t line = 0;   // index into the lines
};
// The first `count` runs after `now` of the enabled events, in time order.
std::vector<ScheduledRun> NextRuns(const std::vector<ScheduleLine>& lines, std::int64_t now,
                                   std::size_t count);

}  // namespace orvane::web
