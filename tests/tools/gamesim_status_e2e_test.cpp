// The simulator's status responder (UDP), checked by our own reader and by quakestat, and
// the simulator process as the daemon starts it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace orvane::test {
namespace {

// Sends one query to 127.0.0.1:port and collects datagrams until one carries \final\ or
// nothing more comes for two seconds.
std::vector<std::string> Query(int port, const std::string& query) {
    // The socket is never bound here: sendto gives it a free local port, and the replies come back
    // to that port. It is fresh for each call, so one query does not read datagrams queued for
    // another.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string q = query;
    q.push_back('\0');
    sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<std::string> segments;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The two seconds start again for each datagram. A timeout (0) and an error (below 0) both
        // end the loop and return what has arrived so far, so an unanswered query gives an empty
        // vector. The tests for silence rely on that and take the full two seconds.
        if (poll(&p, 1, 2000) <= 0) {
            break;
        }
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so a segment is never cut
        // off by the buffer.
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        // Segments are kept in order of arrival and are not sorted by queryid. The segment test
        // depends on this when it compares numbers with positions.
        segments.emplace_back(buf, static_cast<size_t>(n));
        if (segments.back().find("\\final\\") != std::string::npos) {
            break;
        }
    }
    close(fd);
    return segments;
}

// The \key\value pairs of a reply text.
std::map<std::string, std::string> Pairs(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size() && text[at] == '\\') {
        size_t k_end = text.find('\\', at + 1);
        // A last key with no backslash after it has no value and is left out.
        if (k_end == std::string::npos) {
            break;
        }
        size_t v_end = text.find('\\', k_end + 1);
        std::string key = text.substr(at + 1, k_end - at - 1);
        std::string value =
            text.substr(k_end + 1, (v_end == std::string::npos ? text.size() : v_end) - k_end - 1);
        // emplace keeps the first value of a repeated key. When several segments are joined into
        // one text, queryid is therefore the one of the earliest segment.
        out.emplace(key, value);
        // The backslash that ends a value also opens the next key, so the walk resumes on it and
        // not after it. This is also what lets segments be joined without a separator.
        at = v_end == std::string::npos ? text.size() : v_end;
    }
    return out;
}

// A server directory with one simulator in it and a control connection to that simulator. Each
// test calls Start before it queries, since the simulator is launched there and not in the
// constructor, after the settings it reads at start have been written.
class GamesimStatusTest : public ::testing::Test {
  protected:
    void Start(bool internet = false, const std::string& extra = "") {
        // The extra lines come after the defaults, so a setting repeated there wins, as the server
        // name does in ReadsTheSettingsFilesAtStart. The defaults reappear in the status reply: 24
        // as maxplayers, 1200 as roundTime and 1.50 as a Ticket Ratio of 150.
        dir_.WriteGameConfig("game.serverName \"Status Test\"\ngame.serverMaxPlayers 24\n" + extra,
                             "admin.timeLimit 1200\nadmin.setTicketRatio 1.50\n", internet);
        sim_.emplace(dir_);
        ASSERT_TRUE(sim_->ready());
    }
    // Declared first because the other two members are built from it; it is also destroyed last,
    // after the simulator that runs in it.
    ServerDir dir_;
    std::optional<SimulatorProcess> sim_;
    SimControl control_{dir_};
};

TEST_F(GamesimStatusTest, StatusComesInNumberedSegmentsWithFinalLast) {
    Start();
    for (int i = 0; i < 10; ++i) {
        // Score and ping differ for every player, so a value reported under the wrong index shows
        // up. Teams alternate: player 0 is in team 1, player 1 in team 2.
        ASSERT_GE(control_.AddPlayer({.name = "Player " + std::to_string(i),
                                      .team = 1 + i % 2,
                                      .score = i,
                                      .ping = 40 + i}),
                  0);
    }
    auto segments = Query(dir_.ports().gamespy_lan, "\\status\\");
    ASSERT_GE(segments.size(), 3u) << "server keys, players, teams";
    std::string query_number;
    std::string all;
    for (size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i + 1));
        auto keys = Pairs(segments[i]);
        ASSERT_TRUE(keys.count("queryid"));
        // The id has the form query.segment: in a reply of three segments to query 7 the ids would
        // be 7.1, 7.2 and 7.3. The part after the dot counts from 1, the part before it stays the
        // same for the whole reply.
        const std::string& id = keys["queryid"];
        size_t dot = id.find('.');
        ASSERT_NE(dot, std::string::npos);
        EXPECT_EQ(id.substr(dot + 1), std::to_string(i + 1));
        if (i == 0) {
            query_number = id.substr(0, dot);
        }
        EXPECT_EQ(id.substr(0, dot), query_number);
        // Exactly the last segment carries final. Query stops at that key, so one sent too early
        // would cut the reply short.
        EXPECT_EQ(keys.count("final"), i + 1 == segments.size() ? 1u : 0u);
        all += segments[i];
    }
    auto keys = Pairs(all);
    for (const char* key : {"numplayers",
                            "maxplayers",
                            "hostname",
                            "mapname",
                            "gametype",
                            "gamemode",
                            "gamever",
                            "password",
                            "tk_mode",
                            "content_check",
                            "number_of_rounds",
                            "roundTime",
                            "roundTimeRemain",
                            "tickets1",
                            "tickets2",
                            "teamname_0",
                            "teamname_1",
                            "Number Of Rounds",
                            "Ticket Ratio",
                            "hostport",
                            "sv_punkbuster",
                            "version",
                            "gameId"}) {
        // Only presence is checked for the whole list; the values this test can predict are
        // compared below.
        EXPECT_TRUE(keys.count(key)) << key;
    }
    EXPECT_EQ(keys["numplayers"], "10");
    EXPECT_EQ(keys["maxplayers"], "24");
    EXPECT_EQ(keys["hostname"], "Status Test");
    EXPECT_EQ(keys["hostport"], std::to_string(dir_.ports().game));
    EXPECT_EQ(keys["mapname"], "Berlin");
    EXPECT_EQ(keys["gametype"], "conquest");
    EXPECT_EQ(keys["gameId"], "bf1942");
    EXPECT_EQ(keys["gamemode"], "openplaying");
    EXPECT_EQ(keys["roundTime"], "1200");
    EXPECT_EQ(keys["Ticket Ratio"], "150");
    for (int i = 0; i < 10; ++i) {
        std::string n = std::to_string(i);
        // The index in the key follows the order in which the players were added, from 0.
        EXPECT_EQ(keys["playername_" + n], "Player " + n);
        EXPECT_EQ(keys["team_" + n], std::to_string(1 + i % 2));
        EXPECT_EQ(keys["score_" + n], n);
        EXPECT_EQ(keys["ping_" + n], std::to_string(40 + i));
        EXPECT_TRUE(keys.count("kills_" + n) && keys.count("deaths_" + n));
    }
    // A second query carries another query number.
    auto again = Query(dir_.ports().gamespy_lan, "\\status\\");
    ASSERT_FALSE(again.empty());
    // Both are first segments, so the ids are expected to differ in the part before the dot.
    EXPECT_NE(Pairs(again[0])["queryid"], Pairs(segments[0])["queryid"]);
}

TEST_F(GamesimStatusTest, RoundsAndTicketRatioAsTheGameShowsThem) {
    Start();
    struct Case {
        const char* rounds;  // admin.setNrOfRounds on the console
        const char* ratio;   // admin.setTicketRatio on the console
        const char* shown_rounds;
        const char* shown_ratio;  // a percentage
    };
    const Case cases[] = {
        {"3", "1.00", "3", "100"},
        {"0", "1.2", "-1", "120"},  // 0 rounds is no limit, shown as -1
        {"-1", "0.10", "-1", "10"},
        {"10", "10.00", "10", "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rounds) + " rounds, ratio " + c.ratio);
        // Both settings are changed on the running simulator and both are set in every case, so no
        // case depends on the one before it.
        control_.Must(std::string("set admin.setNrOfRounds ") + c.rounds);
        control_.Must(std::string("set admin.setTicketRatio ") + c.ratio);
        std::string all;
        for (const auto& s : Query(dir_.ports().gamespy_lan, "\\status\\")) {
            all += s;
        }
        auto keys = Pairs(all);
        EXPECT_EQ(keys["Number Of Rounds"], c.shown_rounds);
        EXPECT_EQ(keys["number_of_rounds"], c.shown_rounds);
        EXPECT_EQ(keys["Ticket Ratio"], c.shown_ratio);
    }
}

TEST_F(GamesimStatusTest, InfoFollowsTheRoundAndPause) {
    Start();
    struct Step {
        const char* control;
        const char* gamemode;
        const char* mapname;
        const char* gametype;
    };
    // The steps build on each other, so their order matters. Ping changes nothing and shows the
    // starting state; round end stays on the map, and round next moves on through Berlin, El
    // Alamein and Wake and back to Berlin.
    const Step steps[] = {
        {"ping", "openplaying", "Berlin", "conquest"},
        {"pause on", "pause", "Berlin", "conquest"},
        {"pause off", "openplaying", "Berlin", "conquest"},
        {"round end", "end", "Berlin", "conquest"},
        {"round next", "openplaying", "El Alamein", "conquest"},
        {"round next", "openplaying", "Wake", "ctf"},
        {"round next", "openplaying", "Berlin", "conquest"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.control);
        control_.Must(step.control);
        auto segments = Query(dir_.ports().gamespy_lan, "\\info\\");
        // Unlike status, info fits in one datagram, which is then both segment 1 and the final
        // one.
        ASSERT_EQ(segments.size(), 1u);
        auto keys = Pairs(segments[0]);
        EXPECT_EQ(keys["queryid"].substr(keys["queryid"].find('.')), ".1");
        EXPECT_TRUE(keys.count("final"));
        EXPECT_EQ(keys["gamemode"], step.gamemode);
        EXPECT_EQ(keys["mapname"], step.mapname);
        EXPECT_EQ(keys["gametype"], step.gametype);
        EXPECT_EQ(keys["hostport"], std::to_string(dir_.ports().game));
        for (const char* key : {"numplayers", "sv_punkbuster", "version", "gameId"}) {
            EXPECT_TRUE(keys.count(key)) << key;
        }
    }
}

TEST_F(GamesimStatusTest, InternetServerAnswersOnTheInternetPortOnly) {
    Start(/*internet=*/true);
    // The answer on this port comes first: it shows that the simulator is up, so the silence on
    // the LAN port means that it does not serve that port.
    EXPECT_FALSE(Query(dir_.ports().gamespy, "\\info\\").empty());
    EXPECT_TRUE(Query(dir_.ports().gamespy_lan, "\\info\\").empty());
}

TEST_F(GamesimStatusTest, HangSilencesStatusUntilResumed) {
    Start();
    ASSERT_TRUE(control_.Hang(true));
    EXPECT_TRUE(Query(dir_.ports().gamespy_lan, "\\info\\").empty());
    // The answer after resuming shows that the silence came from the hang and not from a simulator
    // that had ended.
    ASSERT_TRUE(control_.Hang(false));
    EXPECT_FALSE(Query(dir_.ports().gamespy_lan, "\\info\\").empty());
}

TEST_F(GamesimStatusTest, OverridesDropAndChangeKeys) {
    Start();
    // The three kinds of override: a key left out, a key with another value, and a key the reply
    // does not otherwise have.
    control_.Must("status drop tickets2");
    control_.Must("status set roundTimeRemain -15");
    control_.Must("status set extra_key 42");
    std::string all;
    for (const auto& s : Query(dir_.ports().gamespy_lan, "\\status\\")) {
        all += s;
    }
    auto keys = Pairs(all);
    EXPECT_FALSE(keys.count("tickets2"));
    EXPECT_EQ(keys["roundTimeRemain"], "-15");
    EXPECT_EQ(keys["extra_key"], "42");
    control_.Must("status reset");
    // Without this the new reply would be appended to the old one, and Pairs would keep the old
    // values of repeated keys.
    all.clear();
    for (const auto& s : Query(dir_.ports().gamespy_lan, "\\status\\")) {
        all += s;
    }
    EXPECT_TRUE(Pairs(all).count("tickets2"));
}

TEST_F(GamesimStatusTest, QuakestatListsRulesAndPlayers) {
    // Checked before Start, so a machine without the tool skips the test without launching a
    // simulator.
    if (access("/usr/bin/quakestat", X_OK) != 0) {
        GTEST_SKIP() << "quakestat (Debian package qstat) is not installed";
    }
    Start();
    // Score and kills differ on purpose: the 5 expected below can only be the kills, not the score
    // of 7.
    ASSERT_GE(
        control_.AddPlayer({.name = "Alpha Bravo", .team = 2, .score = 7, .kills = 5, .ping = 33}),
        0);
    ASSERT_GE(
        control_.AddPlayer({.name = "Charlie", .team = 1, .score = 3, .kills = 2, .ping = 61}), 0);
    std::string out_file = dir_.scratch() + "/quakestat.out";
    // The quotes keep the shell from reading the separator as a pipe. Error output goes to the
    // same file, so it appears in the message when too few lines come back.
    std::string command =
        "/usr/bin/quakestat -raw '|' -gps 127.0.0.1:" + std::to_string(dir_.ports().gamespy_lan) +
        " -R -P > " + out_file + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out_file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    // Server line, rules line and two player lines; the indexes below need all four. The rfind
    // from position 0 then tests that the server line starts with the expected text.
    ASSERT_GE(lines.size(), 4u) << ReadFile(out_file);
    // Server line: type, address, name, map, max players, players.
    EXPECT_EQ(lines[0].rfind("GPS|127.0.0.1:" + std::to_string(dir_.ports().gamespy_lan) +
                                 "|Status Test|Berlin|24|2|",
                             0),
              0u)
        << lines[0];
    // Rules line.
    EXPECT_NE(lines[1].find("hostport=" + std::to_string(dir_.ports().game)), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("gametype=conquest"), std::string::npos);
    EXPECT_NE(lines[1].find("gamemode=openplaying"), std::string::npos);
    // One line per player: name, kills, ping, team.
    std::string players = lines[2] + "\n" + lines[3];
    // The two player lines are searched as one text, so either order passes. Team 2 is shown as
    // Allies and team 1 as Axis.
    EXPECT_NE(players.find("Alpha Bravo|5|33|Allies"), std::string::npos) << players;
    EXPECT_NE(players.find("Charlie|2|61|Axis"), std::string::npos) << players;
}

// ---- the process as the daemon starts it ------------------------------------------------

std::string ProcField(pid_t pid, const std::string& file) {
    return ReadFile("/proc/" + std::to_string(pid) + "/" + file);
}

TEST(GamesimProcess, StartedAsTheDaemonStartsItIsFoundAsTheServer) {
    ServerDir dir(ServerDirOptions{.overlay = "ov"});
    dir.WriteGameConfig();
    std::filesystem::create_directories(dir.overlay_dir() + "pb");
    // The cmdline check below rebuilds this argument list exactly, so a change here needs the same
    // change there.
    SimulatorProcess sim(
        dir, {"+statusMonitor", "0", "+overlayPath", dir.overlay_dir(), "+maxPlayers", "20"});
    ASSERT_TRUE(sim.ready());
    pid_t pid = sim.pid();

    // Command name, as the kernel reports it.
    EXPECT_EQ(ProcField(pid, "comm"), "bf1942_lnxded\n");
    // Session leader: field 6 of stat (after the parenthesised name) is the session id.
    std::string stat = ProcField(pid, "stat");
    int ppid = 0, pgrp = 0, session = 0;
    char state = 0;
    // Searching for the last parenthesis keeps the parse right even if the name holds spaces or
    // parentheses; adding 2 skips it and the space. From "123 (bf1942_lnxded) S 1 123 123" this
    // reads S, 1, 123 and 123, which are fields 3 to 6.
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 2, "%c %d %d %d", &state, &ppid, &pgrp,
                          &session),
              4);
    EXPECT_EQ(session, pid);
    // The executable's directory is the server directory, text for text.
    char exe[4096];
    // readlink does not terminate the text, so one byte is held back for the zero written at
    // exe[n].
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // The kernel reports the resolved path and nothing is normalised here, so dir.path() has to be
    // free of symbolic links and of a trailing slash.
    EXPECT_EQ(std::filesystem::path(exe).parent_path().string(), dir.path());
    // The argument vector, and the overlay that follows "+overlayPath".
    std::string cmdline = ProcField(pid, "cmdline");
    // Every argument ends with a zero byte, the last one too. The zeros are added as characters,
    // because a "\0" string literal would append nothing.
    EXPECT_EQ(cmdline, dir.binary() + '\0' + "+statusMonitor" + '\0' + "0" + '\0' + "+overlayPath" +
                           '\0' + dir.overlay_dir() + '\0' + "+maxPlayers" + '\0' + "20" + '\0');
    // Its pid file, in its working directory; its settings from the overlay.
    EXPECT_EQ(ReadFile(dir.File("bf1942.pid")), std::to_string(pid) + "\n");
    SimControl control(dir);
    EXPECT_EQ(control.StateValue("settings_dir"),
              std::optional<std::string>(dir.overlay_dir() + "settings"));
    EXPECT_EQ(control.StateValue("max_players"), std::optional<std::string>("20"));
    EXPECT_EQ(dir.SimulatorPid(), pid);
}

TEST(GamesimProcess, ReadsTheSettingsFilesAtStart) {
    ServerDir dir;
    // Of two lines for one setting the later wins. The pause line is a toggle, so a single one at
    // start leaves the game paused.
    dir.WriteGameConfig("game.serverName \"First\"\ngame.serverName \"Appended Wins\"\n",
                        "admin.votingTime 45\nadmin.toggleGamePause\n");
    // The current level is named before the list is filled and is the second entry. Play starts at
    // wake, goes on to el_alamein and then wraps round to berlin, as the two round next commands
    // below confirm.
    dir.WriteSettings("maplist.con",
                      "game.setCurrentLevel wake GPM_CTF bf1942\n"
                      "game.addLevel berlin GPM_CQ bf1942\n"
                      "game.addLevel wake GPM_CTF bf1942\n"
                      "game.addLevel el_alamein GPM_CQ bf1942\n");
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The list mixes valid and odd lines: a command in capitals still counts, while one without
    // arguments and an unknown one add nothing. The address is reported without its :0 port.
    dir.WriteSettings("banlist.con",
                      "admin.addAddressToBanList 10.1.1.1:0 Perm\n"
                      "ADMIN.ADDKEYTOBANLIST " +
                          key + " Perm\n" + "admin.addAddressToBanList\nsomething else\n");
    SimulatorProcess sim(dir);
    ASSERT_TRUE(sim.ready());
    SimControl control(dir);
    EXPECT_EQ(control.StateValue("server_name"), std::optional<std::string>("Appended Wins"));
    EXPECT_EQ(control.Get("admin.votingTime"), std::optional<std::string>("45"));
    EXPECT_EQ(control.StateValue("paused"), std::optional<std::string>("1"));
    EXPECT_EQ(control.StateValue("map"), std::optional<std::string>("wake GPM_CTF bf1942"));
    EXPECT_EQ(control.StateValue("console_port"),
              std::optional<std::string>(std::to_string(dir.ports().console)));
    EXPECT_EQ(control.StateValue("banned_addresses"), std::optional<std::string>("10.1.1.1"));
    EXPECT_EQ(control.StateValue("banned_keys"), std::optional<std::string>(key));
    control.Must("round next");
    EXPECT_EQ(control.StateValue("map"), std::optional<std::string>("el_alamein GPM_CQ bf1942"));
    control.Must("round next");
    EXPECT_EQ(control.StateValue("map"), std::optional<std::string>("berlin GPM_CQ bf1942"));
}

TEST(GamesimProcess, HelpIsPrintedForUsers) {
    ServerDir dir;
    ChildProcess help({dir.binary(), "--help"}, dir.path(), dir.scratch() + "/help.out");
    EXPECT_EQ(help.Wait(), std::optional<ExitStatus>(Exited(0)));
    EXPECT_NE(help.Output().find("Usage: bf1942_lnxded"), std::string::npos);
    // With --help the program ends without leaving a pid file, so it is not taken for a running
    // server.
    EXPECT_FALSE(PathExists(dir.File("bf1942.pid")));
}

// The fixture's map archives carry tables of contents in the layout the daemon reads.
TEST(ServerFixture, MapArchivesHoldARealTableOfContents) {
    ServerDir dir;
    std::string rfa = dir.Read("mods/bf1942/archives/bf1942/levels/berlin.rfa");
    // Reads four bytes as a little-endian number, from the highest byte down: 10 01 00 00 in hex
    // gives 0x110, or 272. The cast to unsigned char keeps bytes above 0x7f from being
    // sign-extended into the higher bits.
    auto le = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(rfa[at + static_cast<size_t>(i)]);
        }
        return v;
    };
    ASSERT_GE(rfa.size(), 8u);
    // The first four bytes of the archive hold the position of the table of contents, which begins
    // with its number of entries.
    size_t at = le(0);
    ASSERT_LT(at + 4, rfa.size());
    uint32_t count = le(at);
    at += 4;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = le(at);
        names.push_back(rfa.substr(at + 4, len));
        // An entry is a 4-byte name length, the name and 24 more bytes. The 43 characters of
        // bf1942/levels/berlin/GameTypes/Conquest.con make an entry of 4 + 43 + 24 = 71 bytes.
        at += 4 + len + 24;
    }
    // Ending exactly at the end of the file shows that the entry sizes and the count agree and
    // that nothing follows the table.
    EXPECT_EQ(at, rfa.size());
    EXPECT_EQ(names.size(), 4u);
    EXPECT_NE(std::find(names.begin(), names.end(), "bf1942/levels/berlin/GameTypes/Conquest.con"),
              names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "bf1942/levels/berlin/GameTypes/TDM.con"),
              names.end());
    // The ports of one directory are distinct and usable.
    const ServerPorts& p = dir.ports();
    std::vector<int> ports = {p.game, p.console, p.gamespy, p.gamespy_lan, p.ase, p.daemon};
    // unique only finds equal neighbours, so the ports have to be sorted first. Sorting also puts
    // the smallest in front, where one comparison with 1024, the first unprivileged port, covers
    // them all.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());
    EXPECT_GE(ports.front(), 1024);
}

}  // namespace
}  // namespace orvane::test
