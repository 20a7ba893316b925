/*
 * Turns verb results and daemon events into plain lines or one-line JSON objects. A verb's
 * Outcome, as built by Done or Failure, goes to PrintOutcome, which chooses the form and the
 * stream; events go through PrintEvent to EventJson or EventLine. In plain mode failures and notes
 * go to standard error, while in JSON mode a failure is an object on standard output like a
 * success.
 */
#include "orvanectl/output.h"

#include <cstdio>
#include <ctime>

#include "base/clock.h"

namespace orvane::ctl {

// These words become the "error" field of JSON results, so scripts may depend on them.
const char* ExitName(int status) {
    switch (status) {
        case kExitOk:
            return "ok";
        case kExitFailed:
            return "failed";
        case kExitUsage:
            return "usage";
        case kExitConnection:
            return "connection";
        case kExitNoRight:
            return "no-right";
        case kExitTimeout:
            return "timeout";
        default:
            return "unknown";
    }
}

Outcome Done(std::string text, Json data) {
    Outcome o;
    o.text = std::move(text);
    o.data = std::move(data);
    return o;
}

Outcome Failure(int status, std::string text) {
    Outcome o;
    o.status = status;
    o.text = std::move(text);
    return o;
}

// Replaces control bytes one for one, so the length stays the same: "a\nb" becomes "a b".
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Without the cast, bytes of UTF-8 text would be negative where char is signed and would
        // be blanked as well.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

std::string JsonLine(const Json& value) {
    // Indent -1 keeps the object on one line. The replace handler substitutes invalid UTF-8, where
    // the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PrintOutcome(const std::string& verb, const Outcome& outcome, const OutputMode& mode) {
    if (mode.json) {
        Json j = Json::object();
        j["type"] = "result";
        j["verb"] = verb;
        j["ok"] = outcome.ok();
        j["status"] = outcome.status;
        if (!outcome.ok()) {
            j["error"] = ExitName(outcome.status);
        }
        // A note stands in for missing text, and the test further down then keeps it from being
        // printed a second time on standard error.
        j["message"] = outcome.text.empty() ? outcome.note : outcome.text;
        // Merged last at the top level, so a data key such as "status" would overwrite the field
        // set above. Data must be an object or null, because array elements have no key.
        for (auto it = outcome.data.begin(); it != outcome.data.end(); ++it) {
            j[it.key()] = it.value();
        }
        std::printf("%s\n", JsonLine(j).c_str());
        std::fflush(stdout);
        if (!mode.quiet && !outcome.note.empty() && !outcome.text.empty()) {
            std::fprintf(stderr, "%s\n", outcome.note.c_str());
        }
        return;
    }
    // `quiet` silences notes, not failures.
    if (!outcome.ok()) {
        std::fprintf(stderr, "orvanectl: %s: %s\n", verb.c_str(), outcome.text.c_str());
        return;
    }
    if (!outcome.text.empty()) {
        std::printf("%s\n", outcome.text.c_str());
        std::fflush(stdout);
    }
    if (!mode.quiet && !outcome.note.empty()) {
        std::fprintf(stderr, "%s\n", outcome.note.c_str());
    }
}

std::string EventNameOf(std::uint32_t code) {
    const char* name = orvane::client::EventName(code);
    if (name[0] != '\0') {
        return name;
    }
    // Codes without a name stay distinguishable: 0x2A gives "event-0x0000002A".
    char text[32];
    std::snprintf(text, sizeof text, "event-0x%08X", code);
    return text;
}

Json EventJson(const orvane::client::Event& event, std::int64_t when) {
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm utc{};
    // JSON carries UTC, and "unix" holds the same instant in seconds: 0 gives
    // 1970-01-01T00:00:00Z.
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", event.code);
    Json j = Json::object();
    j["type"] = "event";
    j["time"] = stamp;
    j["unix"] = when;
    j["event"] = EventNameOf(event.code);
    j["code"] = code;
    j["data"] = event.Text();
    return j;
}

std::string EventLine(const orvane::client::Event& event, std::int64_t when) {
    // Plain lines show local time, unlike EventJson.
    const std::tm local = LocalTime(when);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%F %T", &local);
    std::string line = std::string(stamp) + " " + EventNameOf(event.code);
    // Line breaks in the event's data would split it over several lines; in JSON they are escaped
    // instead.
    const std::string data = OneLine(event.Text());
    if (!data.empty()) {
        line += " " + data;
    }
    return line;
}

void PrintEvent(const orvane::client::Event& event, std::int64_t when, const OutputMode& mode) {
    if (mode.json) {
        std::printf("%s\n", JsonLine(EventJson(event, when)).c_str());
    } else {
        std::printf("%s\n", EventLine(event, when).c_str());
    }
    // Flushed after each event so that a reader on a pipe gets it at once.
    std::fflush(stdout);
}

}  // namespace orvane::ctl
