// Carrying out scheduled events: stops, starts and restarts, the settings and map list a
// start puts in place first, the files an event may name, and the enabled flag afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "schedule/schedule.h"
#include "schedule/schedule_fixture.h"

namespace orvane::test {
namespace {

// Fires events by id through FireScheduledEvent, without the clock or the due window, and watches
// the log, the settings, the rotation file and the enabled flag. A start goes through fixed
// stages: the files it names are checked and loaded, a running server is stopped, and the start
// follows, after a pause if there was a stop. The supervisor refuses the start itself in these
// tests, so a result of 0 can still mean that the event was carried out; the log line and the flag
// tell the difference.
constexpr const char* kStarting = "Starting server per scheduled event.";
constexpr const char* kNotFound = "Couldn't fire scheduled event! Event not found.";
constexpr const char* kNightSettings = "game.serverName Night Server\n";
constexpr const char* kNightMaps = "game.addLevel wake\n";

// The constructor puts one pair of files inside the settings directory and one outside it. Their
// contents differ, so the server name or the rotation shows which file was really loaded.
class FireTest : public ScheduleTest {
  protected:
    FireTest() {
        WriteSettingsFile("night.con", kNightSettings);
        WriteSettingsFile("nightmaps.con", kNightMaps);
        dir_.Write("outside.con", "game.serverName Somebody Else\n");
        dir_.Write("outside-maps.con", "game.addLevel el_alamein\n");
    }
    // Loads one start event naming the two files and fires it.
    int FireStart(const std::string& settings, const std::string& maps,
                  const char* recurrence = "none") {
        // Starts from an empty table so that id 1000 is free again and sits in slot 0, where
        // callers read its enabled flag.
        ResetSchedule();
        WriteSettingsFile("serverschedule.con", "1000," + std::string("start,") + recurrence + "," +
                                                    settings + "," + maps + ",1\n");
        EXPECT_EQ(LoadSchedule(SettingsPath("serverschedule.con").c_str()), 1) << Log();
        return FireScheduledEvent(1000);
    }
    std::string Rotation() const { return ReadFile(SettingsPath("servermaplist.con")); }
};

// Runs a test body with the daemon's working directory, the server directory.
class InServerDirectory {
  public:
    // Remembers the old directory so that the destructor can go back. If it cannot be read, the
    // empty string marks that there is nothing to return to.
    explicit InServerDirectory(const std::string& dir) {
        if (getcwd(saved_, sizeof saved_) == nullptr) {
            saved_[0] = '\0';
        }
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // The object is a local of the test body, so the process leaves the server directory before
    // the fixture is destroyed, and later tests do not inherit the change.
    ~InServerDirectory() {
        if (saved_[0] != '\0' && chdir(saved_) != 0) {
            ADD_FAILURE() << "could not return to " << saved_;
        }
    }

  private:
    char saved_[PATH_MAX];
};

TEST_F(FireTest, AStartLoadsTheEventsSettingsAndMapListBeforeStarting) {
    InServerDirectory cwd(Paths().server_dir);
    struct Case {
        const char* what;
        std::string settings;
        std::string maps;
    };
    // A plain name is looked up in the settings directory, while a relative path with directories
    // counts from the working directory, here the server's. The last two cases contain dots but
    // still end inside the settings directory, so the place a path leads to decides, not its
    // spelling.
    const std::vector<Case> cases = {
        {"plain names", "night.con", "nightmaps.con"},
        {"absolute paths", SettingsPath("night.con"), SettingsPath("nightmaps.con")},
        {"a path that winds back in", SettingsPath("../settings/night.con"),
         SettingsPath("./nightmaps.con")},
        {"relative to the server directory", "mods/bf1942/settings/night.con",
         "mods/bf1942/../bf1942/settings/nightmaps.con"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Name and rotation are put back for each case; otherwise the values left by the case
        // before would satisfy the checks.
        SetSettingText(Setting::kGameServerName, "Day Server");
        WriteSettingsFile("servermaplist.con", kRotation);
        const int before = LogCount(kStarting);
        EXPECT_EQ(FireStart(c.settings, c.maps), 0);  // the start itself is refused
        EXPECT_STREQ(SettingText(Setting::kGameServerName), "Night Server");
        EXPECT_EQ(Rotation(), kNightMaps);
        EXPECT_EQ(LogCount(kStarting), before + 1) << Log();
        // The one-time event is used up although the server did not start: the flag follows the
        // attempt, not its success.
        EXPECT_EQ(ScheduleTable()[0].enabled, 0);
    }
    EXPECT_EQ(LogCount(kStartRefused), static_cast<int>(cases.size()));
    EXPECT_FALSE(LogHas("SECURITY ALERT!"));
}

TEST_F(FireTest, AStartWithoutFilesOrWithTheRotationItselfStartsAsTheSettingsAre) {
    SetSettingText(Setting::kGameServerName, "Day Server");
    struct stat before {};
    ASSERT_EQ(stat(SettingsPath("servermaplist.con").c_str(), &before), 0);
    EXPECT_EQ(FireStart("*", "*"), 0);
    // Here the event names the very file a map list would be copied to. Source and target are the
    // same, so there is nothing to put in place.
    EXPECT_EQ(FireStart("*", "servermaplist.con"), 0);
    struct stat after {};
    ASSERT_EQ(stat(SettingsPath("servermaplist.con").c_str(), &after), 0);
    // An unchanged inode shows that the rotation was left alone and not replaced by an identical
    // copy, which comparing the contents could not tell.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(Rotation(), kRotation);
    EXPECT_STREQ(SettingText(Setting::kGameServerName), "Day Server");
    EXPECT_EQ(LogCount(kStarting), 2);
    EXPECT_EQ(LogCount(kStartRefused), 2);
}

TEST_F(FireTest, FilesOutsideTheSettingsDirectoryAreRefused) {
    InServerDirectory cwd(Paths().server_dir);
    // The links themselves lie in the settings directory, and only their targets are outside. The
    // check therefore has to resolve links before it compares directories.
    ASSERT_EQ(symlink(dir_.File("outside.con").c_str(), SettingsPath("link.con").c_str()), 0);
    ASSERT_EQ(symlink(dir_.File("outside-maps.con").c_str(), SettingsPath("maplink.con").c_str()),
              0);
    struct Case {
        std::string settings;
        std::string maps;
        std::string refused;  // the name in the log lines
        bool map_list;        // the map list is the refused one
    };
    // Four steps up from mods/bf1942/settings lead past the server directory to its parent, so
    // those paths begin inside and end outside. In the last three cases the settings file is
    // acceptable and only the map list is refused.
    const std::vector<Case> cases = {
        {dir_.File("outside.con"), "nightmaps.con", dir_.File("outside.con"), false},
        {"../outside.con", "nightmaps.con", "../outside.con", false},
        {"mods/bf1942/settings/../../../../outside.con", "*",
         "mods/bf1942/settings/../../../../outside.con", false},
        {SettingsPath("../../../../outside.con"), "*", SettingsPath("../../../../outside.con"),
         false},
        {"link.con", "nightmaps.con", "link.con", false},
        {"night.con", dir_.File("outside-maps.con"), dir_.File("outside-maps.con"), true},
        {"night.con", "maplink.con", "maplink.con", true},
        {"night.con", "/etc/passwd", "/etc/passwd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        SetSettingText(Setting::kGameServerName, "Day Server");
        EXPECT_EQ(FireStart(c.settings, c.maps), 0);
        EXPECT_TRUE(
            LogHas("SECURITY ALERT! Scheduled event 1000 names a file outside the "
                   "settings directory: " +
                   c.refused))
            << Log();
        // A refused file gives two lines: the alert with the event's id, and the same failure
        // message as a file that cannot be loaded.
        const std::string failure =
            c.map_list ? "Couldn't execute scheduled start event! Couldn't load the specified "
                         "maplist file " +
                             c.refused + "."
                       : "Couldn't execute scheduled start event! Couldn't load the specified "
                         "server settings file " +
                             c.refused + ".";
        EXPECT_TRUE(LogHas(failure)) << Log();
        // Checks only that the outside name did not get in. When the map list is the refused file,
        // night.con may already have been applied, so the name need not still be "Day Server".
        EXPECT_STRNE(SettingText(Setting::kGameServerName), "Somebody Else");
        EXPECT_EQ(Rotation(), kRotation);
        // An event that failed before its start stays enabled, even a one-time one, in contrast to
        // a start that the supervisor refused.
        EXPECT_EQ(ScheduleTable()[0].enabled, 1);
    }
    EXPECT_FALSE(LogHas(kStarting));
}

TEST_F(FireTest, AStartWhoseFilesCannotBeLoadedLeavesTheServerAndTheEventAsTheyWere) {
    ASSERT_EQ(mkfifo(SettingsPath("fifo.con").c_str(), 0644), 0);
    struct Case {
        const char* settings;
        const char* maps;
        const char* message;
    };
    const Case cases[] = {
        {"absent.con", "*",
         "Couldn't execute scheduled start event! Couldn't load the specified server settings "
         "file absent.con."},
        {"night.con", "absent-maps.con",
         "Couldn't execute scheduled start event! Couldn't load the specified maplist file "
         "absent-maps.con."},
        {"night.con", "fifo.con",
         "Couldn't execute scheduled start event! Couldn't load the specified maplist file "
         "fifo.con."},
    };
    // The server runs on purpose: the files must be dealt with before the stop, or a missing file
    // would end the game and leave no server at all.
    SupervisePretendServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(FireStart(c.settings, c.maps), 0);
        EXPECT_TRUE(LogHas(c.message)) << Log();
        EXPECT_EQ(ScheduleTable()[0].enabled, 1);
        EXPECT_TRUE(Server().running);
        EXPECT_EQ(Rotation(), kRotation);
    }
    EXPECT_FALSE(LogHas("Restarting server per scheduled event."));
    EXPECT_FALSE(LogHas("Server stopped"));
}

TEST_F(FireTest, AStartWhileTheServerRunsStopsItFirstAndStartsAfterThePause) {
    SupervisePretendServer();
    // The stop is done at once; the start waits as a continuation, the loop serves meanwhile.
    EXPECT_EQ(FireStart("night.con", "nightmaps.con", "daily"), 1);
    EXPECT_TRUE(LogHas("Server stopped"));
    EXPECT_FALSE(LogHas(kStartRefused));
    ASSERT_EQ(WaitingContinuation(), kActionScheduledStart);
    // The remaining time shrinks while the test runs, so up to a second less than the full pause
    // is accepted.
    EXPECT_GT(ContinuationDueIn(), kScheduledRestartPauseMillis - 1000);
    EXPECT_LE(ContinuationDueIn(), kScheduledRestartPauseMillis);
    EXPECT_EQ(ScheduleTable()[0].enabled, 1);
    // The pause ends: the continuation starts the server.
    EXPECT_EQ(ResumeScheduledStart("0"), 0);
    const std::string log = Log();
    const auto restarting = log.find("Restarting server per scheduled event.");
    const auto stopped = log.find("Server stopped");
    const auto refused = log.find(kStartRefused);
    ASSERT_NE(restarting, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(refused, std::string::npos) << log;
    // Both orders matter: the restart is announced before the old server goes, and the start is
    // tried only after it has gone.
    EXPECT_LT(restarting, stopped);
    EXPECT_LT(stopped, refused);
    // A restart has its own wording, so one event does not leave both a starting and a restarting
    // line.
    EXPECT_FALSE(LogHas(kStarting));
}

TEST_F(FireTest, TheStartOfARestartWaitsForTheOldServerAndGivesWayToALaterStop) {
    WriteSettingsFile("serverschedule.con", "10,stop,daily,*,*,1\n11,start,daily,*,*,1\n");
    ASSERT_EQ(LoadSchedule(SettingsPath("serverschedule.con").c_str()), 1);
    SupervisePretendServer();
    ASSERT_EQ(FireScheduledEvent(11), 1);
    ASSERT_EQ(WaitingContinuation(), kActionScheduledStart);
    // A stop fired meanwhile drops the waiting start.
    FireScheduledEvent(10);
    EXPECT_TRUE(LogHas("Stopping server per scheduled event."));
    EXPECT_FALSE(ContinuationWaiting());

    // A server that still runs when the pause ends gets another second, ten times at most.
    ResetActionQueue();
    SupervisePretendServer();
    // The text is the number of tries so far. At 3 the start is put off again and the result is 1;
    // at 10 the limit is reached, so it gives up with a log line and leaves nothing waiting.
    EXPECT_EQ(ResumeScheduledStart("3"), 1);
    ASSERT_EQ(WaitingContinuation(), kActionScheduledStart);
    ResetActionQueue();
    EXPECT_EQ(ResumeScheduledStart("10"), 0);
    EXPECT_FALSE(ContinuationWaiting());
    EXPECT_TRUE(LogHas("Couldn't execute scheduled start event! The server is still running."));
    EXPECT_FALSE(LogHas(kStartRefused));
}

TEST_F(FireTest, AOneTimeEventIsDisabledAfterItFiredARecurringOneStaysEnabled) {
    WriteSettingsFile("serverschedule.con",
                      "10,stop,none,*,*,1\n"
                      "11,stop,daily,*,*,1\n"
                      "12,stop,Saturdays,*,*,1\n"
                      "13,stop,yearly,*,*,1\n");
    ASSERT_EQ(LoadSchedule(SettingsPath("serverschedule.con").c_str()), 1);
    struct Case {
        std::uint32_t id;
        int result;
        int enabled;
    };
    // The result and the flag are separate. Event 13, with the recurrence "yearly", returns 0 and
    // keeps its flag, yet its stop is logged like the others, which is why four lines are counted
    // below. Slots follow the file order, so the index of a case is also its slot.
    const Case cases[] = {{10, 1, 0}, {11, 1, 1}, {12, 1, 1}, {13, 0, 1}};
    for (int slot = 0; slot < 4; ++slot) {
        const Case& c = cases[slot];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(FireScheduledEvent(c.id), c.result);
        EXPECT_EQ(ScheduleTable()[slot].enabled, c.enabled);
    }
    EXPECT_EQ(LogCount("Stopping server per scheduled event."), 4);
    // Only memory changes: the file keeps every event enabled.
    EXPECT_EQ(ReadFile(SettingsPath("serverschedule.con")),
              "10,stop,none,*,*,1\n11,stop,daily,*,*,1\n12,stop,Saturdays,*,*,1\n"
              "13,stop,yearly,*,*,1\n");
}

TEST_F(FireTest, AnIdThatNamesNoEventIsReported) {
    WriteSettingsFile("serverschedule.con", "10,stop,none,*,*,1\n");
    ASSERT_EQ(LoadSchedule(SettingsPath("serverschedule.con").c_str()), 1);
    EXPECT_EQ(FireScheduledEvent(11), 0);
    // Unused slots hold id 0, so a plain search for 0 would find one and treat it as an event.
    EXPECT_EQ(FireScheduledEvent(0), 0);  // the empty slots do not count as events
    EXPECT_EQ(LogCount(kNotFound), 2);
    EXPECT_FALSE(LogHas("Stopping server per scheduled event."));
}

}  // namespace
}  // namespace orvane::test
