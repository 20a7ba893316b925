// The end-of-round statistics file against a scripted game: its lines and headers, names
// that would break a row, the file names that are refused, the stops at a missing key;
// and PunkBuster's version text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/action_queue.h"
#include "base/clock.h"
#include "fake_game.h"
#include "gamelink/game_state.h"
#include "gamelink/player_stats.h"
#include "gamelink/players.h"

namespace orvane::test {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Has 32 characters, the length of a full key hash, and goes both into the listing line and into
// the expected row, so a hash cut or altered on the way to the file shows up as a difference.
const std::string kHash = "0123456789abcdef0123456789abcdef";
const std::string kHeaders = std::string(kStatsRoundHeader) + kStatsPlayerHeader;

// The values are the raw texts of the status report, so a test can pass one that is no clean
// number, such as a score of "1,000". Team "1" is named by teamname_0 and team "2" by teamname_1;
// the rows expected for team "3" say unknown.
struct StatusPlayer {
    std::string name;
    std::string team;
    std::string score;
};

// A \status\ report of a round that has ended, with `players` (kills 2, deaths 1, ping 40).
Keys RoundKeys(const std::string& hostport, const std::vector<StatusPlayer>& players) {
    // The values of hostname, mapname, gametype, number_of_rounds, roundTime, tickets1 and
    // tickets2 come back in that order in RoundLine, so a change here needs the same change there.
    Keys keys = {{"hostport", hostport},      {"gamemode", "end"},
                 {"hostname", "Orvane Test"}, {"mapname", "El Alamein"},
                 {"gametype", "conquest"},    {"numplayers", std::to_string(players.size())},
                 {"number_of_rounds", "3"},   {"roundTime", "900"},
                 {"tickets1", "12"},          {"tickets2", "0"}};
    // Player keys are numbered from 0: the second of three players becomes playername_1, team_1
    // and so on, and the highest index is numplayers - 1.
    for (std::size_t n = 0; n < players.size(); ++n) {
        const std::string i = std::to_string(n);
        keys.insert(keys.end(), {{"playername_" + i, players[n].name},
                                 {"team_" + i, players[n].team},
                                 {"score_" + i, players[n].score},
                                 {"kills_" + i, "2"},
                                 {"deaths_" + i, "1"},
                                 {"ping_" + i, "40"}});
    }
    keys.insert(keys.end(), {{"teamname_0", "Axis"}, {"teamname_1", "Allies"}});
    return keys;
}

// Takes the keys by value, so the caller's report stays whole. The name must match exactly: a key
// that is not in the report removes nothing, and the case would then run with a complete report.
Keys Without(Keys keys, const std::string& key) {
    keys.erase(
        std::remove_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; }),
        keys.end());
    return keys;
}

class PlayerStatsTest : public FakeGameTest {
  protected:
    // With the clock held at a set instant, the stamp built by RoundLine and the one written by
    // LogPlayerStats agree to the second. Time moves on only where a test calls AdvanceClock.
    PlayerStatsTest() { SetClock(1700000000); }
    ~PlayerStatsTest() override { ClearClock(); }

    std::string Hostport() const { return std::to_string(game_.game_port()); }
    // The round line as written now for the report of RoundKeys with `server`.
    static std::string RoundLine(const std::string& server = "\"Orvane Test\"") {
        // Reads the clock at the moment of the call, so an expected line has to be built after any
        // AdvanceClock and before the clock moves again. The date and the time become two columns,
        // parted by the comma in the format.
        const std::tm now = LocalTime(Now());
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%F,%H:%M:%S", &now);
        return std::string(stamp) + "," + server + ",El Alamein,conquest,3,900,12,0\n";
    }
    // Reads from the test's directory, while LogPlayerStats is given the bare name; the two meet
    // in one file because relative names resolve against that directory.
    std::string Stats(const std::string& name = "statistics.csv") const {
        return ReadFile(dir_.File(name));
    }
};

TEST_F(PlayerStatsTest, ARoundIsAppendedWithTheHeadersOnlyInANewFile) {
    // One player for each way a team is written: "2" gives Allies, "1" gives Axis and "3" gives
    // unknown. The negative score has to come through with its sign.
    const std::vector<StatusPlayer> players = {
        {"Alpha Bravo", "2", "12"}, {"Stranger", "1", "-3"}, {"Watcher", "3", "0"}};
    // Only Alpha Bravo is in the listing, so PlayerCount is 1 while the report has three players.
    // The rows follow the report; the list merely adds address, key hash and GUID, which read
    // [unknown] for the two names it does not hold.
    game_.SetListing("Players: 1\nId:3 - Alpha Bravo is remote ip: 10.0.0.7:14567 hash:" + kHash);
    game_.SetStatusKeys(RoundKeys(Hostport(), players));
    Connect();
    ASSERT_EQ(PlayerCount(), 1);

    const std::string block = RoundLine() + "\"Alpha Bravo\",Allies,12,2,1,40,10.0.0.7," + kHash +
                              ",[unknown]\n"
                              "\"Stranger\",Axis,-3,2,1,40,[unknown],[unknown],[unknown]\n"
                              "\"Watcher\",unknown,0,2,1,40,[unknown],[unknown],[unknown]\n";
    ASSERT_EQ(LogPlayerStats("statistics.csv"), 1) << LastError << "\n" << Log();
    EXPECT_EQ(Stats(), kHeaders + block);
    struct stat st {};
    ASSERT_EQ(stat(dir_.File("statistics.csv").c_str(), &st), 0);
    // The mask drops the file type bits that stat returns in the same field, leaving the
    // permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The next round goes below it; the file is never rewritten.
    AdvanceClock(3600);
    // Built anew because the clock has moved: its stamp is one hour later than the one in block,
    // while the player rows are the same.
    const std::string second = RoundLine() + "\"Alpha Bravo\",Allies,12,2,1,40,10.0.0.7," + kHash +
                               ",[unknown]\n"
                               "\"Stranger\",Axis,-3,2,1,40,[unknown],[unknown],[unknown]\n"
                               "\"Watcher\",unknown,0,2,1,40,[unknown],[unknown],[unknown]\n";
    ASSERT_EQ(LogPlayerStats("statistics.csv"), 1);
    EXPECT_EQ(Stats(), kHeaders + block + second);

    // A file with content gets no headers; an empty one (and one in a subdirectory) does.
    dir_.Write("old.csv", "earlier\n");
    dir_.Write("sub/empty.csv", "");
    ASSERT_EQ(LogPlayerStats("old.csv"), 1);
    EXPECT_EQ(Stats("old.csv"), "earlier\n" + second);
    ASSERT_EQ(LogPlayerStats("sub/empty.csv"), 1);
    EXPECT_EQ(Stats("sub/empty.csv"), kHeaders + second);
}

TEST_F(PlayerStatsTest, NamesThatWouldBreakTheRowAreKeptInTheirFields) {
    Connect();
    Keys keys = RoundKeys(
        Hostport(),
        {{"Comma, \"Quote\"", "1", "5"}, {"Line\nFeed\r", "2", "1,000"}, {"\"", "1", "0"}});
    // Binding by reference changes the report in place. The team name is changed for team 1, so
    // the first and third player show "Ax is" and the second keeps Allies.
    for (auto& [key, value] : keys) {
        if (key == "hostname") {
            value = "Best \"BF\", server\n";
        } else if (key == "teamname_0") {
            value = "Ax,is";
        }
    }
    game_.SetStatusKeys(keys);
    ASSERT_EQ(LogPlayerStats("statistics.csv"), 1) << Log();
    // Quoted fields double their quotes; every line break, and a comma or quote outside
    // the quotes, becomes a space: each row keeps its nine columns.
    EXPECT_EQ(Stats(), kHeaders + RoundLine("\"Best \"\"BF\"\", server \"") +
                           "\"Comma, \"\"Quote\"\"\",Ax is,5,2,1,40,[unknown],[unknown],[unknown]\n"
                           "\"Line Feed \",Allies,1 00,2,1,40,[unknown],[unknown],[unknown]\n"
                           "\"\"\"\",Ax is,0,2,1,40,[unknown],[unknown],[unknown]\n");
}

TEST(StatFilePath, OnlyRelativeNamesWithoutDotDotAreAllowed) {
    // A name is refused for a whole path component equal to "..", not for two dots in a row:
    // "a..b/x...csv" passes, "stats/.." does not. The doubled slash in "a//../b" does not hide the
    // component after it. An absolute path, an empty name and null are refused as well.
    const std::pair<const char*, bool> cases[] = {
        {"statistics.csv", true},
        {"stats/round.csv", true},
        {"./statistics.csv", true},
        {"..csv", true},
        {"a..b/x...csv", true},
        {"/etc/cron.d/stats", false},
        {"/tmp/statistics.csv", false},
        {"../statistics.csv", false},
        {"stats/../../x", false},
        {"stats/..", false},
        {"..", false},
        {"a//../b", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& [path, allowed] : cases) {
        // The null case needs a text of its own here, because streaming a null char pointer is
        // undefined behaviour.
        EXPECT_EQ(StatFilePathAllowed(path), allowed) << (path != nullptr ? path : "(null)");
    }
}

TEST_F(PlayerStatsTest, ARefusedOrUnusableFileGetsNothingAndSaysWhy) {
    Connect();
    game_.SetStatusKeys(RoundKeys(Hostport(), {{"Alpha Bravo", "1", "1"}}));
    // Connecting may already have queried the status, so the count is taken after it and compared
    // at the end, instead of expecting zero.
    const std::size_t queries = game_.StatusQueries().size();
    // This absolute path lies in the test's own directory, where a file could well be created, so
    // it is the form of the name that gets it refused.
    const std::string outside = dir_.File("outside.csv");
    for (const std::string& path : {outside, std::string("../outside.csv"), std::string("")}) {
        SCOPED_TRACE(path);
        // A value that no call here produces: finding 0 afterwards proves that LogPlayerStats set
        // it, and that it is not left over from earlier.
        LastError = 99;
        EXPECT_EQ(LogPlayerStats(path.c_str()), 0);
        EXPECT_EQ(LastError, 0);  // logged here; the caller adds nothing
        EXPECT_TRUE(LogHas("Refused to log player stats to \"" + path +
                           "\"! The statistics file must be a relative path without \"..\"."))
            << Log();
    }
    EXPECT_FALSE(PathExists(outside));
    EXPECT_FALSE(PathExists(dir_.path() + "/../outside.csv"));
    EXPECT_EQ(game_.StatusQueries().size(), queries);  // nothing was even asked

    // A FIFO without a reader or a directory fails at once instead of blocking.
    ASSERT_EQ(mkfifo(dir_.File("stats.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir_.File("stats.dir").c_str(), 0755), 0);
    // Opening a FIFO for writing without blocking fails with ENXIO while nobody reads it, and
    // opening a directory for writing fails with EISDIR. Unlike a refused name, these errors are
    // handed to the caller in LastError.
    const std::pair<const char*, int> unusable[] = {{"stats.fifo", ENXIO}, {"stats.dir", EISDIR}};
    for (const auto& [path, error] : unusable) {
        EXPECT_EQ(LogPlayerStats(path), 0) << path;
        EXPECT_EQ(LastError, error) << path;
    }
    // One line for each of the two unusable files; the three refused names before them must not
    // have added any.
    EXPECT_EQ(LogCount("Couldn't open CSV log file! "), 2);
}

TEST_F(PlayerStatsTest, AMissingKeyStopsWithTheLinesBeforeItAndAnEmptyRoundLogsNothing) {
    Connect();
    const std::vector<StatusPlayer> three = {
        {"Alpha", "1", "1"}, {"Bravo", "2", "2"}, {"Charlie", "1", "3"}};
    const std::string alpha = "\"Alpha\",Axis,1,2,1,40,[unknown],[unknown],[unknown]\n";
    const std::string bravo = "\"Bravo\",Allies,2,2,1,40,[unknown],[unknown],[unknown]\n";
    struct Case {
        const char* what;
        Keys keys;
        int error;
        std::string file;  // "" = not created
    };
    // The content left behind shows the order of work. Without numplayers no file is created;
    // without roundTime the headers are already written; without teamname_1 the round line is
    // there but no player; without score_2 the first two rows stay. A round with no players also
    // returns 0, but with LastError 0 instead of EINVAL.
    const Case cases[] = {
        {"score of the third player", Without(RoundKeys(Hostport(), three), "score_2"), EINVAL,
         kHeaders + RoundLine() + alpha + bravo},
        {"second team name", Without(RoundKeys(Hostport(), three), "teamname_1"), EINVAL,
         kHeaders + RoundLine()},
        {"round time", Without(RoundKeys(Hostport(), three), "roundTime"), EINVAL, kHeaders},
        {"player count", Without(RoundKeys(Hostport(), three), "numplayers"), EINVAL, ""},
        {"no players", RoundKeys(Hostport(), {}), 0, ""},
    };
    // The messages that name the missing key are debug lines, so the checks after the loop need
    // this option.
    SetOption(&DaemonOptions::debug, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start without the file: one left by the case before would have content,
        // so no headers would be written, and the existence check would fail for the cases that
        // create nothing.
        std::remove(dir_.File("statistics.csv").c_str());
        game_.SetStatusKeys(c.keys);
        EXPECT_EQ(LogPlayerStats("statistics.csv"), 0);
        EXPECT_EQ(LastError, c.error);
        // Reading a missing file and reading an empty one both give "", so existence is checked
        // apart from the content.
        EXPECT_EQ(PathExists(dir_.File("statistics.csv")), !c.file.empty());
        EXPECT_EQ(Stats(), c.file);
    }
    EXPECT_TRUE(LogHas("DEBUG: LogPlayerStats: Couldn't get \"score_2\"!"));
    EXPECT_TRUE(LogHas("DEBUG: LogPlayerStats: Couldn't get \"teamname_1\"!"));
    EXPECT_TRUE(LogHas("DEBUG: LogPlayerStats: Couldn't get \"roundTime\"!"));
    EXPECT_TRUE(LogHas("DEBUG: LogPlayerStats: Couldn't get \"numplayers\"!"));
}

TEST(PunkBusterVersionText, IsTheFirstParenthesisedTextOfTheAnswer) {
    // The text runs from the first "(" to the next ")" after it, without pairing nested ones:
    // "((x) y)" gives "((x)". A ")" before the first "(" is passed over, and a line break inside
    // is kept. In the last case 2000 letters are cut to 1024 after the "(", so the closing one is
    // lost.
    const std::pair<std::string, std::string> cases[] = {
        {"PunkBuster Server: (v1.738 | A1386 C2.258) PunkBuster\n", "(v1.738 | A1386 C2.258)"},
        {"first (a) then (b)\n", "(a)"},
        {"nested ((x) y)\n", "((x)"},
        {"broken ) order (v2)\n", "(v2)"},
        {"line one (v3\nline two)\n", "(v3\nline two)"},
        {"no version here\n", ""},
        {"open ( without close\n", ""},
        {"", ""},
        {"(" + std::string(2000, 'v') + ")", "(" + std::string(1024, 'v')},
    };
    for (const auto& [output, version] : cases) {
        EXPECT_EQ(ParsePunkBusterVersion(output.c_str()), version) << output.substr(0, 40);
    }
    // Kept out of the table because its inputs are std::string, which cannot hold a null pointer.
    EXPECT_EQ(ParsePunkBusterVersion(nullptr), "");
}

TEST_F(PlayerStatsTest, PunkBusterIsAskedForItsVersionOncePerConnection) {
    EXPECT_STREQ(PunkBusterVersion(), "(version unknown)");  // not connected: nothing sent
    EXPECT_FALSE(ContinuationWaiting());
    Connect();
    // Counts the question among all commands the game has received so far, over both connections,
    // which is why the count expected after reconnecting is 2 and not 1.
    const auto asked = [this] {
        const std::vector<std::string> lines = game_.CommandLines();
        return std::count(lines.begin(), lines.end(), "pb_sv_ver");
    };
    // The question goes out; the answer is read by the continuation a second later.
    EXPECT_STREQ(PunkBusterVersion(), "(version unknown)");
    EXPECT_EQ(asked(), 1);
    ASSERT_EQ(WaitingContinuation(), kActionReadPunkBusterVersion);
    EXPECT_GT(ContinuationDueIn(), 0);
    EXPECT_LE(ContinuationDueIn(), kPunkBusterAnswerMillis);
    // No second question while the first waits.
    EXPECT_STREQ(PunkBusterVersion(), "(version unknown)");
    EXPECT_EQ(asked(), 1);
    game_.QueuePoll("PunkBuster Server: (v1.738 | A1386 C2.258) PunkBuster");
    // Drops the waiting continuation so that the test can call the reader itself without letting
    // the second pass. With the queue empty, the check at the end of this block also proves that a
    // known version queues nothing new.
    ResetActionQueue();
    EXPECT_EQ(ReadPunkBusterVersion(), 1);
    EXPECT_STREQ(PunkBusterVersion(), "(v1.738 | A1386 C2.258)");
    EXPECT_STREQ(PunkBusterVersion(), "(v1.738 | A1386 C2.258)");
    EXPECT_EQ(asked(), 1);
    EXPECT_FALSE(ContinuationWaiting());

    // A new connection asks again; an answer without a version is not kept.
    ConsoleDisconnect();
    Connect();
    // The version read on the first connection is gone after the disconnect, so this call sends
    // the question again.
    EXPECT_STREQ(PunkBusterVersion(), "(version unknown)");
    ResetActionQueue();
    // No answer was queued this time, so the read reports 0. PunkBusterVersionText then gives the
    // stored text, still empty, where PunkBusterVersion would give its placeholder.
    EXPECT_EQ(ReadPunkBusterVersion(), 0);
    EXPECT_STREQ(PunkBusterVersionText(), "");
    EXPECT_EQ(asked(), 2);
    // Read after the console went away: nothing is polled.
    ConsoleDisconnect();
    EXPECT_EQ(ReadPunkBusterVersion(), 0);
}

}  // namespace
}  // namespace orvane::test
