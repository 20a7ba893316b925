// One signed-in person's admin session with the daemon: the connection opened with that
// person's account, the commands sent on it, and the event messages that arrive on it.
//
// The connection carries one exchange at a time. Event messages may arrive before any
// reply and at any other time; whatever is read is handed to the event sink in arrival
// order. Commands whose success has no reply of its own (start, stop, uploads) and the
// queued actions (kick, chat, map changes, ...) are followed by a keep-alive: the daemon
// serves a connection's commands in order and runs a queued action before it serves the
// next command, so once the keep-alive's answer is back, every answer of the command has
// arrived too, and a command that got none was not carried out.
//
// Each link is used by one exchange at a time (its own lock); the client library keeps no
// state beyond the connection, so different people's links are served side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/client.h"

namespace orvane::web {

enum class Result {
    kOk,
    kRefused,      // the account lacks the right (checked here: the daemon would stay silent)
    kUnavailable,  // the daemon cannot provide it (the file or text is not available)
    kFailed,       // the daemon answered that the action failed
    kNoAnswer,     // the daemon took the command and gave no answer, or took too long
    kBusy,         // a background request found the connection busy
    kLost,         // the admin session has ended
};

struct Outcome {
    Result result = Result::kOk;
    std::string message;  // a sentence for the person; empty on plain success
    std::string data;     // the text reply, the file's content, or the answering event's text
};

// An event that answers a command, and what it means for the command.
struct Answer {
    std::uint32_t event;
    Result result;
    std::string message;
};

class DaemonLink {
  public:
    using EventSink = std::function<void(std::uint32_t code, const std::string& text)>;

    // Time limits of the exchanges, in milliseconds.
    static constexpr int kReplyWait = 30000;   // a reply to a download or a text command
    static constexpr int kActionWait = 15000;  // the answers of a queued action
    static constexpr int kServerWait = 60000;  // starting or stopping the game server
    static constexpr int kConnectWait = 5000;  // setting up the connection

    explicit DaemonLink(EventSink sink);
    ~DaemonLink();
    DaemonLink(const DaemonLink&) = delete;
    DaemonLink& operator=(const DaemonLink&) = delete;

    // Connects and logs in with the person's account. Returns a client::LoginStatus
    // (client::kLoginOk on success); `error` gets a sentence for the person otherwise.
    // The connection is given connect_ms to be set up and the login login_ms to be
    // answered; a daemon that hangs holds up no other session.
    int Open(const std::string& host, int port, const std::vector<std::uint8_t>& key,
             const std::string& user, const std::string& password, std::string* error,
             int connect_ms = kConnectWait, int login_ms = client::kDefaultReplyWaitMillis);
    // The local IPv4 address the next Open connects from (empty: the system's choice).
    void SetSourceAddress(const std::string& address) { conn_.SetSourceAddress(address); }
    // Ends the admin session: the connection is closed (the daemon logs the disconnect).
    void Close(const std::string& reason);

    bool alive() const { return alive_.load(); }
    std::uint32_t access() const { return access_; }
    // Our end of the connection as the daemon names the client ("127.0.0.1:40312").
    const std::string& local_address() const { return local_; }
    std::string end_reason() const;
    int fd() const { return fd_.load(); }

    // Whether the account may send the command, and the sentence that says why not.
    bool May(std::uint32_t command) const;
    std::string RefusalText(std::uint32_t command, const std::string& what) const;

    // A command answered with a text. `background` requests give up at once when another
    // exchange holds the connection.
    Outcome Text(std::uint32_t command, bool background, int wait_ms = kReplyWait);
    // A download: the file's content in Outcome::data.
    Outcome Download(std::uint32_t command, bool background, int wait_ms = kReplyWait);
    // An upload of `data`, fenced.
    Outcome Upload(std::uint32_t command, const std::string& data);
    // A command with an optional text, fenced; the first of `answers` (or 0xBEEF0001, the
    // action failed) to arrive decides. Without any answer: kOk when `silent_success`,
    // else kNoAnswer.
    Outcome Act(std::uint32_t command, const std::string* text, const std::vector<Answer>& answers,
                bool silent_success, int wait_ms);

    // Reads the event messages that have arrived, without waiting for more; does nothing
    // while an exchange holds the connection. False once the session has ended.
    bool Pump();

  private:
    enum class Next { kEvent, kReply, kTimeout, kLost };
    // Waits until the head of the stream is a whole word, reading and handing on the
    // events before it. kReply leaves a reply word (*word) unread.
    Next WaitForReply(int wait_ms, std::uint32_t* word);
    // Reads one event when one is at the head of the stream within wait_ms.
    Next ReadEvent(int wait_ms, client::Event* event);
    // Sends the keep-alive and reads events up to its answer (mu_ held).
    Outcome Fence(const std::vector<Answer>& answers, bool silent_success, int wait_ms);
    // Reads and hands on the events that are already there.
    void DrainReady();
    void Deliver(const client::Event& event);
    // Ends the session from inside an exchange (mu_ held).
    void End(const std::string& reason);
    bool Lock(std::unique_lock<std::timed_mutex>* lock, bool background);
    std::string LostText() const;

    EventSink sink_;
    std::timed_mutex mu_;  // one exchange at a time
    std::mutex fd_mu_;     // the descriptor's close against a shutdown from Close()
    client::Connection conn_;
    std::atomic<bool> alive_{false};
    std::atomic<int> fd_{-1};
    std::uint32_t access_ = 0;
    std::string user_;
    std::string local_;
    mutable std::mutex reason_mu_;
    std::string end_reason_;
    int fences_owed_ = 0;  // keep-alive answers of abandoned exchanges still to come
};

}  // namespace orvane::web
