// One logged-in connection to the daemon, as the verbs use it: the login on first use,
// the rights check, commands and the waits for the events that answer them, downloads and
// uploads, each wait bounded by the time-out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "orvanectl/config.h"
#include "orvanectl/output.h"

namespace orvane::ctl {

// An event with the time it arrived.
struct SeenEvent {
    orvane::client::Event event;
    std::int64_t when = 0;
};

class Session {
  public:
    explicit Session(Settings settings) : settings_(std::move(settings)) {}

    // Connects and logs in, once; later calls return the first outcome.
    Outcome Open();
    bool is_open() const { return open_; }
    void Close();

    const Settings& settings() const { return settings_; }
    orvane::client::Connection& connection() { return conn_; }
    const std::vector<std::uint8_t>& key() const { return key_; }
    std::uint32_t access() const { return conn_.access(); }
    int wait_ms() const;
    // "timed out after 10 s".
    std::string TimedOutText() const;

    // Whether the account may send the command; the refusal outcome names the right.
    bool May(std::uint32_t command) const;
    Outcome NoRight(std::uint32_t command, const std::string& what) const;

    // The outcome of a wait that broke off: a time-out, or a lost connection.
    Outcome Broken(const std::string& waiting_for);

    // Sends a command (with its text, when given) and waits for the first event of
    // `answers` (carrying `expect` as its text, when given) or the failure event.
    struct Reply {
        bool ok = false;
        orvane::client::Event event;
        Outcome failure;
    };
    Reply Ask(std::uint32_t command, const std::optional<std::string>& text,
              const std::vector<std::uint32_t>& answers, const std::string& what,
              const std::optional<std::string>& expect = std::nullopt);
    // Takes an event of `code` that follows an answer, when it comes within a short while.
    bool Follow(std::uint32_t code);

    // Downloads into memory. The failure outcome for a refusal, a time-out or a lost
    // connection.
    bool Download(std::uint32_t command, std::string* data, const std::string& what,
                  Outcome* failure);
    // Asks for a text reply.
    bool Text(std::uint32_t command, std::string* text, const std::string& what, Outcome* failure);
    // Uploads and waits until the daemon has taken the upload (a keep-alive round trip);
    // a failure event before the answer means it could not take it.
    bool Upload(std::uint32_t command, const std::string& data, const std::string& what,
                Outcome* failure);
    bool UploadFile(std::uint32_t command, const std::string& path, const std::string& what,
                    Outcome* failure);
    // A keep-alive round trip: true when the answer came; `failed` tells whether a failure
    // event came before it.
    bool RoundTrip(bool* failed, Outcome* failure);

    // Events that arrived while the verbs waited and answered none of them, oldest first.
    std::deque<SeenEvent>& unrelated() { return unrelated_; }
    // Reads the events waiting on the connection into unrelated() without waiting.
    // False when the connection has ended.
    bool Poll();

  private:
    // Moves events the connection set aside into unrelated().
    void TakePending();
    bool NextEvent(orvane::client::Event* event, int wait_ms);

    Settings settings_;
    orvane::client::Connection conn_;
    std::vector<std::uint8_t> key_;
    bool tried_ = false;
    bool open_ = false;
    Outcome open_outcome_;
    std::deque<SeenEvent> unrelated_;
};

}  // namespace orvane::ctl
