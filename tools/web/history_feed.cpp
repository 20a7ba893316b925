// What the daemon's own replies and events tell the history: the one reading of a status
// summary and of an event for every feeder (a monitoring link, a signed-in session).
#include "client/client.h"
#include "proto/protocol.h"
#include "web/history.h"
#include "web/reports.h"

namespace orvane::web {

namespace {

int IntField(const nlohmann::json& s, const char* name) {
    const auto it = s.find(name);
    return it != s.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string TextField(const nlohmann::json& s, const char* name) {
    const auto it = s.find(name);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void ObserveSummary(const std::string& server, std::int64_t time, const nlohmann::json& summary) {
    if (!summary.is_object()) {
        return;
    }
    StatusObservation o;
    o.combo = TextField(summary, "map");
    o.round_state = TextField(summary, "game_mode");
    o.players = IntField(summary, "players");
    o.max_players = IntField(summary, "max_players");
    o.scores = TextField(summary, "team_scores");
    o.tickets = TextField(summary, "tickets");
    // Without the game's console the summary's figures are the last ones the daemon knew.
    if (TextField(summary, "console") == "Connected") {
        ObserveStatus(server, time, o);
    }
}

void ObserveDaemonEvent(const std::string& server, std::int64_t time, std::uint32_t code,
                        const std::string& text) {
    switch (code) {
        case kEventConsoleLine:
            ObserveConsoleLine(server, time, CleanText(text));
            return;
        case kEventMapChanged:
        case kEventNextMapStarted:
        case kEventMapRestarted:
        case kEventServerStopped:
        case kEventServerCrashed:
            ObserveRoundEnd(server, time);
            break;
        case kEventKeepAlive:
            return;
        default:
            break;
    }
    RecordGameEvent(server, time, client::EventName(code), CleanText(text));
}

}  // namespace orvane::web
