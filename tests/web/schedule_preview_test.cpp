// The schedule file as the editor reads and writes it, and the next runs of its events:
// weekdays and clock times in the local time zone, and a change of summer time.
#include "web/schedule_preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace orvane::web {
namespace {

// Sets TZ for one test and puts the old value back.
class Zone {
  public:
    explicit Zone(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

std::string Local(std::int64_t t) {
    const time_t when = static_cast<time_t>(t);
    tm tm{};
    localtime_r(&when, &tm);
    char text[40];
    strftime(text, sizeof text, "%a %Y-%m-%d %H:%M", &tm);
    return text;
}

// 2027-01-01 00:00:00 UTC, a Friday.
constexpr std::int64_t kNewYear = 1798761600;

TEST(ScheduleFile, ReadsLinesAsTheDaemonDoes) {
    const auto lines = ParseSchedule(
        "1798765200,start,daily,*,*,1\n"
        "1798768800,,stopwait,,weekends,maps/war.con,other.con,0\r\n"  // runs of commas
        "1798772400,start,mon,*,*\n"                                   // five fields: skipped
        "\n"
        "1798776000,start,none,my settings.con,*,1 trailing\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id, 1798765200u);
    EXPECT_EQ(lines[0].settings_file, "*");
    EXPECT_EQ(lines[0].enabled, 1);
    EXPECT_EQ(lines[1].action, "stopwait");
    EXPECT_EQ(lines[1].recurrence, "weekends");
    EXPECT_EQ(lines[1].settings_file, "maps/war.con");
    EXPECT_EQ(lines[1].enabled, 0);
    EXPECT_EQ(lines[2].settings_file, "my settings.con");
    EXPECT_EQ(lines[2].enabled, 1);
}

TEST(ScheduleFile, WritesTheDaemonsFormatAndRefusesBrokenFields) {
    std::vector<ScheduleLine> lines(2);
    lines[0] = {1798765200, "start", "daily", "", "*", 1};
    lines[1] = {1798768800, "stopwait", "mon", "a.con", "b.con", 0};
    std::string text, error;
    ASSERT_TRUE(FormatSchedule(lines, &text, &error)) << error;
    EXPECT_EQ(text, "1798765200,start,daily,*,*,1\n1798768800,stopwait,mon,a.con,b.con,0\n");
    EXPECT_EQ(ParseSchedule(text).size(), 2u);

    const struct {
        ScheduleLine line;
        const char* why;
    } bad[] = {
        {{1798765200, "start,now", "daily", "*", "*", 1}, "the action"},
        {{1798765200, "start", "daily\nmon", "*", "*", 1}, "the recurrence"},
        {{1798765200, "start", "daily", "a,b.con", "*", 1}, "the settings file"},
        {{1798765200, "a-very-long-action-text", "daily", "*", "*", 1}, "the action"},
        {{0, "start", "daily", "*", "*", 1}, "moment"},
        {{1ull << 33, "start", "daily", "*", "*", 1}, "moment"},
    };
    for (const auto& c : bad) {
        text = "unchanged";
        EXPECT_FALSE(FormatSchedule({c.line}, &text, &error)) << c.why;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(ScheduleRecurrence, KnownByTheirFirstLetters) {
    const struct {
        const char* text;
        int code;
    } cases[] = {{"none", 0}, {"Daily", 1},     {"sunday", 2},    {"MONDAY", 3},
                 {"sat", 8},  {"weekdays", 9},  {"weekends", 10}, {"week", -1},
                 {"", -1},    {"fortnight", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(RecurrenceCode(c.text), c.code) << c.text;
    }
}

TEST(ScheduleRuns, WeeklyWeekdayAndOnceInTimeOrder) {
    Zone zone("UTC");
    std::vector<ScheduleLine> lines(4);
    // Monday 2031-03-03 05:06 as a weekly event: its clock time counts, not its date.
    lines[0] = {1930280760, "stop", "mon", "*", "*", 1};
    // Once, on 2027-01-02 10:00 (in the future) and once in the past (never again).
    lines[1] = {kNewYear + 34 * 3600, "start", "none", "*", "*", 1};
    lines[2] = {kNewYear - 3600, "start", "none", "*", "*", 1};
    // Disabled: no runs.
    lines[3] = {kNewYear + 60, "start", "daily", "*", "*", 0};
    const auto runs = NextRuns(lines, kNewYear, 10);
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_EQ(Local(runs[0].time), "Sat 2027-01-02 10:00");
    EXPECT_EQ(runs[0].line, 1u);
    EXPECT_EQ(Local(runs[1].time), "Mon 2027-01-04 05:06");
    EXPECT_EQ(Local(runs[9].time), "Mon 2027-03-01 05:06");
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].line, 0u);
        EXPECT_GT(runs[i].time, runs[i - 1].time);
    }

    std::vector<ScheduleLine> days = {{kNewYear + 9 * 3600, "start", "weekdays", "*", "*", 1},
                                      {kNewYear + 20 * 3600, "stop", "weekends", "*", "*", 1}};
    const auto mixed = NextRuns(days, kNewYear, 6);
    std::vector<std::string> got;
    for (const auto& r : mixed) {
        got.push_back(Local(r.time));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Fri 2027-01-01 09:00", "Sat 2027-01-02 20:00",
                                             "Sun 2027-01-03 20:00", "Mon 2027-01-04 09:00",
                                             "Tue 2027-01-05 09:00", "Wed 2027-01-06 09:00"}));
}

TEST(ScheduleRuns, KeepTheMomentsSummerTimeFlagAsTheDaemonDoes) {
    Zone zone("Europe/Berlin");
    // 2027-03-20 03:00 UTC is 04:00 in Berlin (winter time); summer time starts 2027-03-28.
    // The daemon puts today's date into the moment's local time and keeps its summer time
    // flag, so after the change the event runs at 05:00 summer time: the preview shows the
    // runs as they will happen.
    const std::int64_t moment = 1805511600;
    const std::vector<ScheduleLine> lines = {{moment, "start", "daily", "*", "*", 1}};
    const auto runs = NextRuns(lines, moment, 10);
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_EQ(Local(runs[0].time), "Sun 2027-03-21 04:00");
    EXPECT_EQ(Local(runs[6].time), "Sat 2027-03-27 04:00");
    EXPECT_EQ(Local(runs[7].time), "Sun 2027-03-28 05:00");
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].time - runs[i - 1].time, 24 * 3600);
    }
}

TEST(ScheduleMoments, LocalDateAndTimeOfTheServer) {
    Zone zone("Europe/Berlin");
    EXPECT_EQ(LocalMoment("2027-01-01T01:00"), static_cast<std::uint64_t>(kNewYear));
    EXPECT_EQ(LocalMoment("2027-01-01T01:00:30"), static_cast<std::uint64_t>(kNewYear + 30));
    // In summer the offset is two hours.
    EXPECT_EQ(LocalMoment("2027-07-01T02:00"), 1814400000u);
    EXPECT_EQ(LocalMomentText(1814400000), "2027-07-01T02:00");
    EXPECT_EQ(LocalMomentText(LocalMoment("2031-03-03T05:06")), "2031-03-03T05:06");
    for (const char* bad :
         {"", "2027-04-31T10:00", "2027-02-29T10:00", "2027-13-01T10:00", "2027-01-01T24:00",
          "2027-01-01", "1970-01-01T00:00", "2106-01-01T00:00", "2027-01-01T10:00x", "soon"}) {
        EXPECT_EQ(LocalMoment(bad), 0u) << bad;
    }
}

}  // namespace
}  // namespace orvane::web
