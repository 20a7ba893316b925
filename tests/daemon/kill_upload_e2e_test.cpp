// A daemon killed with SIGKILL at any moment while a client uploads files: every stored
// file is afterwards byte for byte either what it was or what an upload made of it, never a
// mix or a cut-off file, and the next start removes what the killed daemon left behind and
// serves again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {
namespace {

constexpr std::uint32_t kGetSettings = 0xBABE0000;
constexpr std::uint32_t kPutSettings = 0xBABE0001;
constexpr std::uint32_t kPutPunkBusterConfig = 0xBABE0003;
constexpr std::uint32_t kPutMapRotation = 0xBABE000B;
constexpr std::uint32_t kPutBanList = 0xBABE0010;
constexpr std::uint32_t kGetUserList = 0xBABE0011;
constexpr std::uint32_t kPutUserList = 0xBABE0012;
constexpr std::uint32_t kPutSchedule = 0xBABE0014;
constexpr std::uint32_t kPutAnnouncements = 0xBABE0017;
constexpr std::uint32_t kPutBannedWords = 0xBABE0019;
constexpr std::uint32_t kKeepAlive = 0xBABE0032;
constexpr std::uint32_t kKeepAliveReply = 0xBEEF002E;
constexpr int kReplyWait = 20000;

// Kill rounds; ORVANE_KILL_ROUNDS changes the number (1 to 1000).
int KillRounds() {
    const char* text = std::getenv("ORVANE_KILL_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n >= 1 && n <= 1000 ? n : 14;
}

ServerDirOptions WithoutSimulator() {
    ServerDirOptions options;
    options.copy_simulator = false;
    return options;
}

// ".<name>.XXXXXX": the temporary file of a whole-file rewrite.
bool IsRewriteTemp(const std::string& name) {
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') {
        return false;
    }
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> RewriteTemps(const std::string& directory) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (IsRewriteTemp(entry->d_name)) {
                found.push_back(directory + "/" + entry->d_name);
            }
        }
        closedir(dir);
    }
    return found;
}

// Two versions of every uploaded file, large enough that a write takes a while.
std::string Version(const std::string& kind, char tag) {
    const std::string t(1, tag);
    std::string out;
    if (kind == "bans") {
        for (int i = 0; i < 400; ++i) {
            out += "\"Player " + t + std::to_string(i) + "\",10." + std::to_string(tag) + "." +
                   std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) +
                   ",*,*,\"op\",1,0,kill test\n";
        }
    } else if (kind == "rotation") {
        const char* maps[] = {"berlin GPM_CQ bf1942", "el_alamein GPM_CQ bf1942",
                              "wake GPM_CTF bf1942"};
        for (int i = 0; i < 300; ++i) {
            out += std::string("game.addLevel ") + maps[(i + tag) % 3] + "\n";
        }
    } else if (kind == "announcements") {
        for (int i = 0; i < 300; ++i) {
            out += "Announcement " + t + " number " + std::to_string(i) + " for everybody\n";
        }
    } else if (kind == "words") {
        for (int i = 0; i < 300; ++i) {
            out += "badword" + t + std::to_string(i) + "\n";
        }
    } else if (kind == "schedule") {
        // Far in the future and disabled: loaded, never fired.
        const long long base = 4102444800LL + (tag == 'A' ? 0 : 86400);
        for (int i = 0; i < 40; ++i) {
            out += std::to_string(base + i * 600) + ",stop,none,*,*,0\n";
        }
    } else if (kind == "pb") {
        for (int i = 0; i < 500; ++i) {
            out += "pb_sv_task " + std::to_string(i) + " 60 \"say " + t + "\"\n";
        }
    }
    return out;
}

// The settings file with another server name; the user list with another access mask for
// the account that has `from`.
std::string WithServerName(const std::string& settings, const std::string& name) {
    const std::string old = "\"Orvane Test\"";
    const auto at = settings.find(old);
    if (at == std::string::npos) {
        return "";
    }
    std::string out = settings;
    out.replace(at, old.size(), "\"" + name + "\"");
    return out;
}
// (The list names its accounts enciphered: the account is found by its mask.)
std::string WithAccess(const std::string& list, const std::string& from, const std::string& to) {
    std::string out;
    bool changed = false;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find('\n', at);
        end = end == std::string::npos ? list.size() : end + 1;
        std::string line = list.substr(at, end - at);
        std::size_t field = 0;
        for (int commas = 0; commas < 3 && field != std::string::npos; ++commas) {
            field = line.find(',', field);
            field = field == std::string::npos ? field : field + 1;
        }
        const std::size_t stop = field == std::string::npos ? field : line.find(',', field);
        if (!changed && stop != std::string::npos && line.compare(field, stop - field, from) == 0) {
            line.replace(field, stop - field, to);
            changed = true;
        }
        out += line;
        at = end;
    }
    return changed ? out : "";
}

// The accounts file is saved with fresh filler bytes in each enciphered field, so two saves
// of the same accounts differ: a whole save is told by its form. Two complete lines, the
// first account with every right, the second with one of the masks the uploads give it.
bool IsWholeAccountsFile(const std::string& content) {
    static const std::regex form(
        "[0-9A-F]{64},[0-9A-F]{64},[0-9A-F]{66},4294967295,1\n"
        "[0-9A-F]{64},[0-9A-F]{64},[0-9A-F]{66},(3|7|15),1\n");
    return std::regex_match(content, form);
}

struct Upload {
    std::uint32_t code;
    std::string a;
    std::string b;
};

class KillUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The daemon checks that a game server binary is there; it never starts one here.
        dir_.Write("bf1942_lnxded", "#!/bin/sh\nexit 0\n");
        chmod(dir_.binary().c_str(), 0755);
        dir_.WriteOrvaneCon();
        dir_.WriteAccounts({{.name = "alpha", .password = "beta"},
                            {.name = "gamma", .password = "delta", .access = 7}});
        dir_.Write("pb/pbsv.cfg", "pb_sv_enable\n");
    }

    std::unique_ptr<DaemonProcess> Start() {
        const std::size_t mark = ReadFile(dir_.daemon_log()).size();
        auto daemon = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs({"-reuseaddr"}));
        EXPECT_TRUE(daemon->WaitForLog("Listening on", kDefaultWait, mark))
            << daemon->Log().substr(mark);
        // Nothing it found could not be read.
        const std::string start_up = daemon->Log().substr(mark);
        EXPECT_EQ(start_up.find("Couldn't"), std::string::npos) << start_up;
        return daemon;
    }

    bool Login(client::Connection* c) {
        std::string error;
        if (key_.empty() && !client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        if (!c->Connect("127.0.0.1", dir_.ports().daemon, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const int status = c->Login(key_, "alpha", "beta");
        EXPECT_EQ(status, client::kLoginOk) << client::LoginMessage(status);
        return status == client::kLoginOk;
    }

    // Everything sent before has been served once the keep-alive is answered.
    static bool KeepAlive(client::Connection* c) {
        client::Event e;
        return c->SendCommand(kKeepAlive) && c->WaitForEvent(kKeepAliveReply, &e, kReplyWait);
    }

    // The files the uploads change, by path (the accounts file apart).
    std::vector<std::string> StoredFiles() const {
        return {dir_.SettingsFile("serverbanlist.con"),  dir_.SettingsFile("servermaplist.con"),
                dir_.SettingsFile("announcements.con"),  dir_.SettingsFile("bannedwords.con"),
                dir_.SettingsFile("serverschedule.con"), dir_.File("pb/pbsv.cfg"),
                dir_.SettingsFile("orvane.con"),         dir_.SettingsFile("serverautoexec.con")};
    }
    void RememberStoredFiles() {
        for (const std::string& path : StoredFiles()) {
            allowed_[path].insert(ReadFile(path));
        }
    }

    // Every stored file is one of its known versions; nothing of a rewrite or a transfer
    // stayed behind.
    void CheckStoredFiles(const std::string& when) {
        SCOPED_TRACE(when);
        for (const std::string& path : StoredFiles()) {
            const std::string content = ReadFile(path);
            EXPECT_EQ(allowed_[path].count(content), 1u)
                << path << " holds " << content.size() << " bytes that no upload left there";
        }
        const std::string accounts = ReadFile(dir_.SettingsFile("useraccess.con"));
        EXPECT_TRUE(IsWholeAccountsFile(accounts)) << accounts;
        for (const std::string& d : {dir_.settings_dir(), dir_.path(), dir_.File("pb")}) {
            const std::vector<std::string> left = RewriteTemps(d);
            EXPECT_EQ(left, std::vector<std::string>{}) << d;
            for (const std::string& path : left) {
                unlink(path.c_str());  // each is reported once
            }
        }
        for (const char* transfer : {"orvane.con", "useraccess.con"}) {
            EXPECT_FALSE(PathExists(dir_.File(transfer))) << transfer;
        }
    }

    ServerDir dir_{WithoutSimulator()};
    std::vector<std::uint8_t> key_;
    std::map<std::string, std::set<std::string>> allowed_;
};

TEST_F(KillUploadTest, EveryStoredFileIsOldOrNewAfterAnyKill) {
    std::vector<Upload> uploads = {
        {kPutBanList, Version("bans", 'A'), Version("bans", 'B')},
        {kPutMapRotation, Version("rotation", 'A'), Version("rotation", 'B')},
        {kPutAnnouncements, Version("announcements", 'A'), Version("announcements", 'B')},
        {kPutBannedWords, Version("words", 'A'), Version("words", 'B')},
        {kPutSchedule, Version("schedule", 'A'), Version("schedule", 'B')},
        {kPutPunkBusterConfig, Version("pb", 'A'), Version("pb", 'B')},
    };

    // What each upload makes of the stored files, found with a daemon left alone.
    {
        auto daemon = Start();
        ASSERT_TRUE(daemon->Running());
        client::Connection c;
        ASSERT_TRUE(Login(&c));
        std::string settings;
        std::string users;
        ASSERT_EQ(c.GetFileData(kGetSettings, &settings), 1);
        ASSERT_EQ(c.GetFileData(kGetUserList, &users), 1);
        uploads.push_back({kPutSettings, WithServerName(settings, "Orvane Kill A"),
                           WithServerName(settings, "Orvane Kill B")});
        uploads.push_back(
            {kPutUserList, WithAccess(users, "7", "3"), WithAccess(users, "7", "15")});
        for (const Upload& u : uploads) {
            ASSERT_FALSE(u.a.empty()) << std::hex << u.code;
            ASSERT_NE(u.a, u.b) << std::hex << u.code;
        }
        RememberStoredFiles();
        for (const bool first : {true, false}) {
            for (const Upload& u : uploads) {
                ASSERT_TRUE(c.PutFileData(u.code, first ? u.a : u.b));
            }
            ASSERT_TRUE(KeepAlive(&c));
            RememberStoredFiles();
        }
        // A file taken as it came is stored byte for byte.
        EXPECT_EQ(ReadFile(dir_.SettingsFile("serverbanlist.con")), uploads[0].b);
        EXPECT_EQ(ReadFile(dir_.File("pb/pbsv.cfg")), uploads[5].b);
        EXPECT_NE(ReadFile(dir_.SettingsFile("orvane.con")).find("Orvane Kill B"),
                  std::string::npos);
        daemon->Signal(SIGTERM);
        ASSERT_TRUE(daemon->Wait().has_value());
        // A start reads them as they are and rewrites none of them; it removes what a
        // daemon killed in the middle of a rewrite leaves, in every directory uploads go to.
        dir_.WriteSettings(".serverbanlist.con.aB3xYz", "half a ban list");
        dir_.Write("pb/.pbsv.cfg.Q1w2E3", "half a config");
        daemon = Start();
        CheckStoredFiles("after a clean restart");
        daemon->Signal(SIGTERM);
        ASSERT_TRUE(daemon->Wait().has_value());
    }

    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 250);
    const int rounds = KillRounds();
    int killed_during_uploads = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto daemon = Start();
        ASSERT_TRUE(daemon->Running());
        CheckStoredFiles("at the start of the round");
        client::Connection c;
        ASSERT_TRUE(Login(&c));

        std::atomic<bool> killed{false};
        const int delay = delay_ms(random);
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            daemon->Signal(SIGKILL);
            killed = true;
        });
        // Uploads in a shuffled order until the daemon is gone (bounded by time).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int sent = 0;
        while (!killed && std::chrono::steady_clock::now() < give_up) {
            std::vector<const Upload*> order;
            for (const Upload& u : uploads) {
                order.push_back(&u);
            }
            std::shuffle(order.begin(), order.end(), random);
            bool broken = false;
            for (const Upload* u : order) {
                if (!c.PutFileData(u->code, (random() & 1) != 0 ? u->a : u->b)) {
                    broken = true;
                    break;
                }
                ++sent;
            }
            if (broken) {
                break;
            }
        }
        killer.join();
        killed_during_uploads += sent > 0 ? 1 : 0;
        const auto status = daemon->Wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, Killed(SIGKILL)) << Describe(*status);
        c.Close();
    }
    EXPECT_GT(killed_during_uploads, 0);

    // The last start: clean, and it serves.
    auto daemon = Start();
    CheckStoredFiles("after the last kill");
    client::Connection c;
    ASSERT_TRUE(Login(&c));
    EXPECT_TRUE(KeepAlive(&c));
    daemon->Signal(SIGTERM);
    const auto status = daemon->Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(15)) << Describe(*status);
}

}  // namespace
}  // namespace orvane::test
