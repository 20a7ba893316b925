// One real daemon that supervises a running simulator, shared by the tests of a suite, and
// the client pieces those tests use: logged-in connections, the keep-alive that shows a
// connection is in step, and the events of the 0xBEEF family.
//
// The simulator is started first (so that players can join before the daemon connects to
// its console) and the daemon adopts it as a server found running.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/server_fixture.h"

namespace orvane::test {

class LiveDaemon {
  public:
    // `accounts` get bit 14 added, so that a test may log in to one from several
    // connections at once (and need not wait for the release of a closed one).
    LiveDaemon(const std::vector<std::string>& settings, std::vector<ServerDir::Account> accounts,
               const std::vector<SimPlayer>& players, std::initializer_list<std::string> args = {})
        : dir_(ServerDirOptions{}) {
        dir_.WriteOrvaneCon(settings);
        for (auto& a : accounts) {
            a.access |= 0x4000;
        }
        dir_.WriteAccounts(accounts);
        dir_.WriteGameConfig();
        sim_ = std::make_unique<SimulatorProcess>(dir_);
        if (!sim_->ready()) {
            ADD_FAILURE() << "the simulator did not start";
            return;
        }
        for (const SimPlayer& p : players) {
            if (SimControl(dir_).AddPlayer(p) < 0) {
                ADD_FAILURE() << "player " << p.name << " did not join";
            }
        }
        daemon_ = std::make_unique<DaemonProcess>(dir_, dir_.DaemonArgs(args));
        if (!daemon_->WaitForLog("Listening on") || !daemon_->WaitForLog("Connected")) {
            ADD_FAILURE() << daemon_->Log() << daemon_->Output();
            return;
        }
        std::string error;
        if (!client::LoadKeyFile(dir_.SettingsFile("orvane.key"), &key_, &error)) {
            ADD_FAILURE() << error;
            return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    const ServerDir& dir() const { return dir_; }
    DaemonProcess& daemon() { return *daemon_; }
    SimControl sim() const { return SimControl(dir_); }

    // A logged-in connection (null, with a test failure, when the login fails).
    std::unique_ptr<client::Connection> Open(const std::string& user, const std::string& password) {
        auto c = std::make_unique<client::Connection>();
        std::string error;
        if (!c->Connect("127.0.0.1", dir_.ports().daemon, &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        const int status = c->Login(key_, user, password);
        if (status != client::kLoginOk) {
            ADD_FAILURE() << user << ": " << client::LoginMessage(status);
            return nullptr;
        }
        return c;
    }

  private:
    ServerDir dir_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::uint8_t> key_;
    bool ready_ = false;
};

inline constexpr int kEventWaitMillis = 20000;

// "127.0.0.1:<local port>" of a connection, as the daemon names its client.
inline std::string AddressOf(const client::Connection& c) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(c.fd(), reinterpret_cast<sockaddr*>(&a), &n);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// The keep-alive round trip: true when its answer is the next thing that is not an event
// set aside, so the daemon read the stream exactly where the client stands.
inline bool KeepAlive(client::Connection& c) {
    client::Event e;
    return c.SendCommand(0xBABE0032) && c.WaitForEvent(0xBEEF002E, &e, kEventWaitMillis);
}

// How many events of `code` the client has received and set aside so far.
inline int PendingCount(client::Connection& c, std::uint32_t code) {
    int n = 0;
    for (const client::Event& e : c.PendingEvents()) {
        n += e.code == code ? 1 : 0;
    }
    return n;
}

// Drops every event set aside so far.
inline void ForgetEvents(client::Connection& c) {
    c.PendingEvents().clear();
}

}  // namespace orvane::test
