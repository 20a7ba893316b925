// The files the log touches are never reached through a planted link and never waited on:
// the log itself, the tail copy for clients and the start-up reason read back from the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/notify.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

constexpr std::int64_t kPinned = 1058205909;
// A wrong open would wait forever on a FIFO; the alarm ends the test binary instead.
constexpr unsigned kHangGuardSeconds = 60;

std::string Line(const std::string& message) {
    const std::tm local = LocalTime(kPinned);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%F %H:%M:%S", &local);
    return std::string(stamp) + " : " + message + "\r\n";
}

// Everything written to descriptor `fd` (1 or 2) between construction and Finish().
class FdCapture {
  public:
    FdCapture(int fd, const std::string& path) : fd_(fd), path_(path) {
        std::fflush(nullptr);
        saved_ = dup(fd);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, fd);
        close(file);
    }
    ~FdCapture() { Finish(); }
    std::string Finish() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        return ReadFile(path_);
    }

  private:
    int fd_;
    std::string path_;
    int saved_ = -1;
};

// What is planted at a path, and the check that it was left alone.
struct Planted {
    const char* name;
    std::function<void(const std::string& path, const TempDir& victims)> plant;
    const char* kind;  // as the refusal notice names it
};

const Planted kPlanted[] = {
    {"link to a file",
     [](const std::string& path, const TempDir& victims) {
         victims.Write("victim", "2003-07-14 18:05:09 : victim\r\n");
         std::filesystem::create_symlink(victims.File("victim"), path);
     },
     "a symbolic link"},
    {"dangling link",
     [](const std::string& path, const TempDir& victims) {
         std::filesystem::create_symlink(victims.File("created"), path);
     },
     "a symbolic link"},
    {"FIFO",
     [](const std::string& path, const TempDir&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "a FIFO"},
    {"directory",
     [](const std::string& path, const TempDir&) { std::filesystem::create_directory(path); },
     "a directory"},
};

void ExpectVictimsUntouched(const TempDir& victims) {
    if (PathExists(victims.File("victim"))) {
        EXPECT_EQ(ReadFile(victims.File("victim")), "2003-07-14 18:05:09 : victim\r\n");
    }
    EXPECT_FALSE(PathExists(victims.File("created")));
}

class LogFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon, false);  // echoed, so refusals stay visible
        test::SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        SetClock(kPinned);
        alarm(kHangGuardSeconds);
    }
    void TearDown() override {
        alarm(0);
        ResetDaemonState();
    }
    void Replant(const Planted& planted) {
        std::filesystem::remove_all(Paths().log_file);
        planted.plant(Paths().log_file, victims);
    }
    TempDir dir;
    TempDir victims;
    TempDir scratch;
};

TEST_F(LogFilesTest, ARefusedLogIsNeverWrittenAndSaidOnceOnStandardError) {
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        ResetLog();
        Replant(planted);
        FdCapture out(1, scratch.File("stdout"));
        FdCapture err(2, scratch.File("stderr"));
        LogMessage(kLogInfo, "%s", "first");
        LogMessage(kLogInfo, "%s", "second");
        const std::string echoed = out.Finish();
        EXPECT_EQ(err.Finish(), "orvaned: the log file " + Paths().log_file + " is " +
                                    planted.kind + "; log messages are not written to it.\n");
        EXPECT_EQ(echoed, Line("first") + Line("second"));  // the terminal still shows them
        ExpectVictimsUntouched(victims);
    }

    // Once the log was written again, a new refusal is said again.
    std::filesystem::remove_all(Paths().log_file);
    FdCapture out(1, scratch.File("stdout"));
    FdCapture err(2, scratch.File("stderr"));
    LogMessage(kLogInfo, "%s", "written");
    Replant(kPlanted[0]);
    LogMessage(kLogInfo, "%s", "refused");
    LogMessage(kLogInfo, "%s", "refused");
    out.Finish();
    EXPECT_EQ(err.Finish(), "orvaned: the log file " + Paths().log_file +
                                " is a symbolic link; log messages are not written to it.\n");
}

TEST_F(LogFilesTest, AFifoWithAReaderGetsNothing) {
    ASSERT_EQ(mkfifo(Paths().log_file.c_str(), 0600), 0);
    const int reader = open(Paths().log_file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FdCapture out(1, scratch.File("stdout"));
    FdCapture err(2, scratch.File("stderr"));
    LogMessage(kLogInfo, "%s", "first");
    out.Finish();
    EXPECT_NE(err.Finish().find(" is a FIFO; "), std::string::npos);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);  // no byte: end of data or none yet
    close(reader);
}

TEST_F(LogFilesTest, CopyLogTailReadsOnlyTheRegularLog) {
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        Replant(planted);
        const std::string target = scratch.File("tail.log");
        FdCapture out(1, scratch.File("stdout"));
        FdCapture err(2, scratch.File("stderr"));
        CopyLogTail(target.c_str());
        EXPECT_NE(out.Finish().find(" : Couldn't open log file! "), std::string::npos);
        err.Finish();
        EXPECT_EQ(ReadFile(target), "");  // nothing of the victim reaches a client
        ExpectVictimsUntouched(victims);
    }
}

TEST_F(LogFilesTest, CopyLogTailReplacesWhatIsPlantedAtTheTarget) {
    const std::string tail(100, 't');
    dir.Write("orvaned.log", tail);
    for (const Planted& planted : kPlanted) {
        if (std::strcmp(planted.name, "directory") == 0) {
            continue;  // no file can take a directory's place
        }
        SCOPED_TRACE(planted.name);
        const std::string target = scratch.File("tail.log");
        std::filesystem::remove_all(target);
        planted.plant(target, victims);
        CopyLogTail(target.c_str());
        struct stat st {};
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadFile(target), tail);
        ExpectVictimsUntouched(victims);
    }

    // The private file the dispatcher makes keeps its mode.
    std::string name = scratch.File("orvaned.log.XXXXXX");
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    CopyLogTail(name.c_str());
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(name), tail);
}

TEST_F(LogFilesTest, StartUpFailureReasonReadsOnlyTheRegularLog) {
    MarkStartUpLog();  // no log yet: the mark is at its start
    dir.Write("orvaned.log", "2003-07-14 18:05:09 : Couldn't bind!\r\n");
    EXPECT_EQ(StartUpFailureReason(), "Couldn't bind!");
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        Replant(planted);
        EXPECT_EQ(StartUpFailureReason(), "");
    }
}

}  // namespace
}  // namespace orvane
