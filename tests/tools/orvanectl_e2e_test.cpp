// orvanectl against the real daemon (no game server running) and against a scripted peer:
// its command line, every exit status, profiles and the environment, the files and the
// accounts families, watch, and the client side of the verbs whose daemon side a scripted
// peer stands in for (status, bans, ban-list synchronisation, disconnect, time-outs).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/util.h"
#include "client/accounts.h"
#include "client/client.h"
#include "proto/protocol.h"
#include "proto/transfer.h"
#include "proto/wire.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

using Json = nlohmann::json;
namespace cl = orvane::client;

// ---- running orvanectl ----

struct Ctl {
    // How the process ended, as an exit code or a signal. It compares equal to Exited(n) only for
    // a normal end with code n, so a crash cannot pass for an expected failure.
    ExitStatus status;
    std::string out;  // standard output
    std::string err;  // standard error
    // Standard output read as JSON lines.
    std::vector<Json> Objects() const {
        // Cuts the text at each line feed and parses every piece that is not empty. Json::parse
        // throws on a line that is not JSON, so a stray plain line under --json fails the test
        // instead of being skipped.
        std::vector<Json> objects;
        std::size_t pos = 0;
        while (pos < out.size()) {
            std::size_t end = out.find('\n', pos);
            // A last line without a line feed still counts: it reaches to the end of the text, and
            // pos then steps past the size, which ends the loop.
            if (end == std::string::npos) {
                end = out.size();
            }
            if (end > pos) {
                objects.push_back(Json::parse(out.substr(pos, end - pos)));
            }
            pos = end + 1;
        }
        return objects;
    }
    // The last object printed, which for a verb that prints several is its closing result. With no
    // output this is a null value. Indexing the returned temporary then gives null, while indexing
    // a const copy of it throws.
    Json Result() const {
        const auto objects = Objects();
        return objects.empty() ? Json() : objects.back();
    }
};

// Makes one shell word of any text. Inside single quotes just the apostrophe is special, so each
// one closes the quotes, adds an escaped apostrophe and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Runs orvanectl with `args` in a clean environment (HOME = `home`, no ORVANE_ variables
// but those of `env`), standard input from `input`.
class Runner {
  public:
    // The folder must exist before the first run and last as long as the runner. Two runners may
    // share one folder, as the file names come from a counter common to them.
    explicit Runner(std::string scratch) : scratch_(std::move(scratch)) {}

    // Builds one shell line, runs it to its end and reads both output files afterwards. The call
    // blocks, so a peer that has to answer must already run in another process or thread, or be
    // served by the kernel alone.
    Ctl Run(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, const std::string& input = "") {
        static int runs = 0;  // unique names across tests sharing a scratch folder
        const std::string n = std::to_string(runs++);
        const std::string in = scratch_ + "/ctl-" + n + ".in";
        const std::string out = scratch_ + "/ctl-" + n + ".out";
        const std::string err = scratch_ + "/ctl-" + n + ".err";
        WriteFile(in, input);
        // With exec the shell gives way to env, and env to orvanectl, so the status that Wait sees
        // is orvanectl's own and a signal is not turned into a shell exit code.
        std::string line = "exec env";
        // The -u options of env have to stand before the first NAME=VALUE. They drop what the
        // developer's own shell may have set, and the assignments behind them put back what the
        // test asks for.
        for (const char* v : {"ORVANE_HOST", "ORVANE_PORT", "ORVANE_USER", "ORVANE_KEY",
                              "ORVANE_PASSWORD_FILE", "ORVANE_PROFILE", "XDG_CONFIG_HOME"}) {
            line += std::string(" -u ") + v;
        }
        line += " " + Quote("HOME=" + home());
        // These follow the HOME above, and env lets the later assignment win, so a test can
        // replace HOME through this map too.
        for (const auto& [k, v] : env) {
            line += " " + Quote(k + "=" + v);
        }
        line += " " + Quote(ORVANECTL_BIN);
        for (const std::string& a : args) {
            line += " " + Quote(a);
        }
        // Standard input comes from a file even when it is empty, so a run that reads it meets the
        // end at once instead of waiting on a terminal.
        line += " <" + Quote(in) + " 2>" + Quote(err);
        ChildProcess child({"/bin/sh", "-c", line}, scratch_, out);
        const auto status = child.Wait(std::chrono::seconds(60));
        // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing. The run
        // goes on with a made-up SIGKILL status, which no comparison with Exited(n) accepts.
        EXPECT_TRUE(status.has_value()) << "orvanectl did not end: " << Describe(Killed(0));
        return {status.value_or(Killed(SIGKILL)), ReadFile(out), ReadFile(err)};
    }
    std::string home() const { return scratch_ + "/home"; }

  private:
    std::string scratch_;
};

// A private file (mode 0600), as password files and profiles must be.
void WritePrivate(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    // Set after the write, so the mode is 0600 whatever the umask gave the new file.
    chmod(path.c_str(), 0600);
}

// Puts the status and both streams in one text for the failure messages. The qualified call picks
// the overload that describes an exit status.
std::string Describe(const Ctl& r) {
    return "status " + orvane::test::Describe(r.status) + "\nstdout: " + r.out +
           "\nstderr: " + r.err;
}

// A plain search that heeds letter case. An empty part is found in every text, so a check with one
// would prove nothing.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- the command line alone ----

TEST(OrvanectlCommandLine, UsageErrorsExitWithTwo) {
    // Each case pairs a command line with a piece of the message expected on standard error. No
    // daemon is started for this test: a case that got as far as connecting would end with the
    // connection status 3, not 2.
    struct Case {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{}, "no command given"},
        {{"dance"}, "unknown command dance"},
        {{"--password", "p", "ping"}, "never taken from the command line"},
        {{"--password=p", "ping"}, "never taken from the command line"},
        {{"get"}, "usage: get NAME [FILE|-]"},
        {{"--port", "0", "ping"}, "invalid port"},
        {{"--port=70000", "ping"}, "invalid port"},
        {{"--timeout", "-1", "ping"}, "invalid timeout"},
        {{"--frobnicate", "ping"}, "unknown option --frobnicate"},
        {{"ping", "--host"}, "needs a value"},
        {{"kick", "3", "--duration", "1h"}, "--duration cannot be used with kick"},
        {{"user"}, "user needs a command"},
        {{"user", "add", "bob"}, "--access"},
        {{"--key", "/nonexistent/key", "-u", "u", "ping"}, "/nonexistent/key"},
        {{"-u", "u", "ping"}, "no key file"},
        {{"shell", "extra"}, "usage: shell"},
        {{"-k", "short.key", "-u", "u", "-f", "-", "ping"}, "exactly 1024"},
    };
    TempDir tmp;
    Runner run(tmp.path());
    // 100 bytes, short of the 1024 that the message of the last case asks for. That case takes its
    // password from the empty standard input.
    tmp.Write("short.key", std::string(100, 'k'));
    for (const Case& c : cases) {
        const Ctl r = run.Run(c.args);
        EXPECT_EQ(r.status, Exited(2)) << c.text << "\n" << Describe(r);
        EXPECT_TRUE(Has(r.err, c.text)) << c.text << "\n" << Describe(r);
    }
    // With --json the usage error is a JSON object too.
    const Ctl r = run.Run({"--json", "dance"});
    EXPECT_EQ(r.status, Exited(2));
    EXPECT_EQ(r.Result()["error"], "usage") << r.out;
    EXPECT_EQ(r.Result()["ok"], false);
}

TEST(OrvanectlCommandLine, HelpDocumentsVerbsRightsAndExitStatuses) {
    TempDir tmp;
    Runner run(tmp.path());
    const Ctl help = run.Run({"--help"});
    EXPECT_EQ(help.status, Exited(0));
    // Pieces of the help, one or more for each part that must stay documented. The text around
    // them may be reworded without breaking the test.
    for (const char* part :
         {"kick PLAYER", "ban-sync", "user add NAME --access RIGHTS", "get NAME [FILE|-]",
          "maprotation", "sgfiatMPbuhc", "-- admin --", "0  done", "1  the daemon reported",
          "2  usage error", "3  connection or login failure", "4  refused", "5  timed out",
          "--port=PORT", "ORVANE_PASSWORD_FILE", "orvanectl.conf"}) {
        EXPECT_TRUE(Has(help.out, part)) << part;
    }
    const Ctl version = run.Run({"-V"});
    EXPECT_EQ(version.status, Exited(0));
    // Just the name in front is compared, so a new version number needs no change here.
    EXPECT_TRUE(Has(version.out, "orvanectl ")) << version.out;
}

TEST(OrvanectlCommandLine, ClosedPortAndSilentPeer) {
    TempDir tmp;
    Runner run(tmp.path());
    // The key has the right size but arbitrary content. It must pass the local size check, or the
    // run would end with status 2 before it connects.
    std::vector<std::uint8_t> key(cl::kKeySize, 7);
    WriteFile(tmp.File("k"), std::string(key.begin(), key.end()));
    WritePrivate(tmp.File("pw"), "x\n");
    // Nothing is bound to this port, so the kernel itself refuses the connection.
    const int closed = FreePort();
    Ctl r = run.Run({"-p", std::to_string(closed), "-k", tmp.File("k"), "-u", "u", "-f",
                     tmp.File("pw"), "ping"});
    EXPECT_EQ(r.status, Exited(3)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "Connection refused")) << Describe(r);

    // A peer that accepts the connection and never answers the login.
    const int port = FreePort();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    // There is no accept call. The kernel completes connections for a listening socket on its own,
    // up to the backlog, so orvanectl connects, sends its login and then waits for bytes that do
    // not come.
    ASSERT_EQ(listen(fd, 4), 0);
    r = run.Run({"--json", "-p", std::to_string(port), "-k", tmp.File("k"), "-u", "u", "-f",
                 tmp.File("pw"), "--timeout", "1", "ping"});
    // Closed after the run has ended. Closing it earlier would end the connection and give a
    // connection failure in place of the time-out.
    close(fd);
    EXPECT_EQ(r.status, Exited(5)) << Describe(r);
    EXPECT_EQ(r.Result()["error"], "timeout") << r.out;
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "timed out after 1 s")) << r.out;
}

// ---- the real daemon, without a game server ----

class OrvanectlDaemon : public ::testing::Test {
  protected:
    // One daemon serves the whole suite, so its log, accounts and settings files carry over from
    // test to test. A test that adds an account or a profile has to remove it again, and one that
    // searches the log may meet lines of earlier tests.
    static void SetUpTestSuite() {
        // A game server binary that cannot run: a start fails, which the daemon reports
        // with its failure event.
        dir_ = new ServerDir(ServerDirOptions{.copy_simulator = false});
        dir_->Write("bf1942_lnxded", "not a program\n");
        dir_->WriteOrvaneCon();
        // The masks are sums of bits, and a letter's place in sgfiatmpbuhc, counted from 0, is its
        // bit: M is 0x40, P is 0x80 and U is 0x200. The keeper's 0x2C0 is 0x200 + 0x80 + 0x40. The
        // passwords are repeated in the files below and must agree with them.
        dir_->WriteAccounts({
            {.name = "admin", .password = "Secret"},
            {.name = "maps", .password = "mappw", .access = 0x40},
            {.name = "keeper", .password = "keeperpw", .access = 0x2C0},  // M P U
            {.name = "off", .password = "offpw", .active = 0},
        });
        // The names are wrapped in std::string because == on two char pointers would compare
        // addresses. Each file ends with a line feed that is not part of the password, so the
        // logins also show that orvanectl strips it.
        for (const char* who : {"admin", "maps", "keeper", "off"}) {
            WritePrivate(Pw(who), std::string(who == std::string("admin")    ? "Secret"
                                              : who == std::string("maps")   ? "mappw"
                                              : who == std::string("keeper") ? "keeperpw"
                                                                             : "offpw") +
                                      "\n");
        }
        WritePrivate(Pw("wrong"), "nope\n");
        daemon_ = new DaemonProcess(*dir_, dir_->DaemonArgs());
        // Without this wait the first test could connect before the daemon listens and see a
        // refused connection.
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log() << daemon_->Output();
    }
    // The daemon goes before the folder it was built on. The pointers are cleared so that a later
    // use fails plainly instead of reaching freed objects.
    static void TearDownTestSuite() {
        delete daemon_;
        delete dir_;
        daemon_ = nullptr;
        dir_ = nullptr;
    }

    // Reads dir_, so it works once SetUpTestSuite has run. The case tables that use it are
    // therefore built inside the tests and not at namespace scope.
    static std::string Pw(const std::string& who) { return dir_->scratch() + "/" + who + ".pw"; }
    static std::string Key() { return dir_->SettingsFile("orvane.key"); }
    static std::string Port() { return std::to_string(dir_->ports().daemon); }

    // Connection flags for `user`, then `args`.
    Ctl As(const std::string& user, std::vector<std::string> args,
           const std::map<std::string, std::string>& env = {}, const std::string& input = "") {
        // The test's own words come last, and the later of two equal options wins. As("admin",
        // {"-u", "ghost", ...}) therefore logs in as ghost while it keeps the host, port and key
        // from here.
        std::vector<std::string> all = {"-H", "127.0.0.1", "-p", Port(),   "-k", Key(),
                                        "-u", user,        "-f", Pw(user), "-t", "10"};
        all.insert(all.end(), args.begin(), args.end());
        return run_.Run(all, env, input);
    }

    static ServerDir* dir_;
    static DaemonProcess* daemon_;
    // Made anew for each test, after SetUpTestSuite has set dir_. The scratch folder and the home
    // in it are the same for the whole suite.
    Runner run_{dir_->scratch()};
};

ServerDir* OrvanectlDaemon::dir_ = nullptr;
DaemonProcess* OrvanectlDaemon::daemon_ = nullptr;

TEST_F(OrvanectlDaemon, PingPlainAndJson) {
    Ctl r = As("admin", {"ping"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "pong from 127.0.0.1:" + Port())) << r.out;
    r = As("admin", {"--json", "ping"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    const Json j = r.Result();
    EXPECT_EQ(j["type"], "result");
    EXPECT_EQ(j["verb"], "ping");
    EXPECT_EQ(j["ok"], true);
    // The status inside the object repeats the exit status, so a reader of the JSON needs no
    // access to the exit code.
    EXPECT_EQ(j["status"], 0);
    EXPECT_EQ(j["server_running"], false);
    // The time differs from run to run, so its kind is checked and not its value.
    EXPECT_TRUE(j["milliseconds"].is_number());
    // The password from standard input; long options with their values after "=".
    r = run_.Run({"--port=" + Port(), "--key=" + Key(), "--user=admin", "--password-file=-",
                  "--timeout=3", "ping"},
                 {}, "Secret\n");
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
}

TEST_F(OrvanectlDaemon, EveryExitStatusForReal) {
    // A key of the right length with other content passes the local size check, so the refusal has
    // to come from the login itself.
    std::vector<std::uint8_t> other(cl::kKeySize, 0x5A);
    WriteFile(dir_->scratch() + "/other.key", std::string(other.begin(), other.end()));
    // A bad name and a bad password read the same, so that nobody learns from the answer
    // which accounts exist.
    const std::string combined =
        "login refused: wrong name or password, or a key file that differs from the daemon's";
    // The words are added to the admin's connection flags, so a case that gives no -u, such as
    // start, runs as admin. The case for maps and kick fails because its mask 0x40 holds M but not
    // P.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
        std::string text;
    } cases[] = {
        {{"-u", "admin", "-f", Pw("wrong"), "ping"}, 3, "connection", combined},
        {{"-u", "ghost", "-f", Pw("admin"), "ping"}, 3, "connection", combined},
        {{"-k", dir_->scratch() + "/other.key", "ping"}, 3, "connection", combined},
        {{"-u", "off", "-f", Pw("off"), "ping"}, 3, "connection", "off is disabled"},
        {{"-p", std::to_string(FreePort()), "ping"}, 3, "connection", "Connection refused"},
        {{"-u", "maps", "-f", Pw("maps"), "kick", "3"}, 4, "no-right", "needs the right P"},
        {{"-u", "maps", "-f", Pw("maps"), "get", "log"}, 4, "no-right", "bit 13"},
        {{"start"}, 1, "failed", "the daemon reported that the start of the game server failed"},
        {{"map", "berlin"}, 2, "usage", "three words"},
    };
    for (const Case& c : cases) {
        // Both forms of output must agree on the status and carry the same text: plain on standard
        // error, JSON in the message of the result object.
        for (bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) {
                args.insert(args.begin(), "--json");
            }
            const Ctl r = As("admin", args);
            EXPECT_EQ(r.status, Exited(c.status)) << c.text << "\n" << Describe(r);
            if (json) {
                const Json j = r.Result();
                EXPECT_EQ(j["ok"], false) << r.out;
                EXPECT_EQ(j["status"], c.status) << r.out;
                EXPECT_EQ(j["error"], c.error) << r.out;
                EXPECT_TRUE(Has(j["message"].get<std::string>(), c.text)) << r.out;
            } else {
                EXPECT_TRUE(Has(r.err, c.text)) << c.text << "\n" << Describe(r);
                // In plain mode a failure leaves standard output empty, so a script that captures
                // it does not take an error text for data.
                EXPECT_EQ(r.out, "") << c.text;
            }
        }
    }
    // The right was checked on the client: the daemon never saw a refused command.
    EXPECT_FALSE(Has(daemon_->Log(), "does not have access to command"));
}

TEST_F(OrvanectlDaemon, SignInRefusalNamesNoAccount) {
    // Both runs go through the daemon: one has a real name with a wrong password, the other an
    // unknown name with a password that is valid for admin.
    const Ctl bad_password = As("admin", {"-u", "admin", "-f", Pw("wrong"), "ping"});
    const Ctl bad_name = As("admin", {"-u", "ghost", "-f", Pw("admin"), "ping"});
    EXPECT_EQ(bad_password.status, Exited(3)) << Describe(bad_password);
    EXPECT_EQ(bad_name.status, Exited(3)) << Describe(bad_name);
    EXPECT_EQ(bad_password.err, bad_name.err);
    // The whole of standard error is compared, not a part of it, so one extra word that told the
    // two cases apart would fail here.
    EXPECT_EQ(bad_password.err,
              "orvanectl: ping: login refused: wrong name or password, or a key file that "
              "differs from the daemon's\n");
    for (const Ctl* r : {&bad_password, &bad_name}) {
        EXPECT_FALSE(Has(r->err, "admin")) << r->err;
        EXPECT_FALSE(Has(r->err, "ghost")) << r->err;
    }
    const Json a = As("admin", {"--json", "-u", "admin", "-f", Pw("wrong"), "ping"}).Result();
    const Json b = As("admin", {"--json", "-u", "ghost", "-f", Pw("admin"), "ping"}).Result();
    // Compares the complete objects. A field that varied from run to run, such as a time, would
    // break this check if it were added to the failure result.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a["status"], 3);
    // The daemon's log keeps the detail for the administrator.
    EXPECT_TRUE(Has(daemon_->Log(), "ghost")) << daemon_->Log();
}

TEST_F(OrvanectlDaemon, ProfileEnvironmentAndFlags) {
    const std::string home = run_.home();
    const std::string conf = home + "/.config/orvane/orvanectl.conf";
    // Three sections to tell the sources apart. The default one logs in as maps with a password
    // file, boss as admin with the password in the profile, and elsewhere has a port where nothing
    // listens, so a ping through it succeeds just when the port came from another source.
    WritePrivate(conf,
                 "# test profile\n"
                 "timeout = 5\n"
                 "[default]\n"
                 "host = 127.0.0.1\n"
                 "port = " +
                     Port() + "\nuser = maps\nkey = " + Key() + "\npassword-file = " + Pw("maps") +
                     "\n"
                     "[boss]\n"
                     "port = " +
                     Port() + "\nuser = admin\nkey = " + Key() +
                     "\npassword = Secret\n"
                     "[elsewhere]\n"
                     "port = " +
                     std::to_string(FreePort()) + "\nuser = admin\nkey = " + Key() +
                     "\npassword = Secret\n");
    // The default section; a verb the profile's user may not use shows whose rights count.
    Ctl r = run_.Run({"--json", "ping"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    r = run_.Run({"--json", "get", "log", "-"});
    EXPECT_EQ(r.status, Exited(4)) << Describe(r);
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "account maps")) << r.out;
    // A named profile (with the password in the private profile), by flag or environment.
    r = run_.Run({"--json", "--profile", "boss", "get", "log", "-"});
    // admin may fetch the log and maps may not, so status 0 shows that the named section replaced
    // the default one.
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    r = run_.Run({"--json", "get", "log", "-"}, {{"ORVANE_PROFILE", "boss"}});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // The environment wins over the profile, the command line over both.
    r = run_.Run({"--json", "-P", "elsewhere", "ping"});
    EXPECT_EQ(r.status, Exited(3)) << Describe(r);  // its port is closed
    r = run_.Run({"--json", "-P", "elsewhere", "ping"}, {{"ORVANE_PORT", Port()}});
    // The profile's port is closed, so this success shows that ORVANE_PORT took its place.
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    r = run_.Run({"--json", "-P", "elsewhere", "-p", std::to_string(FreePort()), "ping"},
                 {{"ORVANE_PORT", Port()}});
    // Here the environment holds the open port and the flag a closed one: the failure shows that
    // the flag won.
    EXPECT_EQ(r.status, Exited(3)) << Describe(r);
    r = run_.Run({"--json", "get", "log", "-"},
                 {{"ORVANE_USER", "admin"}, {"ORVANE_PASSWORD_FILE", Pw("admin")}});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    r = run_.Run({"--json", "-u", "maps", "-f", Pw("maps"), "get", "log", "-"},
                 {{"ORVANE_USER", "admin"}, {"ORVANE_PASSWORD_FILE", Pw("admin")}});
    // With the environment's admin this would end with 0. Status 4 shows that user and password
    // file came from the command line.
    EXPECT_EQ(r.status, Exited(4)) << Describe(r);

    // Environment alone, without a profile.
    r = run_.Run({"ping"}, {{"ORVANE_PORT", Port()},
                            {"ORVANE_USER", "admin"},
                            {"ORVANE_KEY", Key()},
                            {"ORVANE_PASSWORD_FILE", Pw("admin")},
                            {"HOME", "/nonexistent"}});
    // The HOME given in the map comes after the runner's own and replaces it, so the profile
    // written above is out of reach and the four variables must be enough.
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);

    // Refusals: a named profile that is not there, a profile or a password file that others
    // may read.
    r = run_.Run({"-P", "nobody", "ping"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "no profile [nobody]")) << r.err;
    const std::string open_pw = dir_->scratch() + "/open.pw";
    WriteFile(open_pw, "Secret\n");
    // The mode is set outright, as the umask could have created the file closed to others already,
    // and then nothing would be refused.
    chmod(open_pw.c_str(), 0644);
    r = run_.Run({"-u", "admin", "-f", open_pw, "ping"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "refusing the password file " + open_pw)) << r.err;
    EXPECT_TRUE(Has(r.err, "chmod 600")) << r.err;
    // Read permission for the group is enough to have the profile refused, even with nothing
    // granted to the rest.
    chmod(conf.c_str(), 0640);
    r = run_.Run({"ping"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "refusing the profile " + conf)) << r.err;
    EXPECT_TRUE(Has(r.err, "mode 0640")) << r.err;
    chmod(conf.c_str(), 0600);
    // --config names another file.
    WritePrivate(
        dir_->scratch() + "/other.conf",
        "[default]\nport = " + Port() + "\nuser = admin\nkey = " + Key() + "\npassword = Secret\n");
    r = run_.Run({"-c", dir_->scratch() + "/other.conf", "ping"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    WritePrivate(dir_->scratch() + "/bad.conf", "[default]\ncolour = blue\n");
    r = run_.Run({"-c", dir_->scratch() + "/bad.conf", "ping"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "bad.conf:2: unknown key 'colour'")) << r.err;
    // The home is shared by the suite. Left in place, this profile would supply its values to
    // later runs that leave an option out.
    unlink(conf.c_str());
}

TEST_F(OrvanectlDaemon, FilesGetAndPut) {
    dir_->WriteSettings("servermaplist.con", "game.addLevel berlin GPM_CQ bf1942\n");
    // The line stored above is 35 bytes long with its line feed: 13 for the command, 6 for the
    // map, 6 for the mode, 6 for the last word, 3 spaces and the line feed. The byte counts below
    // rest on it.
    const std::string got = dir_->scratch() + "/rotation.got";
    // To a file: the note on standard error tells bytes and file; -q leaves it out.
    Ctl r = As("maps", {"get", "maprotation", got});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(ReadFile(got), "game.addLevel berlin GPM_CQ bf1942\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "get maprotation: 35 bytes written to " + got)) << r.err;
    r = As("maps", {"-q", "get", "maprotation", got});
    EXPECT_EQ(r.status, Exited(0));
    EXPECT_EQ(r.err, "");
    // To standard output, plain and JSON.
    r = As("maps", {"get", "maprotation", "-"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // The byte note goes to standard error, so standard output holds the file and nothing else and
    // can be piped on.
    EXPECT_EQ(r.out, "game.addLevel berlin GPM_CQ bf1942\n");
    EXPECT_TRUE(Has(r.err, "35 bytes written to standard output")) << r.err;
    r = As("maps", {"--json", "get", "maprotation"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["data"], "game.addLevel berlin GPM_CQ bf1942\n");
    EXPECT_EQ(r.Result()["bytes"], 35);
    EXPECT_EQ(r.Result()["file"], "maprotation");

    // From standard input, a big one; then from a file with JSON.
    std::string big;
    // 2000 lines of 34 bytes make 68,000 bytes. They name a real map and mode because the upload
    // is checked, and a bad line would be refused without --force.
    for (int i = 0; i < 2000; ++i) {
        big += "game.addLevel wake GPM_CTF bf1942\n";
    }
    r = As("maps", {"put", "maprotation", "-"}, {}, big);
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "put maprotation: " + std::to_string(big.size()) +
                               " bytes sent from standard input"))
        << r.err;
    // Read with no wait, so this also requires that orvanectl reports success after the daemon has
    // stored the file and not before.
    EXPECT_EQ(dir_->ReadSettings("servermaplist.con"), big);
    WriteFile(dir_->scratch() + "/small.con", "game.addLevel berlin GPM_CQ bf1942\n");
    r = As("maps", {"--json", "put", "maprotation", dir_->scratch() + "/small.con"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["bytes"], 35);
    // The log line is waited for, unlike the file above, since it may appear a moment after
    // orvanectl has ended.
    EXPECT_TRUE(daemon_->WaitForLog("updated the map rotation."));

    // A file the daemon cannot produce is refused (status 1); nothing is written. A file
    // that cannot be read locally is a usage error. An unknown name too.
    const std::string none = dir_->scratch() + "/pb.got";
    r = As("admin", {"--json", "get", "pbconfig", none});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    EXPECT_EQ(r.Result()["error"], "failed");
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "refused")) << r.out;
    EXPECT_FALSE(PathExists(none));
    r = As("maps", {"put", "maprotation", "/nonexistent/file"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    r = As("maps", {"get", "nosuchfile"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "cannot be downloaded")) << r.err;

    // The log, plain and as JSON lines.
    r = As("admin", {"log"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // The line comes from the uploads earlier in this test.
    EXPECT_TRUE(Has(r.out, "updated the map rotation.")) << r.out;
    r = As("admin", {"--json", "log"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    bool found = false;
    // A named copy on purpose: a loop over r.Result()["lines"] would walk through a member of a
    // temporary that is gone before the first pass.
    const Json log = r.Result();
    for (const auto& line : log["lines"]) {
        found = found || Has(line.get<std::string>(), "updated the map rotation.");
    }
    EXPECT_TRUE(found) << r.out;
}

TEST_F(OrvanectlDaemon, MapRotationIsCheckedBeforeItIsStored) {
    const std::string sound =
        "game.setCurrentLevel berlin GPM_CQ bf1942\n"
        "game.addLevel berlin GPM_CQ bf1942\n";
    dir_->WriteSettings("servermaplist.con", sound);
    const std::string garbage =
        "game.addLevel berlin GPM_CQ bf1942\n"
        "this is no rotation\n"
        "game.addLevel nosuch GPM_CQ bf1942\n"
        "game.addLevel wake GPM_TDM bf1942\n"
        "game.addLevel berlin GPM_CQ\n";
    // Refused with the bad lines named; the stored rotation stays.
    Ctl r = As("maps", {"put", "maprotation", "-"}, {}, garbage);
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    for (const char* part :
         {"line 2: this is no rotation", "unknown command", "line 3: game.addLevel nosuch",
          "has no map nosuch", "line 4: game.addLevel wake GPM_TDM", "has no game mode GPM_TDM",
          "line 5:", "three words", "--force"}) {
        EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    }
    // The good line must not be reported, so a check that rejected the whole file without looking
    // at single lines would fail here.
    EXPECT_FALSE(Has(r.err, "line 1:")) << r.err;
    EXPECT_EQ(dir_->ReadSettings("servermaplist.con"), sound);
    r = As("maps", {"--json", "put", "maprotation", "-"}, {}, garbage);
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    std::vector<int> lines;
    const Json refused = r.Result();
    // The line numbers come as numbers counted from 1 and in the order of the file.
    for (const Json& p : refused["problems"]) {
        lines.push_back(p["line"].get<int>());
    }
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5})) << r.out;
    EXPECT_EQ(dir_->ReadSettings("servermaplist.con"), sound);
    // Bytes that are no text at all.
    r = As("maps", {"put", "maprotation", "-"}, {}, std::string("\x01\x02\xff\xfe garbage", 12));
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "line 1:")) << r.err;
    EXPECT_EQ(dir_->ReadSettings("servermaplist.con"), sound);
    // Many bad lines: the first 20 are named, the rest counted.
    std::string many;
    for (int i = 0; i < 50; ++i) {
        many += "no such line\n";
    }
    r = As("maps", {"put", "maprotation", "-"}, {}, many);
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "line 20: no such line")) << r.err;
    EXPECT_FALSE(Has(r.err, "line 21:")) << r.err;
    EXPECT_TRUE(Has(r.err, "... and 30 more lines")) << r.err;

    // --force stores it anyway and says that it failed the check.
    r = As("maps", {"--json", "put", "maprotation", "-", "--force"}, {}, garbage);
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // The check still runs under --force and its four findings are reported. They just no longer
    // stop the upload.
    EXPECT_EQ(r.Result()["problems"].size(), 4u) << r.out;
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(),
                    "stored with --force: 4 lines failed the check"))
        << r.out;
    // Stored byte for byte, bad lines included.
    EXPECT_EQ(dir_->ReadSettings("servermaplist.con"), garbage);
    // A sound one goes in without --force.
    r = As("maps", {"put", "maprotation", "-"}, {}, sound);
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(dir_->ReadSettings("servermaplist.con"), sound);
    // --force belongs to the verbs that check.
    r = As("maps", {"ping", "--force"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
}

TEST_F(OrvanectlDaemon, LogPrintsLineFeedsAndDropsThePieceOfATail) {
    // The daemon writes CR LF; a log larger than 32768 bytes arrives as its last 32768
    // bytes. Lines of 100 bytes put the cut inside one of them.
    std::string filler;
    // Grows past 40000 bytes, well over the 32768 that are sent, so the cut falls inside the
    // filler whatever the log held before.
    for (int i = 0; filler.size() < 40000; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "2026-12-21 14:05:09 : filler line %05d %s\r\n", i,
                      std::string(67, 'x').c_str());
        filler += line;
    }
    const std::string log = dir_->daemon_log();
    // Kept so that the log can be put back at the end. The daemon goes on using the same file for
    // the tests that follow.
    const std::string before = ReadFile(log);
    WriteFile(log, before + filler);
    Ctl r = As("admin", {"log"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // Every line is whole: it begins with its time stamp.
    std::size_t pos = 0;
    int count = 0;
    while (pos < r.out.size()) {
        const std::size_t end = r.out.find('\n', pos);
        const std::string line = r.out.substr(pos, end - pos);
        // A time stamp takes 19 characters, with a dash at index 4 after the year, and " : "
        // follows at 19. The length is tested first because substr throws when its start lies
        // beyond the end.
        EXPECT_TRUE(line.size() > 22 && line[4] == '-' && line.substr(19, 3) == " : ")
            << "line " << count << ": " << line;
        pos = end + 1;
        ++count;
    }
    // A filler line has 109 bytes, so 32768 bytes hold about 300 of them. The bound of 250 leaves
    // room for other lines of the log within the tail.
    EXPECT_GT(count, 250);
    // The file's lines with LF ends: what was printed is their end.
    std::string plain = ReadFile(log);
    // Each pass takes away one carriage return, so the loop ends when no pair is left.
    for (std::size_t at; (at = plain.find("\r\n")) != std::string::npos;) {
        plain.replace(at, 2, "\n");
    }
    // A search and not a comparison with the end of the file, so lines that the daemon logs after
    // it has sent the answer do no harm.
    EXPECT_TRUE(Has(plain, r.out));
    // Smaller than what arrived, since the broken first line and the carriage returns are gone.
    EXPECT_LT(r.out.size(), 32768u);
    r = As("admin", {"--json", "log"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    const Json j = r.Result();
    EXPECT_EQ(j["tail"], true);
    // Counts the bytes as they arrived, before the piece of a line is dropped and the line ends
    // are changed.
    EXPECT_EQ(j["bytes"], 32768);
    for (const Json& line : j["lines"]) {
        // rfind with position 0 can match at the start alone, so this asks whether the line begins
        // with its year.
        EXPECT_EQ(line.get<std::string>().rfind("20", 0), 0u) << line;
        EXPECT_EQ(line.get<std::string>().find('\r'), std::string::npos) << line;
    }
    // A log cut back to its start arrives whole, its first line kept.
    WriteFile(log, before);
    r = As("admin", {"--json", "log"});
    // Holds as long as the suite has logged less than 32768 bytes up to here, so a much more
    // talkative test placed before this one would change the answer.
    EXPECT_EQ(r.Result()["tail"], false) << r.out;
    EXPECT_EQ(r.Result()["partial_line_dropped"], false) << r.out;
}

TEST_F(OrvanectlDaemon, AccountsFamily) {
    // The list, plain and JSON, as the keeper (M P U) sees it: only accounts within its
    // rights, masks as letters.
    Ctl r = As("keeper", {"user", "list"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "maps")) << r.out;
    // A capital letter is a right held, a small one a right not held: maps has M and nothing else.
    EXPECT_TRUE(Has(r.out, "sgfiatMpbuhc")) << r.out;
    // admin holds rights that the keeper lacks, so its line is left out of the keeper's list
    // altogether.
    EXPECT_FALSE(Has(r.out, "admin")) << r.out;
    r = As("admin", {"--json", "user", "list"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    std::map<std::string, Json> users;
    // Copied first, because the loop must not refer into a temporary that has already gone.
    const Json listed = r.Result();
    for (const Json& u : listed["users"]) {
        users[u["name"].get<std::string>()] = u;
    }
    ASSERT_EQ(users.count("admin"), 1u) << r.out;
    // An account with the full mask is shown by this label in place of its letters.
    EXPECT_EQ(users["admin"]["access"], "-- admin --");
    EXPECT_EQ(users["keeper"]["access"], "sgfiatMPbUhc");
    EXPECT_EQ(users["keeper"]["access_mask"], 0x2C0);
    EXPECT_EQ(users["off"]["enabled"], false);
    EXPECT_EQ(users["maps"]["rights"], Json::array({"M"}));
    EXPECT_FALSE(Has(r.out, "mappw")) << "passwords are never shown";

    // Add an account with letters and a name, log in with it.
    WritePrivate(dir_->scratch() + "/dora.pw", "d0ra-pw\n");
    r = As("keeper", {"user", "add", "dora", "--access", "mp", "--new-password-file",
                      dir_->scratch() + "/dora.pw"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // The rights were typed as small letters, mp. The answer shows them in the display form, where
    // capitals mark what is held.
    EXPECT_TRUE(Has(r.out, "added the account dora with access sgfiatMPbuhc")) << r.out;
    EXPECT_TRUE(Has(daemon_->Log(), "added user account dora."));
    Ctl dora = run_.Run({"-p", Port(), "-k", Key(), "-u", "dora", "-f",
                         dir_->scratch() + "/dora.pw", "--json", "ping"});
    EXPECT_EQ(dora.status, Exited(0)) << Describe(dora);
    // The stored line is enciphered (never the plain name or password).
    const std::string stored = dir_->ReadSettings("useraccess.con");
    EXPECT_FALSE(Has(stored, "dora")) << stored;
    EXPECT_FALSE(Has(stored, "d0ra-pw")) << stored;

    // Rights beyond one's own are refused on the client (4); an unknown letter is a usage
    // error; an existing name fails.
    r = As("keeper", {"--json", "user", "add", "eve", "--access", "admin", "--new-password-file",
                      dir_->scratch() + "/dora.pw"});
    EXPECT_EQ(r.status, Exited(4)) << Describe(r);
    r = As("keeper", {"user", "add", "eve", "--access", "MQ", "--new-password-file",
                      dir_->scratch() + "/dora.pw"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "unknown right 'Q'")) << r.err;
    r = As("keeper", {"user", "add", "DORA", "--access", "M", "--new-password-file",
                      dir_->scratch() + "/dora.pw"});
    // DORA differs from dora in letter case alone, and that counts as the same account name.
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "exists already")) << r.err;

    // Change the rights and the state, with the display form of the letters.
    r = As("admin", {"--json", "user", "set", "dora", "--access", "sgfiatMpbuhc+log", "--disable"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // 0x2000 for the log, bit 13, plus 0x40 for M. dora had P as well, and it is gone: --access
    // sets the whole mask and does not add to it.
    EXPECT_EQ(r.Result()["user"]["access_mask"], 0x2040);
    EXPECT_EQ(r.Result()["user"]["enabled"], false);
    dora = run_.Run(
        {"-p", Port(), "-k", Key(), "-u", "dora", "-f", dir_->scratch() + "/dora.pw", "ping"});
    EXPECT_EQ(dora.status, Exited(3)) << Describe(dora);
    // The password was right, so this refusal may name the account, unlike the one for a wrong
    // name or password.
    EXPECT_TRUE(Has(dora.err, "dora is disabled")) << dora.err;
    // A new password for it, then enabled again.
    WritePrivate(dir_->scratch() + "/dora2.pw", "second\n");
    r = As("admin", {"user", "set", "dora", "--enable", "--new-password-file",
                     dir_->scratch() + "/dora2.pw"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    dora = run_.Run({"-p", Port(), "-k", Key(), "-u", "dora", "-f", dir_->scratch() + "/dora2.pw",
                     "get", "log", "-"});
    // One run shows three changes at once: the account is enabled, the new password is valid, and
    // the log right given above lets the download through.
    EXPECT_EQ(dora.status, Exited(0)) << Describe(dora);
    // An account with rights beyond the user's may not be changed or removed by it.
    r = As("keeper", {"user", "set", "dora", "--disable"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);  // not within its rights: not listed
    r = As("keeper", {"user", "remove", "admin"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);

    // Remove it; the user list upload with plain lines is enciphered by the client.
    r = As("admin", {"--json", "user", "remove", "dora"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(daemon_->Log(), "deleted user account dora."));
    r = As("admin", {"get", "users", "-"});
    // Fatal, because the list goes back up below. Going on after a failed download would upload a
    // list without the accounts that the suite shares.
    ASSERT_EQ(r.status, Exited(0));
    // The present list plus one line in plain form. Its mask 64 is 0x40, the right M, and the
    // closing 1 marks the account as enabled.
    const std::string list = r.out + "fred,fredpw,00000000000000000000000000000000,64,1\n";
    r = As("admin", {"put", "users", "-"}, {}, list);
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // Just the added line needed work. The lines from the download are enciphered already and are
    // not counted.
    EXPECT_TRUE(Has(r.err, "1 plain account line enciphered")) << r.err;
    WritePrivate(dir_->scratch() + "/fred.pw", "fredpw\n");
    Ctl fred = run_.Run(
        {"-p", Port(), "-k", Key(), "-u", "fred", "-f", dir_->scratch() + "/fred.pw", "ping"});
    EXPECT_EQ(fred.status, Exited(0)) << Describe(fred);
    // fred goes again, so that the shared account list is left as the other tests expect it.
    r = As("admin", {"user", "remove", "fred"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
}

TEST_F(OrvanectlDaemon, PasswdChangesTheOwnPassword) {
    WritePrivate(dir_->scratch() + "/gus.pw", "gus-one\n");
    WritePrivate(dir_->scratch() + "/gus2.pw", "gus-two\n");
    Ctl r = As("admin", {"--json", "user", "add", "gus", "--access", "T", "--new-password-file",
                         dir_->scratch() + "/gus.pw"});
    ASSERT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["user"]["name"], "gus");
    EXPECT_EQ(r.Result()["user"]["access"], "sgfiaTmpbuhc");
    EXPECT_EQ(r.Result()["user"]["enabled"], true);
    // Runs orvanectl as gus with a chosen password file, so that old and new password can be tried
    // in turn. It gives no -H and so leaves the host to the default.
    auto gus = [&](const std::string& pw, std::vector<std::string> args) {
        std::vector<std::string> all = {"-p", Port(), "-k", Key(), "-u", "gus", "-f", pw};
        all.insert(all.end(), args.begin(), args.end());
        return run_.Run(all);
    };
    r = gus(dir_->scratch() + "/gus.pw",
            {"--json", "passwd", "--new-password-file", dir_->scratch() + "/gus2.pw"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["user"], "gus");
    EXPECT_EQ(gus(dir_->scratch() + "/gus2.pw", {"ping"}).status, Exited(0));
    // The old password has to fail as well: a change that merely added a second valid password
    // would pass the line above.
    EXPECT_EQ(gus(dir_->scratch() + "/gus.pw", {"ping"}).status, Exited(3));
    // The new password is stored enciphered.
    EXPECT_FALSE(Has(dir_->ReadSettings("useraccess.con"), "gus-two"));
    r = gus(dir_->scratch() + "/gus2.pw",
            {"passwd", "--new-password-file", dir_->scratch() + "/gus.pw"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.out, "changed the password of gus\n");
    // The password is back to the first one, which shows that an account can change its own
    // password again with the changed one.
    EXPECT_EQ(gus(dir_->scratch() + "/gus.pw", {"ping"}).status, Exited(0));
    EXPECT_EQ(As("admin", {"user", "remove", "gus"}).status, Exited(0));
}

TEST_F(OrvanectlDaemon, WatchPrintsEventsWithTimeNameAndData) {
    const std::string base = dir_->scratch() + "/watch";
    // Taken before watch starts. The shared log is full of earlier logins by admin, and without
    // this mark the wait below would be satisfied by one of them.
    const size_t mark = daemon_->LogSize();
    // Put together here because Runner waits for the end of the process, and watch runs until it
    // is told to stop. The exec makes SIGTERM reach orvanectl and not the shell, and errors go to
    // their own file to keep the output pure JSON.
    const std::string line = "exec env " + Quote("HOME=" + run_.home()) + " " +
                             Quote(ORVANECTL_BIN) + " -p " + Port() + " -k " + Quote(Key()) +
                             " -u admin -f " + Quote(Pw("admin")) + " --json watch 2>" +
                             Quote(base + ".err");
    ChildProcess watch({"/bin/sh", "-c", line}, dir_->scratch(), base + ".out");
    // The upload must not start before watch is logged in, or its event could pass before there is
    // anyone to receive it.
    ASSERT_TRUE(daemon_->WaitForLog("connected as user admin", kDefaultWait, mark));
    WriteFile(dir_->scratch() + "/bans.new", "\"x\",1.2.3.4,*,*,\"a\",0,0,r\n");
    EXPECT_EQ(As("admin", {"put", "banlist", dir_->scratch() + "/bans.new"}).status, Exited(0));
    bool seen = false;
    // Looks every 50 ms for at most 400 rounds, about 20 s, and stops as soon as the event is
    // there.
    for (int i = 0; i < 400 && !seen; ++i) {
        seen = Has(watch.Output(), "banlist-changed");
        if (!seen) {
            usleep(50 * 1000);
        }
    }
    ASSERT_TRUE(seen) << watch.Output();
    // Parses the first line alone, as further events may follow it. The ban-list event must
    // therefore be the first one printed.
    const Json e = Json::parse(watch.Output().substr(0, watch.Output().find('\n')));
    EXPECT_EQ(e["type"], "event");
    EXPECT_EQ(e["event"], "banlist-changed");
    EXPECT_EQ(e["code"], "0xBEEF000D");
    EXPECT_EQ(e["data"], "");
    EXPECT_TRUE(e["unix"].is_number());
    EXPECT_EQ(e["time"].get<std::string>().size(), 20u) << e;  // 2026-01-02T03:04:05Z
    watch.Signal(SIGTERM);
    // A stop by SIGTERM is the normal way to end watch and gives status 0, unlike the loss of the
    // daemon in the next test.
    EXPECT_EQ(watch.Wait(), Exited(0));
}

TEST(OrvanectlWatch, EndsWithStatusThreeWhenTheDaemonGoes) {
    // Has a daemon of its own, since the test stops it and the shared one is still needed by its
    // suite.
    ServerDir dir(ServerDirOptions{.copy_simulator = false});
    dir.Write("bf1942_lnxded", "not a program\n");
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "admin", .password = "Secret"}});
    WritePrivate(dir.scratch() + "/pw", "Secret\n");
    DaemonProcess daemon(dir, dir.DaemonArgs());
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Output();
    const std::string line = "exec " + Quote(ORVANECTL_BIN) + " -p " +
                             std::to_string(dir.ports().daemon) + " -k " +
                             Quote(dir.SettingsFile("orvane.key")) + " -u admin -f " +
                             Quote(dir.scratch() + "/pw") + " watch";
    ChildProcess watch({"/bin/sh", "-c", line}, dir.scratch(), dir.scratch() + "/watch.out");
    // No mark is needed here: the daemon is new and this is its first login. The signal must wait
    // for it, or watch would fail to connect instead of losing its connection.
    ASSERT_TRUE(daemon.WaitForLog("connected as user admin"));
    daemon.Signal(SIGTERM);
    const auto status = watch.Wait();
    EXPECT_EQ(status, Exited(3)) << watch.Output();
    // The goodbye event, with its time and name, then the reason for the end.
    EXPECT_TRUE(Has(watch.Output(), " disconnected")) << watch.Output();
    EXPECT_TRUE(Has(watch.Output(), "the daemon closed the connection")) << watch.Output();
}

// ---- a scripted peer in place of the daemon ----

// Speaks the daemon's side of the login and answers commands by a script: for the verbs
// whose daemon side is not there yet, and for a daemon that falls silent.
class ScriptedDaemon {
  public:
    using Handler = std::function<void(int fd, const std::string& text)>;

    // Writes the key file, listens and then starts the thread, so a client may connect as soon as
    // the constructor returns. `access` is the rights mask sent at login, by which orvanectl
    // decides what the user may do.
    ScriptedDaemon(const std::string& key_path, std::uint32_t access)
        : access_(access), port_(FreePort()) {
        // A pattern cut to one byte: 3, 10, 17 and so on, with 255 at index 36 and 6 at index 37.
        // It gives orvanectl a key file of the size it insists on, while the login below does not
        // look at what the key produced.
        key_.resize(cl::kKeySize);
        for (std::size_t i = 0; i < key_.size(); ++i) {
            key_[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        WriteFile(key_path, std::string(key_.begin(), key_.end()));
        // Closed on exec, so that the orvanectl processes started by the tests do not inherit the
        // listening socket.
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT, as ASSERT cannot be used in a constructor.
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_, 8), 0);
        // The one answer that is there from the start, so a test without handlers has a peer that
        // is alive but silent on the verb itself. On can replace it like any other.
        On(kCmdKeepAlive,
           [](int fd, const std::string&) { (void)SendEvent(fd, kEventKeepAlive, nullptr, 0); });
        // Started last, when the socket listens and the first handler is in place, because the new
        // thread uses both at once.
        thread_ = std::thread([this] { Loop(); });
    }
    ~ScriptedDaemon() {
        // The order matters: the thread polls listen_ until it has ended, so the socket is closed
        // after the join. The flag is noticed within one poll of 50 ms when no read is under way.
        stop_ = true;
        thread_.join();
        close(listen_);
    }

    int port() const { return port_; }
    // May be called while the peer is running. The lock keeps it apart from the server thread, and
    // a new handler applies from the next command on.
    void On(std::uint32_t command, Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_[command] = std::move(handler);
    }
    // The commands received, as "BABE00NN text".
    std::vector<std::string> Received() {
        // Returns a copy made under the lock, so the caller can walk through it while the peer
        // goes on recording.
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    static void Event(int fd, std::uint32_t code, const std::string& text = "") {
        // An event without text has length 0 and no bytes. Otherwise the closing zero byte is sent
        // and counted: Echo goes out with length 5.
        if (text.empty()) {
            (void)SendEvent(fd, code, nullptr, 0);
        } else {
            (void)SendEvent(fd, code, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
        }
    }
    // SendFile wants a path, so the content first goes to a new scratch file. The tests call this
    // from handlers, which run on the server thread one after the other, so files_ needs no lock.
    void File(int fd, const std::string& content) {
        const std::string path = scratch_.File("send-" + std::to_string(files_++));
        WriteFile(path, content);
        (void)SendFile(fd, path.c_str());
    }

  private:
    // Tells which command codes are followed by a text. The list must be right for each verb under
    // test: an unread text would be taken for the next command code, and waiting for a text that
    // is not sent would block the peer.
    static bool HasText(std::uint32_t c) {
        for (std::uint32_t t :
             {kCmdChangeMap, kCmdSetNextMap, kCmdSetIdleMap, kCmdKickPlayer, kCmdDisconnectClient,
              kCmdBanPlayer, kCmdRemoveBan, kCmdBanPlayerName, kCmdChatMessage, kCmdServerMessage,
              kCmdConsoleCommand, kCmdChangeOwnPassword, kCmdScreenshot}) {
            if (c == t) {
                return true;
            }
        }
        return false;
    }

    // Serves one connection at a time, and further ones wait in the backlog. The short poll is
    // there so that stop_ is looked at even when nobody connects.
    void Loop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd >= 0) {
                Serve(fd);
                close(fd);
            }
        }
    }

    // Plays the login and then answers commands until the client leaves or the peer stops. The 64
    // bytes of login fields are read but not examined, so any name and password get in.
    void Serve(int fd) {
        std::uint8_t fields[64];
        if (!ReceiveAll(fd, fields, sizeof fields).ok()) {
            return;
        }
        std::uint8_t version = 0;
        // The || chain fixes the order of the exchange: three sends, then the client's byte is
        // awaited, then the last send. It stops at the first step that fails.
        if (!SendByte(fd, 0).ok() || !SendWord(fd, access_).ok() || !SendByte(fd, 0x24).ok() ||
            !ReceiveByte(fd, &version).ok() || !SendByte(fd, 1).ok()) {
            return;
        }
        while (!stop_) {
            // Polling before the read keeps the thread from blocking between commands, so that the
            // destructor can end it while a client is still connected.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            std::uint32_t code = 0;
            // Fails when the client has closed the connection, which is how a run normally ends.
            if (!ReceiveWord(fd, &code).ok()) {
                return;
            }
            std::string text;
            if (HasText(code)) {
                char buffer[256] = {};
                if (!ReceiveText(fd, buffer, sizeof buffer).ok()) {
                    return;
                }
                text = buffer;
            }
            char name[16];
            std::snprintf(name, sizeof name, "%08X", code);
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded whether or not a handler exists. A command without text keeps the space
                // behind its code, as in "BABE00NN ".
                received_.push_back(std::string(name) + " " + text);
                if (handlers_.count(code) != 0) {
                    handler = handlers_[code];
                }
            }
            // The copy is called after the lock is released. A handler may take its time on the
            // socket, and On or Received in the test thread need not wait for it, nor can On
            // destroy a handler while it runs.
            if (handler) {
                handler(fd, text);
            }
        }
    }

    std::uint32_t access_;
    int port_;
    int listen_ = -1;
    std::vector<std::uint8_t> key_;
    // Atomic because the test thread sets it while the server thread reads it without the mutex.
    std::atomic<bool> stop_{false};
    // Guards handlers_ and received_, the two members that both threads touch while the peer runs.
    std::mutex mutex_;
    std::map<std::uint32_t, Handler> handlers_;
    std::vector<std::string> received_;
    std::thread thread_;
    TempDir scratch_;
    int files_ = 0;
};

class OrvanectlScripted : public ::testing::Test {
  protected:
    // A test's own options come last and win, so one that gives another -t replaces the 5 s set
    // here.
    Ctl Run(ScriptedDaemon& peer, std::vector<std::string> args) {
        std::vector<std::string> all = {
            "-p", std::to_string(peer.port()), "-k", key_, "-u", "admin", "-f", pw_, "-t", "5"};
        all.insert(all.end(), args.begin(), args.end());
        return run_.Run(all);
    }
    // Writes the password file alone. The key file comes from the constructor of ScriptedDaemon,
    // so a test has to build its peer before its first run.
    void SetUp() override { WritePrivate(pw_, "Secret\n"); }

    // Declared first because members are initialised in this order and the three below take their
    // paths from it.
    TempDir tmp_;
    std::string key_ = tmp_.File("peer.key");
    std::string pw_ = tmp_.File("pw");
    Runner run_{tmp_.path()};
};

TEST_F(OrvanectlScripted, StatusSummaryPlainJsonAndUnavailable) {
    // A mask with all bits set, so the rights check on the client lets every verb through to the
    // peer.
    ScriptedDaemon peer(key_, 0xFFFFFFFF);
    // Fields are separated by commas, and the quoted name holds one itself, so a split that
    // ignored the quotes would shift each field after it.
    const std::string summary =
        "\"Orvane, Test\",127.0.0.1:14567,3 of 20,berlin GPM_CQ bf1942,wake GPM_CTF bf1942,??,"
        "Running,Tue Mar  3 10:00:00 2026,Connected,openplaying,v1.61,No,0,Disabled,"
        "10 / 5 / 15,2 / 1 / 3,Unlimited,100 / 90,Enabled (v1.0 gamesim),,";
    peer.On(kCmdGetStatusSummary,
            [&](int fd, const std::string&) { (void)SendText(fd, summary.c_str()); });
    Ctl r = Run(peer, {"status"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "\"Orvane, Test\" at 127.0.0.1:14567")) << r.out;
    EXPECT_TRUE(Has(r.out, "Running, console Connected")) << r.out;
    EXPECT_TRUE(Has(r.out, "3 of 20")) << r.out;
    r = Run(peer, {"--json", "status"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    const Json st = r.Result()["server"];
    EXPECT_EQ(st["server_name"], "Orvane, Test");
    EXPECT_EQ(st["running"], true);
    EXPECT_EQ(st["last_crash"], "Tue Mar  3 10:00:00 2026");
    EXPECT_EQ(st["next_map"], "wake GPM_CTF bf1942");
    EXPECT_EQ(st["punkbuster"], "Enabled (v1.0 gamesim)");
    EXPECT_EQ(r.Result()["summary"], summary);
    // Numbers as numbers, what the daemon cannot tell as null.
    EXPECT_EQ(st["players"], 3);
    EXPECT_EQ(st["max_players"], 20);
    EXPECT_EQ(st["idle_map"], nullptr);
    // Taken from the field "100 / 90". The two fields with three numbers below give allied, axis
    // and total in the same order.
    EXPECT_EQ(st["tickets"], Json::parse(R"({"team1":100,"team2":90})"));
    EXPECT_EQ(st["team_scores"], Json::parse(R"({"allied":10,"axis":5,"total":15})"));
    EXPECT_EQ(st["team_players"], Json::parse(R"({"allied":2,"axis":1,"total":3})"));
    EXPECT_EQ(st["team_kill_mode"], 0);
    EXPECT_EQ(st["password"], false);
    EXPECT_EQ(st["time_unlimited"], true);
    EXPECT_EQ(st["time_remaining"], nullptr);

    // A stopped server: the text keeps the daemon's forms, JSON has nulls.
    const std::string stopped =
        "\"Orvane Test\",127.0.0.1:14567,-- of 32,??,-,??,Stopped,??,Disconnected,??,??,Yes (pw),"
        "??,??,??,??,1200,?? / ??,Not installed,";
    // Takes the place of the first handler on the running peer. Here "-- of 32" must give null
    // players but a maximum of 32, and "Yes (pw)" both the flag and the password.
    peer.On(kCmdGetStatusSummary,
            [&](int fd, const std::string&) { (void)SendText(fd, stopped.c_str()); });
    r = Run(peer, {"status"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "players:     -- of 32")) << r.out;
    EXPECT_TRUE(Has(r.out, "idle ??")) << r.out;
    r = Run(peer, {"--json", "status"});
    const Json off = r.Result()["server"];
    EXPECT_EQ(r.Result()["status"], 0) << r.out;
    const Json want = Json::parse(R"({
        "server_name": "Orvane Test", "address": "127.0.0.1:14567", "players": null,
        "max_players": 32, "map": null, "next_map": null, "idle_map": null,
        "state": "Stopped", "running": false, "last_crash": null, "console": "Disconnected",
        "console_connected": false, "game_mode": null, "game_version": null, "password": true,
        "server_password": "pw", "team_kill_mode": null, "content_check": null,
        "team_scores": null, "team_players": null, "time_unlimited": false,
        "time_remaining": 1200, "tickets": null, "punkbuster": "Not installed"})");
    // Compares the whole object, so a key that is missing, new or renamed fails as well as a wrong
    // value.
    EXPECT_EQ(off, want) << off.dump(1);

    // A zero word where the text should be. orvanectl must report that as a failure of the daemon,
    // status 1, and not as an empty status.
    peer.On(kCmdGetStatusSummary, [](int fd, const std::string&) { (void)SendWord(fd, 0); });
    r = Run(peer, {"--json", "status"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "cannot provide the status"));
}

// A transfer that fails on orvanectl's side is told in its own words only: the wire and
// transfer code writes nothing of the daemon's log to the terminal.
TEST_F(OrvanectlScripted, AFailedDownloadIsToldInOrvanectlsOwnWords) {
    ScriptedDaemon peer(key_, 0xFFFFFFFF);
    peer.On(kCmdGetMapRotation, [](int fd, const std::string&) {
        // N = 10, M = 5 and a checksum that does not match the five bytes.
        const std::uint8_t item[] = {10, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 'a', 'b', 'c', 'd', 'e'};
        (void)SendAll(fd, item, sizeof item);
    });
    const std::string got = tmp_.File("rotation.got");
    const Ctl r = Run(peer, {"get", "maprotation", got});
    // A download that breaks off counts as a connection failure, not as a refusal by the daemon,
    // which would be status 1.
    EXPECT_EQ(r.status, Exited(3)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "couldn't receive the file: An unknown error has occured. (30013)"))
        << Describe(r);
    // The capital letter matters: orvanectl's own message above begins with a small one, and this
    // search heeds letter case.
    EXPECT_FALSE(Has(r.err + r.out, "Couldn't receive")) << Describe(r);
    EXPECT_FALSE(Has(r.err + r.out, "from peer at")) << Describe(r);
    EXPECT_FALSE(PathExists(got));
}

TEST_F(OrvanectlScripted, BansBanAndUnban) {
    ScriptedDaemon peer(key_, 0xFFFFFFFF);
    // The names and one reason contain traps. "Alpha, the 1st" has a comma inside its quotes, and
    // the reason "spam, lots" has one without quotes, so the last field has to take the rest of
    // its line.
    const std::string bans =
        "\"Alpha, the 1st\",10.0.0.7,*,*,\"admin\",1700000000,0,cheating\n"
        "\"Bravo\",*,0123456789abcdef0123456789abcdef,*,\"ops\",1700000000,1800000000,spam, "
        "lots\n"
        "\"Bravo\",10.0.0.9,*,*,\"ops\",1700000000,0,again\n";
    peer.On(kCmdGetBanList, [&](int fd, const std::string&) { peer.File(fd, bans); });
    peer.On(kCmdGetPlayerList, [&](int fd, const std::string&) {
        peer.File(fd,
                  "\"Charlie Delta\",3,1,10,2,1,50,10.0.0.3,00112233445566778899aabbccddeeff,*\n");
    });
    peer.On(kCmdRemoveBan, [](int fd, const std::string& text) {
        // The event names the ban by what stands before the first comma of the request, which
        // works because orvanectl sends no commas within a name.
        ScriptedDaemon::Event(fd, kEventBanRemoved, text.substr(0, text.find(',')));
        ScriptedDaemon::Event(fd, kEventBanListChanged);
    });
    peer.On(kCmdBanPlayer, [](int fd, const std::string& text) {
        // Finds the second field, the name. From "3", 0xFF, "Charlie Delta", 0xFF the index a is
        // 2, just past the first 0xFF, and the text up to the next one is the name.
        const std::size_t a = text.find('\xFF') + 1;
        ScriptedDaemon::Event(fd, kEventPlayerBanned, text.substr(a, text.find('\xFF', a) - a));
        ScriptedDaemon::Event(fd, kEventBanListChanged);
    });

    Ctl r = Run(peer, {"bans"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "Alpha, the 1st")) << r.out;
    EXPECT_TRUE(Has(r.out, "permanent")) << r.out;
    r = Run(peer, {"--json", "bans"});
    ASSERT_EQ(r.Result()["count"], 3) << r.out;
    EXPECT_EQ(r.Result()["bans"][1]["reason"], "spam, lots");
    EXPECT_EQ(r.Result()["bans"][1]["expiry"], 1800000000);
    // The expiry field of this ban is 0, which stands for a ban without an end.
    EXPECT_EQ(r.Result()["bans"][0]["permanent"], true);

    // By address; by keyhash in other letter case; a name in two bans is ambiguous.
    r = Run(peer, {"unban", "10.0.0.7"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // Two spaces: the comma of the name became one and the space behind it was there before.
    EXPECT_TRUE(Has(r.out, "lifted the ban of Alpha  the 1st")) << r.out;
    r = Run(peer, {"--json", "unban", "0123456789ABCDEF0123456789ABCDEF"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["ban"]["name"], "Bravo");
    r = Run(peer, {"unban", "Bravo"});
    // Two bans carry this name, so it does not say which one is meant. That is a usage error, and
    // no request goes out, as the count below confirms.
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);
    r = Run(peer, {"--json", "unban", "Zulu"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    r = Run(peer, {"unban", "--address", "10.0.0.99"});
    // No listed ban has this address. Given by --address it is sent all the same, with [unknown]
    // as the name.
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);

    // A ban of a listed player, timed; one by identifiers alone.
    r = Run(peer, {"--json", "ban", "charlie delta", "--duration", "2h", "wall", "hack"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    // 2h is 2 * 3600 seconds. The player was found although the name was typed in small letters,
    // and the two loose words become the reason "wall hack".
    EXPECT_EQ(r.Result()["duration"], 7200);
    EXPECT_EQ(r.Result()["player"]["id"], 3);
    r = Run(peer, {"ban", "--keyhash", "ffeeddccbbaa99887766554433221100", "--name", "Echo"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "banned player Echo permanently: no reason given")) << r.out;
    r = Run(peer, {"ban", "--duration", "soon", "3"});
    EXPECT_EQ(r.status, Exited(2)) << Describe(r);

    const std::vector<std::string> got = peer.Received();
    std::vector<std::string> requests;
    // Keeps the unban requests (0026) and the ban requests (0025) and passes over the list
    // requests and keep-alives that the verbs also send.
    for (const std::string& g : got) {
        if (g.rfind("BABE0026 ", 0) == 0 || g.rfind("BABE0025 ", 0) == 0) {
            requests.push_back(g);
        }
    }
    // Three unbans and two bans. The ambiguous name, the unknown name and the bad duration sent
    // nothing. Fatal, since the lines below index the list.
    ASSERT_EQ(requests.size(), 5u);
    // Commas of a name would split the request; identifiers not used are "*".
    EXPECT_EQ(requests[0], "BABE0026 Alpha  the 1st,10.0.0.7,*,*");
    EXPECT_EQ(requests[1], "BABE0026 Bravo,*,0123456789abcdef0123456789abcdef,*");
    EXPECT_EQ(requests[2], "BABE0026 [unknown],10.0.0.99,*,*");
    // Seven fields, each ended by 0xFF; absent identifiers are "[unknown]".
    EXPECT_EQ(requests[3],
              "BABE0025 3\xFF"
              "Charlie Delta\xFF"
              "10.0.0.3\xFF"
              "00112233445566778899aabbccddeeff\xFF[unknown]\xFF"
              "7200\xFFwall hack\xFF");
    // -1 stands for a ban without a listed player and 0 for no time limit. The literals are cut
    // after \xFF where a letter such as E follows, because it would be read as a further hex
    // digit.
    EXPECT_EQ(requests[4],
              "BABE0025 -1\xFF"
              "Echo\xFF[unknown]\xFF"
              "ffeeddccbbaa99887766554433221100\xFF[unknown]\xFF"
              "0\xFFno reason given\xFF");
}

TEST_F(OrvanectlScripted, BanListCommandsAndGameAddress) {
    ScriptedDaemon peer(key_, 0xFFFFFFFF);
    // Atomic, as the test thread changes it while the handler reads it on the server thread.
    std::atomic<bool> in_sync{true};
    peer.On(kCmdCheckBanSync, [&](int fd, const std::string&) {
        ScriptedDaemon::Event(fd, in_sync ? kEventBanListsInSync : kEventBanListsOutOfSync);
    });
    peer.On(kCmdSyncToServerBans,
            [](int fd, const std::string&) { ScriptedDaemon::Event(fd, kEventActionFailed); });
    peer.On(kCmdClearBanList,
            [](int fd, const std::string&) { ScriptedDaemon::Event(fd, kEventBanListCleared); });
    peer.On(kCmdBanPlayerName, [](int fd, const std::string& text) {
        // An event that is not the answer comes first, so orvanectl has to pass over it and keep
        // waiting for the right one.
        ScriptedDaemon::Event(fd, kEventConsoleLine, "unrelated");
        ScriptedDaemon::Event(fd, kEventPlayerNameBanned, text);
    });
    peer.On(kCmdGetGameAddress, [](int fd, const std::string&) { (void)SendText(fd, "14567,1"); });
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{"ban-sync"}, 0, "the ban lists are synchronised"},
        {{"ban-sync", "to"}, 1, "the ban-list synchronisation failed"},
        {{"ban-sync", "sideways"}, 2, "usage: ban-sync"},
        {{"clear-bans"}, 0, "cleared the ban lists"},
        {{"ban-name", "Bad", "Name"}, 0, "banned the player name Bad Name"},
        {{"game-address"}, 0, "port 14567 (an internet server)"},
    };
    for (const Case& c : cases) {
        Ctl r = Run(peer, c.args);
        EXPECT_EQ(r.status, Exited(c.status)) << c.text << "\n" << Describe(r);
        // Plain results go to standard output on success and to standard error on failure. The
        // JSON run below finds both in the message on standard output.
        EXPECT_TRUE(Has(c.status == 0 ? r.out : r.err, c.text)) << Describe(r);
        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        r = Run(peer, json);
        EXPECT_EQ(r.status, Exited(c.status)) << c.text << "\n" << Describe(r);
        EXPECT_EQ(r.Result()["status"], c.status) << r.out;
        EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), c.text)) << r.out;
    }
    in_sync = false;
    Ctl r = Run(peer, {"--json", "ban-sync", "check"});
    // Lists that differ give status 1 although the check itself worked, so a script can go by the
    // exit status alone.
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    EXPECT_EQ(r.Result()["in_sync"], false);
    r = Run(peer, {"--json", "game-address"});
    EXPECT_EQ(r.Result()["port"], 14567);
    EXPECT_EQ(r.Result()["internet"], true);
}

TEST_F(OrvanectlScripted, DisconnectChecksTheClientListAfterwards) {
    ScriptedDaemon peer(key_, 0xFFFFFFFF);
    // The peer's memory of whether bob has left. It ties the two handlers together: the disconnect
    // sets it, and the next client list leaves bob out.
    std::atomic<bool> gone{false};
    peer.On(kCmdGetClientList, [&](int fd, const std::string&) {
        std::string list = "\"admin\",1,127.0.0.1:1,Connected,*\n";
        if (!gone) {
            list += "\"bob\",4,10.0.0.5:3344,Connected,Wed Dec 16 21:03:05 2026\n\n";
        }
        peer.File(fd, list);
    });
    // Sends no answer, so orvanectl can learn the outcome just from the client list. The
    // comparison also shows that the name bob was turned into slot 4 before it was sent.
    peer.On(kCmdDisconnectClient, [&](int, const std::string& slot) { gone = slot == "4"; });
    Ctl r = Run(peer, {"--json", "clients"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    ASSERT_EQ(r.Result()["count"], 2) << r.out;
    EXPECT_EQ(r.Result()["clients"][1]["last_command"], "Wed Dec 16 21:03:05 2026");
    EXPECT_EQ(r.Result()["clients"][0]["last_command"], nullptr) << r.out;  // none yet
    r = Run(peer, {"disconnect", "bob"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_TRUE(Has(r.out, "disconnected client bob at 10.0.0.5:3344 (slot 4)")) << r.out;
    // Puts bob back on the list for the next run, which finds him by slot number instead of name.
    gone = false;
    r = Run(peer, {"--json", "disconnect", "4"});
    EXPECT_EQ(r.status, Exited(0)) << Describe(r);
    EXPECT_EQ(r.Result()["client"]["user"], "bob") << r.out;
    EXPECT_EQ(r.Result()["client"]["address"], "10.0.0.5:3344") << r.out;
    r = Run(peer, {"disconnect", "carol"});
    // No client has this name, and that counts as a failure and not as a usage error.
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    gone = false;
    // Takes the command and does nothing, so bob is still on the list afterwards and orvanectl
    // must not claim success.
    peer.On(kCmdDisconnectClient, [](int, const std::string&) {});
    r = Run(peer, {"disconnect", "4"});
    EXPECT_EQ(r.status, Exited(1)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "still connected")) << r.err;
}

TEST_F(OrvanectlScripted, SilentAnswersTimeOut) {
    ScriptedDaemon peer(key_, 0xFFFFFFFF);  // answers nothing but the keep-alive
    // Overrides the 5 s that Run puts in front. The login succeeds and the peer reads the kick, so
    // the time-out is that of the missing answer.
    Ctl r = Run(peer, {"-t", "1", "--json", "kick", "3"});
    EXPECT_EQ(r.status, Exited(5)) << Describe(r);
    EXPECT_TRUE(Has(r.Result()["message"].get<std::string>(), "timed out after 1 s")) << r.out;
    // Fractions of a second are accepted, and the message repeats the value as it was given along
    // with what was being waited for.
    r = Run(peer, {"-t", "0.5", "say", "hello"});
    EXPECT_EQ(r.status, Exited(5)) << Describe(r);
    EXPECT_TRUE(Has(r.err, "timed out after 0.5 s waiting for the answer to the chat message"))
        << r.err;
}

}  // namespace
}  // namespace orvane::test
