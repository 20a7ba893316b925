// Rebuilding the player list: the status report, game.listPlayers, smart balance and
// PunkBuster's GUIDs.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/player_parse.h"
#include "gamelink/players.h"
#include "gamelink/players_store.h"
#include "gamelink/status.h"
#include "settings/table.h"

namespace orvane {

namespace {

// Stands in for a team number other than 1 or 2, a missing key hash and a GUID not read yet.
constexpr const char* kUnknown = "[unknown]";
constexpr const char* kTag = "[ORVN]";
// Status entries searched for a player's index: more than a status reply of 32767 bytes
// can describe, and a bound on a numplayers value from outside.
constexpr long kMaxStatusPlayers = 256;
// Characters kept of one line of PunkBuster's output.
constexpr std::size_t kPunkBusterLineMax = 1023;

// N is deduced from the target array, so the copy always fits and is terminated: a field of 8
// bytes keeps 7 characters of a longer text. The source needs `length` readable bytes.
template <std::size_t N>
void CopyText(char (&target)[N], const char* text, std::size_t length) {
    if (length > N - 1) {
        length = N - 1;
    }
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// For terminated text, which must not be null because its length is measured first.
template <std::size_t N>
void CopyText(char (&target)[N], const char* text) {
    CopyText(target, text, std::strlen(text));
}

// The value of "<prefix>_<n>" in the last status reply, or null.
const char* PlayerStatus(const char* prefix, long n) {
    char key[48];
    std::snprintf(key, sizeof key, "%s_%li", prefix, n);
    return StatusValue(key);
}

// A status number as an int (beyond the 32-bit range it is clamped).
std::int64_t StatusNumber(const char* text) {
    // Text without a leading number gives 0. strtoll stops at the 64-bit limits by itself, so even
    // longer digit strings end in the clamps below.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return value;
}

// Totals of one rebuild. `listed` can exceed allied plus axis, since a player without a status
// entry or with another team number counts only there. The scores are 64 bits wide so that sums of
// clamped 32-bit scores cannot overflow.
struct TeamCounts {
    int allied = 0;
    int axis = 0;
    int listed = 0;
    std::int64_t allied_score = 0;
    std::int64_t axis_score = 0;
};

// Completes a listed player from its status entry (matched by exact name).
void FillFromStatus(PlayerRecord& player, long status_players, TeamCounts& counts) {
    long index = -1;
    for (long n = 0; n < status_players; ++n) {
        const char* name = PlayerStatus("playername", n);
        if (name != nullptr && std::strcmp(name, player.name) == 0) {
            index = n;
            break;
        }
    }
    if (index < 0) {
        if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: Couldn't determine index of player %s!", player.name);
        }
        return;
    }
    int team = 0;
    if (const char* value = PlayerStatus("team", index)) {
        team = static_cast<int>(StatusNumber(value));
        CopyText(player.team, team == 1 ? "axis" : team == 2 ? "allied" : kUnknown);
        counts.axis += team == 1 ? 1 : 0;
        counts.allied += team == 2 ? 1 : 0;
    }
    if (const char* value = PlayerStatus("score", index)) {
        CopyText(player.score, value);
        const std::int64_t score = StatusNumber(value);
        counts.axis_score += team == 1 ? score : 0;
        counts.allied_score += team == 2 ? score : 0;
    }
    if (const char* value = PlayerStatus("kills", index)) {
        CopyText(player.kills, value);
    }
    if (const char* value = PlayerStatus("deaths", index)) {
        CopyText(player.deaths, value);
    }
    if (const char* value = PlayerStatus("ping", index)) {
        CopyText(player.ping, value);
    }
    CopyText(player.guid, kUnknown);
}

void SmartBalance(int allied, int axis) {
    if (SettingValue(Setting::kManagerSmartBalance) == 0) {
        return;
    }
    const int step = SmartBalanceStep(
        allied, axis, SettingValue(Setting::kManagerSmartBalanceValue), SmartBalanceEngaged());
    char announcement[128];
    if (step > 0) {
        if (SendConsoleCommand("admin.autoBalanceTeam 1") == nullptr) {
            LogMessage(kLogError, "Couldn't enable auto-team-balance! The command failed.");
            return;
        }
        SetSmartBalanceEngaged(true);
        std::snprintf(announcement, sizeof announcement,
                      "%s Teams are unbalanced, engaging auto-team-balance", kTag);
        SayInGame(announcement);
        LogMessage(kLogInfo,
                   "Smart-balance is enabled and teams are unbalanced, engaging "
                   "auto-team-balance.");
    } else if (step < 0) {
        if (SendConsoleCommand("admin.autoBalanceTeam 0") == nullptr) {
            LogMessage(kLogError, "Couldn't disable auto-team-balance! The command failed.");
            return;
        }
        SetSmartBalanceEngaged(false);
        std::snprintf(announcement, sizeof announcement,
                      "%s Teams are balanced, disengaging auto-team-balance", kTag);
        SayInGame(announcement);
        LogMessage(kLogInfo,
                   "Smart-balance is enabled and teams are balanced, disengaging "
                   "auto-team-balance.");
    }
}

// Slots are filled from 0 without gaps and a parsed name is never empty, so the first empty name
// marks the end of the list. Unlike the status match, this one ignores case.
PlayerRecord* FindByNameNoCase(const char* name) {
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        PlayerRecord* player = PlayerSlot(slot);
        if (player->name[0] == '\0') {
            break;
        }
        if (strcasecmp(player->name, name) == 0) {
            return player;
        }
    }
    return nullptr;
}

}  // namespace

int ReadPlayerGuids() {
    // Game events of this poll wait for the status monitor's next poll.
    const char* polled = PollConsole(nullptr);
    if (polled == nullptr || polled[0] == '\0' || polled[0] == '\n') {
        return 0;
    }
    const std::string output = polled;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(at, std::min(end - at, kPunkBusterLineMax));
        at = end + 1;
        const PunkBusterLine parsed = ParsePunkBusterLine(line.c_str());
        if (parsed.name.empty()) {
            continue;
        }
        PlayerRecord* player = FindByNameNoCase(parsed.name.c_str());
        if (player != nullptr && !parsed.guid.empty()) {
            CopyText(player->guid, parsed.guid.c_str());
        } else if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: Couldn't parse GUID for player %s!", parsed.name.c_str());
        }
    }
    return 1;
}

PlayerLine ParsePlayerLine(const char* line, PlayerRecord* record) {
    if (std::strstr(line, "is an AI bot") != nullptr || std::strncmp(line, "Id:", 3) != 0) {
        return PlayerLine::kSkipped;
    }
    const char* id_text = line + 3;
    const char* space = std::strchr(id_text, ' ');
    if (space == nullptr || std::strlen(space) < 3) {
        return PlayerLine::kParseError;
    }
    const char* name = space + 3;
    // The last " is remote" ends the name, so that a name holding those words cannot pass
    // for the address and key hash that follow it.
    const char* remote = nullptr;
    for (const char* at = std::strstr(name, " is remote"); at != nullptr;
         at = std::strstr(at + 1, " is remote")) {
        remote = at;
    }
    if (remote == nullptr || remote == name) {
        return PlayerLine::kParseError;
    }
    const char* is = remote + 1;
    if (std::strlen(is) < 14 || std::strncmp(is + 10, "ip:", 3) != 0) {
        return PlayerLine::kParseError;
    }
    const char* address = is + 14;
    const char* address_end = std::strchr(address, ':');
    if (address_end == nullptr) {
        return PlayerLine::kParseError;
    }
    std::memset(record, 0, sizeof *record);
    CopyText(record->name, name, static_cast<std::size_t>(remote - name));
    record->id = static_cast<std::int32_t>(std::strtol(id_text, nullptr, 10));
    CopyText(record->address, address, static_cast<std::size_t>(address_end - address));
    const char* hash = std::strstr(address_end, "hash:");
    CopyText(record->key_hash, hash != nullptr ? hash + 5 : kUnknown);
    return PlayerLine::kPlayer;
}

PunkBusterLine ParsePunkBusterLine(const char* line) {
    PunkBusterLine parsed;
    const char* mark = std::strstr(line, " (W) ");
    if (mark == nullptr) {
        return parsed;
    }
    parsed.name = mark + 5;
    const char* colon = std::strchr(line, ':');
    // More than five characters from the colon on leave at least one for the GUID; with fewer it
    // stays empty while the name is still returned.
    if (colon != nullptr && std::strlen(colon) > 5) {
        const char* start = colon + 5;
        const char* end = std::strchr(start, '(');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
        parsed.guid.assign(start, std::min<std::size_t>(length, 32));
    }
    return parsed;
}

// The gap between the two limits keeps the balance from flapping. With a threshold of 3, 8 against
// 5 switches it on, 7 against 5 then changes nothing, and 6 against 5 switches it off.
int SmartBalanceStep(int allied, int axis, int threshold, bool engaged) {
    const int difference = std::abs(allied - axis);
    if (difference >= threshold && !engaged) {
        return 1;
    }
    if (difference <= 1 && engaged) {
        return -1;
    }
    return 0;
}

int GetPlayerList() {
    if (!ConsoleConnected()) {
        return 0;
    }
    const bool debug = Options().debug;
    if (!QueryServerStatus("\\status\\")) {
        if (debug) {
            LogMessage(kLogDebug, "DEBUG: GetPlayerList: Couldn't get server status! %s",
                       ErrorText(LastError));
        }
        return 0;
    }
    const char* numplayers = StatusValue("numplayers");
    if (numplayers == nullptr) {
        if (debug) {
            LogMessage(kLogDebug, "DEBUG: Couldn't find \"numplayers\" in status!");
        }
        return 0;
    }
    const long status_players =
        std::max(0L, std::min(kMaxStatusPlayers, std::strtol(numplayers, nullptr, 10)));
    ClearPlayerList();
    const char* answer = SendConsoleCommand("game.listPlayers");
    if (answer == nullptr) {
        if (debug) {
            LogMessage(kLogDebug, "DEBUG: Couldn't get player list! The command failed. %s",
                       ErrorText(LastError));
        }
        return 0;
    }
    const std::string listing = answer;
    if (listing.empty() || listing[0] == '\n') {
        SetTeamSummaries(0, 0, 0, 0, 0);
        return 1;
    }
    TeamCounts counts;
    std::size_t at = 0;
    while (at < listing.size() && counts.listed < kMaxPlayers) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) {
            end = listing.size();
        }
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        PlayerRecord record;
        const PlayerLine kind = ParsePlayerLine(line.c_str(), &record);
        if (kind == PlayerLine::kSkipped) {
            continue;
        }
        if (kind == PlayerLine::kParseError) {
            if (debug) {
                LogMessage(kLogDebug, "DEBUG: Couldn't get player list! Parse error.");
            }
            return 0;
        }
        PlayerRecord& player = *PlayerSlot(counts.listed++);
        player = record;
        FillFromStatus(player, status_players, counts);
    }
    SetTeamSummaries(counts.allied, counts.axis, counts.listed, counts.allied_score,
                     counts.axis_score);
    SmartBalance(counts.allied, counts.axis);
    if (!PunkBusterOnServer() || SettingValue(Setting::kManagerBanInBFandPB) == 0) {
        return 1;
    }
    // PunkBuster's answer comes with a later poll: the caller continues then.
    if (SendConsoleCommand("pb_sv_plist") == nullptr) {
        return 0;
    }
    return kPlayerListAwaitsGuids;
}

}  // namespace orvane
