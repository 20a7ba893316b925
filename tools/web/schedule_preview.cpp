// The schedule file and the next runs of its events.
#include "web/schedule_preview.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace orvane::web {

namespace {

// ParseSchedule stops reading at this number without a word, while FormatSchedule refuses a longer
// list.
constexpr std::size_t kMaxEvents = 64;
// What a line holds beyond this is dropped, not read as a line of its own.
constexpr std::size_t kMaxLine = 1023;
constexpr int kDaysAhead = 400;  // far enough for ten runs of any weekly event

// Compares only as many characters as `head` has, so longer texts that begin with it match too.
bool StartsWithNoCase(const std::string& text, const char* head) {
    return strncasecmp(text.c_str(), head, std::char_traits<char>::length(head)) == 0;
}

// Whether a day with weekday `wday` (0 Sunday) passes the recurrence's filter.
bool DayPasses(int code, int wday) {
    // The codes are RecurrenceCode's: 1 daily, 2 to 8 Sunday to Saturday, 9 weekdays, 10 weekends.
    // Code 3 ("mon") passes weekday 1. One-time events (0) and unknown words (-1) pass on no day.
    if (code == 1) {
        return true;
    }
    if (code >= 2 && code <= 8) {
        return wday == code - 2;
    }
    if (code == 9) {
        return wday >= 1 && wday <= 5;
    }
    return code == 10 && (wday == 0 || wday == 6);
}

}  // namespace

// Lines without six fields are skipped and do not count towards the limit. The values are taken as
// they stand; FormatSchedule and NextRuns do the checking.
std::vector<ScheduleLine> ParseSchedule(const std::string& text) {
    std::vector<ScheduleLine> out;
    std::size_t at = 0;
    while (at < text.size() && out.size() < kMaxEvents) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, std::min(end - at, kMaxLine));
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::string> fields;
        std::size_t pos = 0;
        // A run of commas counts as one separator, so a field is never empty; an empty one in the
        // file would pull the later fields one place forward.
        while (fields.size() < 5 && pos < line.size()) {
            while (pos < line.size() && line[pos] == ',') {
                ++pos;
            }
            const std::size_t comma = line.find(',', pos);
            if (pos >= line.size()) {
                break;
            }
            fields.push_back(
                line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            pos = comma == std::string::npos ? line.size() : comma;
        }
        // The sixth field is whatever follows the fifth's commas; a line that ends there is
        // incomplete.
        while (pos < line.size() && line[pos] == ',') {
            ++pos;
        }
        if (fields.size() < 5 || pos >= line.size()) {
            continue;
        }
        fields.push_back(line.substr(pos));
        ScheduleLine e;
        // Text that is not a number gives 0, which NextRuns passes over and FormatSchedule
        // refuses.
        e.id = std::strtoull(fields[0].c_str(), nullptr, 10);
        e.action = fields[1];
        e.recurrence = fields[2];
        e.settings_file = fields[3];
        e.map_list_file = fields[4];
        e.enabled = std::strtol(fields[5].c_str(), nullptr, 10);
        out.push_back(std::move(e));
    }
    return out;
}

// Stops at the first problem, and `text` is written only on success, so a failed call leaves the
// caller's text as it was.
bool FormatSchedule(const std::vector<ScheduleLine>& lines, std::string* text, std::string* error) {
    if (lines.size() > kMaxEvents) {
        *error = "The schedule holds at most 64 events.";
        return false;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ScheduleLine& e = lines[i];
        const std::string row = "Event " + std::to_string(i + 1) + ": ";
        // The moment has to fit 32 unsigned bits.
        if (e.id == 0 || e.id > 0xFFFFFFFFull) {
            *error = row + "the moment is not a time the daemon can store.";
            return false;
        }
        const std::string settings = e.settings_file.empty() ? "*" : e.settings_file;
        const std::string maps = e.map_list_file.empty() ? "*" : e.map_list_file;
        struct Field {
            const std::string* value;
            std::size_t max;
            const char* name;
        };
        const Field fields[] = {{&e.action, 19, "the action"},
                                {&e.recurrence, 15, "the recurrence"},
                                {&settings, 4095, "the settings file"},
                                {&maps, 4095, "the map list file"}};
        for (const Field& f : fields) {
            // A comma would split the value in two and a line break would begin another event.
            if (f.value->empty() || f.value->size() > f.max ||
                f.value->find_first_of(",\r\n") != std::string::npos) {
                *error = row + f.name + " wants 1 to " + std::to_string(f.max) +
                         " characters without commas or line breaks.";
                return false;
            }
        }
        out += std::to_string(e.id) + "," + e.action + "," + e.recurrence + "," + settings + "," +
               maps + "," + std::to_string(static_cast<int>(e.enabled)) + "\n";
    }
    *text = out;
    return true;
}

// The index in kWords is the code that DayPasses and NextRuns work with, so the order must stay.
// Only the beginning is compared, without regard to case: "Sunday" gives 2. An empty or unknown
// word gives -1.
int RecurrenceCode(const std::string& recurrence) {
    static const char* const kWords[] = {"none", "daily", "sun", "mon",      "tue",     "wed",
                                         "thu",  "fri",   "sat", "weekdays", "weekends"};
    for (int i = 0; i < 11; ++i) {
        if (StartsWithNoCase(recurrence, kWords[i])) {
            return i;
        }
    }
    return -1;
}

// Takes "2030-05-01T18:30", with or without ":SS", as local time. 0 means failure, so a valid
// moment is always above it.
std::uint64_t LocalMoment(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // %2d is content with a single digit, so the count of 16 characters is what insists on
    // full-width fields.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &used) != 5 ||
        used != 16) {
        return 0;
    }
    if (text.size() > 16) {
        int more = 0;
        // The seconds must reach exactly to the end of the text; anything after them is refused.
        if (std::sscanf(text.c_str() + 16, ":%2d%n", &second, &more) != 1 ||
            16 + static_cast<std::size_t>(more) != text.size()) {
            return 0;
        }
    }
    // 32-bit seconds run out early in 2106, so 2105 is the last full year that FormatSchedule can
    // store.
    if (year < 1971 || year > 2105 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return 0;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 leaves it to mktime to work out whether daylight saving time holds on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime moves 31 April on to 1 May: such a day is refused.
    if (t <= 0 || tm.tm_mday != day || tm.tm_mon != month - 1) {
        return 0;
    }
    return static_cast<std::uint64_t>(t);
}

std::string LocalTimeText(std::int64_t moment, const char* format) {
    // The result of `format` must fit in 31 characters and the closing NUL.
    char text[32];
    const std::time_t when = static_cast<std::time_t>(moment);
    std::tm tm{};
    localtime_r(&when, &tm);
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Drops the seconds: a moment at 18:30:45 comes back from LocalMoment as 18:30:00.
std::string LocalMomentText(std::uint64_t moment) {
    return LocalTimeText(static_cast<std::int64_t>(moment), "%Y-%m-%dT%H:%M");
}

// Collects up to `count` runs of each recurring event before sorting and cutting, since a single
// event may supply all of the earliest ones.
std::vector<ScheduledRun> NextRuns(const std::vector<ScheduleLine>& lines, std::int64_t now,
                                   std::size_t count) {
    std::vector<ScheduledRun> runs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ScheduleLine& e = lines[i];
        const int code = RecurrenceCode(e.recurrence);
        if (e.enabled == 0 || code < 0 || e.id == 0) {
            continue;
        }
        if (code == 0) {
            if (static_cast<std::int64_t>(e.id) > now) {
                runs.push_back({static_cast<std::int64_t>(e.id), i});
            }
            continue;
        }
        // The event's clock time on each coming day, as the daemon's check puts it: the
        // local time of the moment with today's date (and the moment's DST flag).
        const std::time_t moment = static_cast<std::time_t>(e.id);
        std::tm at{};
        localtime_r(&moment, &at);
        const std::time_t today = static_cast<std::time_t>(now);
        std::tm day{};
        localtime_r(&today, &day);
        std::size_t found = 0;
        // Begins with today, whose run may still be ahead, and ends at `count` runs or the day
        // limit.
        for (int ahead = 0; ahead < kDaysAhead && found < count; ++ahead) {
            std::tm probe = day;
            // mktime carries a day past the month's end over: 30 January plus 5 is day 35, which
            // becomes 4 February.
            probe.tm_mday += ahead;
            probe.tm_hour = 12;  // the date of that day, whatever the DST change
            probe.tm_isdst = -1;
            const std::time_t noon = std::mktime(&probe);
            std::tm date{};
            localtime_r(&noon, &date);
            if (!DayPasses(code, date.tm_wday)) {
                continue;
            }
            // Keeps the hour, minute, second and DST flag of the stored moment and takes only the
            // date from the probe. With a one-hour shift, 18:00 saved in summer time comes out as
            // 17:00 on a winter day.
            std::tm when = at;
            when.tm_year = date.tm_year;
            when.tm_mon = date.tm_mon;
            when.tm_mday = date.tm_mday;
            const std::time_t t = std::mktime(&when);
            // A run of today that has passed is left out and does not count towards `found`.
            if (t > today) {
                runs.push_back({static_cast<std::int64_t>(t), i});
                ++found;
            }
        }
    }
    // Stable, so events due at the same second keep their order in the schedule.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ScheduledRun& a, const ScheduledRun& b) { return a.time < b.time; });
    if (runs.size() > count) {
        runs.resize(count);
    }
    return runs;
}

}  // namespace orvane::web
