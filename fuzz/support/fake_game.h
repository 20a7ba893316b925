// A stand-in for the game server inside a fuzz target's process: a remote console on a
// local TCP port and a status responder on a local UDP port, served by one thread.
//
// By default the console accepts every login, answers a command message with the string
// "1" for each of its lines (so that reading the settings succeeds), game.listPlayers and
// polls with no strings; the status responder answers with a small complete reply. A
// target scripts the answer to the next request with raw bytes.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

class FakeGame {
  public:
    // The one instance, started on first use; it runs until the process ends.
    static FakeGame& Get();

    int console_port() const { return console_port_; }
    int status_port() const { return status_port_; }

    // Waits until every request already sent has been answered in full (so that nothing
    // left over from one input reaches the next one's sockets), then forgets every scripted
    // answer that has not been used.
    void Clear();
    // The next console request is answered with exactly `bytes`; with `close_after` the
    // connection is then closed.
    void ScriptConsole(std::string bytes, bool close_after);
    // The next status query is answered with these datagrams; when none of them says
    // "final", an empty datagram follows (which ends the reply at once instead of after the
    // time-out).
    void ScriptStatus(std::vector<std::string> datagrams);

  private:
    struct ConsoleScript {
        std::string bytes;
        bool close_after;
    };
    FakeGame();
    void Serve();
    void Accept();
    void Answer();
    void AnswerStatus();
    void CloseConnection();
    void WaitIdle();

    int listen_fd_ = -1;
    int status_fd_ = -1;
    int connection_ = -1;
    int console_port_ = 0;
    int status_port_ = 0;
    std::mutex mutex_;  // guards the scripts
    std::mutex busy_;   // held by the serving thread while it handles a request
    std::deque<ConsoleScript> console_;
    std::deque<std::vector<std::string>> status_;
};

// Connects the daemon's console client to the stand-in game server (its status port made
// known first) and logs in. Every wait of the client is bounded by 2 seconds, which a machine
// loaded far beyond its cores can exceed, so a failed attempt is noted and made once more;
// a second failure ends the run.
void ConnectConsole();

// The byte form of a console reply that holds these strings.
std::string ConsoleReply(const std::vector<std::string>& strings);
// The length of the complete console reply at the start of `bytes` (a count word, then per
// string a length word and that many bytes), or 0 when `bytes` ends before it does.
std::size_t CompleteConsoleReply(std::string_view bytes);

}  // namespace orvane::fuzz
