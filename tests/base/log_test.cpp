/*
 * Checks the log from one message to the bytes on disk: stamp, flattening, cutting, rotation, echo
 * to the terminal, system log mode and the copy of the log's tail, and then the texts of
 * ErrorText. The fixture points the server directory at a temporary one, DerivePaths works out the
 * log file from it, and the pinned clock lets Line() predict a whole line byte for byte. A test
 * that changes a directory has to call DerivePaths again before it uses Paths(). StdoutCapture
 * redirects standard output for a short stretch to see the echo.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/options.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

// 2003-07-14 18:05:09 UTC; the stamps below are computed in the local zone.
constexpr std::int64_t kPinned = 1058205909;

// The zone is that of the machine, so expected stamps are computed rather than spelled out. The
// rotation test passes another format to get the rotated file's name.
std::string Stamp(std::int64_t seconds, const char* format = "%F %H:%M:%S") {
    const std::tm local = LocalTime(seconds);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Everything written to standard output between construction and Finish().
class StdoutCapture {
  public:
    // Works on descriptor 1, so stdio and direct writes are both caught. The flush sends older
    // buffered text to the old output, and the saved duplicate is what Finish() restores.
    explicit StdoutCapture(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { Finish(); }
    // Flushes while descriptor 1 still points at the file, then restores it. saved_ at -1 marks
    // that as done, so the destructor after an explicit Finish() does not restore from a closed
    // descriptor; a repeated call just reads the file again.
    std::string Finish() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
        return ReadFile(path_);
    }

  private:
    std::string path_;
    int saved_ = -1;
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon, true);  // no echo unless a test asks for it
        test::SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        SetClock(kPinned);
    }
    void TearDown() override { ResetDaemonState(); }
    std::string Log() const { return ReadFile(Paths().log_file); }
    std::string Line(const std::string& message) const {
        return Stamp(kPinned) + " : " + message + "\r\n";
    }
    TempDir dir;
    TempDir scratch;  // for captured output, outside the log directory
};

TEST_F(LogTest, LinesCarryTheStampAndAreFlattened) {
    // Of the bytes tried here, carriage return, line feed and 0x80 each become a space, the other
    // control bytes a question mark, and those from 0xA0 up stay. One literal is split after \x9b
    // because the hex escape would otherwise take in the digit 2 that follows.
    struct Case {
        const char* name;
        std::string message;  // passed as the argument of "%s"
        std::string logged;
    } cases[] = {
        {"plain", "Listening on 0.0.0.0:14667.", "Listening on 0.0.0.0:14667."},
        {"carriage return and line feed", "a\r\nb", "a  b"},
        {"trailing line feed", "DEBUG: Server      = /srv/bf\n", "DEBUG: Server      = /srv/bf "},
        {"byte 0x80", "x\x80y", "x y"},
        {"Latin-1 from 0xA0 kept", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},
        {"C1 controls, 0x9B a terminal's control sequence",
         "a\x81\x9b"
         "2J\x9f\x90z",
         "a??2J??z"},
        {"percent sign in an argument", "Player 100% kicked %s %n", "Player 100% kicked %s %n"},
        {"escape sequence in a user name", "User \x1b]0;owned\x07\x1b[2J at 1.2.3.4",
         "User ?]0;owned??[2J at 1.2.3.4"},
        {"tab, backspace, DEL and byte 1", "a\tb\bc\x7f\x01", "a?b?c??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Paths().log_file);
        test::SetOption(&DaemonOptions::daemon, false);
        StdoutCapture capture(scratch.File("stdout"));
        // The text goes in as an argument and not as the format, so that %s and %n in it stay
        // plain characters.
        LogMessage(kLogInfo, "%s", c.message.c_str());
        EXPECT_EQ(capture.Finish(), Line(c.logged));  // the terminal sees the same line
        EXPECT_EQ(Log(), Line(c.logged));
    }
}

// A null format and an empty format write nothing, while a format that yields an empty message
// still writes stamp and line end.
TEST_F(LogTest, MissingOrEmptyFormatLogsNothing) {
    LogMessage(kLogInfo, nullptr);
    LogMessage(kLogInfo, "%s", "");  // an empty message is still a line
    const std::string after_empty_message = Log();
    EXPECT_EQ(after_empty_message, Line(""));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    LogMessage(kLogInfo, "");
#pragma GCC diagnostic pop
    EXPECT_EQ(Log(), after_empty_message);
}

TEST_F(LogTest, LongMessagesAreCutToTheLineBuffer) {
    const std::string huge(5000, 'x');
    LogMessage(kLogInfo, "%s", huge.c_str());
    const std::string log = Log();
    // The bound covers the whole line, stamp and line end included, so the cut has to fall in the
    // message and leave room for the final \r\n.
    EXPECT_LE(log.size(), 1023u);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(log.substr(0, 22), Stamp(kPinned) + " : ");
    EXPECT_EQ(log.find('\0'), std::string::npos);
}

// LogMessage works with files, and those calls may set errno; a caller that logs a failure must
// still find its own code afterwards.
TEST_F(LogTest, KeepsErrnoOfTheCaller) {
    errno = EACCES;
    LogMessage(kLogInfo, "%s", "x");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(LogTest, RotatesWhenTheFileReachesTheLimit) {
    const std::string line = Line("m");
    struct Case {
        const char* name;
        bool overlay;
        long size_after_write;
        bool rotated;
    } cases[] = {
        {"one byte short", false, kLogRotateSize - 1, false},
        {"at the limit", false, kLogRotateSize, true},
        {"beyond the limit", false, kLogRotateSize + 100, true},
        {"one byte short with overlay", true, kLogRotateSize - 1, false},
        {"at the limit with overlay", true, kLogRotateSize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        test::SetPath(&DaemonPaths::server_dir, root.path() + "/server");
        test::SetPath(&DaemonPaths::overlay_dir, c.overlay ? root.path() + "/overlay/" : "");
        DerivePaths();
        const std::string dir_of_logs = c.overlay ? Paths().logs_dir : Paths().server_dir;
        std::filesystem::create_directories(dir_of_logs);
        // The size is checked after the write, so the old content is made shorter by the line to
        // come. "m" gives 25 bytes (19 stamp, 3 separator, 1 text, 2 line end); with
        // kLogRotateSize - 25 old bytes the limit is met exactly and the file rotates.
        const std::string old(static_cast<std::size_t>(c.size_after_write) - line.size(), 'o');
        root.Write(c.overlay ? "overlay/logs/orvaned.log" : "server/orvaned.log", old);

        LogMessage(kLogInfo, "%s", "m");
        const std::string rotated = dir_of_logs + Stamp(kPinned, "/%Y-%m-%d-%H-%M.log");
        if (c.rotated) {
            // After a rotation there is no current log until the next message creates it.
            EXPECT_FALSE(PathExists(Paths().log_file));
            EXPECT_EQ(ReadFile(rotated), old + line);  // the line that filled it is its last
            LogMessage(kLogInfo, "%s", "next");
            EXPECT_EQ(ReadFile(Paths().log_file), Line("next"));
        } else {
            EXPECT_FALSE(PathExists(rotated));
            EXPECT_EQ(ReadFile(Paths().log_file), old + line);
        }
    }
}

// The echo is off in daemon mode, and in the foreground just when the server runs and a status
// monitor is set; either one alone leaves it on.
TEST_F(LogTest, TerminalEchoFollowsDaemonModeAndTheStatusMonitor) {
    struct Case {
        const char* name;
        bool daemon;
        bool server_running;
        int status_monitor;
        bool echoed;
    } cases[] = {
        {"foreground", false, false, 0, true},
        {"foreground, server running, no monitor", false, true, 0, true},
        {"foreground, server stopped, monitor", false, false, 1, true},
        {"foreground, server running with monitor", false, true, 1, false},
        {"daemon", true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SetOption(&DaemonOptions::daemon, c.daemon);
        test::SetOption(&DaemonOptions::status_monitor, c.status_monitor);
        SetServerSharesTerminal(c.server_running);
        StdoutCapture capture(scratch.File("stdout"));
        LogMessage(kLogInfo, "%s", "echo?");
        EXPECT_EQ(capture.Finish(), c.echoed ? Line("echo?") : "");
    }
}

TEST_F(LogTest, SyslogModeWritesNoFileAndEchoesTheFlattenedMessage) {
    test::SetOption(&DaemonOptions::daemon, false);
    test::SetOption(&DaemonOptions::syslog, true);
    test::SetOption(&DaemonOptions::syslog_facility, 3);
    StdoutCapture capture(scratch.File("stdout"));
    LogMessage(kLogInfo, "%s",
               "a\r\nb 100%s \x1b[m \x9b"
               "1m \xe9");
    // In this mode the echo ends with a bare line feed, unlike the \r\n of the file mode, yet the
    // message is flattened the same way.
    EXPECT_EQ(capture.Finish(), Stamp(kPinned) + " : a  b 100%s ?[m ?1m \xe9\n");
    EXPECT_FALSE(PathExists(Paths().log_file));
}

TEST_F(LogTest, CopyLogTailCopiesAtMostTheLast32768Bytes) {
    // Sizes on both sides of the limit. For 100000 bytes the copy begins at offset 67232, which is
    // 100000 - 32768; shorter logs are copied whole.
    for (long size : {0L, 10L, kLogTailSize - 1, kLogTailSize, kLogTailSize + 1, 100000L}) {
        SCOPED_TRACE(size);
        std::string content;
        // The repeating alphabet makes a tail that starts one byte off differ from the expected
        // one.
        for (long i = 0; i < size; ++i) {
            content += static_cast<char>('a' + i % 26);
        }
        dir.Write("orvaned.log", content);
        const std::string target = scratch.File("tail.log");
        CopyLogTail(target.c_str());
        const std::size_t keep = static_cast<std::size_t>(std::min(size, kLogTailSize));
        // Compared with content and not with the log file, because copying an empty log adds an
        // error line to that file.
        EXPECT_EQ(ReadFile(target), content.substr(content.size() - keep));
    }
}

TEST_F(LogTest, CopyLogTailFailuresAreLogged) {
    // The target cannot be created.
    dir.Write("orvaned.log", "");
    CopyLogTail(dir.File("missing-dir/tail.log").c_str());
    EXPECT_NE(Log().find("Couldn't open temp file! "), std::string::npos);

    // The log cannot be opened: the target is created and closed, the reason echoed.
    test::SetOption(&DaemonOptions::daemon, false);
    std::filesystem::remove(Paths().log_file);
    {
        StdoutCapture capture(scratch.File("stdout"));
        CopyLogTail(scratch.File("tail.log").c_str());
        EXPECT_EQ(capture.Finish(),
                  Line(std::string("Couldn't open log file! ") + std::strerror(ENOENT) + " (2)"));
    }
    // The target is opened before the log, so it exists even though nothing could be copied.
    EXPECT_TRUE(PathExists(scratch.File("tail.log")));

    // The log is empty: nothing is read, which is said (in the log itself).
    test::SetOption(&DaemonOptions::daemon, true);
    std::filesystem::remove(Paths().log_file);
    dir.Write("orvaned.log", "");
    scratch.Write("tail.log", "old");
    // A marker value: CopyLogTail reports its failure through the log alone and must not touch
    // LastError.
    LastError = 30008;
    CopyLogTail(scratch.File("tail.log").c_str());
    EXPECT_NE(Log().find(" : Couldn't read log file! "), std::string::npos);
    EXPECT_EQ(ReadFile(scratch.File("tail.log")), "");  // the old target is emptied
    EXPECT_EQ(LastError, 30008);                        // left alone on every path
}

TEST(ErrorText, SystemCodesCarryTheirNumber) {
    const int codes[] = {2, 13, 111, 0};
    for (int code : codes) {
        const std::string expected =
            std::string(std::strerror(code)) + " (" + std::to_string(code) + ")";
        EXPECT_STREQ(ErrorText(code), expected.c_str());
    }
    // The number is printed as unsigned 32 bits, so -1 reads 4294967295, while the text is still
    // that of the signed value.
    const std::string negative = std::string(std::strerror(-1)) + " (4294967295)";
    EXPECT_STREQ(ErrorText(-1), negative.c_str());
}

TEST(ErrorText, DaemonCodes) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {30001,
         "Client and server are using different protocol versions.\nAlways use the same version "
         "of Orvane and Telvane."},
        {30002,
         "The server did not respond with a valid authentication code.\nEnsure you are using the "
         "correct IP and port address to connect with Orvane."},
        {30003,
         "The specified username is invalid. Verify the username is correct and then try "
         "again."},
        {30004,
         "The specified password is invalid. Verify the password is correct and then try "
         "again."},
        {30005,
         "The specified user account is disabled. Ask your server administrator to enable "
         "your account."},
        {30006,
         "No user accounts exist. At least one user account must exist to connect with "
         "Orvane."},
        {30007, "Telvane couldn't synchronise with Orvane."},
        {30008, "The Remote Console username and/or password is invalid."},
        {30009, "Orvane could not identify the server's status port."},
        {30010, "Orvane couldn't get the settings from the server."},
        {30011, "Orvane couldn't get the player list from the server."},
        {30012, "An unknown error has occured. (30012)"},
        {30013, "An unknown error has occured. (30013)"},
        {30014, "An unknown error has occured. (30014)"},
        {30015, "There are no maps available to play with the current mod/game mode."},
        {30016, "The keyhash is not 32 characters in length."},
        {30017, "The keyhash is not a valid hexadecimal number."},
        {30018, "An unknown error has occured. (30018)"},
        {30100, "An unknown error has occured. (30100)"},
        {30000, nullptr},  // still a system code
    };
    for (const Case& c : cases) {
        // A null text marks a code outside the daemon's own: 30000 falls through to the system's
        // text, whose wording may differ between systems, so just the number is checked.
        if (c.text == nullptr) {
            EXPECT_NE(std::string(ErrorText(c.code)).find("(30000)"), std::string::npos);
        } else {
            EXPECT_STREQ(ErrorText(c.code), c.text) << c.code;
        }
    }
}

TEST(ErrorText, EachCallClearsTheBuffer) {
    // Copied into a string at once, since the next call reuses the same buffer and would change
    // the text behind the pointer.
    const std::string long_text = ErrorText(30002);
    const char* again = ErrorText(30007);
    EXPECT_STREQ(again, "Telvane couldn't synchronise with Orvane.");
    // The bytes after the shorter text are zero, not left over from the longer one.
    for (std::size_t i = std::strlen(again); i < long_text.size(); ++i) {
        EXPECT_EQ(again[i], '\0') << i;
    }
}

}  // namespace
}  // namespace orvane
