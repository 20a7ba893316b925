// The player list, its lookups, the team summaries and the smart-balance state.
#include <cstdio>
#include <cstring>

#include "base/util.h"
#include "gamelink/players.h"
#include "gamelink/players_store.h"

namespace orvane {

namespace {

// Holds the player records in a fixed array and answers lookups by slot, by id or by part of a
// name. An empty name ends the list, so the walks over it stop at the first one, and removal
// closes the gap it makes. The rebuild writes through PlayerSlot and the two setters at the end,
// while readers get const records, copied texts or the stored summaries. All of this is
// process-wide state without a lock.
constexpr const char* kUnknown = "[unknown]";
constexpr int kSummarySize = 64;

PlayerRecord g_players[kMaxPlayers] = {};
char g_team_players[kSummarySize] = "??";
char g_team_scores[kSummarySize] = "??";
bool g_smart_balance = false;

const PlayerRecord* FindById(int id) {
    for (const PlayerRecord& player : g_players) {
        // Free slots are zeroed, so without this stop a search for id 0 would return an empty
        // record.
        if (player.name[0] == '\0') {
            break;
        }
        if (player.id == id) {
            return &player;
        }
    }
    return nullptr;
}

// Cuts the text to size - 1 characters and always terminates it; the "%s" keeps a percent sign in
// a player name from being read as a format.
const char* Copy(char* buffer, std::size_t size, const char* text) {
    std::snprintf(buffer, size, "%s", text);
    return buffer;
}

}  // namespace

const PlayerRecord* PlayerAt(int slot) {
    if (slot < 0 || slot >= kMaxPlayers || g_players[slot].name[0] == '\0') {
        return nullptr;
    }
    return &g_players[slot];
}

int PlayerCount() {
    int count = 0;
    while (count < kMaxPlayers && g_players[count].name[0] != '\0') {
        ++count;
    }
    return count;
}

const char* PlayerNameById(int id) {
    // Each lookup has its own buffer, so a name and an address can be used together, and the copy
    // outlives a removal that shifts the records.
    static char buffer[32];
    const PlayerRecord* player = FindById(id);
    return Copy(buffer, sizeof buffer, player != nullptr ? player->name : kUnknown);
}

const char* PlayerAddressById(int id) {
    static char buffer[16];
    const PlayerRecord* player = FindById(id);
    return Copy(buffer, sizeof buffer, player != nullptr ? player->address : kUnknown);
}

const char* PlayerKeyHashById(int id) {
    static char buffer[33];
    const PlayerRecord* player = FindById(id);
    return Copy(buffer, sizeof buffer, player != nullptr ? player->key_hash : kUnknown);
}

const char* PlayerGuidById(int id) {
    static char buffer[33];
    const PlayerRecord* player = FindById(id);
    return Copy(buffer, sizeof buffer, player != nullptr ? player->guid : kUnknown);
}

int FindPlayerIdByName(char* pattern) {
    if (pattern == nullptr) {
        return -1;
    }
    ToUpperInPlace(pattern);
    if (pattern[0] == '\0') {
        return -1;
    }
    int matches = 0;
    int id = -1;
    for (const PlayerRecord& player : g_players) {
        if (player.name[0] == '\0') {
            break;
        }
        char upper[sizeof player.name];
        std::snprintf(upper, sizeof upper, "%s", player.name);
        ToUpperInPlace(upper);
        if (std::strstr(upper, pattern) != nullptr) {
            ++matches;
            id = player.id;
        }
    }
    // With "Dan" and "Anna" listed, "an" matches twice and gives -1, while "ann" gives Anna's id.
    return matches == 1 ? id : -1;
}

int RemovePlayerById(int id) {
    for (int slot = 0; slot < kMaxPlayers && g_players[slot].name[0] != '\0'; ++slot) {
        if (g_players[slot].id == id) {
            // The ranges overlap, hence memmove. Removing slot 2 moves 61 records; removing slot
            // 63 moves none.
            std::memmove(&g_players[slot], &g_players[slot + 1],
                         sizeof(PlayerRecord) * static_cast<std::size_t>(kMaxPlayers - 1 - slot));
            // In a full list slot 63 would otherwise stay as a duplicate of slot 62.
            std::memset(&g_players[kMaxPlayers - 1], 0, sizeof(PlayerRecord));
            return 1;
        }
    }
    return 0;
}

void ClearPlayerList() {
    std::memset(g_players, 0, sizeof g_players);
}

const char* TeamPlayerSummary() {
    return g_team_players;
}

const char* TeamScoreSummary() {
    return g_team_scores;
}

void SetTeamSummariesUnknown() {
    Copy(g_team_players, sizeof g_team_players, "??");
    Copy(g_team_scores, sizeof g_team_scores, "??");
}

bool SmartBalanceEngaged() {
    return g_smart_balance;
}

void ResetSmartBalance() {
    g_smart_balance = false;
}

void ResetPlayers() {
    ClearPlayerList();
    SetTeamSummariesUnknown();
    g_smart_balance = false;
}

// Unlike PlayerAt, this also hands out free slots, so the writer must fill them from 0 without
// gaps.
PlayerRecord* PlayerSlot(int slot) {
    return slot >= 0 && slot < kMaxPlayers ? &g_players[slot] : nullptr;
}

// `all` is printed as given, whereas the total score is summed here: scores 10 and 5 give "10 / 5
// / 15".
void SetTeamSummaries(int allied, int axis, int all, std::int64_t allied_score,
                      std::int64_t axis_score) {
    std::snprintf(g_team_players, sizeof g_team_players, "%d / %d / %d", allied, axis, all);
    std::snprintf(g_team_scores, sizeof g_team_scores, "%d / %d / %d",
                  static_cast<int>(allied_score), static_cast<int>(axis_score),
                  static_cast<int>(allied_score + axis_score));
}

void SetSmartBalanceEngaged(bool engaged) {
    g_smart_balance = engaged;
}

}  // namespace orvane
