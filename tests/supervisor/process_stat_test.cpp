// Reading /proc/PID/stat: what tells one process from a later one under the same pid, and
// a process that has ended but waits to be collected.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "supervisor/process.h"

namespace orvane {
namespace {

// The fields after the command name up to the start time (field 22), then a few more.
std::string StatLine(const std::string& pid, const std::string& command, const std::string& state,
                     const std::string& ppid, const std::string& start) {
    // The command name goes in unescaped, so a case can put spaces and parentheses inside it.
    std::string line = pid + " (" + command + ") " + state + " " + ppid;
    // Each filler field holds its own number, which puts the start time exactly at field 22. A
    // parser that miscounts by one reads 21 or 3133440 instead.
    for (int field = 5; field <= 21; ++field) {
        line += " " + std::to_string(field);
    }
    return line + " " + start + " 3133440 390 18446744073709551615\n";
}

TEST(ProcessStat, LinesAreReadPastAnyCommandName) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        int pid = 0;
        char state = '?';
        int ppid = 0;
        unsigned long long start = 0;
    };
    // The name "a) Z 9 (b" contains a decoy: stopping at its first ")" would give state Z and
    // parent 9, while R and 16 follow the last one. In the short line, fields 1 to 21 take 55
    // characters, so 57 ends right after " 7" and 40 ends after field 16.
    const Case cases[] = {
        {"plain", StatLine("4242", "bf1942_lnxded", "S", "1", "1281232"), true, 4242, 'S', 1,
         1281232},
        {"spaces and parentheses in the name",
         StatLine("17", "a) Z 9 (b", "R", "16", "99999999999"), true, 17, 'R', 16, 99999999999},
        {"ended, not yet collected", StatLine("5", "x", "Z", "2", "7"), true, 5, 'Z', 2, 7},
        {"ends with the start time", StatLine("5", "x", "S", "2", "7").substr(0, 57), true, 5, 'S',
         2, 7},
        {"cut in the middle", StatLine("5", "x", "S", "2", "7").substr(0, 40), false},
        {"cut before the start time", "5 (x) S 2 5 6 7 8 9", false},
        {"no command name", "5 x S 2", false},
        {"no pid", "(x) S 2", false},
        {"state of two letters", StatLine("5", "x", "SS", "2", "7"), false},
        {"start time not a number", StatLine("5", "x", "S", "2", "7x"), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        ProcessStat stat;
        const bool ok = ParseProcessStat(c.text.data(), c.text.size(), &stat);
        EXPECT_EQ(ok, c.ok) << c.what;
        // Fields are compared only after a wanted success, so a refused line says nothing about
        // what is left in stat.
        if (ok && c.ok) {
            EXPECT_EQ(stat.pid, c.pid) << c.what;
            EXPECT_EQ(stat.state, c.state) << c.what;
            EXPECT_EQ(stat.ppid, c.ppid) << c.what;
            EXPECT_EQ(stat.start_ticks, c.start) << c.what;
        }
    }
    // The line ends where its length says, wherever its zero byte is.
    const std::string line = StatLine("5", "x", "S", "2", "712");
    ProcessStat stat;
    // The length stops after field 21 while "712" still follows in memory, so reading up to the
    // zero byte would wrongly succeed.
    EXPECT_FALSE(ParseProcessStat(line.data(), line.find(" 712"), &stat));
    EXPECT_FALSE(ParseProcessStat(nullptr, 0, &stat));
}

TEST(ProcessStat, AnEndedChildIsAZombieUntilCollectedThenGone) {
    ProcessStat self;
    ASSERT_TRUE(ReadProcessStat(getpid(), &self));
    EXPECT_EQ(self.pid, getpid());
    EXPECT_EQ(self.ppid, getppid());
    EXPECT_NE(self.start_ticks, 0u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips the exit handlers and stdio flushing that the child inherited from the test
        // program.
        _exit(0);
    }
    ProcessStat stat;
    // This holds even if the child has already ended, because an uncollected child keeps its /proc
    // entry.
    ASSERT_TRUE(ReadProcessStat(child, &stat));
    EXPECT_EQ(stat.ppid, getpid());
    // Start times are counted in coarse clock ticks, so parent and child may share one; only an
    // earlier child is wrong.
    EXPECT_GE(stat.start_ticks, self.start_ticks);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadProcessStat(child, &stat) && stat.state != 'Z' &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stat.state, 'Z');
    // Collecting the child removes its /proc entry, which is why the next read must fail.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(ReadProcessStat(child, &stat));
    EXPECT_FALSE(ReadProcessStat(0, &stat));
    EXPECT_FALSE(ReadProcessStat(-1, &stat));
}

}  // namespace
}  // namespace orvane
