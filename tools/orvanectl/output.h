// What orvanectl prints: the outcome of a verb and the events it shows, as lines for
// people or as JSON objects (one a line) for scripts, and the exit statuses.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "client/client.h"

namespace orvane::ctl {

using Json = nlohmann::json;

// Exit statuses (documented in --help and orvanectl(1)).
enum ExitCode : int {
    kExitOk = 0,          // done
    kExitFailed = 1,      // the daemon reported a failure
    kExitUsage = 2,       // bad command line, profile, password or key file
    kExitConnection = 3,  // no connection, login refused, or the connection was lost
    kExitNoRight = 4,     // the account lacks the right for the command
    kExitTimeout = 5,     // no answer in time
};

// The word that names an exit status in JSON ("ok", "failed", "usage", ...).
const char* ExitName(int status);

// The result of one verb.
struct Outcome {
    int status = kExitOk;
    // For people: the result (on standard output when the verb succeeded, else the error
    // on standard error). May hold several lines for the listing verbs.
    std::string text;
    // A note on standard error about what a transfer did; left out with -q.
    std::string note;
    // The result's own fields for --json.
    Json data = Json::object();

    bool ok() const { return status == kExitOk; }
};

Outcome Done(std::string text, Json data = Json::object());
Outcome Failure(int status, std::string text);

struct OutputMode {
    bool json = false;
    bool quiet = false;
};

// Prints an outcome of `verb`: plain text, or one JSON object
// {"type":"result","verb":...,"ok":...,"status":N,"error":"...","message":"...",...}.
void PrintOutcome(const std::string& verb, const Outcome& outcome, const OutputMode& mode);

// One event as JSON: {"type":"event","time":"2026-01-02T03:04:05Z","unix":N,
// "event":"player-kicked","code":"0xBEEF0020","data":"Alpha"}.
Json EventJson(const orvane::client::Event& event, std::int64_t when);
// One event for people: "2026-01-02 04:04:05 player-kicked Alpha" (local time).
std::string EventLine(const orvane::client::Event& event, std::int64_t when);
// Prints one event in the mode's form, at the time `when`.
void PrintEvent(const orvane::client::Event& event, std::int64_t when, const OutputMode& mode);

// The event's name, "event-0xBEEF00NN" when it has none.
std::string EventNameOf(std::uint32_t code);
// A text on one line: line breaks and other control characters become spaces.
std::string OneLine(const std::string& text);
// Dumps JSON as one line (invalid UTF-8 in texts is replaced, never an exception).
std::string JsonLine(const Json& value);

}  // namespace orvane::ctl
