// The simulator's control channel: players, chat, rounds, crashes and what it received.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/server_dir.h"

namespace orvane::test {

// One simulated player (see SimControl::AddPlayer).
struct SimPlayer {
    std::string name = "";
    int id = -1;  // -1: the simulator picks the next free id
    std::string address = "10.0.0.1";
    int port = 14567;
    std::string keyhash = "";  // "" = no hash on the list line
    int team = 1;              // 1 axis, 2 allied
    int score = 0;
    int kills = 0;
    int deaths = 0;
    int ping = 50;
    std::string guid = "";  // PunkBuster GUID, 32 characters ("" = a derived one)
    bool bot = false;
};

// Client of the simulator's control channel: the Unix socket "gamesim.ctl" in its working
// directory (see tools/gamesim/README.md for the command language). Each call opens one
// connection, sends one command line and reads the answer.
class SimControl {
  public:
    explicit SimControl(const ServerDir& dir) : socket_path_(dir.path() + "/gamesim.ctl") {}
    explicit SimControl(std::string socket_path) : socket_path_(std::move(socket_path)) {}

    struct Reply {
        bool ok = false;
        std::string status;              // the first line: "ok ..." or "error ..."
        std::vector<std::string> lines;  // data lines
    };
    // Sends one command line; a reply with ok false when the channel cannot be reached.
    Reply Command(const std::string& line) const;
    // Command() that must succeed (adds a gtest failure otherwise); returns the data lines.
    std::vector<std::string> Must(const std::string& line) const;

    // Returns the id the simulator gave the player (-1 on failure).
    int AddPlayer(const SimPlayer& player) const;
    bool RemovePlayer(int id) const;
    // Changes fields: pairs such as {"score", "12"}, {"name", "New Name"}.
    bool SetPlayer(int id, const std::vector<std::pair<std::string, std::string>>& fields) const;
    bool Chat(int id, const std::string& text, bool team = false) const;
    bool Event(const std::string& text) const;  // a raw game event ("##-- " + text)
    bool EndRound() const;
    bool NextRound() const;
    bool Pause(bool on) const;
    bool CrashExit(int code) const;
    bool CrashSignal(int sig) const;
    bool Hang(bool on) const;
    bool RefuseLogins(bool on) const;
    bool DropConsole() const;
    bool LimitBatch(int answers) const;  // -1 = answer whole batches again
    // The value of a console setting (alias or game. key) as the simulator holds it.
    std::optional<std::string> Get(const std::string& key) const;
    // "key=value" lines describing the simulator's state (map, gamemode, bans, ...).
    std::vector<std::string> State() const;
    std::optional<std::string> StateValue(const std::string& key) const;

    // The console lines the simulator received (gamesim-console.log, one line each).
    std::vector<std::string> ConsoleLines() const;

  private:
    std::string socket_path_;
};

}  // namespace orvane::test
