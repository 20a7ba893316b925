// The daemon's files end to end: a FIFO or a device in place of a file never blocks it,
// files that hold passwords are the owner's alone, transfer files never write through a
// link planted in the server directory and never stay behind, and what a killed daemon
// left is cleaned up at the next start.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane {
namespace {

using test::DaemonProcess;
using test::Exited;
using test::PathExists;
using test::ServerDir;
using test::ServerDirOptions;

constexpr std::uint32_t kGetSettings = 0xBABE0000;
constexpr std::uint32_t kPutSettings = 0xBABE0001;
constexpr std::uint32_t kGetPlayerList = 0xBABE000C;
constexpr std::uint32_t kGetPlayerMenu = 0xBABE000E;
constexpr std::uint32_t kGetUserList = 0xBABE0011;
constexpr std::uint32_t kPutUserList = 0xBABE0012;
constexpr std::uint32_t kKeepAlive = 0xBABE0032;
constexpr std::uint32_t kKeepAliveReply = 0xBEEF002E;

ServerDirOptions WithoutSimulator() {
    ServerDirOptions options;
    options.copy_simulator = false;
    return options;
}

// The daemon checks that a game server binary is there; these tests never start it.
void AddServerStub(const ServerDir& dir) {
    dir.Write("bf1942_lnxded", "#!/bin/sh\nexit 0\n");
    chmod(dir.binary().c_str(), 0755);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ReadPath(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            out.append(chunk, n);
        }
        std::fclose(f);
    }
    return out;
}

// A private mount namespace for the test process, shared with the daemons it starts after
// entering it, in which a directory can be made read-only while a daemon runs.
class MountNamespace {
  public:
    MountNamespace() {
        static const bool entered = unshare(CLONE_NEWNS) == 0 &&
                                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        available_ = entered;
    }
    ~MountNamespace() {
        if (!read_only_.empty()) {
            umount2(read_only_.c_str(), MNT_DETACH);
        }
    }
    MountNamespace(const MountNamespace&) = delete;
    MountNamespace& operator=(const MountNamespace&) = delete;
    bool available() const { return available_; }
    bool MakeReadOnly(const std::string& path) {
        if (!available_ || mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
        read_only_ = path;
        return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0;
    }

  private:
    bool available_ = false;
    std::string read_only_;
};

const char* const kSecretFiles[] = {"orvane.con", "serversettings.con", "serverautoexec.con",
                                    "useraccess.con", "orvane.key"};

// A FIFO as the accounts file fails the start-up at once, as an unreadable file does.
TEST(FilesStartUp, AFifoAsTheAccountsFileFailsAtOnce) {
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    unlink(dir.SettingsFile("useraccess.con").c_str());
    ASSERT_EQ(mkfifo(dir.SettingsFile("useraccess.con").c_str(), 0644), 0);
    DaemonProcess daemon(dir, dir.DaemonArgs());
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value()) << "the daemon waits on the FIFO";
    EXPECT_EQ(*status, Exited(1));
    const std::string log = daemon.Log();
    EXPECT_NE(log.find(dir.SettingsFile("useraccess.con") + " is not a regular file"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Couldn't load user file! "), std::string::npos) << log;
}

// Links planted at the log's and the pid file's names: neither target is ever written, the
// pid file becomes a file of its own, and a client asking for the log never gets the
// linked file.
TEST(FilesStartUp, LinksAtTheLogAndThePidFileAreNeverFollowed) {
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "admin", .password = "Secret"}});
    const std::string secret = dir.scratch() + "/secret.txt";
    const std::string other = dir.scratch() + "/other.txt";
    for (const std::string& path : {secret, other}) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("the owner's secret\n", f);
        fclose(f);
    }
    ASSERT_EQ(symlink(secret.c_str(), dir.daemon_log().c_str()), 0);
    const std::string pid_file = dir.File("orvaned.pid");
    ASSERT_EQ(symlink(other.c_str(), pid_file.c_str()), 0);

    DaemonProcess daemon(dir, dir.DaemonArgs({"-pid", pid_file}));
    // The log is refused, so the terminal echo tells when it listens.
    for (int i = 0; i < 200 && daemon.Output().find("Listening on") == std::string::npos; ++i) {
        usleep(50 * 1000);
    }
    ASSERT_NE(daemon.Output().find("Listening on"), std::string::npos) << daemon.Output();
    struct stat st {};
    ASSERT_EQ(lstat(pid_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.Read("orvaned.pid"), std::to_string(daemon.pid()));

    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir.SettingsFile("orvane.key"), &key, &error)) << error;
    client::Connection conn;
    ASSERT_TRUE(conn.Connect("127.0.0.1", dir.ports().daemon, &error)) << error;
    ASSERT_EQ(conn.Login(key, "admin", "Secret"), client::kLoginOk);
    std::string log;
    conn.GetFileData(0xBABE0030, &log);
    EXPECT_EQ(log.find("the owner's secret"), std::string::npos);

    for (const std::string& path : {secret, other}) {
        FILE* f = fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[64] = {};
        const size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        EXPECT_EQ(std::string(line, n), "the owner's secret\n") << path;
    }
}

TEST(FilesStartUp, ADeviceDoesNotBlockAndLeftoversAreCleanedUp) {
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    chmod(dir.SettingsFile("orvane.con").c_str(), 0644);
    dir.WriteSettings("serversettings.con", "game.serverPassword \"secret\"\n");
    chmod(dir.SettingsFile("serversettings.con").c_str(), 0666);
    unlink(dir.SettingsFile("servermaplist.con").c_str());
    ASSERT_EQ(symlink("/dev/zero", dir.SettingsFile("servermaplist.con").c_str()), 0);
    // What a daemon killed in the middle of a rewrite or of a transfer leaves behind.
    dir.WriteSettings(".orvane.con.aB3xYz", "half a settings file");
    dir.Write(".playerlist.con.Q1w2E3", "half a list");
    dir.Write("useraccess.con", "alpha,pw,00000000000000000000000000000000,7,1\n");
    dir.Write("notes.txt", "the admin's own file");

    DaemonProcess daemon(dir, dir.DaemonArgs());
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log() << daemon.Output();
    const std::string log = daemon.Log();
    EXPECT_NE(log.find(dir.SettingsFile("servermaplist.con") + " is not a regular file"),
              std::string::npos)
        << log;

    // Every file that holds a password is the owner's alone.
    for (const char* name : kSecretFiles) {
        EXPECT_EQ(ModeOf(dir.SettingsFile(name)), 0600u) << name;
    }
    EXPECT_NE(log.find(dir.SettingsFile("serversettings.con") +
                       " holds passwords and could be read by others"),
              std::string::npos);

    EXPECT_FALSE(PathExists(dir.SettingsFile(".orvane.con.aB3xYz")));
    EXPECT_FALSE(PathExists(dir.File(".playerlist.con.Q1w2E3")));
    EXPECT_FALSE(PathExists(dir.File("useraccess.con")));
    EXPECT_TRUE(PathExists(dir.File("notes.txt")));
    EXPECT_NE(log.find("Removed the left-over transfer file " + dir.File("useraccess.con")),
              std::string::npos);
}

class FilesClient : public ::testing::Test {
  protected:
    void SetUp() override {
        AddServerStub(dir_);
        dir_.WriteOrvaneCon();
        dir_.WriteAccounts({{.name = "alpha", .password = "beta"}});
        ASSERT_EQ(mkfifo(dir_.SettingsFile("playermenu.con").c_str(), 0644), 0);
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs());
        ASSERT_TRUE(daemon_->WaitForLog("Listening on")) << daemon_->Log();
        std::string error;
        ASSERT_TRUE(client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) << error;
        ASSERT_TRUE(c_.Connect("127.0.0.1", dir_.ports().daemon, &error)) << error;
        ASSERT_EQ(c_.Login(key_, "alpha", "beta"), client::kLoginOk);
    }

    // The daemon still reads the stream where the client stands.
    bool KeepAlive() {
        client::Event e;
        return c_.SendCommand(kKeepAlive) && c_.WaitForEvent(kKeepAliveReply, &e, 20000);
    }

    // A file outside the server directory that a link planted there points to.
    std::string Plant(const std::string& name) {
        const std::string victim = dir_.scratch() + "/victim-" + name;
        std::FILE* f = std::fopen(victim.c_str(), "wb");
        std::fputs("precious\n", f);
        std::fclose(f);
        symlink(victim.c_str(), dir_.File(name).c_str());
        return victim;
    }

    ServerDir dir_{WithoutSimulator()};
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
    client::Connection c_;
};

TEST_F(FilesClient, FifoAsPlayerMenuDoesNotBlockTheClient) {
    std::string data;
    EXPECT_NE(c_.GetFileData(kGetPlayerMenu, &data), 1);
    EXPECT_TRUE(KeepAlive());
    EXPECT_NE(daemon_->Log().find(dir_.SettingsFile("playermenu.con") + " is not a regular file"),
              std::string::npos);
}

TEST_F(FilesClient, TransferFilesNeverWriteThroughAPlantedLink) {
    struct Case {
        const char* name;
        std::uint32_t code;
    };
    const Case downloads[] = {
        {"playerlist.con", kGetPlayerList},
        {"orvane.con", kGetSettings},
        {"useraccess.con", kGetUserList},
    };
    for (const Case& c : downloads) {
        SCOPED_TRACE(c.name);
        const std::string victim = Plant(c.name);
        std::string data;
        EXPECT_EQ(c_.GetFileData(c.code, &data), 1);
        EXPECT_EQ(ReadPath(victim), "precious\n");
        EXPECT_FALSE(PathExists(dir_.File(c.name)));  // neither the link nor the file stays
    }

    // Uploads that carry passwords: the stored files are rewritten 0600.
    std::string settings;
    ASSERT_EQ(c_.GetFileData(kGetSettings, &settings), 1);
    const std::string settings_victim = Plant("orvane.con");
    ASSERT_TRUE(c_.PutFileData(kPutSettings, settings));
    EXPECT_TRUE(KeepAlive());
    EXPECT_EQ(ReadPath(settings_victim), "precious\n");
    EXPECT_FALSE(PathExists(dir_.File("orvane.con")));

    std::string users;
    ASSERT_EQ(c_.GetFileData(kGetUserList, &users), 1);
    const std::string users_victim = Plant("useraccess.con");
    ASSERT_TRUE(c_.PutFileData(kPutUserList, users));
    EXPECT_TRUE(KeepAlive());
    EXPECT_EQ(ReadPath(users_victim), "precious\n");
    EXPECT_FALSE(PathExists(dir_.File("useraccess.con")));
    EXPECT_FALSE(IsLink(dir_.File("useraccess.con")));

    for (const char* name : kSecretFiles) {
        EXPECT_EQ(ModeOf(dir_.SettingsFile(name)), 0600u) << name;
    }
    EXPECT_TRUE(KeepAlive());
}

// Whole-file rewrites into a directory that cannot be written fail with a clear line, keep
// the stored files byte for byte, and the daemon goes on serving.
TEST(FilesFaults, FailingRewritesKeepTheOldFilesAndTheDaemonServes) {
    MountNamespace ns;
    if (!ns.available()) {
        GTEST_SKIP() << "private mount namespaces are not available here";
    }
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "alpha", .password = "beta"}});
    dir.WriteSettings("serverbanlist.con", "");
    DaemonProcess daemon(dir, dir.DaemonArgs());
    ASSERT_TRUE(daemon.WaitForLog("Listening on")) << daemon.Log();
    std::vector<std::uint8_t> key;
    std::string error;
    ASSERT_TRUE(client::LoadKeyFile(dir.SettingsFile("orvane.key"), &key, &error)) << error;
    client::Connection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", dir.ports().daemon, &error)) << error;
    ASSERT_EQ(c.Login(key, "alpha", "beta"), client::kLoginOk);
    std::string settings;
    std::string users;
    ASSERT_EQ(c.GetFileData(kGetSettings, &settings), 1);
    ASSERT_EQ(c.GetFileData(kGetUserList, &users), 1);
    const std::string stored_settings = dir.ReadSettings("orvane.con");
    const std::string stored_users = dir.ReadSettings("useraccess.con");

    if (!ns.MakeReadOnly(dir.settings_dir())) {
        GTEST_SKIP() << "read-only bind mounts are not available here";
    }
    constexpr std::uint32_t kPutBanList = 0xBABE0010;
    constexpr std::uint32_t kActionFailed = 0xBEEF0001;
    const std::pair<std::uint32_t, std::string> uploads[] = {
        {kPutSettings, settings},
        {kPutUserList, users},
        {kPutBanList, "A 10.0.0.1 * * \"x\",0,0,reason\n"},
    };
    for (const auto& [code, data] : uploads) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(c.PutFileData(code, data));
        client::Event e;
        if (code != kPutBanList) {
            EXPECT_TRUE(c.WaitForEvent(kActionFailed, &e, 20000));
        }
        client::Event alive;
        EXPECT_TRUE(c.SendCommand(kKeepAlive) && c.WaitForEvent(kKeepAliveReply, &alive, 20000));
    }
    EXPECT_EQ(dir.ReadSettings("orvane.con"), stored_settings);
    EXPECT_EQ(dir.ReadSettings("useraccess.con"), stored_users);
    EXPECT_EQ(dir.ReadSettings("serverbanlist.con"), "");
    const std::string log = daemon.Log();
    EXPECT_NE(log.find("Couldn't open settings file! Read-only file system"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Couldn't open user access file! Read-only file system"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Read-only file system"), std::string::npos) << log;
    EXPECT_TRUE(daemon.Running());
}

}  // namespace
}  // namespace orvane
