// The settings table as the form shows it.
#include "web/settings_form.h"

#include <iterator>
#include <string>

#include "settings/table.h"

namespace orvane::web {

using nlohmann::json;

namespace {

constexpr const char* kHelp[] = {
    "The server's name in the server browser.",
    "Run as a dedicated server (no local player).",
    "The address the game server binds to (0.0.0.0: every address).",
    "Let the daemon's admin port listen on every address, not only the game's.",
    "The game's UDP port for the players.",
    "The daemon's admin protocol port (TCP).",
    "The GameSpy status query port.",
    "The GameSpy LAN query port.",
    "The All-Seeing-Eye query port.",
    "The greatest number of players at a time.",
    "Up to five lines shown to players when they join.",
    "List the server on the internet master servers (off: LAN only).",
    "The upstream bandwidth the game may use.",
    "The slowest connection type allowed to join.",
    "CPU share for the co-op bots, in percent.",
    "How strictly the players' game content is checked (0 off, 1 warn, 2 kick).",
    "The password players need to join (empty: none).",
    "Rounds played on each map before the rotation moves on (0: endless).",
    "Time limit of a round, in minutes (0: none).",
    "Score that ends a round (0: none).",
    "Tickets of each team, in percent of the map's number.",
    "Tickets of the attackers in objective mode, in percent.",
    "Skill of the co-op bots, in percent.",
    "Relative size of the Allied team.",
    "Relative size of the Axis team.",
    "Seconds between two spawn waves.",
    "Seconds a dead player waits before the next wave.",
    "Seconds before a round starts.",
    "Let the daemon set the gravity below.",
    "The gravity the game uses (written negated).",
    "Seconds before the map restarts after the end of a round.",
    "Run PunkBuster anti-cheat.",
    "Enter bans into PunkBuster's list as well as the game's.",
    "Friendly fire damage to soldiers, in percent.",
    "Friendly splash damage to soldiers, in percent.",
    "Friendly fire damage to vehicles, in percent.",
    "Friendly splash damage to vehicles, in percent.",
    "Damage returned to a team-killer (0.00 to 2.00).",
    "Splash damage returned to a team-killer (0.00 to 2.00).",
    "Let victims punish team-kills.",
    "Ban, rather than kick, a player kicked for team-kills.",
    "Team-kills after which a player is kicked (0: never).",
    "Extra spawn delay for each team-kill, in seconds.",
    "Kick players whose score falls below the value below.",
    "The score (negated) below which a player is kicked.",
    "Ban players who were kicked too often.",
    "Kicks after which a player is banned.",
    "Let players vote to kick a player.",
    "Let players vote for the next map.",
    "Let players vote to kick a team mate.",
    "Let the game balance the teams.",
    "Let the daemon balance the teams by score.",
    "Player difference at which the daemon balances the teams.",
    "Seconds a vote stays open.",
    "Share of the votes a map vote needs (0.01 to 1.00).",
    "Share of the votes a kick vote needs (0.01 to 1.00).",
    "Share of the team's votes a team kick vote needs (0.01 to 1.00).",
    "Allow third-person views.",
    "Allow the nose camera in aircraft.",
    "Allow the free camera for the dead.",
    "Show hit indications.",
    "The camera after death (0 or 1).",
    "Show the crosshair's centre point.",
    "Distance at which name tags show, in metres.",
    "Distance at which name tags show through a scope, in metres.",
    "The game's remote console account name.",
    "The game's remote console password.",
    "Let the daemon use the game's remote console.",
    "Let the daemon take remote admin connections.",
    "Slots kept for players with the reserved password.",
    "The password of the reserved slots.",
    "Seconds between two supervision passes.",
    "Kick players whose ping stays above the value below.",
    "The ping, in milliseconds, above which players are kicked.",
    "Warn players with a high ping before kicking them.",
    "Pause the game (on while present in the file).",
    "Kick players who use a banned word.",
    "Warnings before a player is kicked for banned words.",
    "Say the announcements in the game chat.",
    "Seconds between two announcements.",
    "Write the game's event log.",
    "Compress the game's event log.",
    "Collect player statistics.",
    "The file the statistics are written to.",
};
// One help line per row, in the order of settings/rows.def.
static_assert(std::size(kHelp) == kSettingCount, "every row has its help line");

constexpr const char* kPageTitles[] = {
    "Server and network",
    "Rounds, tickets and spawns",
    "Friendly fire and score rules",
    "Votes, balance and cameras",
    "Remote console, monitoring and announcements",
};

const char* TypeName(SettingType type) {
    switch (type) {
        case SettingType::kKeyOnly:
            return "keyonly";
        case SettingType::kBoolean:
            return "boolean";
        case SettingType::kText:
            return "text";
        case SettingType::kMultiLineText:
            return "multiline";
        case SettingType::kInteger:
            return "integer";
        case SettingType::kNegativeInteger:
            return "negative";
        case SettingType::kHundredths:
            return "hundredths";
        case SettingType::kTenths:
            return "tenths";
        case SettingType::kChoice:
            return "choice";
        case SettingType::kIPv4Address:
            return "ipv4";
    }
    return "unknown";
}

// "0/No Limit,8/64 Kbps" as [{"value": "0", "label": "No Limit"}, ...].
json Choices(const char* list) {
    json out = json::array();
    const std::string text = list == nullptr ? "" : list;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(at, end - at);
        const std::size_t slash = entry.find('/');
        out.push_back({{"value", entry.substr(0, slash)},
                       {"label", slash == std::string::npos ? entry : entry.substr(slash + 1)}});
        at = end + 1;
    }
    return out;
}

}  // namespace

const char* SettingHelp(int index) {
    return index >= 0 && index < kSettingCount ? kHelp[index] : "";
}

json SettingsFormJson() {
    json pages = json::array();
    for (int p = 0; p < 5; ++p) {
        pages.push_back({{"page", p}, {"title", kPageTitles[p]}});
    }
    json rows = json::array();
    const SettingEntry* table = SettingsTable();
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& r = table[i];
        json row = {{"index", i},
                    {"key", SettingKey(i)},
                    {"page", r.page},
                    {"type", TypeName(r.type)},
                    {"guarded", r.guarded != 0},
                    {"help", kHelp[i]}};
        switch (r.type) {
            case SettingType::kText:
                row["max"] = r.maximum < kSettingTextMax ? r.maximum : kSettingTextMax;
                row["required"] = r.default_value == 1;
                row["default"] = r.text_default == nullptr ? "" : r.text_default;
                break;
            case SettingType::kMultiLineText:
                row["lines"] = 5;
                row["line_max"] = 63;
                row["first_line_max"] = 62;
                row["default"] = "";
                break;
            case SettingType::kChoice:
                row["choices"] = Choices(r.text_default);
                row["default"] = DefaultChoice(r);
                break;
            case SettingType::kIPv4Address:
                row["default"] = "0.0.0.0";
                break;
            case SettingType::kKeyOnly:
                row["default"] = 0;
                break;
            default:
                row["min"] = r.minimum;
                row["max"] = r.maximum;
                row["default"] = r.default_value;
                row["scale"] = r.type == SettingType::kHundredths ? 100
                               : r.type == SettingType::kTenths   ? 10
                                                                  : 1;
                break;
        }
        rows.push_back(std::move(row));
    }
    return {{"pages", pages}, {"rows", rows}};
}

}  // namespace orvane::web
