/*
 * Renders monitor snapshots as Prometheus text. A constant table pairs each metric family's name,
 * type and help with a collector function, and MetricsText runs that table over the monitored
 * snapshots. A collector reads snapshot fields directly or takes a value of the summary through
 * the small parsing helpers, and it appends nothing when the value is unknown, so an absent series
 * means "not known" rather than zero. No state is kept between calls: the result depends on the
 * snapshots and the time passed in.
 */
#include "web/metrics.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace orvane::web {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// One value of a family for one server. The labels here come after the server label, which
// MetricsText writes itself, so a collector must not add it.
struct Sample {
    Labels labels;
    double value;
};

struct Family {
    const char* name;
    const char* type;
    const char* help;
    // Appends any number of samples, none included. The integer is the caller's current time in
    // seconds, which only the family of elapsed time uses.
    std::function<void(const MonitorSnapshot&, std::int64_t, std::vector<Sample>*)> collect;
};

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A whole number of the text, or nothing ("??", "Unlimited", ...).
std::optional<long long> WholeNumber(const std::string& text) {
    // Eighteen characters fit in a long long, whose largest value has nineteen digits, so strtoll
    // below cannot overflow.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has a sign and no digits.
    if (i == text.size()) {
        return std::nullopt;
    }
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') {
            return std::nullopt;
        }
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

// An absent key, a value that is no string and an empty string all give "", so callers need one
// test for "not reported".
std::string Field(const MonitorSnapshot& s, const char* key) {
    if (!s.summary.is_object()) {
        return "";
    }
    const auto it = s.summary.find(key);
    return it != s.summary.end() && it->is_string() ? it->get<std::string>() : "";
}

// "A / B" or "A / B / TOTAL": the numbers of the two teams.
std::vector<std::optional<long long>> Teams(const std::string& text) {
    std::vector<std::optional<long long>> out;
    std::size_t pos = 0;
    while (out.size() < 2) {
        const auto at = text.find(" / ", pos);
        out.push_back(WholeNumber(text.substr(pos, at == std::string::npos ? at : at - pos)));
        if (at == std::string::npos) {
            break;
        }
        pos = at + 3;
    }
    return out;
}

void TeamSamples(const std::string& text, std::vector<Sample>* out) {
    const auto teams = Teams(text);
    for (std::size_t i = 0; i < teams.size() && teams.size() == 2; ++i) {
        if (teams[i]) {
            out->push_back({{{"team", std::to_string(i + 1)}}, static_cast<double>(*teams[i])});
        }
    }
}

void Flag(const MonitorSnapshot& s, const char* key, const char* yes, std::vector<Sample>* out) {
    const std::string v = Field(s, key);
    if (!v.empty() && v != "??") {
        out->push_back({{}, v == yes ? 1.0 : 0.0});
    }
}

// Takes JSON integers only: a number sent as a string or with a fraction gives no sample.
void Count(const MonitorSnapshot& s, const char* key, std::vector<Sample>* out) {
    if (!s.summary.is_object()) {
        return;
    }
    const auto it = s.summary.find(key);
    if (it != s.summary.end() && it->is_number_integer()) {
        out->push_back({{}, static_cast<double>(it->get<long long>())});
    }
}

// The order of this table is the order of the families in the output.
const Family kFamilies[] = {
    {"orvane_up", "gauge", "Whether the console's monitoring link to the daemon is logged in.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         out->push_back({{}, s.up ? 1.0 : 0.0});
     }},
    {"orvane_game_server_running", "gauge", "Whether the game server runs.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         Flag(s, "state", "Running", out);
     }},
    {"orvane_console_connected", "gauge",
     "Whether the daemon's remote console to the game server is connected.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         Flag(s, "console", "Connected", out);
     }},
    {"orvane_players", "gauge", "Players on the game server.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         Count(s, "players", out);
     }},
    {"orvane_max_players", "gauge", "Players the game server has room for.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         Count(s, "max_players", out);
     }},
    {"orvane_team_players", "gauge", "Players per team.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         TeamSamples(Field(s, "team_players"), out);
     }},
    {"orvane_remote_admins", "gauge",
     "Admin clients connected to the daemon, the console's monitoring link not counted.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         // admins is -1 until a client list has been read, and again once the link is down.
         if (s.up && s.admins >= 0) {
             out->push_back({{}, static_cast<double>(s.admins)});
         }
     }},
    {"orvane_crashes_total", "counter",
     "Crashes of the game server reported by the daemon since the console began watching it.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         // Sent at zero and while the link is down too, so the counter's series has no gaps across
         // reconnects.
         out->push_back({{}, static_cast<double>(s.crashes)});
     }},
    {"orvane_restarts_total", "counter",
     "Starts of the game server (automatic restarts and starts by an admin) reported by the "
     "daemon since the console began watching it.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         out->push_back({{}, static_cast<double>(s.starts)});
     }},
    {"orvane_restart_loop", "gauge",
     "Whether the daemon's restart-loop guard has tripped (three quick crashes, no restart).",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         out->push_back({{}, s.restart_loop ? 1.0 : 0.0});
     }},
    {"orvane_last_crash_timestamp_seconds", "gauge",
     "When the game server last crashed, in seconds since 1970.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         if (s.last_crash > 0) {
             out->push_back({{}, static_cast<double>(s.last_crash)});
         }
     }},
    {"orvane_seconds_since_last_crash", "gauge", "Seconds since the game server last crashed.",
     [](const MonitorSnapshot& s, std::int64_t now, std::vector<Sample>* out) {
         if (s.last_crash > 0) {
             // The crash time can come from the daemon's clock and lie ahead of now, so the age is
             // held at 0 rather than going negative.
             out->push_back({{}, static_cast<double>(now > s.last_crash ? now - s.last_crash : 0)});
         }
     }},
    {"orvane_round_time_left_seconds", "gauge", "Time left in the round.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         if (const auto v = WholeNumber(Field(s, "time_remaining")); v && *v >= 0) {
             out->push_back({{}, static_cast<double>(*v)});
         }
     }},
    {"orvane_tickets", "gauge", "Tickets per team.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         TeamSamples(Field(s, "tickets"), out);
     }},
    {"orvane_game_info", "gauge", "The game's current map, game mode, mod and version.",
     [](const MonitorSnapshot& s, std::int64_t, std::vector<Sample>* out) {
         const std::string combo = Field(s, "map");
         if (combo.empty() || combo == "??") {
             return;
         }
         // "MAP MODE MOD"
         std::vector<std::string> words;
         std::size_t pos = 0;
         while (pos < combo.size()) {
             const auto space = combo.find(' ', pos);
             const auto end = space == std::string::npos ? combo.size() : space;
             // Skips the empty word between two spaces in a row.
             if (end > pos) {
                 words.push_back(combo.substr(pos, end - pos));
             }
             pos = end + 1;
         }
         // Pads with empty strings or drops surplus words, so that words[0] to words[2] exist
         // below whatever the text held.
         words.resize(3);
         std::string version = Field(s, "version");
         // The information sits in the labels and the value stays 1, so a change of map starts a
         // new series.
         out->push_back({{{"map", words[0]},
                          {"mode", words[1]},
                          {"mod", words[2]},
                          {"version", version == "??" ? "" : version}},
                         1.0});
     }},
};

}  // namespace

// Escapes in a single pass over the input, so a backslash added for a quote is not itself doubled:
// a"b becomes a\"b.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Families form the outer loop because the format wants all lines of one metric together under its
// header, whichever server they come from.
std::string MetricsText(const std::vector<MonitorSnapshot>& servers, std::int64_t now) {
    std::string out;
    for (const Family& family : kFamilies) {
        std::string lines;
        for (const MonitorSnapshot& s : servers) {
            // A server without a monitoring account gets no series at all, not even orvane_up 0,
            // which would look like a failed link.
            if (!s.monitored) {
                continue;
            }
            std::vector<Sample> samples;
            family.collect(s, now, &samples);
            for (const Sample& sample : samples) {
                // Builds a line such as orvane_team_players{server="default",team="1"} 12.
                lines += family.name;
                lines += "{server=\"" + LabelValue(s.name) + "\"";
                for (const auto& [key, value] : sample.labels) {
                    lines += "," + key + "=\"" + LabelValue(value) + "\"";
                }
                lines += "} " + Number(sample.value) + "\n";
            }
        }
        // The header is written only once a sample exists, so a family without values leaves no
        // trace, and without monitored servers the whole text is empty.
        if (!lines.empty()) {
            out += std::string("# HELP ") + family.name + " " + family.help + "\n";
            out += std::string("# TYPE ") + family.name + " " + family.type + "\n";
            out += lines;
        }
    }
    return out;
}

}  // namespace orvane::web
