// serverschedule.con: reading its lines into the table, renumbering repeated ids, refusing
// files that are not regular files, and writing the table back.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "schedule/schedule.h"
#include "schedule/schedule_fixture.h"

namespace orvane::test {
namespace {

// Feeds text to the schedule through LoadLines, which puts it in serverschedule.con and loads it,
// and compares both directions: the slots of the table against the lines, and the bytes on disk
// against the table. Loading can itself write the file, when repeated ids had to be changed, so
// several tests read the file again after a load. SaveSchedule is also called directly, to check
// the format and how the old file is replaced.
class ScheduleFileTest : public ScheduleTest {
  protected:
    std::string SchedulePath() const { return SettingsPath("serverschedule.con"); }
};

TEST_F(ScheduleFileTest, LinesBecomeEventsAndAreWrittenBackInTheFileFormat) {
    LoadLines(
        "1700000000,start,daily,night.con,nightmaps.con,1\n"
        // runs of commas count as one, also before the sixth field
        "1700000100,,stop,,weekends,*,,*,,,0\n"
        // Windows line ends: the last field is read as a number
        "1700000200,StartWait,mon,*,*,1\r\n"
        // fewer than six fields: skipped
        "1700000300,stop,daily,*,*\n"
        "1700000301,stop,daily,*,*,\n"
        "\n"
        // texts cut to their fields: 19 and 15 characters
        "1700000400,startwaitstartwaitstartwait,weekdaysweekdaysweekdays,a.con,b.con,7\n"
        // no line feed at the end of the file
        "1700000500,stop,none,*,*,1");
    // Eight non-empty lines go in and five events come out. The line with five fields and the one
    // with nothing after its last comma are skipped without ending the reading, so the slots close
    // up and line order is kept.
    ASSERT_EQ(ScheduledEventCount(), 5);
    const ScheduledEvent* table = ScheduleTable();
    EXPECT_EQ(table[0].id, 1700000000u);
    EXPECT_STREQ(table[0].action, "start");
    EXPECT_STREQ(table[0].recurrence, "daily");
    EXPECT_STREQ(table[0].settings_file, "night.con");
    EXPECT_STREQ(table[0].map_list_file, "nightmaps.con");
    EXPECT_EQ(table[0].enabled, 1);
    EXPECT_STREQ(table[1].action, "stop");
    EXPECT_STREQ(table[1].recurrence, "weekends");
    EXPECT_STREQ(table[1].settings_file, "*");
    EXPECT_EQ(table[1].enabled, 0);
    EXPECT_STREQ(table[2].action, "StartWait");
    EXPECT_EQ(table[2].enabled, 1);
    // Nineteen characters are twice "startwait", which is 18, and one "s"; the overlong text is
    // cut and the event is kept.
    EXPECT_STREQ(table[3].action, "startwaitstartwaits");
    EXPECT_STREQ(table[3].recurrence, "weekdaysweekday");
    // The flag is stored as the number read, not reduced to 0 or 1, so it can be written back
    // unchanged.
    EXPECT_EQ(table[3].enabled, 7);
    EXPECT_EQ(table[4].id, 1700000500u);

    // Nothing in the test body creates the two directories, yet the save has to succeed.
    const std::string out = dir_.File("saved/deeper/serverschedule.con");
    ASSERT_EQ(SaveSchedule(out.c_str()), 1) << Log();
    // Writing normalises the text: runs of commas become one, the carriage return is gone and the
    // last line gets its line feed. The shortened texts are saved short, so what was cut is lost
    // from the file.
    EXPECT_EQ(ReadFile(out),
              "1700000000,start,daily,night.con,nightmaps.con,1\n"
              "1700000100,stop,weekends,*,*,0\n"
              "1700000200,StartWait,mon,*,*,1\n"
              "1700000400,startwaitstartwaits,weekdaysweekday,a.con,b.con,7\n"
              "1700000500,stop,none,*,*,1\n");
    EXPECT_TRUE(QueuedActions().empty());
}

// Ids are made unique in file order by counting up. The second 500 becomes 501, which in turn
// pushes the original 501 to 502, so a line that was unique on its own can change too. The second
// 4294967295 would wrap to 0 and moves on to 1.
TEST_F(ScheduleFileTest, RepeatedIdsMoveUpTheFileIsRewrittenAndTheClientsAreTold) {
    SocketPair client;
    OccupySlot(3, client.a(), "u", "a", 1);
    LoadLines(
        "500,stop,daily,*,*,1\n"
        "500,start,daily,*,*,1\n"
        "501,stop,sun,*,*,1\n"
        "4294967295,stop,none,*,*,1\n"
        "4294967295,stop,none,*,*,1\n");
    const ScheduledEvent* table = ScheduleTable();
    ASSERT_EQ(ScheduledEventCount(), 5);
    EXPECT_EQ(table[0].id, 500u);
    EXPECT_EQ(table[1].id, 501u);
    EXPECT_EQ(table[2].id, 502u);
    EXPECT_EQ(table[3].id, 4294967295u);
    EXPECT_EQ(table[4].id, 1u);  // past the largest id, 0 never names an event
    EXPECT_EQ(ReadFile(SchedulePath()),
              "500,stop,daily,*,*,1\n"
              "501,start,daily,*,*,1\n"
              "502,stop,sun,*,*,1\n"
              "4294967295,stop,none,*,*,1\n"
              "1,stop,none,*,*,1\n");
    EXPECT_TRUE(QueuedActions().empty());
    // The client is told directly over its socket, and the queue of actions stays empty.
    EXPECT_EQ(EventCodes(client.b()), (std::vector<std::uint32_t>{kEventScheduleChanged}));
    // Pins the number itself, since clients recognise the event by this value on the wire.
    EXPECT_EQ(kEventScheduleChanged, 0xBEEF000Fu);

    // Unique ids: the file stays as it is and nobody is told.
    const std::string unique = "7,stop,daily,*,*,1\n8,stop,daily,*,*,1\n";
    LoadLines(unique);
    EXPECT_EQ(ReadFile(SchedulePath()), unique);
    EXPECT_TRUE(QueuedActions().empty());
    // Reading the codes consumes them: the one from the first load is gone, so an empty list means
    // that the second load sent nothing.
    EXPECT_TRUE(EventCodes(client.b()).empty());
}

// An id that is not a number reads as 0. Only that line is dropped; taking 0 as the end of the
// table would lose event 200 after it.
TEST_F(ScheduleFileTest, AnIdOfZeroIsSkippedSoTheEventsAfterItStay) {
    LoadLines(
        "100,stop,daily,*,*,1\n"
        "none,stop,daily,*,*,1\n"
        "200,stop,daily,*,*,1\n");
    ASSERT_EQ(ScheduledEventCount(), 2);
    EXPECT_EQ(ScheduleTable()[1].id, 200u);
    EXPECT_TRUE(LogHas("Skipped an event schedule line with event id 0."));
}

TEST_F(ScheduleFileTest, TheTableHoldsSixtyFourEvents) {
    std::string lines;
    for (int i = 1; i <= 70; ++i) {
        lines += std::to_string(1000 + i) + ",stop,daily,*,*,1\n";
    }
    LoadLines(lines);
    EXPECT_EQ(ScheduledEventCount(), kScheduleSize);
    // The ids run from 1001 to 1070, so the 64th slot holds 1064: the first lines are kept and the
    // last six dropped, without an error.
    EXPECT_EQ(ScheduleTable()[kScheduleSize - 1].id, 1064u);
}

TEST_F(ScheduleFileTest, AFileThatCannotBeReadLeavesTheTableAsItWas) {
    LoadLines("100,stop,daily,*,*,1\n");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does here; a load that did so would hang the test.
    ASSERT_EQ(mkfifo(SettingsPath("fifo.con").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(SettingsPath("folder.con").c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        {"missing.con", "Couldn't open event schedule file! No such file or directory"},
        // a FIFO is refused at once instead of blocking the daemon
        {"fifo.con", "Couldn't open event schedule file! Invalid argument"},
        {"folder.con", "Couldn't open event schedule file! Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadSchedule(SettingsPath(c.name).c_str()), 0);
        EXPECT_TRUE(LogHas(c.error)) << Log();
        ASSERT_EQ(ScheduledEventCount(), 1);
        EXPECT_EQ(ScheduleTable()[0].id, 100u);
    }
    // A device that never reaches its end. It must be refused for not being a regular file, as
    // reading it whole would not finish.
    EXPECT_EQ(LoadSchedule("/dev/zero"), 0);
    EXPECT_EQ(ScheduledEventCount(), 1);
}

// An empty file is a valid schedule without events, unlike a file that cannot be read, which keeps
// the old table.
TEST_F(ScheduleFileTest, AnEmptyFileEmptiesTheTable) {
    LoadLines("100,stop,daily,*,*,1\n");
    LoadLines("");
    EXPECT_EQ(ScheduledEventCount(), 0);
}

TEST_F(ScheduleFileTest, SavingReplacesTheFileWholeAndAFailureLeavesNothingBehind) {
    LoadLines("100,stop,daily,*,*,1\n");
    const std::string path = SchedulePath();
    // Only the inode number matters here. The old and the new file exist side by side until the
    // rename, so the number cannot be reused and a difference proves that the file was replaced,
    // not rewritten in place.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(SaveSchedule(path.c_str()), 1);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(ReadFile(path), "100,stop,daily,*,*,1\n");

    // A directory where the file should be: nothing is written, the reason is logged.
    ASSERT_EQ(mkdir(SettingsPath("taken.con").c_str(), 0755), 0);
    EXPECT_EQ(SaveSchedule(SettingsPath("taken.con").c_str()), 0);
    EXPECT_TRUE(LogHas("Couldn't write event schedule file! Is a directory")) << Log();
    struct stat taken {};
    ASSERT_EQ(stat(SettingsPath("taken.con").c_str(), &taken), 0);
    EXPECT_TRUE(S_ISDIR(taken.st_mode));
    for (const auto& entry : std::filesystem::directory_iterator(SettingsPath(""))) {
        // The new content goes to a hidden neighbour first, named after the target with a dot
        // before and after. rfind from position 0 matches only names that begin that way, so
        // taken.con itself does not count.
        EXPECT_EQ(entry.path().filename().string().rfind(".taken.con.", 0), std::string::npos)
            << "left behind: " << entry.path();
    }
}

}  // namespace
}  // namespace orvane::test
