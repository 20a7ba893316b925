// orvanectl against the real daemon supervising the simulator, by family: players, bans,
// maps, messages and server control, each verb plain and with --json; and the interactive
// shell driven through a pseudo-terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using Json = nlohmann::json;

// ---- running orvanectl (standard output and standard error apart) ----

struct Ctl {
    ExitStatus status;
    std::string out;
    std::string err;
    // Parses the last non-blank line of standard output, so lines printed before the JSON do not
    // matter. For "a\n{\"x\":1}\n", end is 8 (the brace), start is 1 (the newline before it), and
    // the substring takes 7 characters from index 2. Output that is empty or just newlines gives a
    // null value; a last line that is not JSON makes parse throw.
    Json Result() const {
        const std::size_t end = out.find_last_not_of('\n');
        if (end == std::string::npos) {
            return Json();
        }
        const std::size_t start = out.rfind('\n', end);
        // With a single line of output rfind finds no newline, and the text is taken from index 0.
        return Json::parse(out.substr(start == std::string::npos ? 0 : start + 1,
                                      end - (start == std::string::npos ? 0 : start + 1) + 1));
    }
};

// Makes one word of the shell command line out of any text. A single quote cannot be escaped
// inside single quotes, so it closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. An empty word becomes '' and so still counts as an argument.
std::string Quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Serves as the message behind a failed check, showing both streams with the status. The qualified
// call reaches the overload for an exit status in the enclosing namespace.
std::string Describe(const Ctl& r) {
    return "status " + orvane::test::Describe(r.status) + "\nstdout: " + r.out +
           "\nstderr: " + r.err;
}

// Narrows the file to reading and writing by its owner after the content is in place; used for the
// password files handed to orvanectl with -f.
void WritePrivate(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    chmod(path.c_str(), 0600);
}

// The tests use these players up: PlayersFamily kicks 5 and 8, BansFamily bans 9 and the terminal
// shell test kicks 3, so a new test that removes a player needs one of its own. Charlie has no key
// hash, which PlayersFamily expects to see as null. The ids differ from the positions in the
// array, so a position taken for an id would show.
const SimPlayer kPlayers[] = {
    {.name = "Alpha Bravo",
     .id = 3,
     .address = "10.0.0.3",
     .keyhash = "0123456789abcdef0123456789abcdef"},
    {.name = "Charlie", .id = 4, .address = "10.0.0.4", .score = 12, .kills = 5, .deaths = 2},
    {.name = "Kick Me", .id = 5, .address = "10.0.0.5"},
    {.name = "Delta Echo", .id = 8, .address = "10.0.0.8"},
    {.name = "Foxtrot Golf", .id = 9, .address = "10.0.0.9"},
};

// One daemon that adopted a running simulator with players, shared by the suite.
class OrvanectlGame : public ::testing::Test {
  protected:
    // The order matters: settings and accounts are written before the processes start, and the
    // simulator is ready and has its players before the daemon connects to it. A failed ASSERT
    // leaves this function early, with the pointers not yet reached still null.
    static void SetUpTestSuite() {
        dir_ = new ServerDir();
        dir_->WriteOrvaneCon({"manager.monitorTimerPeriod 60"});
        // The passwords must match the files written below. The access values are bit masks: admin
        // has all 32 bits, mapper a single one, shelly bits 0 to 14 and bit 18. The tests rely on
        // mapper being able to change maps and send messages but being refused kick, clear-bans,
        // status and console.
        dir_->WriteAccounts({
            {.name = "admin", .password = "Secret", .access = 0xFFFFFFFF},
            {.name = "mapper", .password = "mappw", .access = 0x40},
            {.name = "shelly", .password = "shellpw", .access = 0x47FFF},
        });
        WritePrivate(Pw("admin"), "Secret\n");
        WritePrivate(Pw("mapper"), "mappw\n");
        WritePrivate(Pw("shelly"), "shellpw\n");
        dir_->WriteGameConfig();
        sim_ = new SimulatorProcess(*dir_);
        ASSERT_TRUE(sim_->ready()) << sim_->Output();
        for (const SimPlayer& p : kPlayers) {
            // A negative result counts as a player that was not added.
            ASSERT_GE(SimControl(*dir_).AddPlayer(p), 0) << p.name;
        }
        daemon_ = new DaemonProcess(*dir_, dir_->DaemonArgs());
        // Two separate conditions: the daemon accepts clients, and it has its connection to the
        // game. A test that started after the first alone could send its command before the daemon
        // can pass it on. The carriage return ties the second match to the end of the logged line.
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Output();
        ASSERT_TRUE(daemon_->WaitForLog(" : Connected\r")) << daemon_->Log();
    }
    // Deletes in reverse order of creation, so the directory outlives the two processes that work
    // in it. After a set-up that stopped halfway the remaining pointers are null, and deleting
    // null does nothing.
    static void TearDownTestSuite() {
        delete daemon_;
        delete sim_;
        delete dir_;
        daemon_ = nullptr;
        sim_ = nullptr;
        dir_ = nullptr;
    }
    // A failed ASSERT in the suite's set-up does not by itself leave a usable fixture. The check
    // makes a test fail here instead of dereferencing a null daemon_.
    void SetUp() override { ASSERT_NE(daemon_, nullptr); }

    static std::string Pw(const std::string& who) { return dir_->scratch() + "/" + who + ".pw"; }
    static std::string Port() { return std::to_string(dir_->ports().daemon); }
    static std::string Home() { return dir_->scratch() + "/home"; }
    // The options common to the runs; callers append the verb and its arguments. The words are not
    // quoted here, because As quotes them for the shell while Terminal hands them straight to
    // execv.
    static std::vector<std::string> Base(const std::string& user) {
        return {ORVANECTL_BIN, "-p", Port(), "-k",    dir_->SettingsFile("orvane.key"),
                "-u",          user, "-f",   Pw(user)};
    }

    // Runs orvanectl once to its end and returns its status and both streams. The shell is there
    // for the redirections: it feeds the input file and splits off standard error, while
    // ChildProcess captures standard output. The exec makes orvanectl take the shell's place, so
    // the status is its own.
    static Ctl As(const std::string& user, const std::vector<std::string>& args,
                  const std::string& input = "") {
        // Numbers the runs so that they do not overwrite one another's files: the third run uses
        // game-2.in, game-2.out and game-2.err.
        static int runs = 0;
        const std::string n = dir_->scratch() + "/game-" + std::to_string(runs++);
        // Written even when input is empty, so that orvanectl meets the end of its input at once
        // instead of reading the standard input of the test program.
        WriteFile(n + ".in", input);
        std::string line = "exec env " + Quote("HOME=" + Home());
        for (const std::string& a : Base(user)) {
            line += " " + Quote(a);
        }
        for (const std::string& a : args) {
            line += " " + Quote(a);
        }
        line += " <" + Quote(n + ".in") + " 2>" + Quote(n + ".err");
        ChildProcess child({"/bin/sh", "-c", line}, dir_->scratch(), n + ".out");
        const auto status = child.Wait(std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value()) << "orvanectl did not end";
        // A run that exceeded the 60 seconds has no status. Reporting it as killed keeps it from
        // matching an expected Exited value, and the caller can still print what was written.
        return {status.value_or(Killed(SIGKILL)), ReadFile(n + ".out"), ReadFile(n + ".err")};
    }

    // The console lines the game received from `mark` on that begin with `prefix`.
    static std::vector<std::string> ConsoleSince(std::size_t mark, const std::string& prefix) {
        // Fetches the whole console history and skips the first `mark` lines; a mark at or past
        // the end gives an empty result.
        const std::vector<std::string> lines = SimControl(*dir_).ConsoleLines();
        std::vector<std::string> found;
        for (std::size_t i = mark; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // begins-with test. An empty prefix accepts every line, as
            // MapCombosAreCheckedAgainstTheInstalledMaps uses it.
            if (lines[i].rfind(prefix, 0) == 0) {
                found.push_back(lines[i]);
            }
        }
        return found;
    }
    // The number of lines so far is the index of the next one. Take it before the command under
    // test, so that lines from earlier tests are left out.
    static std::size_t ConsoleMark() { return SimControl(*dir_).ConsoleLines().size(); }

    // Shared by the tests of the suite, so what one test does to the game is still there in the
    // next: a kicked player stays gone and a changed map stays changed.
    static ServerDir* dir_;
    static SimulatorProcess* sim_;
    static DaemonProcess* daemon_;
};

ServerDir* OrvanectlGame::dir_ = nullptr;
SimulatorProcess* OrvanectlGame::sim_ = nullptr;
DaemonProcess* OrvanectlGame::daemon_ = nullptr;

TEST_F(OrvanectlGame, PlayersFamily) {
    // The live list, as a table and as JSON.
    Ctl r = As("admin", {"players"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "Alpha Bravo")) << r.out;
    EXPECT_TRUE(Has(r.out, "0123456789abcdef0123456789abcdef")) << r.out;
    r = As("admin", {"--json", "players"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // Indexed by id, so the checks do not depend on the order in which the players are listed.
    std::map<int, Json> players;
    // The parsed value needs a name: looping over r.Result()["players"] directly would leave a
    // reference into a temporary that is gone before the loop body runs. The same holds for the
    // other lists read below.
    const Json list = r.Result();
    for (const Json& p : list["players"]) {
        players[p["id"].get<int>()] = p;
    }
    // Checked first because operator[] on the map would quietly insert a null entry for a missing
    // id.
    ASSERT_EQ(players.count(4), 1u) << r.out;
    EXPECT_EQ(players[4]["name"], "Charlie");
    EXPECT_EQ(players[4]["address"], "10.0.0.4");
    EXPECT_EQ(players[3]["keyhash"], "0123456789abcdef0123456789abcdef");
    // What the daemon does not know is null, numbers are numbers.
    EXPECT_EQ(players[4]["keyhash"], nullptr) << r.out;
    EXPECT_EQ(players[4]["score"], 12) << r.out;
    EXPECT_EQ(players[4]["kills"], 5) << r.out;

    // Kicks by name and by id, the game gets the command, every client the event.
    std::size_t mark = ConsoleMark();
    // The name is found although its case differs, and the words after it are joined with blanks
    // into the reason.
    r = As("admin", {"kick", "kick me", "afk", "too", "long"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "kicked player Kick Me (id 5): afk too long")) << r.out;
    // The daemon turns the name into the id, and the reason is not part of the console command.
    // Comparing the whole list also shows that the kick was sent exactly once.
    EXPECT_EQ(ConsoleSince(mark, "admin.kickPlayer"),
              std::vector<std::string>{"admin.kickPlayer 5"});
    r = As("admin", {"--json", "kick", "8"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["player"]["name"], "Delta Echo");
    // The text that stands in when the command line gives no reason.
    EXPECT_EQ(r.Result()["reason"], "no reason given");
    EXPECT_TRUE(daemon_->WaitForLog("kicked player Delta Echo"));

    // Failures: no such player (1), no right (4), a reason with a comma (2); the screenshot
    // needs PunkBuster, which the game lacks: the daemon's failure event (1).
    r = As("admin", {"--json", "kick", "Zulu"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "no player Zulu")) << r.out;
    // Charlie is still in the game, so the status comes from the missing right and not from a
    // missing player.
    r = As("mapper", {"kick", "4"});
    EXPECT_EQ(r.status, Exited(4)) << Describe(r);
    r = As("admin", {"kick", "4", "a,b"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    // The first element names its type because the type of a braced list in a range-based for is
    // deduced from its elements, and a nested brace list such as {"pb-save"} gives nothing to
    // deduce from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"screenshot", "Charlie"}, {"pb-save"}, {"pb-load"}}) {
        r = As("admin", args);
        EXPECT_EQ(r.status, Exited(1)) << Describe(r);
        // The plain run reports the failure on standard error, whereas the JSON run below puts it
        // into the object on standard output.
        EXPECT_TRUE(Has(r.err, "the daemon reported that")) << r.err;
        std::vector<std::string> json = args;
        json.insert(json.begin(), "--json");
        r = As("admin", json);
        EXPECT_EQ(r.status, Exited(1)) << Describe(r);
        EXPECT_EQ(r.Result()["error"], "failed") << r.out;
    }

    // The game address.
    r = As("admin", {"game-address"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // This is the port of the game, not the daemon's port that Base passes with -p.
    EXPECT_TRUE(Has(r.out, "port " + std::to_string(dir_->ports().game))) << r.out;
    r = As("admin", {"--json", "game-address"});
    EXPECT_EQ(r.Result()["port"], dir_->ports().game) << r.out;
    EXPECT_EQ(r.Result()["internet"], false) << r.out;
}

TEST_F(OrvanectlGame, BansFamily) {
    // A timed ban of a listed player: the game bans it by its index.
    std::size_t mark = ConsoleMark();
    // The option stands between the player and the reason; the words after its value are still
    // joined to "wall hack".
    Ctl r = As("admin", {"ban", "Foxtrot Golf", "--duration", "1h", "wall", "hack"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.out, "banned player Foxtrot Golf for 1h: wall hack\n");
    EXPECT_EQ(ConsoleSince(mark, "admin.banPlayer"), std::vector<std::string>{"admin.banPlayer 9"});
    // One by an address alone.
    r = As("admin", {"--json", "ban", "--address", "10.9.9.9", "--name", "Hotel", "spam"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // No --duration was given, which makes the ban permanent, in contrast to the one above.
    EXPECT_EQ(r.Result()["permanent"], true);
    EXPECT_EQ(r.Result()["reason"], "spam");
    // The ban list shows both.
    r = As("admin", {"bans"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "Foxtrot Golf")) << r.out;
    EXPECT_TRUE(Has(r.out, "wall hack")) << r.out;
    r = As("admin", {"--json", "bans"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    std::map<std::string, Json> bans;
    const Json listed = r.Result();
    for (const Json& b : listed["bans"]) {
        bans[b["name"].get<std::string>()] = b;
    }
    ASSERT_EQ(bans.count("Foxtrot Golf"), 1u) << r.out;
    // The ban was given by player name, yet the entry carries the address from kPlayers, which the
    // unban below relies on.
    EXPECT_EQ(bans["Foxtrot Golf"]["address"], "10.0.0.9");
    EXPECT_EQ(bans["Foxtrot Golf"]["admin"], "admin");
    EXPECT_EQ(bans["Foxtrot Golf"]["permanent"], false);
    // Both times are read from the same entry, so the check does not depend on the clock: 1h must
    // put the expiry 3600 seconds after the ban.
    EXPECT_EQ(bans["Foxtrot Golf"]["expiry"].get<std::uint64_t>() -
                  bans["Foxtrot Golf"]["ban_time"].get<std::uint64_t>(),
              3600u);
    ASSERT_EQ(bans.count("Hotel"), 1u) << r.out;
    EXPECT_EQ(bans["Hotel"]["address"], "10.9.9.9");

    // Unban by name and by address, plain and JSON.
    mark = ConsoleMark();
    r = As("admin", {"unban", "Foxtrot Golf"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.out, "lifted the ban of Foxtrot Golf\n");
    r = As("admin", {"--json", "unban", "10.9.9.9"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["ban"]["name"], "Hotel");
    // The ban made by player index is lifted by address too. The parentheses are needed because
    // the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(ConsoleSince(mark, "admin.removeAddressFromBanList"),
              (std::vector<std::string>{"admin.removeAddressFromBanList 10.0.0.9",
                                        "admin.removeAddressFromBanList 10.9.9.9"}));
    r = As("admin", {"unban", "Nobody"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);

    // A banned name; the ban lists cleared, checked and rebuilt.
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"ban-name", "Bad Name"}, "banned the player name Bad Name"},
        {{"clear-bans"}, "cleared the ban lists"},
        {{"ban-sync"}, "the ban lists are synchronised with the game's"},
        {{"ban-sync", "to"},
         "rebuilt the game's ban files from the ban list; the game reads them when it starts, so "
         "a running game keeps its old list until its next start"},
        {{"ban-sync", "from"}, "rebuilt the ban list from the game's ban files"},
    };
    // Each verb runs twice, plain and then with --json, and must give the same answer both times.
    // Banning a name that is already banned or clearing lists that are already empty therefore
    // counts as success.
    for (const Case& c : cases) {
        r = As("admin", c.args);
        EXPECT_EQ(r.status, Exited(0)) << c.text << "\n" << Describe(r);
        EXPECT_EQ(r.out, std::string(c.text) + "\n");
        std::vector<std::string> json = c.args;
        // Goes in front because --json stands before the verb.
        json.insert(json.begin(), "--json");
        r = As("admin", json);
        EXPECT_EQ(r.status, Exited(0)) << c.text << "\n" << Describe(r);
        EXPECT_EQ(r.Result()["message"], c.text) << r.out;
    }
    EXPECT_TRUE(Has(dir_->ReadSettings("bannedwords.con"), "$Bad Name\n"));
    r = As("mapper", {"--json", "clear-bans"});
    EXPECT_EQ(r.status, Exited(4)) << Describe(r);
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "needs the right B")) << r.out;
}

TEST_F(OrvanectlGame, MapsFamily) {
    // Asks the simulator itself for its state, so the checks do not rest on orvanectl's answer
    // alone.
    SimControl sim(*dir_);
    struct Case {
        std::vector<std::string> args;
        const char* text;
        // An empty key means that the case has no simulator state to compare.
        const char* state_key;
        const char* state;
    } cases[] = {
        {{"map", "wake", "GPM_CTF", "bf1942"},
         "changed the map to wake GPM_CTF bf1942",
         "map",
         "wake GPM_CTF bf1942"},
        {{"set-next-map", "berlin GPM_TDM bf1942"},
         "the next map is berlin GPM_TDM bf1942",
         "next_map",
         "berlin GPM_TDM bf1942"},
        {{"next-map"}, "moved on to the next map", "map", "berlin GPM_TDM bf1942"},
        {{"restart-map"}, "restarted the current map", "", ""},
        {{"idle-map", "el_alamein", "GPM_CQ", "bf1942"},
         "the idle map is el_alamein GPM_CQ bf1942",
         "",
         ""},
        {{"idle-map", "--clear"}, "cleared the idle map", "", ""},
    };
    // The order of the cases counts: set-next-map names the berlin map that next-map then moves on
    // to. With the two runs per case, the plain next-map arrives at berlin GPM_TDM and the JSON
    // one goes one map further.
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) {
                args.insert(args.begin(), "--json");
            }
            const Ctl r = As("mapper", args);
            // Fatal, because the later cases build on the state this one leaves behind.
            ASSERT_EQ(r.status, Exited(0)) << c.text << "\n" << Describe(r);
            if (json) {
                EXPECT_EQ(r.Result()["ok"], true);
                EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), c.text)) << r.out;
            } else {
                EXPECT_TRUE(Has(r.out, c.text)) << r.out;
            }
            // (The second next-map moves on along the rotation.)
            if (c.state_key[0] != '\0' && !json) {
                // A state value that is missing turns into "?", which equals none of the expected
                // texts, so the check fails without an exception.
                EXPECT_EQ(sim.StateValue(c.state_key).value_or("?"), c.state) << c.text;
            }
        }
    }
    Ctl r = As("mapper", {"--json", "map", "berlin", "GPM_CQ", "bf1942"});
    EXPECT_EQ(r.Result()["map"], "berlin GPM_CQ bf1942") << r.out;
    // The mod is missing: map needs all three parts, and two of them are a usage error.
    r = As("mapper", {"map", "berlin", "GPM_CQ"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    r = As("mapper", {"idle-map"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
}

TEST_F(OrvanectlGame, MapCombosAreCheckedAgainstTheInstalledMaps) {
    SimControl sim(*dir_);
    // Puts the game on a known map, so that the check after the loop can tell that the refused
    // commands changed nothing.
    ASSERT_EQ(As("mapper", {"map", "berlin", "GPM_CQ", "bf1942"}).status, Exited(0));
    struct Case {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"map", "nosuch", "GPM_CQ", "bf1942"}, "the mod bf1942 has no map nosuch"},
        {{"map", "berlin", "GPM_XX", "bf1942"}, "unknown game mode GPM_XX"},
        {{"map", "berlin", "GPM_CQ", "nomod"}, "no mod nomod with maps is installed"},
        {{"map", "el_alamein", "GPM_CTF", "bf1942"}, "has no game mode GPM_CTF (it has GPM_CQ)"},
        {{"set-next-map", "wake GPM_TDM bf1942"}, "has no game mode GPM_TDM"},
        {{"idle-map", "nosuch", "GPM_CQ", "bf1942"}, "has no map nosuch"},
    };
    // Taken after the valid change above, and so also after MapsFamily, whose own berlin GPM_TDM
    // would otherwise be found by the search below.
    const std::size_t mark = ConsoleMark();
    for (const Case& c : cases) {
        Ctl r = As("mapper", c.args);
        // A combination that is not installed counts as a usage error, the same status as a
        // missing argument.
        EXPECT_EQ(r.status, Exited(2)) << c.problem << "\n" << Describe(r);
        EXPECT_TRUE(Has(r.err, c.problem)) << r.err;
        EXPECT_TRUE(Has(r.err, "get maps")) << r.err;
        EXPECT_TRUE(Has(r.err, "--force")) << r.err;
        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        r = As("mapper", json);
        EXPECT_EQ(r.status, Exited(2)) << Describe(r);
        EXPECT_EQ(r.Result()["error"], "usage") << r.out;
        EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), c.problem)) << r.out;
    }
    // Nothing reached the game or the rotation.
    for (const std::string& line : ConsoleSince(mark, "")) {
        // The el_alamein entry is a pair because neither half is wrong alone: the map exists with
        // GPM_CQ, and GPM_CTF is a mode other maps have.
        for (const char* word : {"nosuch", "GPM_XX", "nomod", "el_alamein GPM_CTF", "GPM_TDM"}) {
            EXPECT_FALSE(Has(line, word)) << line;
        }
    }
    EXPECT_FALSE(Has(dir_->ReadSettings("servermaplist.con"), "nosuch"));
    EXPECT_EQ(sim.StateValue("map").value_or("?"), "berlin GPM_CQ bf1942");
    // --force sends it anyway.
    Ctl r = As("mapper", {"map", "--force", "nosuch", "GPM_CQ", "bf1942"});
    // Success here shows that the check is in orvanectl's way of handling the arguments and that
    // the game accepts the name once it is sent.
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(sim.StateValue("map").value_or("?"), "nosuch GPM_CQ bf1942");
    // Takes the game back to an installed map for the tests that follow.
    r = As("mapper", {"map", "berlin", "GPM_CQ", "bf1942"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(sim.StateValue("map").value_or("?"), "berlin GPM_CQ bf1942");
}

TEST_F(OrvanectlGame, ShellExitsWithTheStatusOfTheLastFailedCommand) {
    const std::size_t mark = ConsoleMark();
    struct Case {
        // The shell's standard input, one command per line, from a file and not a terminal.
        const char* input;
        bool stop_on_error;
        int status;
        const char* says;  // what the game was told last, "" for nothing
    } cases[] = {
        {"ping\nsay shell-one\n", false, 0, "shell-one"},
        {"unban Nobody\nsay shell-two\n", false, 1, "shell-two"},
        {"map nosuch GPM_CQ bf1942\nunban Nobody\nping\n", false, 1, ""},
        {"unban Nobody\nmap nosuch GPM_CQ bf1942\nsay shell-three\n", false, 2, "shell-three"},
        {"nosuchverb\nping\n", false, 2, ""},
        {"ping\nunban Nobody\nsay shell-four\n", true, 1, ""},
        {"map nosuch GPM_CQ bf1942\nsay shell-five\n", true, 2, ""},
    };
    std::vector<std::string> said;
    // The status is that of the last failure, not of the first and not of the last command. A
    // failed unban (1), then a bad map (2), then a good say gives 2; the same two failures in the
    // other order give 1.
    for (const Case& c : cases) {
        std::vector<std::string> args = {"shell"};
        if (c.stop_on_error) {
            args.push_back("--stop-on-error");
        }
        const Ctl r = As("shelly", args, c.input);
        EXPECT_EQ(r.status, Exited(c.status)) << c.input << "\n" << Describe(r);
        if (c.status != 0) {
            EXPECT_TRUE(Has(r.err, "the last failed one")) << r.err;
        }
        // Cases with nothing to say add no expectation. shell-four and shell-five are in the input
        // but not in `said`, so the comparison fails if --stop-on-error lets them through.
        if (c.says[0] != '\0') {
            said.push_back(std::string("game.sayAll \"") + c.says + "\"");
        }
    }
    // The commands after a failure ran unless --stop-on-error.
    std::vector<std::string> got;
    for (const std::string& line : ConsoleSince(mark, "game.sayAll")) {
        // Keeps to the lines these cases produce; the comparison then covers their order as well
        // as their number.
        if (Has(line, "shell-")) {
            got.push_back(line);
        }
    }
    EXPECT_EQ(got, said);
    const Ctl r = As("shelly", {"--json", "shell"}, "unban Nobody\nping\n");
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    // Result reads the last line of output, which holds the summary of the whole session: two
    // commands, of which unban failed and ping did not.
    EXPECT_EQ(r.Result()["verb"], "shell") << r.out;
    EXPECT_EQ(r.Result()["failed"], 1) << r.out;
    EXPECT_EQ(r.Result()["commands"], 2) << r.out;
    EXPECT_EQ(r.Result()["last_failed"], "unban") << r.out;
}

TEST_F(OrvanectlGame, MessagesFamily) {
    const std::size_t mark = ConsoleMark();
    for (bool json : {false, true}) {
        std::vector<std::string> say = {"say", "hello", "everyone"};
        std::vector<std::string> message = {"message", "Server restarts soon"};
        if (json) {
            say.insert(say.begin(), "--json");
            message.insert(message.begin(), "--json");
        }
        Ctl r = As("mapper", say);
        EXPECT_EQ(r.status, Exited(0)) << Describe(r);
        r = As("mapper", message);
        EXPECT_EQ(r.status, Exited(0)) << Describe(r);
        if (json) {
            EXPECT_EQ(r.Result()["text"], "Server restarts soon");
            EXPECT_EQ(r.Result()["ok"], true);
        } else {
            EXPECT_EQ(r.out, "sent the server message: Server restarts soon\n");
        }
    }
    // Two copies, one from the plain run and one from the JSON run. The blank between the words
    // reaches the game as byte 0x80. The literal is split because the e of "everyone" is a
    // hexadecimal digit and would be read as part of the escape.
    const std::vector<std::string> chat(2,
                                        "game.sayAll \"hello\x80"
                                        "everyone\"");
    EXPECT_EQ(ConsoleSince(mark, "game.sayAll"), chat);
    // Unlike chat, the server message keeps its blanks.
    const std::vector<std::string> shown(2, "admin.serverMessage \"Server restarts soon\"");
    EXPECT_EQ(ConsoleSince(mark, "admin.serverMessage"), shown);
    // Comes after the chat comparison, which would otherwise count a third line.
    Ctl r = As("mapper", {"say", "x"});
    EXPECT_EQ(r.out, "said: x\n");
    // Too long for the daemon, or with a line break that would end the console command.
    r = As("mapper", {"say", std::string(300, 'x')});
    // 300 characters against a limit of 255: refused as a usage error.
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "at most 255")) << r.err;
    r = As("mapper", {"message", "two\nlines"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
}

// ---- the shell, through a pseudo-terminal ----

class Terminal {
  public:
    // Starts the program on a pseudo-terminal of its own, so it behaves as it does for a person
    // typing. The argument array is built before the fork; its pointers lead into `copy`, which
    // must live until execv, and execv needs the null at the end.
    Terminal(const std::vector<std::string>& argv, const std::string& home) {
        std::vector<char*> args;
        std::vector<std::string> copy = argv;
        for (std::string& a : copy) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        winsize size{};
        // 160 columns leave room for the prompt and the typed line on one row; a wrapped line
        // could break up a text that Expect looks for.
        size.ws_row = 40;
        size.ws_col = 160;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        // The child, whose standard streams are the terminal. _exit is reached when execv fails;
        // it skips the test program's exit handlers, and Wait then returns 127.
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            setenv("HOME", home.c_str(), 1);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // An ASSERT can leave a test while the shell still runs, so the destructor kills and reaps it.
    // Once Wait has collected the status, ended_ prevents that, because the process id may belong
    // to another process by then.
    ~Terminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    // Keys are sent as a terminal would: \r is Enter and \t is Tab. A partial write counts as a
    // failure.
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until `text` appears after the read position `from` (or the time is up).
    bool Expect(const std::string& text, std::size_t* from = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A caller that passes the same position each time sees new output alone. Without it,
        // waiting for the prompt after a command would be met at once by the prompt printed before
        // that command.
        const std::size_t start = from != nullptr ? *from : 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Searches the collected output again from the start position, so a text split over
            // two reads is still found.
            const std::size_t at = seen_.find(text, start);
            if (at != std::string::npos) {
                if (from != nullptr) {
                    *from = at + text.size();
                }
                return true;
            }
            pollfd p{master_, POLLIN, 0};
            // Waits in slices of 100 ms, so that the deadline is looked at even when nothing
            // arrives.
            if (poll(&p, 1, 100) == 1) {
                char buffer[4096];
                const ssize_t k = read(master_, buffer, sizeof buffer);
                // No more output will come: on Linux, reading the master side fails once the other
                // side is closed.
                if (k <= 0) {
                    break;
                }
                seen_.append(buffer, static_cast<std::size_t>(k));
            }
        }
        // Covers text that came with the last read before the time was up.
        return seen_.find(text, start) != std::string::npos;
    }
    // Returns the exit status, 128 plus the signal number for a process ended by a signal (137 for
    // SIGKILL), or -1 if it is still running when the time is up; the destructor then ends it.
    int Wait() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The text is one the shell is not expected to print, so Expect goes on reading until
            // the terminal closes or its own time is up. Without this a shell with much left to
            // print could block on a full terminal buffer and not end.
            Expect("\x01never");  // keeps reading what the shell prints
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool ended_ = false;
    std::string seen_;
};

TEST_F(OrvanectlGame, ShellLogsInOnceCompletesPlayerNamesAndShowsEvents) {
    // shelly logged in during an earlier test too; counting from here leaves those logins out.
    const std::size_t mark = daemon_->LogSize();
    std::vector<std::string> argv = Base("shelly");
    argv.push_back("shell");
    Terminal t(argv, Home());
    std::size_t at = 0;
    ASSERT_TRUE(t.Expect("shelly@127.0.0.1> ", &at)) << t.seen();
    // One: a keep-alive.
    t.Type("ping\r");
    ASSERT_TRUE(t.Expect("pong from 127.0.0.1:" + Port(), &at)) << t.seen();
    ASSERT_TRUE(t.Expect("shelly@127.0.0.1> ", &at)) << t.seen();
    // Two: the players.
    t.Type("players\r");
    ASSERT_TRUE(t.Expect("Alpha Bravo", &at)) << t.seen();
    ASSERT_TRUE(t.Expect("shelly@127.0.0.1> ", &at)) << t.seen();
    // An event while the shell waits at its prompt.
    WriteFile(dir_->scratch() + "/bans.con", "\"x\",1.2.3.4,*,*,\"a\",0,0,r\n");
    // A second client makes the change while the shell sits idle, so what appears there was sent
    // by the daemon without being asked for.
    const Ctl put = As("admin", {"put", "banlist", dir_->scratch() + "/bans.con"});
    ASSERT_EQ(put.status, Exited(0)) << Describe(put);
    ASSERT_TRUE(t.Expect("banlist-changed", &at)) << t.seen();
    // The prompt comes back after the event, ready for the next command.
    ASSERT_TRUE(t.Expect("shelly@127.0.0.1> ", &at)) << t.seen();
    // Three: a kick whose player name comes from the live list by completion.
    t.Type("kick alp\t");
    // Completion ignores case, puts quotes around a name with a blank in it and adds a blank, so
    // what is typed next begins the reason.
    ASSERT_TRUE(t.Expect("\"Alpha Bravo\" ", &at)) << t.seen();
    t.Type("testing\r");
    ASSERT_TRUE(t.Expect("kicked player Alpha Bravo (id 3): testing", &at)) << t.seen();
    ASSERT_TRUE(t.Expect("shelly@127.0.0.1> ", &at)) << t.seen();
    // A mistake does not end the shell.
    t.Type("dance\r");
    ASSERT_TRUE(t.Expect("unknown command dance", &at)) << t.seen();
    t.Type("quit\r");
    // The shell's status is that of its last failed command: the mistake's usage error.
    EXPECT_EQ(t.Wait(), 2) << t.seen();
    // One login for all of it.
    const std::string log = daemon_->Log().substr(mark);
    std::size_t logins = 0;
    // Counts the occurrences by starting the next search one character after the last match.
    for (std::size_t p = log.find("connected as user shelly"); p != std::string::npos;
         p = log.find("connected as user shelly", p + 1)) {
        ++logins;
    }
    EXPECT_EQ(logins, 1u) << log;
}

// The game server's start and stop come last: the game starts afresh, without players.
TEST_F(OrvanectlGame, ServerControlFamily) {
    // The status summary.
    Ctl r = As("admin", {"status"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "\"Orvane Test\" at 127.0.0.1:" + std::to_string(dir_->ports().game)))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Running, console Connected")) << r.out;
    r = As("admin", {"--json", "status"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    const Json st = r.Result()["server"];
    EXPECT_EQ(st["server_name"], "Orvane Test") << r.out;
    EXPECT_EQ(st["running"], true) << r.out;
    EXPECT_EQ(st["console"], "Connected") << r.out;
    EXPECT_EQ(st["punkbuster"], "Not installed") << r.out;
    // The number itself is left open, because the tests before this one have kicked players.
    EXPECT_TRUE(st["players"].is_number()) << r.out;
    EXPECT_TRUE(st["max_players"].is_number()) << r.out;
    EXPECT_TRUE(Has(As("admin", {"status"}).out, " of ")) << r.out;
    EXPECT_EQ(As("mapper", {"status"}).status, Exited(4));
    // Pause and go on.
    r = As("admin", {"pause"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "paused the game")) << r.out;
    r = As("admin", {"--json", "pause"});
    // The verb is a toggle: the second run resumes the game, so it is not left paused for the
    // steps below.
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["paused"], false);
    // A console command; without the right (4).
    const std::size_t mark = ConsoleMark();
    r = As("admin", {"console", "admin.setTimeLimit", "20"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.out, "sent the console command: admin.setTimeLimit 20\n");
    // The command may come as separate words or as one quoted argument; both reach the game as one
    // line.
    r = As("admin", {"--json", "console", "admin.setTimeLimit 25"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["command"], "admin.setTimeLimit 25");
    EXPECT_EQ(ConsoleSince(mark, "admin.setTimeLimit"),
              (std::vector<std::string>{"admin.setTimeLimit 20", "admin.setTimeLimit 25"}));
    r = As("mapper", {"console", "quit"});
    EXPECT_EQ(r.status, Exited(4)) << Describe(r);
    // The client list shows this client; another one is disconnected.
    r = As("admin", {"clients"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "admin (this one)")) << r.out;
    // Not run through As, which waits for the end: watch has to stay connected while the admin
    // lists and disconnects it.
    ChildProcess watcher({"/bin/sh", "-c",
                          "exec " + Quote(ORVANECTL_BIN) + " -p " + Port() + " -k " +
                              Quote(dir_->SettingsFile("orvane.key")) + " -u mapper -f " +
                              Quote(Pw("mapper")) + " watch"},
                         dir_->scratch(), dir_->scratch() + "/watcher.out");
    ASSERT_TRUE(daemon_->WaitForLog("connected as user mapper"));
    bool listed = false;
    // Repeats the query up to 100 times and stops as soon as the watcher is seen. Requiring self
    // to be false keeps the asking client from being taken for it.
    for (int i = 0; i < 100 && !listed; ++i) {
        r = As("admin", {"--json", "clients"});
        const Json j = r.Result();
        for (const Json& c : j["clients"]) {
            listed = listed || (c["user"] == "mapper" && c["self"] == false);
        }
    }
    ASSERT_TRUE(listed) << r.out;
    r = As("admin", {"disconnect", "mapper"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "disconnected client mapper at 127.0.0.1:")) << r.out;
    // A client cut off by the daemon ends with a status of its own, 3, apart from failure (1),
    // usage (2) and a missing right (4).
    EXPECT_EQ(watcher.Wait(), Exited(3)) << watcher.Output();
    EXPECT_TRUE(Has(watcher.Output(), " disconnected")) << watcher.Output();

    // Start while running, stop, stop again, start: every answer read from the events.
    struct Case {
        const char* verb;
        const char* text;
        const char* key;
        // The value expected under `key`: true when the server was already in the wanted state,
        // which still counts as success.
        bool already;
    } cases[] = {
        {"start", "the game server was running already", "already_running", true},
        {"stop", "stopped the game server", "already_stopped", false},
        {"stop", "the game server was stopped already", "already_stopped", true},
        {"start", "started the game server", "already_running", false},
    };
    // Alternates between plain and JSON instead of running each case twice, since a repeated stop
    // would get the answer of the next case. The first and third cases run plain, the second and
    // fourth with --json.
    bool json = false;
    for (const Case& c : cases) {
        r = json ? As("admin", {"--json", "-t", "30", c.verb}) : As("admin", {"-t", "30", c.verb});
        EXPECT_EQ(r.status, Exited(0)) << c.text << "\n" << Describe(r);
        if (json) {
            EXPECT_EQ(r.Result()["message"], c.text) << r.out;
            EXPECT_EQ(r.Result()[c.key], c.already) << r.out;
        } else {
            EXPECT_EQ(r.out, std::string(c.text) + "\n");
        }
        json = !json;
    }
    // The last case started the game again; a nonzero result shows that a simulator is there once
    // more.
    EXPECT_NE(dir_->WaitForSimulator(), 0);
}

}  // namespace
}  // namespace orvane::test
