// Shared pieces of the administration tests: a fresh daemon state below a temporary server
// directory, players put straight into the live list, a client slot whose events can be read
// back, and a directory made read-only for the failing-rewrite tests.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "admin/actions.h"
#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "daemon/reset.h"
#include "gamelink/players.h"
#include "gamelink/players_store.h"
#include "settings/table.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {

inline constexpr const char* kKeyA = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kKeyB = "fedcba9876543210fedcba9876543210";
inline constexpr const char* kGuidA = "aaaabbbbccccddddeeeeffff00001111";
inline constexpr const char* kGuidB = "11112222333344445555666677778888";

// One event message read back from a client socket.
struct Event {
    std::uint32_t code;
    std::string data;
    bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << std::hex << e.code << std::dec << " \"" << e.data << "\"";
}

// Every event message waiting on `fd`, once the daemon's queued client output has been
// written (as the main loop writes it at the end of every pass).
inline std::vector<Event> ReadEvents(int fd) {
    FlushAllClientOutput();
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        }
        return v;
    };
    std::vector<Event> events;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t code = word(at);
        const std::uint32_t length = word(at + 4);
        events.push_back({code, bytes.substr(at + 8, length)});
        at += 8 + length;
    }
    return events;
}

// An event's text data as sent: the text and its terminating zero.
inline std::string Text(const std::string& text) {
    return text + std::string(1, '\0');
}

class AdminTest : public ::testing::Test {
  protected:
    AdminTest() {
        ResetDaemonState();
        SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        SetPath(&DaemonPaths::server_dir, dir_.File("server"));
        DerivePaths();
        // The log lies outside the server directory, which a test may make read-only.
        SetPath(&DaemonPaths::log_file, dir_.File("log/orvaned.log"));
        dir_.Write("log/.keep", "");
        dir_.Write("server/mods/bf1942/settings/.keep", "");
    }
    ~AdminTest() override {
        for (int fd : fds_) {
            close(fd);
        }
        ResetAdmin();
        ResetDaemonState();
    }

    std::string Settings(const std::string& name) const {
        return Paths().settings_dir + "/" + name;
    }
    std::string ServerFile(const std::string& name) const {
        return Paths().server_dir + "/" + name;
    }
    void WriteSettings(const std::string& name, const std::string& content) const {
        WriteFile(Settings(name), content);
    }
    std::string ReadSettings(const std::string& name) const { return ReadFile(Settings(name)); }

    std::string Log() const { return ReadFile(Paths().log_file); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // The log lines' messages (without the time stamps).
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> out;
        const std::string log = Log();
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos) {
                end = log.size();
            }
            const std::string line = log.substr(at, end - at);
            const std::size_t mark = line.find(" : ");
            out.push_back(mark == std::string::npos ? line : line.substr(mark + 3));
            at = end + 2;
        }
        return out;
    }

    // Puts a player straight into the live list.
    void AddPlayer(int id, const char* name, const char* address, const char* keyhash,
                   const char* guid) {
        int slot = PlayerCount();
        PlayerRecord* p = PlayerSlot(slot);
        ASSERT_NE(p, nullptr);
        *p = PlayerRecord{};
        p->id = id;
        std::snprintf(p->name, sizeof p->name, "%s", name);
        std::snprintf(p->address, sizeof p->address, "%s", address);
        std::snprintf(p->key_hash, sizeof p->key_hash, "%s", keyhash);
        std::snprintf(p->guid, sizeof p->guid, "%s", guid);
    }

    // Occupies client slot `slot` as `user`; returns the client's end of the connection.
    int Client(int slot, const char* user) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fds_.push_back(sv[0]);
        fds_.push_back(sv[1]);
        const std::string where = "10.1.1." + std::to_string(slot) + ":4000";
        OccupySlot(slot, sv[0], user, where.c_str(), 0xFFFFFFFFu);
        return sv[1];
    }

    static QueuedAction Action(std::uint32_t code, const std::string& text, ActorId actor = 0) {
        QueuedAction a{};
        a.code = code;
        std::snprintf(a.text, sizeof a.text, "%s", text.c_str());
        a.actor = actor;
        return a;
    }

    TempDir dir_;
    std::vector<int> fds_;
};

// Makes a directory read-only for the life of the object through a read-only bind mount in a
// mount namespace of this process's own (the test runs as root, for whom permission bits
// change nothing). available() is false where mounts cannot be made.
class ReadOnlyDirectory {
  public:
    explicit ReadOnlyDirectory(const std::string& path) : path_(path) {
        static const bool own_namespace =
            unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!own_namespace) {
            return;
        }
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return;
        }
        mounted_ = true;
        available_ =
            mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyDirectory() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
    ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;
    bool available() const { return available_; }

  private:
    std::string path_;
    bool mounted_ = false;
    bool available_ = false;
};

}  // namespace orvane::test
