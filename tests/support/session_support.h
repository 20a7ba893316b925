// Shared pieces of the session, login and dispatch tests: a daemon state in a temporary
// directory with its log captured, a known key and accounts, and socket pairs that stand in
// for client connections.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"
#include "daemon/reset.h"
#include "proto/wire.h"
#include "remote/dispatch.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane::test {

// A fresh daemon state below a temporary directory: server directory <tmp>/server,
// settings directory <tmp>/server/mods/bf1942/settings, log <tmp>/server/orvaned.log.
class SessionState {
  public:
    SessionState() {
        ResetDaemonState();
        test::SetOption(&DaemonOptions::daemon, true);  // no terminal echo
        test::SetPath(&DaemonPaths::server_dir, dir_.File("server"));
        DerivePaths();
        dir_.Write("server/mods/bf1942/settings/.keep", "");
        std::vector<std::uint8_t> key(kSharedKeySize);
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        key_ = key;
        SetSharedKey(key.data(), key.size());
    }
    ~SessionState() {
        for (int fd : fds_) {
            close(fd);
        }
        ResetDaemonState();
    }
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    const std::vector<std::uint8_t>& key() const { return key_; }
    const TempDir& dir() const { return dir_; }
    std::string SettingsPath(const std::string& name) const {
        return Paths().settings_dir + "/" + name;
    }
    void WriteSettingsFile(const std::string& name, const std::string& content) const {
        dir_.Write("server/mods/bf1942/settings/" + name, content);
    }
    // Plain-form account lines "name,password,keyhash,access,active".
    void WriteAccounts(const std::vector<std::string>& lines) const {
        std::string text;
        for (const auto& l : lines) {
            text += l + "\n";
        }
        WriteSettingsFile("useraccess.con", text);
    }

    std::string Log() const { return ReadFile(Paths().log_file); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // Log written after `mark` (a size taken earlier with LogSize()).
    std::size_t LogSize() const { return Log().size(); }
    std::string LogSince(std::size_t mark) const {
        const std::string text = Log();
        return mark < text.size() ? text.substr(mark) : std::string();
    }

    // A connected pair: first = the daemon's end, second = the client's end. Both are
    // closed at the end of the test unless taken back with Forget.
    std::pair<int, int> Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            return {-1, -1};
        }
        fds_.push_back(sv[0]);
        fds_.push_back(sv[1]);
        return {sv[0], sv[1]};
    }
    void Forget(int fd) { std::erase(fds_, fd); }

    // Occupies a slot with the daemon end of a new pair; returns the client end.
    int Occupy(int slot, const char* user, std::uint32_t access, const char* address = nullptr) {
        auto [daemon_end, client_end] = Pair();
        const std::string where =
            address != nullptr ? address : "10.0.0." + std::to_string(slot) + ":5000";
        OccupySlot(slot, daemon_end, user, where.c_str(), access);
        return client_end;
    }

  private:
    TempDir dir_;
    std::vector<std::uint8_t> key_;
    std::vector<int> fds_;
};

// Bytes waiting on a socket without blocking, once the daemon's queued client output has
// been written (as the main loop writes it at the end of every pass).
inline std::string Drain(int fd) {
    FlushAllClientOutput();
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t k = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (k <= 0) {
            return out;
        }
        out.append(buf, static_cast<std::size_t>(k));
    }
}

inline std::string WordBytes(std::uint32_t w) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>((w >> (8 * i)) & 0xFF);
    }
    return s;
}

inline bool Put(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace orvane::test
