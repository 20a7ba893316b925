// When a scheduled event comes due: its recurrence, the day filter and its moment today.
#include <strings.h>

#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "schedule/schedule.h"

namespace orvane {
namespace {

struct Keyword {
    const char* text;
    int code;
};

constexpr Keyword kKeywords[] = {
    {"none", kRecurNone},         {"daily", kRecurDaily},       {"sun", kRecurSunday},
    {"mon", kRecurSunday + 1},    {"tue", kRecurSunday + 2},    {"wed", kRecurSunday + 3},
    {"thu", kRecurSunday + 4},    {"fri", kRecurSunday + 5},    {"sat", kRecurSaturday},
    {"weekdays", kRecurWeekdays}, {"weekends", kRecurWeekends},
};

constexpr int kSunday = 0;
constexpr int kSaturday = 6;

}  // namespace

int RecurrenceCode(const char* text) {
    if (text == nullptr) {
        return kRecurNever;
    }
    for (const Keyword& keyword : kKeywords) {
        if (strncasecmp(text, keyword.text, std::strlen(keyword.text)) == 0) {
            return keyword.code;
        }
    }
    return kRecurNever;
}

bool RecurrenceMatchesDay(int code, std::int64_t now) {
    const int weekday = LocalTime(now).tm_wday;
    switch (code) {
        case kRecurNone:
        case kRecurDaily:
            return true;
        case kRecurWeekdays:
            return weekday != kSunday && weekday != kSaturday;
        case kRecurWeekends:
            return weekday == kSunday || weekday == kSaturday;
        default:
            return code >= kRecurSunday && code <= kRecurSaturday && code - kRecurSunday == weekday;
    }
}

std::int64_t EventDueTime(const ScheduledEvent& event, int code, std::int64_t now) {
    if (code == kRecurNone) {
        return event.id;
    }
    // The event's clock time on today's date. The daylight-saving state is today's, not the
    // one of the date the event was made on, so 04:00 stays 04:00 across a change.
    std::tm due = LocalTime(event.id);
    const std::tm today = LocalTime(now);
    due.tm_year = today.tm_year;
    due.tm_mon = today.tm_mon;
    due.tm_mday = today.tm_mday;
    due.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&due));
}

}  // namespace orvane
