// Shared set-up of the schedule tests: a server directory with its settings directory, the
// log in it, a pinned clock, a chosen time zone, fresh settings, client table, action queue,
// server record and schedule, and helpers to read what was queued.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "daemon/reset.h"
#include "schedule/schedule.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "support/client_events.h"
#include "support/socket_pair.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {

// Berlin's rule (CET, CEST from the last Sunday of March 02:00 to the last Sunday of
// October 03:00), written out so that it holds without the zone database.
inline constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* kUtc = "UTC0";
// Tokyo: nine hours ahead of UTC, no daylight saving.
inline constexpr const char* kTokyo = "JST-9";

class ScheduleTest : public ::testing::Test {
  public:
    struct Queued {
        std::uint32_t code;
        std::string text;
        bool operator==(const Queued&) const = default;
    };

  protected:
    ScheduleTest() {
        if (const char* tz = std::getenv("TZ")) {
            saved_tz_ = tz;
            had_tz_ = true;
        }
        UseZone(kUtc);
        ResetDaemonState();
        ResetSchedule();
        SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        SetPath(&DaemonPaths::server_dir, dir_.File("server"));
        DerivePaths();
        dir_.Write("server/mods/bf1942/settings/servermaplist.con", kRotation);
    }
    ~ScheduleTest() override {
        ResetSchedule();
        ResetDaemonState();
        if (had_tz_) {
            setenv("TZ", saved_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Seconds since 1970 of a local date and time in the current zone.
    static std::int64_t Local(int year, int month, int day, int hour, int minute = 0,
                              int second = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&tm));
    }

    // The daemon supervises a running game server (as when it found one at start-up); no
    // process of that pid is ever touched, as none with the pid exists.
    static void SupervisePretendServer() { MarkServerRunning(kPretendPid, 0); }
    static constexpr std::int32_t kPretendPid = 0x7FFFFFF0;

    std::string SettingsPath(const std::string& name) const {
        return dir_.File("server/mods/bf1942/settings/" + name);
    }
    void WriteSettingsFile(const std::string& name, const std::string& content) const {
        dir_.Write("server/mods/bf1942/settings/" + name, content);
    }
    // Writes serverschedule.con and loads it.
    void LoadLines(const std::string& content) {
        WriteSettingsFile("serverschedule.con", content);
        ASSERT_EQ(LoadSchedule(SettingsPath("serverschedule.con").c_str()), 1) << Log();
    }

    std::string Log() const { return ReadFile(Paths().log_file); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    int LogCount(const std::string& text) const {
        const std::string log = Log();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    static std::vector<Queued> QueuedActions() {
        std::vector<Queued> out;
        for (int i = 0; i < QueuedActionCount(); ++i) {
            const QueuedAction* action = QueuedActionAt(i);
            out.push_back({action->code, action->text});
        }
        return out;
    }
    static std::vector<std::string> QueuedTexts(std::uint32_t code) {
        std::vector<std::string> out;
        for (const Queued& q : QueuedActions()) {
            if (q.code == code) {
                out.push_back(q.text);
            }
        }
        return out;
    }

    static constexpr const char* kRotation = "game.addLevel berlin\n";
    static constexpr const char* kStartRefused =
        "Couldn't start the server! Server IP address is invalid.";

    TempDir dir_;

  private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

inline std::ostream& operator<<(std::ostream& out, const ScheduleTest::Queued& q) {
    return out << std::hex << q.code << std::dec << " \"" << q.text << "\"";
}

}  // namespace orvane::test
