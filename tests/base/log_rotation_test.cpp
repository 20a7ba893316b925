// Rotation of the log: no rotated log is ever replaced, and only a bounded number is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

// 2003-07-14 18:05:09 UTC; names below are computed in the local zone.
constexpr std::int64_t kPinned = 1058205909;

std::string MinuteName(std::int64_t seconds) {
    const std::tm local = LocalTime(seconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M.log", &local);
    return text;
}

// The names in `dir` that a rotation made or keeps, sorted.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LogRotationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon, true);
        test::SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        SetClock(kPinned);
    }
    void TearDown() override { ResetDaemonState(); }

    // Fills the log with `evidence` up to the limit; the next message rotates it.
    void FillAndRotate(const std::string& evidence) const {
        std::string content = evidence + "\r\n";
        content.resize(static_cast<std::size_t>(kLogRotateSize), '.');
        dir.Write("orvaned.log", content);
        LogMessage(kLogInfo, "%s", "m");
    }
    TempDir dir;
};

TEST_F(LogRotationTest, RotationsInOneMinuteKeepEveryEarlierLog) {
    const std::string minute = MinuteName(kPinned);
    struct Case {
        const char* name;
        std::string planted_link;     // a link to a victim file at this name
        std::string earlier_rotated;  // a rotated log left from before
        std::vector<std::string> expected;
    } cases[] = {
        {"fresh directory", "", "", {minute, minute + ".1", minute + ".2"}},
        {"a link planted at the minute's name", minute, "", {minute + ".1", minute + ".2"}},
        {"an earlier numbered rotation", "", minute + ".4", {minute + ".5", minute + ".6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir victims;
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        if (!c.planted_link.empty()) {
            victims.Write("victim", "victim");
            std::filesystem::create_symlink(victims.File("victim"), dir.File(c.planted_link));
        }
        if (!c.earlier_rotated.empty()) {
            dir.Write(c.earlier_rotated, "SECURITY ALERT! earlier");
        }
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            FillAndRotate("SECURITY ALERT! rotation " + std::to_string(i));
        }
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const std::string rotated = ReadFile(dir.File(c.expected[i]));
            EXPECT_EQ(rotated.rfind("SECURITY ALERT! rotation " + std::to_string(i) + "\r\n", 0),
                      0u)
                << c.expected[i];
        }
        if (!c.planted_link.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.File(c.planted_link)));
            EXPECT_EQ(ReadFile(victims.File("victim")), "victim");
        }
        if (!c.earlier_rotated.empty()) {
            EXPECT_EQ(ReadFile(dir.File(c.earlier_rotated)), "SECURITY ALERT! earlier");
        }
    }
}

TEST_F(LogRotationTest, KeepsTheNewestRotatedLogsAndNothingElseIsTouched) {
    // 23 rotated logs older than the pinned minute; the rotation makes 24, so the four
    // oldest go (a number sorts by its value: .2 before .10).
    std::vector<std::string> rotated = {"2002-01-01-00-00.log", "2002-01-01-00-00.log.2",
                                        "2002-01-01-00-00.log.10"};
    for (int i = 1; i <= 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "2002-01-01-00-%02d.log", i);
        rotated.push_back(name);
    }
    for (const std::string& name : rotated) {
        dir.Write(name, name);
    }
    // Older by name, but none of the daemon's rotated logs.
    const std::vector<std::string> others = {
        "2001-01-01-00-00.log.bak",
        "2001-01-01-00-00.log.01",
        "2001-01-01-00-00.txt",
        "2001-1-01-00-00.log",
        "notes.log",
        "orvaned.log.1",
        "x2001-01-01-00-00.log",
    };
    for (const std::string& name : others) {
        dir.Write(name, "keep");
    }
    std::filesystem::create_directory(dir.File("2000-01-01-00-00.log"));
    TempDir victims;
    victims.Write("victim", "victim");
    std::filesystem::create_symlink(victims.File("victim"), dir.File("2000-01-01-00-01.log"));

    FillAndRotate("SECURITY ALERT! newest");

    const std::vector<std::string> gone(rotated.begin(), rotated.begin() + 4);
    std::vector<std::string> expected(rotated.begin() + 4, rotated.end());
    expected.push_back(MinuteName(kPinned));
    expected.insert(expected.end(), others.begin(), others.end());
    expected.push_back("2000-01-01-00-00.log");
    expected.push_back("2000-01-01-00-01.log");
    expected.push_back("orvaned.log");  // the fresh log with the removal lines
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_EQ(ReadFile(victims.File("victim")), "victim");

    std::string lines;
    for (const std::string& name : gone) {
        lines += "Removed the old log file " + dir.File(name) + "; at most 20 rotated logs are " +
                 "kept.\r\n";
    }
    std::string log = ReadFile(Paths().log_file);
    // Without the time stamps.
    std::string messages;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = log.find("\r\n", at);
        messages += log.substr(at + 22, end + 2 - at - 22);
        at = end + 2;
    }
    EXPECT_EQ(messages, lines);
}

TEST_F(LogRotationTest, AClockSetBackNeverDeletesTheLogJustRotated) {
    // Twenty rotated logs from a later time than the clock now says.
    for (int i = 0; i < kLogRotatedKeep; ++i) {
        dir.Write(MinuteName(kPinned + 86400 + 60 * i), "later");
    }
    FillAndRotate("SECURITY ALERT! now");
    EXPECT_EQ(ReadFile(dir.File(MinuteName(kPinned))).rfind("SECURITY ALERT! now", 0), 0u);
    EXPECT_FALSE(PathExists(dir.File(MinuteName(kPinned + 86400))));  // the oldest other
    EXPECT_TRUE(PathExists(dir.File(MinuteName(kPinned + 86400 + 60))));
}

}  // namespace
}  // namespace orvane
