/*
 * Checks the shared helpers for files, text, addresses and RC4 by calling them and comparing their
 * results with fixed expectations, mostly in tables of cases. The file tests run on a fixture that
 * gives each one its own directory and points the daemon's global options and log file into it.
 * They look at the disk afterwards: content, mode, symbolic links and the names left in the
 * directory, which is how a forgotten scratch file shows up. Failures are also read back through
 * the global LastError, so it has to be cleared before the call under test. The text and cipher
 * tests need no directory and run without the fixture.
 */
#include "base/util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

// Lists one directory without descending into it. The iterator leaves out only "." and "..", so a
// hidden scratch file would appear too, and an exact comparison of the set proves that nothing
// else was left behind.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Permission bits including setuid, setgid and sticky, without the file type. It follows symbolic
// links. The result of stat() is not checked: for a missing path the zeroed struct gives mode 0,
// so a comparison with a real mode fails.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Keeps the log quiet and inside the test's directory.
class UtilFileTest : public ::testing::Test {
  protected:
    // The order matters: the reset would wipe the settings made after it, and DerivePaths() has to
    // run once server_dir is set so that the log file lands in this test's directory.
    void SetUp() override {
        ResetOptions();
        test::SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        test::SetPath(&DaemonPaths::server_dir, dir.path());
        DerivePaths();
        // LastError is global, so a value from an earlier test could otherwise pass for an error
        // of this one.
        LastError = 0;
    }
    // The options are global as well and would go on naming a directory that belongs to this test
    // alone.
    void TearDown() override { ResetOptions(); }
    TempDir dir;
};

// --- FileExists ------------------------------------------------------------------------------

TEST_F(UtilFileTest, FileExistsTellsMissingFromPresent) {
    dir.Write("present.con", "x");
    dir.Write("unreadable.con", "x");
    chmod(dir.File("unreadable.con").c_str(), 0);
    mkfifo(dir.File("fifo").c_str(), 0644);
    // The missing paths fail in different ways: "present.con/below" runs through a regular file
    // and gives ENOTDIR, the others ENOENT. Both have to count as 0.
    struct Case {
        std::string path;
        int expected;
    } cases[] = {
        {dir.File("present.con"), 1},
        {dir.File("unreadable.con"), 1},  // exists even when it may not be read
        {dir.path(), 1},
        {dir.File("fifo"), 1},  // must not block on a FIFO without a writer
        {dir.File("missing.con"), 0},
        {dir.File("present.con/below"), 0},
        {dir.File("nodir/missing.con"), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(c.path.c_str()), c.expected) << c.path;
    }
    EXPECT_EQ(FileExists(nullptr), 0);
}

// --- EnsureFile ------------------------------------------------------------------------------

TEST_F(UtilFileTest, EnsureFileCreatesTheMissingDirectoriesAndHonoursTheMode) {
    // None of the five directories from "srv" down to "settings" exists yet, so a single call has
    // to make them one after the other, parents first.
    const std::string target = dir.File("srv/bf/mods/bf1942/settings/x.con");
    ASSERT_EQ(EnsureFile(target.c_str(), kCreateIfMissing), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("srv/bf/mods")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("srv/bf/mods/bf1942/settings")));
    EXPECT_EQ(ReadFile(target), "");
    // The process's umask takes bits away from a new file's mode, so 0644 needs a umask that
    // leaves these bits alone, such as 022.
    EXPECT_EQ(ModeOf(target), 0644u);

    // An empty file could not show whether a call kept or truncated it, so it gets content first.
    dir.Write("srv/bf/mods/bf1942/settings/x.con", "keep me");
    struct Case {
        int mode;
        std::string content_after;
    } cases[] = {
        {kCreateIfMissing, "keep me"},
        {kEnsureDirectoriesOnly, "keep me"},
        {7, "keep me"},  // any other mode only creates directories
        {kCreateOrTruncate, ""},
    };
    // The cases share one file that is not rewritten in between. The truncating mode therefore has
    // to come last: placed earlier, it would leave "" for the cases that expect "keep me".
    for (const Case& c : cases) {
        EXPECT_EQ(EnsureFile(target.c_str(), c.mode), 1) << c.mode;
        EXPECT_EQ(ReadFile(target), c.content_after) << c.mode;
    }
}

TEST_F(UtilFileTest, EnsureFileOnlyCreatesDirectoriesInDirectoriesOnlyMode) {
    // The last component counts as the file's name, so "a" and "a/b" are made but no "c.con",
    // neither as a file nor as a directory.
    const std::string target = dir.File("a/b/c.con");
    EXPECT_EQ(EnsureFile(target.c_str(), kEnsureDirectoriesOnly), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b")));
    EXPECT_FALSE(PathExists(target));
}

TEST_F(UtilFileTest, EnsureFileNeverCreatesTheFirstLevelBelowTheRoot) {
    // The pid keeps the name from clashing with another run's. Since the first level is refused
    // even to root, "mods" has no parent to be made in, and the call ends with 0 and ENOENT.
    const std::string top = "/orvane-never-created-" + std::to_string(getpid());
    const std::string target = top + "/mods/x.con";
    EXPECT_EQ(EnsureFile(target.c_str(), kCreateIfMissing), 0);
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_FALSE(PathExists(top));
    // Cleans up in case the directories were made after all. The inner one goes first because
    // rmdir() removes only empty directories; when the test passes, both calls simply fail.
    rmdir((top + "/mods").c_str());
    rmdir(top.c_str());
}

TEST_F(UtilFileTest, EnsureFileWithoutDirectoryPartCreatesNoDirectory) {
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    // The working directory belongs to the whole process and must be put back. EXPECT rather than
    // ASSERT matters here: ASSERT would return from the test before the next line restores it.
    EXPECT_EQ(EnsureFile("plain.con", kCreateIfMissing), 1);
    std::filesystem::current_path(previous);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"plain.con"});
}

// A regular file stands where the directory belongs, so the path cannot be completed. The error
// has to be ENOTDIR, and the file in the way must not be removed or emptied to make room.
TEST_F(UtilFileTest, EnsureFileReportsADirectoryThatCannotBeMadeButStillTriesTheFile) {
    dir.Write("blocker", "a file where a directory should be");
    const std::string target = dir.File("blocker/x.con");
    EXPECT_EQ(EnsureFile(target.c_str(), kCreateIfMissing), 0);
    EXPECT_EQ(LastError, ENOTDIR);
    EXPECT_EQ(ReadFile(dir.File("blocker")), "a file where a directory should be");
}

// --- WriteFileAtomically and AtomicFile ----------------------------------------------------

TEST_F(UtilFileTest, WriteFileAtomicallyReplacesTheWholeFileAndKeepsItsMode) {
    const std::string path = dir.File("orvane.con");
    ASSERT_TRUE(WriteFileAtomically(path, "first\n", 0600));
    EXPECT_EQ(ReadFile(path), "first\n");
    EXPECT_EQ(ModeOf(path), 0600u);

    // The new mode differs from the 0600 of the first call. Finding 0640 after the rewrite means
    // that the mode was taken over from the file on disk, not remembered from its creation.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"orvane.con"});  // no leftovers
}

TEST_F(UtilFileTest, RewritesKeepTheOwnerWhereTheDaemonMaySetIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    dir.Write("useraccess.con", "a\n");
    // A file newly created by root belongs to root, so a rewrite that swaps in a new file has to
    // hand over the owner and group itself. The two rewrites below take different functions
    // through this, and the ids need no matching accounts.
    ASSERT_EQ(chown(dir.File("useraccess.con").c_str(), 4321, 4322), 0);
    ASSERT_TRUE(WriteFileAtomically(dir.File("useraccess.con"), "b\n"));
    ASSERT_EQ(ReplaceMatchingLines(dir.File("useraccess.con").c_str(), "b", "c"), 1);
    struct stat st {};
    ASSERT_EQ(stat(dir.File("useraccess.con").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(ReadFile(dir.File("useraccess.con")), "c\n");
}

TEST_F(UtilFileTest, WriteFileAtomicallyWritesThroughASymbolicLink) {
    dir.Write("real/settings.con", "old");
    symlink(dir.File("real/settings.con").c_str(), dir.File("link.con").c_str());
    // Renaming a new file onto the link's own name would turn the link into a regular file and
    // leave the real one old. The write must therefore end up at the path the link leads to.
    ASSERT_TRUE(WriteFileAtomically(dir.File("link.con"), "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.con")));
    EXPECT_EQ(ReadFile(dir.File("real/settings.con")), "new");
}

// Unlike EnsureFile, this function makes no directories: a missing parent is an error for the
// caller to handle.
TEST_F(UtilFileTest, WriteFileAtomicallyFailsWithoutTheDirectory) {
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/x.con"), "x"));
    EXPECT_EQ(LastError, ENOENT);
}

TEST_F(UtilFileTest, AnAbandonedAtomicFileLeavesTheTargetAlone) {
    dir.Write("x.con", "old");
    {
        // The inner block ends the object's life before the checks. Going out of scope without a
        // commit has to drop the half-written text and remove the scratch file, while "x.con" is
        // never touched.
        AtomicFile out;
        ASSERT_TRUE(out.Open(dir.File("x.con")));
        std::fputs("half written", out.stream());
    }
    EXPECT_EQ(ReadFile(dir.File("x.con")), "old");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"x.con"});
}

// --- CopyConFile -----------------------------------------------------------------------------

TEST_F(UtilFileTest, CopyConFileCopiesEveryByteAndCreatesTheTargetDirectories) {
    std::string content;
    // As 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats: 0 gives 0,
    // 1 gives 7, 37 gives 259 and so 3, and 256 gives 0 again. Copying by C strings or by lines
    // would lose some of them.
    for (int i = 0; i < 20000; ++i) {
        content += static_cast<char>(i * 7);  // binary, NUL bytes, more than two chunks
    }
    dir.Write("source.con", content);
    const std::string target = dir.File("mods/bf1942/settings/target.con");
    ASSERT_EQ(CopyConFile(dir.File("source.con").c_str(), target.c_str()), 1);
    EXPECT_EQ(ReadFile(target), content);

    // A longer old target is replaced, not overwritten in place.
    dir.Write("mods/bf1942/settings/short.con", std::string(30000, 'z'));
    // Five bytes against 30000: written over the old content without truncation, 29995 of the "z"
    // would remain behind them.
    dir.Write("tiny.con", "tiny\n");
    ASSERT_EQ(CopyConFile(dir.File("tiny.con").c_str(),
                          dir.File("mods/bf1942/settings/short.con").c_str()),
              1);
    EXPECT_EQ(ReadFile(dir.File("mods/bf1942/settings/short.con")), "tiny\n");
}

// The source has to prove readable before the target is opened for writing, or a mistyped source
// name would cost the user the old settings.
TEST_F(UtilFileTest, CopyConFileWithoutSourceLeavesTheTargetAndLogs) {
    dir.Write("target.con", "precious");
    EXPECT_EQ(CopyConFile(dir.File("missing.con").c_str(), dir.File("target.con").c_str()), 0);
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_EQ(ReadFile(dir.File("target.con")), "precious");
    EXPECT_NE(ReadFile(Paths().log_file).find("Couldn't open source con file! "),
              std::string::npos);
}

TEST_F(UtilFileTest, CopyConFileReadFailureLeavesTheTargetAlone) {
    dir.Write("target.con", "precious");
    // A directory can be opened for reading, but reading from it fails with EISDIR. This reaches
    // the failure after a successful open, when a careless copy would already have emptied the
    // target.
    std::filesystem::create_directory(dir.File("adir"));
    EXPECT_EQ(CopyConFile(dir.File("adir").c_str(), dir.File("target.con").c_str()), 0);
    EXPECT_EQ(LastError, EISDIR);
    EXPECT_EQ(ReadFile(dir.File("target.con")), "precious");
    EXPECT_NE(ReadFile(Paths().log_file).find("Couldn't read source file! "), std::string::npos);
}

// --- ReplaceMatchingLines --------------------------------------------------------------------

TEST_F(UtilFileTest, ReplaceMatchingLinesRewritesTheMatchingLines) {
    // Lines are matched in pieces of up to 1023 characters. With 1023 "a" the first piece is full
    // and "KEY\n" forms the second, which matches and is replaced alone. With 1022 "a" the first
    // piece ends in "K" and the second is "EY\n", so neither contains the pattern.
    const std::string long_prefix(1023, 'a');
    // A null replacement removes the matching lines and an empty one leaves a bare newline in
    // their place. Text is appended only if no line matched and the replacement is not empty; a
    // last line without a newline is ended first, so "a 1" becomes "a 1\nb 2\n". Replacements get
    // a newline even where the old line had none.
    struct Case {
        const char* name;
        std::string before;
        const char* pattern;
        const char* replacement;
        std::string after;
    } cases[] = {
        {"appends when no line matches", "game.serverName x\n", "game.setIdleLevel",
         "game.setIdleLevel x", "game.serverName x\ngame.setIdleLevel x\n"},
        {"appends to an empty file", "", "k", "k 1", "k 1\n"},
        {"appends after an unterminated last line", "a 1", "b", "b 2", "a 1\nb 2\n"},
        {"replaces the matching line in place", "a 1\nb 2\nc 3\n", "b ", "b 9", "a 1\nb 9\nc 3\n"},
        {"replaces every matching line", "k 1\nx\nk 2\n", "k ", "k 3", "k 3\nx\nk 3\n"},
        {"replaces an unterminated matching line", "a\nk 1", "k", "k 2", "a\nk 2\n"},
        {"matches case-sensitively", "Key 1\n", "key", "key 2", "Key 1\nkey 2\n"},
        {"matches anywhere in the line", "xx 1.2.3.4 yy\n", "1.2.3.4", nullptr, ""},
        {"removes without replacement", "a\nban 1\nb\nban 2\n", "ban", nullptr, "a\nb\n"},
        {"rewrites unchanged without match", "a\nb\n", "zzz", nullptr, "a\nb\n"},
        {"an empty replacement is not appended", "a\n", "zzz", "", "a\n"},
        {"an empty replacement empties the line", "a\nk\n", "k", "", "a\n\n"},
        {"a long line is tested in pieces", long_prefix + "KEY\n", "KEY", "NEW",
         long_prefix + "NEW\n"},
        {"a pattern split across pieces does not match", std::string(1022, 'a') + "KEY\n", "KEY",
         nullptr, std::string(1022, 'a') + "KEY\n"},
        {"keeps carriage returns and bytes above 127", "a\r\n\x80\xff\n", "zzz", nullptr,
         "a\r\n\x80\xff\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("servermaplist.con", c.before);
        const std::string path = dir.File("servermaplist.con");
        // The result is 1 even when nothing matched: it says that the file was processed, not that
        // a line was found.
        EXPECT_EQ(ReplaceMatchingLines(path.c_str(), c.pattern, c.replacement), 1);
        EXPECT_EQ(ReadFile(path), c.after);
        // Neither a scratch file nor a log file may appear, so success is also silent.
        EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"servermaplist.con"}));
    }
}

TEST_F(UtilFileTest, ReplaceMatchingLinesKeepsModeAndSymbolicLink) {
    dir.Write("real/banlist.con", "a\nb\n");
    chmod(dir.File("real/banlist.con").c_str(), 0600);
    symlink(dir.File("real/banlist.con").c_str(), dir.File("banlist.con").c_str());
    // The call sees only the link, while content and mode are checked on the real file. A scratch
    // file has a mode of its own, so 0600 must be carried over or the list could become readable
    // to others.
    ASSERT_EQ(ReplaceMatchingLines(dir.File("banlist.con").c_str(), "a", nullptr), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("banlist.con")));
    EXPECT_EQ(ReadFile(dir.File("real/banlist.con")), "b\n");
    EXPECT_EQ(ModeOf(dir.File("real/banlist.con")), 0600u);
}

TEST_F(UtilFileTest, ReplaceMatchingLinesFailuresLeaveTheFileAndNoScratch) {
    // A missing file is not created.
    EXPECT_EQ(ReplaceMatchingLines(dir.File("missing.con").c_str(), "a", "a 1"), 0);
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_FALSE(PathExists(dir.File("missing.con")));
    EXPECT_NE(ReadFile(Paths().log_file).find("Couldn't open " + dir.File("missing.con") + "! "),
              std::string::npos);

    // A path that opens but cannot be read (a directory) stays as it was, without scratch.
    std::filesystem::create_directory(dir.File("sub"));
    dir.Write("sub/inner.con", "inner");
    // A read error must not pass for the end of the file: the text would then look empty, and "a
    // 1" would be appended to it as a new file.
    EXPECT_EQ(ReplaceMatchingLines(dir.File("sub").c_str(), "a", "a 1"), 0);
    EXPECT_EQ(LastError, EISDIR);
    EXPECT_EQ(ReadFile(dir.File("sub/inner.con")), "inner");
    // The log is there because the failures above were reported; a scratch file would add a third
    // name.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"orvaned.log", "sub"}));

    // Path and pattern are required. Only the third argument may be null, where it asks for
    // removal.
    EXPECT_EQ(ReplaceMatchingLines(nullptr, "a", "b"), 0);
    EXPECT_EQ(ReplaceMatchingLines(dir.File("sub/inner.con").c_str(), nullptr, "b"), 0);
    EXPECT_EQ(ReadFile(dir.File("sub/inner.con")), "inner");
}

// --- text helpers ----------------------------------------------------------------------------

TEST(CaseHelpers, ConvertInPlace) {
    struct Case {
        const char* input;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"game.serverName", "GAME.SERVERNAME", "game.servername"},
        {"", "", ""},
        {"Mixed 123 !?", "MIXED 123 !?", "mixed 123 !?"},
    };
    for (const Case& c : cases) {
        std::string up = c.input;
        std::string low = c.input;
        // The argument itself is returned, so a call can stand inside a larger expression; null
        // comes back as null.
        EXPECT_EQ(ToUpperInPlace(up.data()), up.data());
        EXPECT_STREQ(up.c_str(), c.upper);
        EXPECT_EQ(ToLowerInPlace(low.data()), low.data());
        EXPECT_STREQ(low.c_str(), c.lower);
    }
    EXPECT_EQ(ToUpperInPlace(nullptr), nullptr);
    EXPECT_EQ(ToLowerInPlace(nullptr), nullptr);
}

// Negative numbers are written as a sign and a magnitude in every base, so -255 is "-ff" and not a
// two's complement pattern. The digits 0-9 and a-z allow bases 2 to 36; outside that range the
// result is an empty string.
TEST(FormatInteger, WritesSignAndDigitsInTheBase) {
    struct Case {
        std::int32_t value;
        int base;
        const char* text;
    } cases[] = {
        {-255, 16, "-ff"},
        {0, 10, "0"},
        {0, 2, "0"},
        {255, 2, "11111111"},
        {14667, 10, "14667"},
        {-1, 10, "-1"},
        {INT32_MAX, 36, "zik0zj"},
        {INT32_MAX, 16, "7fffffff"},
        {INT32_MIN, 10, "-2147483648"},
        {INT32_MIN, 2, "-10000000000000000000000000000000"},
        {35, 36, "z"},
        {8, 8, "10"},
        {5, 1, ""},
        {5, 37, ""},
    };
    for (const Case& c : cases) {
        // The longest result is INT32_MIN in base 2: a sign, 32 digits and the terminator make 34.
        // Its magnitude, 2147483648, does not fit a signed 32-bit integer, so plain negation would
        // overflow.
        char buffer[34];
        // The filling makes sure that the terminating NUL was written by the function and was not
        // there by chance.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(FormatInteger(c.value, buffer, c.base), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value << " base " << c.base;
    }
}

// A list holds "key/label" pieces separated by commas. Keys are counted from 1; smaller numbers
// give the first key and numbers past the end give null. Labels are looked up by key without
// regard to case, so "ctlant1" finds "CTLanT1".
TEST(OptionLists, KeysAndLabels) {
    const char* list = "0/No Limit,8/64 Kbps,16/128 Kbps";
    struct KeyCase {
        const char* list;
        int n;
        const char* key;  // null = none
    } key_cases[] = {
        {list, 1, "0"},         {list, 0, "0"},     {list, -3, "0"},  {list, 2, "8"},
        {list, 3, "16"},        {list, 4, nullptr}, {"", 1, nullptr}, {nullptr, 1, nullptr},
        {",,a/x,,b/y", 2, "b"},  // empty pieces are skipped
    };
    for (const KeyCase& c : key_cases) {
        // The key comes back as a terminated string although a "/" follows it in the list, and the
        // list stays unmodified. The result therefore cannot point into the list, and the caller
        // does not free it.
        const char* got = OptionKeyAt(c.list, c.n);
        if (c.key == nullptr) {
            EXPECT_EQ(got, nullptr) << c.n;
        } else {
            ASSERT_NE(got, nullptr) << c.n;
            EXPECT_STREQ(got, c.key);
        }
    }
    struct LabelCase {
        const char* list;
        const char* key;
        const char* label;
    } label_cases[] = {
        {list, "8", "64 Kbps"},
        {list, "0", "No Limit"},
        {list, "16", "128 Kbps"},
        {list, "9", nullptr},
        {list, "No Limit", nullptr},  // a label is no key
        {"CTLanT1/Lan T1,CTModem56Kbps/Modem", "ctlant1", "Lan T1"},
        {list, nullptr, nullptr},
        {nullptr, "8", nullptr},
    };
    for (const LabelCase& c : label_cases) {
        const char* got = OptionLabelFor(c.list, c.key);
        if (c.label == nullptr) {
            EXPECT_EQ(got, nullptr) << (c.key ? c.key : "(null)");
        } else {
            ASSERT_NE(got, nullptr) << c.key;
            EXPECT_STREQ(got, c.label);
        }
    }
    // The list passed in is never modified.
    EXPECT_STREQ(list, "0/No Limit,8/64 Kbps,16/128 Kbps");
}

TEST(IPv4Text, ParseAndFormat) {
    struct Case {
        const char* text;
        std::uint32_t address;
    } cases[] = {
        {"192.168.0.1", 0xC0A80001},
        {"10.1", 0x0A010000},
        {"300.1.1.1", 0x00010101},
        {"1..2.3", 0x01020300},
        {"127.0.0.1", 0x7F000001},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"1.2.3.4.5", 0x01020304},
        {"-1.2.3.4", 0x00020304},
        {"192.168.100.1234", 0xC0A8647B},  // only the first 15 characters count
        {"abc", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseIPv4(c.text), c.address) << (c.text ? c.text : "(null)");
    }
    struct FormatCase {
        std::uint32_t address;
        const char* text;
    } formats[] = {
        {0x7F000001, "127.0.0.1"},
        {0, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0xC0A80001, "192.168.0.1"},
    };
    for (const FormatCase& c : formats) {
        EXPECT_STREQ(FormatIPv4(c.address), c.text);
    }
}

// Two lowercase digits for each byte, high half first and without separators: 0xb2 becomes "b2".
// The expected strings in the RC4 test are written the same way.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Takes the characters without the terminating NUL, so "Key" is a key of three bytes; a fourth
// would change the whole keystream.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Rc4, PublishedVectors) {
    struct Case {
        std::vector<std::uint8_t> key;
        std::size_t offset;  // keystream position of the expected bytes
        std::string keystream;
    } keystreams[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 16, "6982944f18fc82d589c403a47a0d0919"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
          0x10},
         0,
         "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const Case& c : keystreams) {
        // RC4 combines data and keystream by XOR, so encrypting zeros yields the keystream itself.
        // For offset 16 the buffer has 32 bytes, and only the last 16 are compared.
        std::vector<std::uint8_t> buffer(c.offset + 16, 0);
        Rc4Crypt(buffer.data(), buffer.size(), c.key.data(), c.key.size());
        EXPECT_EQ(Hex(std::vector<std::uint8_t>(buffer.begin() + c.offset, buffer.end())),
                  c.keystream);
    }
    struct TextCase {
        const char* key;
        const char* plain;
        const char* cipher;
    } texts[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const TextCase& c : texts) {
        std::vector<std::uint8_t> buffer = Bytes(c.plain);
        const std::vector<std::uint8_t> key = Bytes(c.key);
        Rc4Crypt(buffer.data(), buffer.size(), key.data(), key.size());
        EXPECT_EQ(Hex(buffer), c.cipher) << c.key;
        // The same call decrypts, because a second XOR with the same keystream cancels the first.
        // This works only if each call starts again from the key and carries no state over from
        // the previous one.
        Rc4Crypt(buffer.data(), buffer.size(), key.data(), key.size());
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.plain);
    }
}

TEST(Rc4, DoesNothingWithoutBufferOrKey) {
    std::vector<std::uint8_t> buffer = Bytes("unchanged");
    const std::vector<std::uint8_t> key = Bytes("Key");
    // Each call lacks one thing: data length, key, key length, buffer. The key length matters
    // most, as RC4's key setup takes an index modulo that length and would divide by zero.
    Rc4Crypt(buffer.data(), 0, key.data(), key.size());
    Rc4Crypt(buffer.data(), buffer.size(), nullptr, 3);
    Rc4Crypt(buffer.data(), buffer.size(), key.data(), 0);
    Rc4Crypt(nullptr, 5, key.data(), key.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "unchanged");
}

TEST(HexText, KeyHashChecks) {
    const std::string good = "0123456789abcdefABCDEF0123456789";
    ASSERT_EQ(good.size(), 32u);
    // The length is tested before the digits, so "12 4", wrong in both ways, reports the length
    // error. An empty text counts as hex because no character in it is wrong, yet it is no valid
    // hash.
    struct Case {
        std::string text;
        int hex;
        int valid;
        int error;  // LastError after IsValidKeyHash, 0 = unchanged
    } cases[] = {
        {good, 1, 1, 0},
        {"", 1, 0, kErrKeyHashLength},
        {good.substr(0, 31), 1, 0, kErrKeyHashLength},
        {good + "0", 1, 0, kErrKeyHashLength},
        {good.substr(0, 31) + "g", 0, 0, kErrKeyHashDigits},
        {" " + good.substr(1), 0, 0, kErrKeyHashDigits},
        {"12 4", 0, 0, kErrKeyHashLength},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsHexText(c.text.c_str()), c.hex) << c.text;
        // A valid hash leaves LastError as it was, so without this reset the error of the previous
        // case would still be there.
        LastError = 0;
        EXPECT_EQ(IsValidKeyHash(c.text.c_str()), c.valid) << c.text;
        EXPECT_EQ(LastError, c.error) << c.text;
    }
    // Null is not treated like the empty text here, which gives 1. The key hash check does treat
    // both alike and reports a length error.
    EXPECT_EQ(IsHexText(nullptr), 0);
    LastError = 0;
    EXPECT_EQ(IsValidKeyHash(nullptr), 0);
    EXPECT_EQ(LastError, kErrKeyHashLength);
}

}  // namespace
}  // namespace orvane
