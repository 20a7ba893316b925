// The priorities the log hands to the system log, and that they change no byte of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_summary.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "support/log_capture.h"
#include "support/state.h"

namespace orvane {
namespace {

// A bare number is no priority: every call names one.
template <typename P>
concept LogTakes = requires(P p, va_list args) {
    // Both calls must compile for P, or the concept is false; neither is run.
    LogMessage(p, "%s", "x");
    LogMessageV(p, "%s", args);
};
static_assert(!std::is_convertible_v<int, LogPriority>);
// The refusal of int proves something only together with the next line: were the concept false for
// another reason, such as a changed signature, LogTakes<LogPriority> would fail too.
static_assert(!LogTakes<int>);
static_assert(LogTakes<LogPriority>);

struct SystemLogLine {
    int priority;
    std::string line;
};

// The sink is a plain function without a context argument, so what it captures has to go into a
// global; SetUp and TearDown empty it, so that no line carries over into another test.
std::vector<SystemLogLine> g_system_log;

void CaptureSystemLog(int priority, const char* line) {
    g_system_log.push_back({priority, line});
}

constexpr int kFacility = 5;  // -syslog 5: LOCAL5

class LogPriorityTest : public ::testing::Test {
  protected:
    // Pins the clock for predictable stamps and puts CaptureSystemLog in place of the real system
    // log. Tests that do not call UseSystemLog() write to the routed file.
    void SetUp() override {
        ResetDaemonState();
        log.Route();
        SetClock(1058205909);
        g_system_log.clear();
        SetSystemLogSinkForTest(CaptureSystemLog);
    }
    void TearDown() override {
        ResetDaemonState();
        g_system_log.clear();
    }
    static void UseSystemLog() {
        test::SetOption(&DaemonOptions::syslog, true);
        test::SetOption(&DaemonOptions::syslog_facility, kFacility);
    }
    // The priorities the system log got, without the facility, checking the facility.
    static std::vector<int> Priorities() {
        // A system log priority packs the facility above the three bits of the severity: LOCAL5
        // with a warning is 168 | 4 = 172, from which LOG_FAC gives 21 and LOG_PRI gives 4.
        std::vector<int> out;
        for (const SystemLogLine& entry : g_system_log) {
            EXPECT_EQ(LOG_FAC(entry.priority), LOG_FAC(LOG_LOCAL5)) << entry.line;
            out.push_back(LOG_PRI(entry.priority));
        }
        return out;
    }

    test::LogCapture log;
};

struct KindCase {
    const char* name;
    LogPriority priority;
    int syslog_priority;
    const char* message;
};

const KindCase kKinds[] = {
    {"error", kLogError, LOG_ERR, "Couldn't open banlist file! No such file or directory (2)"},
    {"warning", kLogWarning, LOG_WARNING, "WARNING: Skipped damaged map archive a.rfa: bad table."},
    {"security alert", kLogWarning, LOG_WARNING,
     "SECURITY ALERT! Received client command from unknown client at 1.2.3.4:5!"},
    {"info", kLogInfo, LOG_INFO, "Client at 127.0.0.1:40001 has disconnected."},
    {"debug", kLogDebug, LOG_DEBUG, "DEBUG: Kicked player id 3."},
};

TEST_F(LogPriorityTest, EachKindOfLineReachesTheSystemLogWithItsPriority) {
    UseSystemLog();
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        g_system_log.clear();
        // The carriage return and the line feed each become one space, hence the two spaces
        // expected at the end.
        LogMessage(c.priority, "%s\r\n", c.message);
        ASSERT_EQ(g_system_log.size(), 1u);
        EXPECT_EQ(g_system_log[0].priority, LOG_LOCAL5 | c.syslog_priority);
        EXPECT_EQ(g_system_log[0].line, std::string(c.message) + "  ");  // flattened, no stamp
    }
    EXPECT_EQ(log.Text(), "");  // the system log instead of the file
}

// Writes each message twice, once with its own priority and once as info, and expects two
// identical lines; a priority that leaked into the file would make them differ.
TEST_F(LogPriorityTest, TheFileIsTheSameForEveryPriority) {
    const std::tm local = LocalTime(Now());
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
    std::string expected;
    for (const KindCase& c : kKinds) {
        LogMessage(c.priority, "%s", c.message);
        LogMessage(kLogInfo, "%s", c.message);
        const std::string line = std::string(stamp) + " : " + c.message + "\r\n";
        expected += line + line;
    }
    EXPECT_EQ(log.Text(), expected);
    EXPECT_TRUE(g_system_log.empty());  // nothing goes to the system log without -syslog
}

// A null target makes CopyLogTail fail to open its temp file, and that failure must reach the
// system log as one line with error priority.
TEST_F(LogPriorityTest, TheLogsOwnFailuresAreErrors) {
    UseSystemLog();
    CopyLogTail(nullptr);
    ASSERT_EQ(g_system_log.size(), 1u);
    EXPECT_EQ(Priorities(), std::vector<int>{LOG_ERR});
    EXPECT_EQ(g_system_log[0].line.rfind("Couldn't open temp file! ", 0), 0u);
}

TEST_F(LogPriorityTest, CountedLinesAndTheirSummariesCarryTheirKindsPriority) {
    UseSystemLog();
    const struct {
        LogKind kind;
        int priority;
    } cases[] = {
        {LogKind::kFailedLogin, LOG_WARNING},
        {LogKind::kBogusCommand, LOG_WARNING},
        {LogKind::kRefusedCommand, LOG_WARNING},
        {LogKind::kDeadlineClosure, LOG_INFO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        g_system_log.clear();
        // Two calls more than a window writes: the first kLogLinesPerWindow go out, two are only
        // counted, and the flush adds one summary, which makes kLogLinesPerWindow + 1 lines.
        for (int i = 0; i < kLogLinesPerWindow + 2; ++i) {
            LogCounted(c.kind, "10.0.0.1:4000", "Client at %s did it! (%d)", "10.0.0.1:4000", i);
        }
        FlushAllLogSummaries();
        ASSERT_EQ(g_system_log.size(), static_cast<std::size_t>(kLogLinesPerWindow + 1));
        EXPECT_EQ(Priorities(),
                  std::vector<int>(static_cast<std::size_t>(kLogLinesPerWindow + 1), c.priority));
        EXPECT_EQ(g_system_log.back().line.rfind("... and 2 more ", 0), 0u)
            << g_system_log.back().line;
    }
}

TEST_F(LogPriorityTest, TheEchoIntoTheJournalBeginsWithThePriority) {
    test::SetOption(&DaemonOptions::daemon, false);  // the foreground, as under the unit
    const std::string out_path = log.dir().File("stdout");
    // Descriptor 1 itself is redirected. The flush first empties what stdio still holds into the
    // old output; without it that text would land in the file and break the exact comparison
    // below.
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    struct stat st {};
    fstat(1, &st);
    // JOURNAL_STREAM names the journal's stream as device:inode. The values come from descriptor 1
    // after the redirection, so the first text matches standard output and the second, one inode
    // further, does not.
    const std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string elsewhere = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);

    setenv("JOURNAL_STREAM", journal.c_str(), 1);
    LogMessage(kLogWarning, "%s", "WARNING: one");
    LogMessage(kLogDebug, "%s", "DEBUG: two");
    setenv("JOURNAL_STREAM", elsewhere.c_str(), 1);  // another stream: a terminal, a pipe
    LogMessage(kLogError, "%s", "three");
    unsetenv("JOURNAL_STREAM");
    LogMessage(kLogError, "%s", "four");
    // Flushed before descriptor 1 is restored, or buffered echo lines could miss the file.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    const std::string file = log.Text();
    const std::string stamp = file.substr(0, file.find(" : "));
    const std::string one = stamp + " : WARNING: one\r\n";
    const std::string two = stamp + " : DEBUG: two\r\n";
    const std::string three = stamp + " : three\r\n";
    const std::string four = stamp + " : four\r\n";
    EXPECT_EQ(test::ReadFile(out_path), "<4>" + one + "<7>" + two + three + four);
    EXPECT_EQ(file, one + two + three + four);  // the file has no prefix
}

}  // namespace
}  // namespace orvane
