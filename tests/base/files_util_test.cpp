// The file helpers' guarantees: a FIFO or a device is never waited on, a forced mode and a
// rewrite that does not follow a planted link, the clean-up of left-over temporary files,
// and the narrowing of a file that others could read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/util.h"
#include "support/log_capture.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::LogCapture;
using test::PathExists;
using test::ReadFile;
using test::TempDir;

// Taken with lstat, so a link reports its own mode and not its target's. The mask keeps the
// permission bits with setuid, setgid and sticky. A missing path gives 0, so a comparison with
// 0600 fails for it too.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FilesOpenRegular, FifoAndDeviceAreRefusedAtOnceWithALogLine) {
    LogCapture log;
    TempDir dir;
    const std::string fifo = dir.File("useraccess.con");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open of a FIFO without a writer would never return.
    errno = 0;
    EXPECT_EQ(OpenRegularFile(fifo.c_str()), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Unlike the FIFO, this device opens at once but reading it never reaches an end, so the
    // refusal has to come from the file type and not from a failed open.
    EXPECT_EQ(OpenRegularFile("/dev/zero"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(log.Has(fifo + " is not a regular file"));
    EXPECT_TRUE(log.Has("/dev/zero is not a regular file"));
    // The line-rewriting and copying helpers read through it as well.
    EXPECT_EQ(ReplaceMatchingLines(fifo.c_str(), "x", "y"), 0);
    // A refused source must leave no destination behind, not even an empty one.
    EXPECT_EQ(CopyConFile("/dev/zero", dir.File("copy.con").c_str()), 0);
    EXPECT_FALSE(PathExists(dir.File("copy.con")));
}

// One row: the old file's mode, the option bits passed, and the mode found at the path after the
// write. The write asks for 0600 in each row.
struct ModeCase {
    const char* name;
    mode_t old_mode;  // 0: no old file
    unsigned options;
    mode_t expected;
};

TEST(FilesAtomicWriter, ForcedModeIgnoresTheOldFile) {
    const ModeCase cases[] = {
        {"new file, default", 0, 0, 0600},
        {"old wide file keeps its bits by default", 0644, 0, 0644},
        {"old wide file forced", 0644, kAtomicForceMode, 0600},
        {"old narrow file forced", 0400, kAtomicForceMode, 0600},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("orvane.con");
        if (c.old_mode != 0) {
            dir.Write("orvane.con", "old\n");
            // Set after the file is written, because the umask can narrow the mode a file is
            // created with.
            chmod(path.c_str(), c.old_mode);
        }
        // With no options an old 0644 wins over the requested 0600. Forcing works in both
        // directions: 0644 is narrowed to 0600 and 0400 is widened to it.
        ASSERT_TRUE(WriteFileAtomically(path, "new\n", 0600, c.options));
        EXPECT_EQ(ReadFile(path), "new\n");
        EXPECT_EQ(ModeOf(path), c.expected);
    }
}

TEST(FilesAtomicWriter, NoFollowReplacesAPlantedLinkAndLeavesItsTarget) {
    TempDir dir;
    dir.Write("victim", "precious\n");
    // The target is wider than the requested mode, so a result of 0600 shows that the new file
    // took no bits from it.
    chmod(dir.File("victim").c_str(), 0644);
    const std::string planted = dir.File("playerlist.con");
    ASSERT_EQ(symlink(dir.File("victim").c_str(), planted.c_str()), 0);
    ASSERT_TRUE(WriteFileAtomically(planted, "secret\n", 0600, kAtomicForceMode | kAtomicNoFollow));
    // Reading the planted path alone would not tell a replaced link from one written through. The
    // link check here and the victim's unchanged text below settle it together.
    EXPECT_FALSE(IsLink(planted));
    EXPECT_EQ(ReadFile(planted), "secret\n");
    EXPECT_EQ(ModeOf(planted), 0600u);
    EXPECT_EQ(ReadFile(dir.File("victim")), "precious\n");

    // A link to a missing file is not created through either.
    const std::string dangling = dir.File("clientlist.con");
    // Writing through this link would create its target, so the absence of that file afterwards is
    // the proof.
    ASSERT_EQ(symlink(dir.File("made-by-link").c_str(), dangling.c_str()), 0);
    AtomicFile out;
    // The stepwise form of the same write: open, print to the stream, then commit. The option must
    // hold here as it does for the one-call helper.
    ASSERT_TRUE(out.Open(dangling, 0644, kAtomicNoFollow));
    std::fputs("x\n", out.stream());
    ASSERT_TRUE(out.Commit());
    EXPECT_FALSE(IsLink(dangling));
    EXPECT_FALSE(PathExists(dir.File("made-by-link")));

    // Without the option a link to a stored file still has its target replaced.
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("stored.con").c_str()), 0);
    // The link survives and the file behind it gets the new text, so a stored file may be kept
    // elsewhere and linked into place.
    ASSERT_TRUE(WriteFileAtomically(dir.File("stored.con"), "updated\n"));
    EXPECT_TRUE(IsLink(dir.File("stored.con")));
    EXPECT_EQ(ReadFile(dir.File("victim")), "updated\n");
}

TEST(FilesAppend, OnlyARegularFileReachedDirectlyIsAppendedTo) {
    TempDir dir;
    dir.Write("victim", "precious\n");
    const std::string planted = dir.File("status.log");
    ASSERT_EQ(symlink(dir.File("victim").c_str(), planted.c_str()), 0);
    EXPECT_EQ(OpenRegularFileForAppend(planted.c_str()), nullptr);
    // ELOOP is what open reports when it is told not to follow links and the last part of the path
    // is one.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(ReadFile(dir.File("victim")), "precious\n");
    const std::string fifo = dir.File("message.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenRegularFileForAppend(fifo.c_str()), nullptr);  // would block without a reader
    // ENXIO is what a non-blocking, write-only open of a FIFO gives when nobody reads it.
    EXPECT_EQ(errno, ENXIO);

    std::FILE* fresh = OpenRegularFileForAppend(dir.File("new.log").c_str());
    ASSERT_NE(fresh, nullptr);
    std::fputs("one\n", fresh);
    std::fclose(fresh);
    // The second open must find the first line and add to it. A truncating open would leave "two"
    // alone.
    std::FILE* again = OpenRegularFileForAppend(dir.File("new.log").c_str());
    ASSERT_NE(again, nullptr);
    std::fputs("two\n", again);
    std::fclose(again);
    EXPECT_EQ(ReadFile(dir.File("new.log")), "one\ntwo\n");
}

TEST(FilesCleanUp, OnlyTheWritersTemporaryFilesAreRemoved) {
    LogCapture log;
    TempDir dir;
    // The shape that counts: a leading dot, a name, another dot and exactly six letters or digits
    // at the end.
    const char* stale[] = {".orvane.con.aB3xYz", ".useraccess.con.000000", ".x.Q1w2E3"};
    // Near misses of that shape. ".bashrc" has six letters but no name before them, ".name.short"
    // ends in five, ".name.abc-12" has a hyphen, and in ".config.123456.x" the six digits are not
    // last.
    const char* kept[] = {".orvane.con",    ".bashrc",         "orvane.con.aB3xYz",
                          ".name.short",    ".name.abc-12",    "useraccess.con",
                          ".name.abcdefg_", ".config.123456.x"};
    for (const char* name : stale) {
        dir.Write(name, "partial");
    }
    for (const char* name : kept) {
        dir.Write(name, "keep");
    }
    // The names of this directory and the link below fit the pattern, so only their file type can
    // save them.
    ASSERT_EQ(mkdir(dir.File(".adir.ABCDEF").c_str(), 0755), 0);  // not a regular file
    ASSERT_EQ(symlink(dir.File("useraccess.con").c_str(), dir.File(".link.ABCDEF").c_str()), 0);

    // The result counts the removed files, one for each stale name.
    EXPECT_EQ(RemoveStaleTempFiles(dir.path()), 3);
    for (const char* name : stale) {
        EXPECT_FALSE(PathExists(dir.File(name))) << name;
    }
    for (const char* name : kept) {
        EXPECT_TRUE(PathExists(dir.File(name))) << name;
    }
    EXPECT_TRUE(PathExists(dir.File(".adir.ABCDEF")));
    EXPECT_TRUE(IsLink(dir.File(".link.ABCDEF")));
    EXPECT_TRUE(log.Has("Removed the left-over temporary file " + dir.File(".orvane.con.aB3xYz")));
    // A directory that does not exist counts as nothing to clean.
    EXPECT_EQ(RemoveStaleTempFiles(dir.File("missing")), 0);
}

TEST(FilesSecrets, WideFilesAreNarrowedWithALogLine) {
    LogCapture log;
    TempDir dir;
    dir.Write("wide.con", "pw\n");
    chmod(dir.File("wide.con").c_str(), 0664);
    dir.Write("narrow.con", "pw\n");
    chmod(dir.File("narrow.con").c_str(), 0600);
    // 1 reports that the mode was changed. A file that is already narrow and a missing one both
    // give 0.
    EXPECT_EQ(RestrictToOwner(dir.File("wide.con")), 1);
    EXPECT_EQ(ModeOf(dir.File("wide.con")), 0600u);
    EXPECT_TRUE(log.Has(dir.File("wide.con") + " holds passwords and could be read by others"));
    EXPECT_EQ(RestrictToOwner(dir.File("narrow.con")), 0);
    EXPECT_EQ(RestrictToOwner(dir.File("missing.con")), 0);
    // Counted over all three calls, so the narrow and the missing file added no line of their own.
    EXPECT_EQ(log.Count("holds passwords"), 1);
}

}  // namespace
}  // namespace orvane
