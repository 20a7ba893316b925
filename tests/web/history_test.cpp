// The console's history: what the feeders record and how the pages' queries answer, the
// rounds followed from status replies, the bound of the file, and bad files and input.
#include "web/history.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "base/clock.h"
#include "fake_daemon.h"
#include "proto/protocol.h"
#include "web/http.h"
#include "web/monitor.h"
#include "web/sessions.h"

namespace orvane::web::test {
namespace {

// Divides evenly by 30, 300 and 1800, so a sample at kT0 + 30 * i falls on the start of a slot and
// the steps used below begin there too. A start that isn't a multiple of 30 would shift which
// samples share a slot and change the expected counts.
constexpr std::int64_t kT0 = 1'800'000'000;  // a round number of seconds to start at
// Only a key for the rows in the HistoryTest cases: they call the recording functions directly and
// open no connection to this address.
const std::string kServer = "127.0.0.1:14667";

// Gives each test its own directory and database file. The history itself is reached through free
// functions and outlives a fixture object, so it has to be reset between tests or rows and
// counters would carry over.
class HistoryTest : public ::testing::Test {
  protected:
    // mkdtemp writes the unique name over the X's, so the template must be a writable array and
    // not a string literal. The database path is only put together here; Open decides when, and
    // with what bound, the history starts.
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-history-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/history.sqlite";
    }
    // The history is reset first so that it has let go of the database before the directory
    // holding it is deleted.
    void TearDown() override {
        ResetHistory();
        std::filesystem::remove_all(dir_);
    }
    // The default bound is 64 MiB, far more than most tests here write, so that pruning stays out
    // of their way. An ASSERT in a helper returns from the helper only: after a failed open the
    // test body still runs on.
    void Open(std::int64_t max_bytes = 64LL << 20) {
        std::string error;
        ASSERT_TRUE(OpenHistory(path_, max_bytes, &error)) << error;
    }
    std::string dir_;
    std::string path_;
};

TEST_F(HistoryTest, ConsoleLinesAreChatOrGameEvents) {
    // When chat is false the line must be counted as an event, and the player, text and kind
    // fields are not looked at.
    struct Case {
        std::string line;
        bool chat;
        std::string player;
        std::string text;
        std::string kind;
    };
    // The name ends at the first colon, so "cover me: at the flag" keeps its own. An empty text
    // after the colon is still chat, while a tag in lower case or a line without a colon is an
    // event. The empty line counts as an event too, which makes three chat lines and four events.
    const std::vector<Case> cases = {
        {"[ALL] Alpha Bravo: hello everybody", true, "Alpha Bravo", "hello everybody", "all"},
        {"[TEAM] Echo: cover me: at the flag", true, "Echo", "cover me: at the flag", "team"},
        {"[ALL] Golf: ", true, "Golf", "", "all"},
        {"[ALL] no colon here", false, "", "", ""},
        {"[all] Lower: case", false, "", "", ""},
        {"Player Kilo joined the game", false, "", "", ""},
        {"", false, "", "", ""},
    };
    Open();
    std::int64_t t = kT0;
    for (const Case& c : cases) {
        // Each line gets a second of its own, kT0 + 1 to kT0 + 7, so the order in which the chat
        // comes back doesn't hang on ties.
        ObserveConsoleLine(kServer, ++t, c.line);
    }
    // Recording only queues a row. The flush has the queue stored before the queries and counters
    // below are read.
    FlushHistory();
    const std::vector<ChatLine> chat = RecentChat(kServer, 100);
    std::size_t next = 0;
    int events = 0;
    for (const Case& c : cases) {
        if (!c.chat) {
            ++events;
            continue;
        }
        // Stops the test before chat[next] would read past the end when too few lines were taken
        // for chat.
        ASSERT_LT(next, chat.size()) << c.line;
        EXPECT_EQ(chat[next].player, c.player) << c.line;
        EXPECT_EQ(chat[next].text, c.text) << c.line;
        EXPECT_EQ(chat[next].kind, c.kind) << c.line;
        ++next;
    }
    // The loop finds missing or wrong lines; this finds surplus ones, such as an event stored as
    // chat as well.
    EXPECT_EQ(next, chat.size());
    EXPECT_EQ(GetHistoryStats().events, events);
}

TEST_F(HistoryTest, PlayerSeriesAveragesStepsAndKeepsOneSamplePerSlot) {
    Open();
    // An hour of samples every 30 s: 0, 1, 2, ... players; a second link reports the same
    // slot later with one more player, which replaces the first.
    for (int i = 0; i < 120; ++i) {
        // 120 samples at 30 s fill exactly 3600 s, one per slot, and the player counts run 0 to 9
        // twelve times over.
        RecordPlayerSample(kServer, kT0 + i * 30, i % 10, 32);
    }
    RecordPlayerSample(kServer, kT0 + 5, 7, 32);  // replaces the sample of slot 0
    // The same slot as the first sample but another server: it must stand beside that sample and
    // not replace it.
    RecordPlayerSample("other:1", kT0, 30, 64);
    FlushHistory();
    // 120 slots of kServer plus one of the other server. The sample at kT0 + 5 adds nothing, since
    // it took the place of the one at kT0.
    EXPECT_EQ(GetHistoryStats().samples, 121);

    // A first_most of 0 means that only the number of points and their times are checked, not the
    // values of the first point.
    struct Case {
        const char* what;
        std::int64_t from, to, step;
        std::size_t points;
        double first_average;
        int first_most;
    };
    // Slot 0 holds 7 in place of 0, so the first five minutes average (7 + 45) / 10 = 5.2. The
    // last half hour has samples 60 to 119, six full runs of 0 to 9, hence 4.5. The year would
    // need 1,051,320 steps of 30 s; the step is widened so far that the whole hour of samples
    // lands in one point.
    const std::vector<Case> cases = {
        {"one point per sample", kT0, kT0 + 3600, 30, 120, 7, 7},
        {"five minutes a step", kT0, kT0 + 3600, 300, 12,
         (7 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9) / 10.0, 9},
        {"a step below the spacing is widened", kT0, kT0 + 300, 1, 10, 7, 7},
        {"a window after the samples", kT0 + 7200, kT0 + 9000, 30, 0, 0, 0},
        {"an empty window", kT0 + 600, kT0 + 600, 30, 0, 0, 0},
        {"a window of the last half hour", kT0 + 1800, kT0 + 3600, 1800, 1, 4.5, 9},
        {"a year in steps is cut to the most points", kT0 - 365 * 86400LL, kT0 + 3600, 30, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<PlayerPoint> points = PlayerSeries(kServer, c.from, c.to, c.step);
        // The size has to be right before points[0] is read below.
        ASSERT_EQ(points.size(), c.points) << c.what;
        if (c.points > 0 && c.first_most > 0) {
            EXPECT_DOUBLE_EQ(points[0].average, c.first_average) << c.what;
            EXPECT_EQ(points[0].most, c.first_most) << c.what;
            EXPECT_EQ(points[0].max_players, 32) << c.what;
        }
        // The window is half open: a point may lie at from but not at to, so windows laid end to
        // end share no point.
        for (const PlayerPoint& p : points) {
            EXPECT_GE(p.time, c.from) << c.what;
            EXPECT_LT(p.time, c.to) << c.what;
        }
    }
    ASSERT_EQ(PlayerSeries("other:1", kT0, kT0 + 60, 30).size(), 1u);
    EXPECT_EQ(PlayerSeries("other:1", kT0, kT0 + 60, 30)[0].most, 30);
}

TEST_F(HistoryTest, RoundsFollowStatusRepliesAndEvents) {
    // One status reply as a feeder would pass it on. The combo is the map, mode and mod in one
    // string, parted by spaces.
    struct Status {
        std::int64_t at;  // seconds after kT0
        std::string combo;
        std::string state;
        int players;
        std::string scores;
    };
    // The expected rounds reuse RoundRecord with start and end as offsets from kT0, which the
    // comparison adds back. The server and the last field are filled in but not compared.
    struct Case {
        const char* what;
        std::vector<Status> statuses;
        std::int64_t event_end;  // ObserveRoundEnd at this offset after the statuses (0 none)
        std::vector<RoundRecord> rounds;  // newest first; server, times as offsets
    };
    const std::string wake = "wake conquest bf1942";
    const std::string el = "el_alamein conquest bf1942";
    const std::vector<Case> cases = {
        {"a round that the game ends",
         {{0, wake, "playing", 3, "1/2"},
          {60, wake, "playing", 8, "5/2"},
          {120, wake, "end", 6, "9/4"},
          {150, wake, "end", 6, "9/4"}},
         0,
         {{kServer, 0, 120, "wake", "conquest", "bf1942", 8, "9/4", ""}}},
        {"a map change ends the round at its last status",
         {{0, wake, "playing", 2, "0/0"},
          {90, wake, "playing", 4, "3/1"},
          {120, el, "playing", 1, "0/0"},
          {300, el, "end", 5, "7/7"}},
         0,
         {{kServer, 120, 300, "el_alamein", "conquest", "bf1942", 5, "7/7", ""},
          {kServer, 0, 90, "wake", "conquest", "bf1942", 4, "3/1", ""}}},
        {"a round shorter than half a minute is not a round",
         {{0, wake, "playing", 2, ""}, {20, wake, "end", 2, ""}},
         0,
         {}},
        {"an unknown map is no change",
         {{0, wake, "playing", 2, "a"}, {60, "??", "??", 0, "??"}, {90, wake, "END", 3, "b"}},
         0,
         {{kServer, 0, 90, "wake", "conquest", "bf1942", 3, "b", ""}}},
        {"a map change event ends the round",
         {{0, wake, "playing", 2, "x"}, {60, wake, "playing", 2, "y"}},
         100,
         {{kServer, 0, 100, "wake", "conquest", "bf1942", 2, "y", ""}}},
        {"a combo of other than three words is kept whole",
         {{0, "custom", "playing", 1, ""}, {45, "custom", "end", 1, ""}},
         0,
         {{kServer, 0, 45, "custom", "", "", 1, "", ""}}},
    };
    for (const Case& c : cases) {
        // Each case needs an empty database, or the rounds and samples of the case before would be
        // counted again. The reset comes before the files are removed because the history still
        // has them open.
        ResetHistory();
        // SQLite keeps its write-ahead log and shared memory in files named after the database
        // with these endings. They belong to the deleted database and have to go with it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path_ + suffix);
        }
        Open();
        std::int64_t last = 0;
        for (const Status& s : c.statuses) {
            StatusObservation o;
            o.combo = s.combo;
            o.round_state = s.state;
            o.players = s.players;
            o.max_players = 16;
            o.scores = s.scores;
            ObserveStatus(kServer, kT0 + s.at, o);
            last = s.at;
        }
        if (c.event_end > 0) {
            // The two uses of last cancel out, so the event falls at kT0 + event_end: with a last
            // status at 60 and event_end 100 it comes at kT0 + 100, the end that the case expects.
            ObserveRoundEnd(kServer, kT0 + last + (c.event_end - last));
        }
        FlushHistory();
        const std::vector<RoundRecord> got = RecentRounds(kServer, 10);
        // Both lists are indexed together below, so a differing length has to end the test here.
        ASSERT_EQ(got.size(), c.rounds.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const RoundRecord& want = c.rounds[i];
            EXPECT_EQ(got[i].start, kT0 + want.start) << c.what;
            EXPECT_EQ(got[i].end, kT0 + want.end) << c.what;
            EXPECT_EQ(got[i].map, want.map) << c.what;
            EXPECT_EQ(got[i].mode, want.mode) << c.what;
            EXPECT_EQ(got[i].mod, want.mod) << c.what;
            EXPECT_EQ(got[i].players, want.players) << c.what;
            EXPECT_EQ(got[i].scores, want.scores) << c.what;
        }
        // One sample per status, two in the same 30 s slot counting once.
        std::set<std::int64_t> slots;
        for (const Status& s : c.statuses) {
            slots.insert((kT0 + s.at) / kSampleSpacing);
        }
        EXPECT_EQ(GetHistoryStats().samples, static_cast<std::int64_t>(slots.size())) << c.what;
    }
}

TEST_F(HistoryTest, RoundsPerMapCountsTheRoundsSinceATime) {
    Open();
    // Stores a finished round directly, past the status following, so that its length and player
    // count are exactly the ones given.
    const auto round = [](std::int64_t start, std::int64_t length, const char* map, int players) {
        RoundRecord r;
        r.server = kServer;
        r.start = start;
        r.end = start + length;
        r.map = map;
        r.mode = "conquest";
        r.mod = "bf1942";
        r.players = players;
        RecordRound(r);
    };
    round(kT0, 600, "wake", 10);
    round(kT0 + 1000, 1200, "wake", 20);
    round(kT0 + 3000, 900, "berlin", 4);
    round(kT0 + 5000, 300, "wake", 6);
    // Starts eight days before kT0 and ends ten minutes later, wholly before the seven-day limit
    // asked for first. Only the query from time 0 may count it.
    round(kT0 - 86400 * 8, 600, "berlin", 30);  // more than a week ago
    FlushHistory();
    // The wake rounds add up to 600 + 1200 + 300 = 2100 s, their players average (10 + 20 + 6) / 3
    // = 12, and the last one ends at 5000 + 300. Wake has the most rounds and is expected first.
    const std::vector<MapRounds> week = RoundsPerMap(kServer, kT0 - 7 * 86400);
    ASSERT_EQ(week.size(), 2u);
    EXPECT_EQ(week[0].map, "wake");
    EXPECT_EQ(week[0].rounds, 3);
    EXPECT_EQ(week[0].seconds, 2100);
    EXPECT_DOUBLE_EQ(week[0].players, 12);
    EXPECT_EQ(week[0].last, kT0 + 5300);
    EXPECT_EQ(week[1].map, "berlin");
    EXPECT_EQ(week[1].rounds, 1);
    const std::vector<MapRounds> all = RoundsPerMap(kServer, 0);
    ASSERT_EQ(all.size(), 2u);
    // The old berlin round is counted now, which makes two; wake with its three still leads.
    EXPECT_EQ(all[1].rounds, 2);
    EXPECT_TRUE(RoundsPerMap("nobody:1", 0).empty());
}

TEST_F(HistoryTest, ChatSearchByTextPlayerAndTime) {
    Open();
    struct Line {
        std::int64_t at;
        const char* player;
        const char* text;
    };
    // The texts hold the characters that mean something to SQL: the wildcards % and _, a quote,
    // and a comment mark. The last line falls exactly 86400 s after the first, to try the upper
    // end of a time window.
    const std::vector<Line> lines = {
        {0, "Alpha Bravo", "hello everybody"},   {60, "Charlie", "which map is NEXT?"},
        {120, "Alpha Bravo", "100% sure"},       {180, "Delta_1", "under_score"},
        {240, "Echo", "'; DROP TABLE chat; --"}, {86400, "Charlie", "good morning"},
    };
    for (const Line& l : lines) {
        RecordChat(kServer, kT0 + l.at, l.player, l.text, ChatKind::kAll);
    }
    // Shares a player and the word "hello" with a line of kServer, so a search that forgot the
    // server would return one line too many.
    RecordChat("other:1", kT0, "Alpha Bravo", "hello from elsewhere", ChatKind::kTeam);
    FlushHistory();

    // A query lists text, player, from, to, limit and the id to start below. An empty string or a
    // 0 for a time or the id sets no limit of that kind.
    struct Case {
        const char* what;
        ChatQuery query;
        std::vector<std::string> texts;  // newest first
    };
    // Text and player match anywhere in the field and without regard to case, and both must match
    // when both are given. From is included and to is not: the window of one day has the line at
    // kT0 but not "good morning" at kT0 + 86400. "%%" taken as wildcards would match all six
    // lines; as characters it matches none.
    const std::vector<Case> cases = {
        {"everything",
         {},
         {"good morning", "'; DROP TABLE chat; --", "under_score", "100% sure",
          "which map is NEXT?", "hello everybody"}},
        {"a word without regard to case", {"next", "", 0, 0, 200, 0}, {"which map is NEXT?"}},
        {"a player's lines", {"", "alpha", 0, 0, 200, 0}, {"100% sure", "hello everybody"}},
        {"text and player", {"sure", "bravo", 0, 0, 200, 0}, {"100% sure"}},
        {"a percent sign is a character", {"0%", "", 0, 0, 200, 0}, {"100% sure"}},
        {"an underscore is a character", {"r_s", "", 0, 0, 200, 0}, {"under_score"}},
        {"an underscore in a name", {"", "a_1", 0, 0, 200, 0}, {"under_score"}},
        {"no match for a lone wildcard", {"%%", "", 0, 0, 200, 0}, {}},
        {"quotes are text", {"DROP TABLE", "", 0, 0, 200, 0}, {"'; DROP TABLE chat; --"}},
        {"yesterday only",
         {"", "", kT0, kT0 + 86400, 200, 0},
         {"'; DROP TABLE chat; --", "under_score", "100% sure", "which map is NEXT?",
          "hello everybody"}},
        {"from a time on",
         {"", "", kT0 + 120, 0, 200, 0},
         {"good morning", "'; DROP TABLE chat; --", "under_score", "100% sure"}},
        {"a limit", {"", "", 0, 0, 2, 0}, {"good morning", "'; DROP TABLE chat; --"}},
        {"nothing matches", {"zebra", "", 0, 0, 200, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const ChatLine& l : SearchChat(kServer, c.query)) {
            got.push_back(l.text);
        }
        EXPECT_EQ(got, c.texts) << c.what;
    }
    // The next page: older than the last line of the first.
    const std::vector<ChatLine> first = SearchChat(kServer, {"", "", 0, 0, 4, 0});
    ASSERT_EQ(first.size(), 4u);
    // The id of the oldest line of the first page is the mark, and only older lines follow. Six
    // lines in pages of four leave two, "which map is NEXT?" and "hello everybody".
    const std::vector<ChatLine> second = SearchChat(kServer, {"", "", 0, 0, 4, first.back().id});
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].text, "which map is NEXT?");
    // The counter covers all servers: six lines of kServer and one of the other.
    EXPECT_EQ(GetHistoryStats().chat, 7);

    // The recent lines in the order they were said.
    const std::vector<ChatLine> recent = RecentChat(kServer, 2);
    // RecentChat picks the newest lines but returns them oldest first, the reverse of SearchChat.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].text, "'; DROP TABLE chat; --");
    EXPECT_EQ(recent[1].text, "good morning");
}

TEST_F(HistoryTest, LongTextsAreCutWithoutSplittingACharacter) {
    Open();
    // One byte short of the limit, so that the limit falls between the two bytes of the next
    // character.
    std::string text(kMaxStoredText - 1, 'a');
    // The escape \xa9 ends at the "t" because that is no hexadecimal digit. A tail starting with a
    // letter from a to f would be read as part of the escape.
    text += "\xc3\xa9tail";  // a two-byte character across the cut
    RecordChat(kServer, kT0, std::string(500, 'n'), text, ChatKind::kAll);
    FlushHistory();
    const std::vector<ChatLine> got = RecentChat(kServer, 1);
    ASSERT_EQ(got.size(), 1u);
    // Keeping kMaxStoredText bytes would leave a lone \xc3, which is not valid UTF-8. The whole
    // character is dropped, and the text ends one byte under the limit.
    EXPECT_EQ(got[0].text, std::string(kMaxStoredText - 1, 'a'));
    // The name is plain ASCII, so its cut falls exactly on the limit.
    EXPECT_EQ(got[0].player.size(), kMaxStoredName);
}

// A week of samples every 30 s from two servers with chat beside them stays under a small
// bound: the oldest rows go, the newest stay, and the file does not grow past the bound.
TEST_F(HistoryTest, AWeekOfRowsStaysUnderTheBound) {
    const std::int64_t bound = 1 << 20;
    Open(bound);
    const std::int64_t week = 7 * 86400;
    std::int64_t most = 0;
    // 604800 / 30 = 20160 samples for each of the two servers, and a chat line every 120 s makes
    // 5040 more, well over what 1 MiB holds.
    for (std::int64_t t = 0; t < week; t += 30) {
        RecordPlayerSample(kServer, kT0 + t, static_cast<int>(t / 30 % 33), 32);
        RecordPlayerSample("other:1", kT0 + t, 1, 16);
        if (t % 120 == 0) {
            RecordChat(kServer, kT0 + t, "Player" + std::to_string(t % 7),
                       "a line of chat that is long enough to fill the file " + std::to_string(t),
                       ChatKind::kAll);
        }
        // A flush for each hour of the simulated week keeps the queue to some 240 samples and 30
        // chat lines, and lets the file size be read along the way. The bound has to hold
        // throughout, not just at the end.
        if (t % 3600 == 0) {
            FlushHistory();
            most = std::max(most, GetHistoryStats().file_bytes);
        }
    }
    FlushHistory();
    const HistoryStats st = GetHistoryStats();
    most = std::max(most, st.file_bytes);
    EXPECT_LE(most, bound);
    // Shows that the bound was really reached; without pruning, the size check above would prove
    // nothing.
    EXPECT_GT(st.pruned_rows, 0);
    // Rows may leave the file by pruning only; none may be lost on the way into it.
    EXPECT_EQ(st.dropped, 0);
    EXPECT_TRUE(st.last_error.empty()) << st.last_error;
    // The last hour is all there; the first is gone.
    EXPECT_EQ(PlayerSeries(kServer, kT0 + week - 3600, kT0 + week, 30).size(), 120u);
    EXPECT_TRUE(PlayerSeries(kServer, kT0, kT0 + 3600, 30).empty());
    ASSERT_FALSE(RecentChat(kServer, 1).empty());
    // The week is 5040 times 120 s, so the last chat line was written 120 s before its end.
    EXPECT_EQ(RecentChat(kServer, 1)[0].time, kT0 + week - 120);

    // Opened again with a smaller bound, the file is pruned down to it at once.
    ResetHistory();
    // No row is recorded and no flush is called between the open and the size check, so the
    // pruning has to happen inside the open.
    Open(512 * 1024);
    EXPECT_LE(GetHistoryStats().file_bytes, 512 * 1024);
    EXPECT_FALSE(RecentChat(kServer, 1).empty());
}

TEST_F(HistoryTest, RowsSurviveAReopen) {
    Open();
    RecordChat(kServer, kT0, "Alpha", "kept", ChatKind::kTeam);
    RecordPlayerSample(kServer, kT0, 3, 16);
    // There is no flush before this on purpose: closing alone must bring the queued rows into the
    // file.
    CloseHistory();  // stores what is queued
    Open();
    ASSERT_EQ(RecentChat(kServer, 5).size(), 1u);
    EXPECT_EQ(RecentChat(kServer, 5)[0].kind, "team");
    EXPECT_EQ(PlayerSeries(kServer, kT0, kT0 + 30, 30).size(), 1u);
    EXPECT_EQ(HistoryServers(), std::vector<std::string>{kServer});
}

TEST_F(HistoryTest, BadFilesAreRefusedAndLeftAsTheyWere) {
    // An empty content means that no file is made, so in that case the bound alone is the reason
    // for the refusal.
    struct Case {
        const char* what;
        std::string content;  // of the file at the path; "<dir>" a directory
        std::int64_t bound;
    };
    const std::vector<Case> cases = {
        {"not a database", "player,team,score\nAlpha,1,20\n" + std::string(5000, 'x'), 1 << 20},
        {"a directory", "<dir>", 1 << 20},
        {"a bound too small", "", 1000},
    };
    for (const Case& c : cases) {
        // The position of c in the vector gives each case a path of its own. This works because c
        // is a reference into cases; a copy would have an unrelated address.
        const std::string path = dir_ + "/bad-" + std::to_string(&c - cases.data());
        if (c.content == "<dir>") {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else if (!c.content.empty()) {
            // The temporary stream closes at the end of the statement, so the content is in the
            // file before the history tries to open it.
            std::ofstream(path) << c.content;
        }
        std::string error;
        EXPECT_FALSE(OpenHistory(path, c.bound, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(HistoryOpen()) << c.what;
        // A refused file may be something else that the path was pointed at by mistake, so its
        // bytes must be the same as before.
        if (c.content != "<dir>" && !c.content.empty()) {
            std::ifstream in(path);
            // The extra parentheses around the first argument keep the line from being parsed as a
            // function declaration.
            const std::string now((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
            EXPECT_EQ(now, c.content) << c.what;
        }
    }
    // Closed, the history takes nothing and answers nothing.
    RecordChat(kServer, kT0, "a", "b", ChatKind::kAll);
    FlushHistory();
    EXPECT_TRUE(RecentChat(kServer, 5).empty());
    EXPECT_TRUE(PlayerSeries(kServer, 0, kT0, 30).empty());
    EXPECT_TRUE(HistoryServers().empty());
}

TEST_F(HistoryTest, FeedersAndReadersOnManyThreads) {
    Open();
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    std::atomic<bool> done{false};
    // Reads for as long as the writers run and through the flush after them. The answers are
    // thrown away because they depend on timing; the counts at the end are what is checked.
    std::thread reader([&] {
        while (!done) {
            (void)SearchChat(kServer, {"line", "", 0, 0, 50, 0});
            (void)PlayerSeries(kServer, kT0, kT0 + 86400, 300);
        }
    });
    for (int n = 0; n < kThreads; ++n) {
        // n is captured by value since the loop changes it while the threads are already running.
        threads.emplace_back([n] {
            for (int i = 0; i < kEach; ++i) {
                RecordChat(kServer, kT0 + i, "P" + std::to_string(n), "line " + std::to_string(i),
                           ChatKind::kAll);
                // n * kEach + i is different for each call, 0 to 1999, so no two samples share a
                // slot and none replaces another. The chat times do repeat between threads, and
                // those lines must all be kept.
                RecordPlayerSample(kServer, kT0 + (n * kEach + i) * 30, i % 16, 16);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    FlushHistory();
    // Has to be set before the join, or the reader would loop on and the join would not return.
    done = true;
    reader.join();
    const HistoryStats st = GetHistoryStats();
    EXPECT_EQ(st.chat, kThreads * kEach);
    EXPECT_EQ(st.samples, kThreads * kEach);
}

}  // namespace
}  // namespace orvane::web::test

// ---- the console's side: feeding from a sign-in, and the requests of the pages ----

namespace orvane::web::test {
namespace {

// Sets the history up the way the console uses it: sign-ins to fake daemons, the monitoring links
// and the HTTP routes. Sessions, monitors, the clock and the history are shared by the whole
// process, so TearDown has to put each of them back.
class HistoryConsoleTest : public ::testing::Test {
  protected:
    // The clock is fixed at kT0, so whatever the feeders stamp with the current time can be
    // compared exactly and falls in one sample slot.
    void SetUp() override {
        SetClock(kT0);
        char tmpl[] = "/tmp/orvane-history-web-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Neither "state" nor "below" exists yet, so starting the history has to make both levels.
        console_.options.state_dir = dir_ + "/state/below";  // made when missing
        console_.options.daemon_port = 14667;
        Site site;
        site.name = "default";
        console_.sites.push_back(site);
    }
    // The server stops first, so that no request is running while the monitors, sessions and
    // history that it reads are taken away. The thread is not joinable when a test ended before
    // Serve.
    void TearDown() override {
        if (http_thread_.joinable()) {
            http_.stop();
            http_thread_.join();
        }
        ResetMonitors();
        ResetSessions();
        StopHistory();
        ResetHistory();
        ClearClock();
        std::filesystem::remove_all(dir_);
    }
    // Opens a link to a new fake daemon that grants the given rights, then registers the session
    // under the site. EXPECT is used because the ASSERT macros can't return from a function that
    // returns a value.
    std::shared_ptr<WebSession> SignIn(const std::string& user, std::uint32_t access,
                                       const std::string& site = "default") {
        // The daemon answers keep-alives only, so events and status reports reach such a session
        // when a test puts them there itself.
        daemons_.push_back(
            std::make_unique<FakeDaemon>(access, [](FakeDaemon& d, std::uint32_t command) {
                if (command == kCmdKeepAlive) {
                    d.KeepAliveAnswer();
                }
            }));
        auto s = std::make_shared<WebSession>(user, site);
        std::string error;
        EXPECT_EQ(s->link().Open("127.0.0.1", daemons_.back()->port(),
                                 std::vector<std::uint8_t>(1024, 1), user, "pw", &error),
                  client::kLoginOk)
            << error;
        EXPECT_TRUE(AddSession(s));
        return s;
    }
    // The port is bound before the thread starts, so port_ is set when this returns. Tests make
    // their changes to console_ before they call it.
    void Serve() {
        InstallRoutes(http_, console_);
        port_ = http_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        http_thread_ = std::thread([this] { http_.listen_after_bind(); });
    }
    // A GET with the sign-in's cookie: the status and the JSON answer.
    std::pair<int, nlohmann::json> Get(const WebSession& s, const std::string& path) {
        httplib::Client c("127.0.0.1", port_);
        const auto res =
            c.Get(path.c_str(), {{"Cookie", std::string(kSessionCookie) + "=" + s.id()}});
        // Status 0 stands for no answer at all and equals none of the statuses that the tests
        // expect.
        if (!res) {
            return {0, nullptr};
        }
        // The last argument turns exceptions off: a body that isn't JSON gives a discarded value,
        // and the test fails on its checks instead of on a throw.
        return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
    }

    std::string dir_;
    Console console_;
    // Kept in the fixture so that the daemons outlive the sessions linked to them, which TearDown
    // resets before the members are destroyed.
    std::vector<std::unique_ptr<FakeDaemon>> daemons_;
    httplib::Server http_;
    std::thread http_thread_;
    int port_ = 0;
};

TEST_F(HistoryConsoleTest, OneSignInFeedsTheHistoryAndEveryOneSeesIt) {
    // An empty string means the history started; otherwise the answer is a note saying why it
    // didn't.
    ASSERT_EQ(StartHistory(console_), "");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/state/below/history.sqlite"));
    auto first = SignIn("alice", 0xFFFFFFFF);
    auto second = SignIn("bob", 0xFFFFFFFF);
    // Has to come before the events below: a feeder is read from its next event on, so lines
    // already there when it is chosen are not recorded.
    FeedHistory();  // one of them is chosen to feed from its next event on
    // Both sessions hear the same line; it is recorded once.
    for (auto* s : {first.get(), second.get()}) {
        s->events().Append(kEventConsoleLine, "[ALL] Zulu Yankee: who said that");
        s->events().Append(kEventPlayerKicked, "Xray was kicked");
    }
    FeedHistory();
    FeedHistory();  // nothing new: nothing twice
    // A status report of a running game is a sample, and the start of a round.
    nlohmann::json report = {{"summary",
                              {{"map", "wake conquest bf1942"},
                               {"game_mode", "playing"},
                               {"players", 5},
                               {"max_players", 32},
                               {"console", "Connected"},
                               {"team_scores", "1/2"},
                               {"tickets", "100 / 90"}}}};
    // Both sessions keep the same report, yet only one sample may come of it.
    first->KeepStatus(report);
    second->KeepStatus(report);
    FeedHistory();
    FlushHistory();
    // The rows are filed under the site's name, not under the daemon's address.
    const std::string server = "default";
    const std::vector<ChatLine> chat = RecentChat(server, 10);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].player, "Zulu Yankee");
    EXPECT_EQ(chat[0].time, kT0);
    // Of the four events appended, one chat line and one kick are stored, so only one session was
    // read.
    EXPECT_EQ(GetHistoryStats().events, 1);
    EXPECT_EQ(PlayerSeries(server, kT0, kT0 + 30, 30).size(), 1u);

    // The feeding sign-in ends: the other takes over.
    EndSession(first->id(), "Signed out.");
    // With both gone, whichever was feeding has ended, and carol is the only sign-in left to
    // choose.
    EndSession(second->id(), "Signed out.");
    auto third = SignIn("carol", 0xFFFFFFFF);
    // Makes carol the feeder first, so that the line appended next counts as new.
    FeedHistory();
    third->events().Append(kEventConsoleLine, "[TEAM] Alpha: later");
    FeedHistory();
    FlushHistory();
    EXPECT_EQ(RecentChat(server, 10).size(), 2u);

    Serve();
    const auto [status, body] = Get(*third, "/api/history/chat/recent?n=5");
    EXPECT_EQ(status, 200);
    ASSERT_EQ(body["lines"].size(), 2u);
    // Recent lines come oldest first over HTTP too, so the later one has index 1.
    EXPECT_EQ(body["lines"][1]["text"], "later");
    EXPECT_EQ(body["lines"][1]["kind"], "team");
}

TEST_F(HistoryConsoleTest, AMonitoringLinkFeedsTheHistoryWithNobodySignedIn) {
    // An account with the status right only hears the chat and the map changes too: the
    // daemon sends its events to every logged-in client.
    auto daemon =
        std::make_unique<FakeDaemon>(kAccessStatus, [](FakeDaemon& d, std::uint32_t command) {
            // The two events follow the answer to a status request, so the chat, the map change
            // and the sample all arrive over the monitoring link alone.
            if (command == kCmdGetStatusSummary) {
                // The third field, "3 of 32", is where the 3 players and the 32 places checked
                // below come from.
                d.Text(
                    "\"Orvane Test\",127.0.0.1:14567,3 of 32,berlin GPM_CQ bf1942,el_alamein "
                    "GPM_CQ bf1942,??,Running,??,Connected,playing,1.61,No,punish,Pure "
                    "mode,10 / 4 / 14,1 / 1 / 2,300,100 / 97,Not installed,");
                d.Event(kEventConsoleLine, "[ALL] Zulu Yankee: said before anyone looked");
                d.Event(kEventMapChanged, "el_alamein");
            } else if (command == kCmdKeepAlive) {
                d.KeepAliveAnswer();
            }
        });
    // The site is renamed before the history and the monitors start, and the target below carries
    // the same name, which is the one its rows are filed under.
    console_.sites[0].name = "a";
    console_.sites[0].prefix = "/s/a";
    console_.sites[0].monitored = true;
    Site b;
    b.name = "b";
    b.prefix = "/s/b";
    console_.sites.push_back(b);
    ASSERT_EQ(StartHistory(console_), "");
    MonitorTarget t{
        "a", "127.0.0.1", daemon->port(), std::vector<std::uint8_t>(1024, 1), "monitor", "pw", ""};
    StartMonitors({t}, 1);
    bool fed = false;
    // The link works in the background, so the test polls, for up to 500 waits of 10 ms or about
    // five seconds. The fixed clock doesn't affect the sleeps.
    for (int i = 0; i < 500 && !fed; ++i) {
        FeedHistory();  // no sign-in anywhere: the link alone feeds
        FlushHistory();
        fed = !RecentChat("a", 10).empty() && GetHistoryStats().events >= 1;
        if (!fed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The chat is known not to be empty from here on, which chat[0] below relies on.
    ASSERT_TRUE(fed);
    // With the links stopped, nothing new arrives between the last flush and the counts.
    StopMonitors();
    FlushHistory();
    const std::vector<ChatLine> chat = RecentChat("a", 10);
    EXPECT_EQ(chat[0].player, "Zulu Yankee");
    EXPECT_EQ(chat[0].text, "said before anyone looked");
    const std::vector<PlayerPoint> points = PlayerSeries("a", kT0, kT0 + 30, 30);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].most, 3);
    EXPECT_EQ(points[0].max_players, 32);
    // Repeated summaries in one slot are one sample, and nothing went under another name.
    EXPECT_EQ(GetHistoryStats().samples, 1);
    EXPECT_EQ(HistoryServers(), std::vector<std::string>{"a"});

    // Each site's sign-ins read their own server's history only.
    Serve();
    auto alice = SignIn("alice", 0xFFFFFFFF, "a");
    auto at_b = SignIn("bob", 0xFFFFFFFF, "b");
    struct Case {
        const char* what;
        const WebSession* who;
        std::string path;
        int status;
        std::size_t lines;
    };
    // Two refusals are told apart. A sign-in that is valid at its own address but names another
    // site's server gets 403; a cookie used at another site's address counts as not signed in
    // there and gets 401. Site b has no rows, so its own search answers 200 with no lines.
    const std::vector<Case> cases = {
        {"a's sign-in, a's history", alice.get(), "/s/a/api/history/chat?text=before", 200, 1},
        {"a's recent lines", alice.get(), "/s/a/api/history/chat/recent", 200, 1},
        {"b's sign-in, b's history", at_b.get(), "/s/b/api/history/chat?text=before", 200, 0},
        {"b's sign-in naming a", at_b.get(), "/s/b/api/history/chat?server=a", 403, 0},
        {"b's sign-in naming a's players", at_b.get(), "/s/b/api/history/players?server=a", 403, 0},
        {"b's sign-in at a's address", at_b.get(), "/s/a/api/history/chat", 401, 0},
        {"a's sign-in at b's address", alice.get(), "/s/b/api/history/chat/recent", 401, 0},
    };
    for (const Case& c : cases) {
        const auto [status, body] = Get(*c.who, c.path);
        EXPECT_EQ(status, c.status) << c.what << ": " << body.dump();
        if (status == 200) {
            EXPECT_EQ(body["lines"].size(), c.lines) << c.what;
            EXPECT_EQ(body["server"], c.who == alice.get() ? "a" : "b") << c.what;
        }
    }
    const auto [status, info] = Get(*at_b, "/s/b/api/history/info");
    EXPECT_EQ(status, 200);
    // The stored rows know only "a", yet the answer must name "b", the site of the sign-in, and
    // say nothing of "a".
    EXPECT_EQ(info["servers"], nlohmann::json::array({"b"})) << info.dump();
}

TEST_F(HistoryConsoleTest, RequestsAnswerRefusalsAndBadParametersClearly) {
    ASSERT_EQ(StartHistory(console_), "");
    RecordChat("default", kT0 - 100, "Alpha", "100% sure", ChatKind::kAll);
    FlushHistory();
    Serve();
    auto admin = SignIn("admin", 0xFFFFFFFF);
    // These rights leave out the one that players and rounds ask for, while chat is still
    // answered.
    auto maps_only = SignIn("mapper", 0x40);
    struct Case {
        const char* what;
        bool admin;
        std::string path;
        int status;
        std::string in_message;  // a part of the answer's message ("" when 200)
    };
    // A negative limit is refused as not being a whole number, and 100000 as out of range, so the
    // two messages differ. 501 is the first value above the highest one allowed, and %0A is a line
    // feed once decoded.
    const std::vector<Case> cases = {
        {"the players of a day", true, "/api/history/players?span=day", 200, ""},
        {"the players of a week", true, "/api/history/players?span=week", 200, ""},
        {"a span that is not one", true, "/api/history/players?span=year", 400, "day or week"},
        {"rounds since a week", true, "/api/history/rounds?since=week", 200, ""},
        {"rounds since no such time", true, "/api/history/rounds?since=ever", 400, "since"},
        {"players without the right", false, "/api/history/players", 403, "needs the right T"},
        {"rounds without the right", false, "/api/history/rounds", 403, "needs the right T"},
        {"chat is open to every account", false, "/api/history/chat?text=sure", 200, ""},
        {"a time that is not a number", true, "/api/history/chat?from=yesterday", 400,
         "whole number"},
        {"a negative limit", true, "/api/history/chat?limit=-1", 400, "whole number"},
        {"a limit too high", true, "/api/history/chat?limit=100000", 400, "1 to 500"},
        {"a text too long", true, "/api/history/chat?text=" + std::string(300, 'a'), 400,
         "at most 255"},
        {"a line break in a text", true, "/api/history/chat?player=a%0Ab", 400, "one line"},
        {"recent lines, too many asked", true, "/api/history/chat/recent?n=501", 400, "1 to 500"},
    };
    for (const Case& c : cases) {
        const auto [status, body] = Get(c.admin ? *admin : *maps_only, c.path);
        EXPECT_EQ(status, c.status) << c.what;
        if (!c.in_message.empty()) {
            // value() with a default gives an empty string when the answer has no message, so the
            // check fails cleanly and prints the body.
            EXPECT_NE(body.value("message", "").find(c.in_message), std::string::npos)
                << c.what << ": " << body.dump();
        }
    }
    // %25 decodes to a percent sign, so the search is for "0%" and must find it as plain
    // characters all the way from the address to the database.
    const auto [status, body] = Get(*maps_only, "/api/history/chat?text=0%25");
    ASSERT_EQ(status, 200);
    ASSERT_EQ(body["lines"].size(), 1u);
    EXPECT_EQ(body["lines"][0]["text"], "100% sure");
    EXPECT_FALSE(body["more"].get<bool>());
    // Not signed in: nothing.
    httplib::Client c("127.0.0.1", port_);
    const auto res = c.Get("/api/history/chat");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
}

TEST_F(HistoryConsoleTest, WithoutAHistoryThePagesSaySo) {
    struct Case {
        const char* what;
        std::function<void(WebOptions&)> set;
        std::string in_note;
    };
    // A directory can't be made below a regular file by any user, root included, so this case
    // fails the same way wherever the tests run. A directory without write permission would not
    // stop root.
    const std::vector<Case> cases = {
        {"turned off", [](WebOptions& o) { o.history_max_mb = 0; }, "turned off"},
        {"a state directory below a file",
         [this](WebOptions& o) {
             std::ofstream(dir_ + "/plain") << "x";
             o.state_dir = dir_ + "/plain/state";
         },
         "couldn't make the state directory"},
    };
    for (const Case& c : cases) {
        // Works on a copy, so that the options set by one case don't reach the next one or the
        // server started below.
        Console console = console_;
        c.set(console.options);
        const std::string note = StartHistory(console);
        EXPECT_NE(note.find(c.in_note), std::string::npos) << c.what << ": " << note;
        EXPECT_FALSE(HistoryOpen()) << c.what;
    }
    // The history was not started with console_ itself, so the routes run with none open.
    Serve();
    auto admin = SignIn("admin", 0xFFFFFFFF);
    const auto [status, body] = Get(*admin, "/api/history/players");
    EXPECT_EQ(status, 503);
    EXPECT_NE(body.value("message", "").find("keeps no history"), std::string::npos) << body.dump();
    const auto [info_status, info] = Get(*admin, "/api/history/info");
    // The info request still answers 200, so a page can learn that the history is off without
    // handling an error.
    EXPECT_EQ(info_status, 200);
    EXPECT_FALSE(info["on"].get<bool>());
}

TEST(HistoryOptions, StateDirectoryAndBound) {
    // With an error expected, state_dir and max_mb are not compared.
    struct Case {
        std::vector<std::string> args;
        std::string error;  // "" accepted
        std::string state_dir;
        int max_mb;
    };
    // Both ends of the range are tried from either side: 0 and 100000 are taken, -1 and 100001
    // refused. With neither option given, the directory stays empty and the bound is 64.
    const std::vector<Case> cases = {
        {{"--key", "k"}, "", "", 64},
        {{"--key", "k", "--state-dir", "/srv/web", "--history-max-mb", "0"}, "", "/srv/web", 0},
        {{"--key", "k", "--history-max-mb", "100000"}, "", "", 100000},
        {{"--key", "k", "--state-dir", "state"},
         "--state-dir wants an absolute directory, not \"state\"",
         "",
         0},
        {{"--key", "k", "--state-dir"}, "--state-dir needs a value", "", 0},
        {{"--key", "k", "--history-max-mb", "-1"},
         "--history-max-mb wants MiB from 0 (no history) to 100000, not \"-1\"",
         "",
         0},
        {{"--key", "k", "--history-max-mb", "100001"},
         "--history-max-mb wants MiB from 0 (no history) to 100000, not \"100001\"",
         "",
         0},
    };
    for (const Case& c : cases) {
        WebOptions o;
        std::string error;
        EXPECT_EQ(ParseWebOptions(c.args, &o, &error), c.error.empty()) << c.args.back();
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.state_dir, c.state_dir);
            EXPECT_EQ(o.history_max_mb, c.max_mb);
        }
    }
    // The directory: the option, else systemd's (its first), else the default.
    WebOptions o;
    // The environment the tests run in may have this set, which would hide the default.
    unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(StateDirectory(o), kDefaultStateDir);
    // systemd lists several directories parted by colons, and only the first is used. The last
    // argument lets setenv replace a value already there.
    setenv("STATE_DIRECTORY", "/var/lib/orvane-web/a:/var/lib/other", 1);
    EXPECT_EQ(StateDirectory(o), "/var/lib/orvane-web/a");
    o.state_dir = "/srv/web";
    // The variable is still set at this point, so this shows that the option wins over it.
    EXPECT_EQ(StateDirectory(o), "/srv/web");
    // The environment belongs to the whole process; left set, the variable would reach tests that
    // run later.
    unsetenv("STATE_DIRECTORY");
}

}  // namespace
}  // namespace orvane::web::test
