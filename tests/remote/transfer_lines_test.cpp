// The daemon's lines about transfers that fail, downloads and uploads alike: each names the
// file, the peer's address without its port and the reason, after the line about a file
// that is no regular file; an empty upload that cannot be written leaves no line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "proto/transfer.h"
#include "support/session_support.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

constexpr int kSlot = 4;

int LoggedIn(SessionState& state) {
    return state.Occupy(kSlot, "alice", 0xFFFFFFFF, "10.0.0.4:5000");
}

// A whole, valid transfer item of `content`.
std::string Item(const std::string& content) {
    TempDir scratch;
    scratch.Write("item.src", content);
    std::string item;
    EXPECT_TRUE(FrameFile(scratch.File("item.src").c_str(), &item).ok());
    return item;
}

TEST(TransferLines, ADownloadThatCannotBeProducedIsLoggedAndRefused) {
    struct Case {
        const char* name;
        bool fifo;
        std::string lines;  // after the file's path
    };
    const Case cases[] = {
        {"missing", false, " to peer at 10.0.0.4! No such file or directory (2)"},
        {"a FIFO", true, " is not a regular file (a FIFO, a device or a socket); it is not read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState state;
        const int client = LoggedIn(state);
        const std::string path = state.SettingsPath("serverbanlist.con");
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        ASSERT_TRUE(Put(client, WordBytes(0xBABE000F)));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        EXPECT_EQ(Drain(client), WordBytes(0xBEEFBABE));
        const std::string log = state.Log();
        if (c.fifo) {
            // The file's own line first, then the refused download's.
            const std::size_t first = log.find(path + c.lines);
            ASSERT_NE(first, std::string::npos) << log;
            EXPECT_NE(
                log.find("Couldn't send " + path + " to peer at 10.0.0.4! Invalid argument (22)",
                         first),
                std::string::npos)
                << log;
        } else {
            EXPECT_NE(log.find("Couldn't send " + path + c.lines), std::string::npos) << log;
        }
    }
}

TEST(TransferLines, AnUploadThatFailsIsLoggedAndChangesNothing) {
    struct Case {
        const char* name;
        std::string item;
        bool directory;      // a directory stands where the file goes
        const char* reason;  // the end of the line; none when null
    };
    const Case cases[] = {
        {"checksum", WordBytes(10) + WordBytes(5) + WordBytes(1) + "abcde", false,
         "An unknown error has occured. (30013)"},
        {"refusal marker", WordBytes(0xBEEFBABE), false, "An unknown error has occured. (30014)"},
        {"data over a directory", Item("new\n"), true, "Is a directory (21)"},
        {"empty form over a directory", WordBytes(0), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState state;
        const int client = LoggedIn(state);
        const std::string path = state.SettingsPath("serverbanlist.con");
        if (c.directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else {
            state.WriteSettingsFile("serverbanlist.con", "old\n");
        }
        ASSERT_TRUE(Put(client, WordBytes(0xBABE0010) + c.item));
        EXPECT_EQ(DispatchCommand(kSlot), 1);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (c.directory) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else {
            EXPECT_EQ(ReadFile(path), "old\n");
        }
        if (c.reason != nullptr) {
            EXPECT_TRUE(
                state.LogHas("Couldn't receive " + path + " from peer at 10.0.0.4! " + c.reason))
                << state.Log();
        } else {
            EXPECT_FALSE(state.LogHas("Couldn't receive")) << state.Log();
        }
        EXPECT_FALSE(state.LogHas("updated the banlist")) << state.Log();
    }
}

}  // namespace
}  // namespace orvane::test
