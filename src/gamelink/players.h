// The live list of the players on the game server, rebuilt from the console's
// game.listPlayers, the \status\ report and PunkBuster's player list, with the lookups
// the rest of the daemon reads it through, the two team summaries and smart balance.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr int kMaxPlayers = 64;

// One player. Texts are zero-terminated and hold at most one character less than their
// width.
struct PlayerRecord {
    char name[32];      // as game.listPlayers gives it; empty = free slot
    std::int32_t id;    // the game's player id
    char team[10];      // "axis", "allied", "[unknown]"; empty without a status entry
    char score[5];      // as reported
    char kills[5];      // as reported
    char deaths[5];     // as reported
    char ping[6];       // milliseconds, as reported
    char address[16];   // dotted quad, without port
    char key_hash[33];  // the game's key hash, or "[unknown]"
    char guid[33];      // PunkBuster GUID; "[unknown]" until known; empty without status
};

// Milliseconds PunkBuster is given for an answer; it arrives with a poll after that.
inline constexpr int kPunkBusterAnswerMillis = 1000;

// GetPlayerList's answer when the list was rebuilt and PunkBuster's player list asked for:
// the caller reads the GUIDs with ReadPlayerGuids once kPunkBusterAnswerMillis have passed
// (a continuation), and sends the game nothing else meanwhile.
inline constexpr int kPlayerListAwaitsGuids = 2;

// Rebuilds the list while the console is connected. 1 when the list was rebuilt, else 0
// (reasons are logged with -debug only). With PunkBuster on the server and
// manager.banInBFandPB on, the rebuild ends by sending pb_sv_plist: kPlayerListAwaitsGuids
// then, or 0 when that command failed. The GUIDs are "[unknown]" until read.
int GetPlayerList();

// The second half of a rebuild that asked PunkBuster: polls the console and takes each
// listed player's GUID from the answer. 1 when PunkBuster answered; 0 when the poll failed
// or brought nothing (the game events of the poll wait for the status monitor's next poll).
int ReadPlayerGuids();

// The players occupy slots 0, 1, ... without gaps. The record of `slot`, or null for a
// free slot or a slot outside 0..63.
const PlayerRecord* PlayerAt(int slot);
// Number of players in the list.
int PlayerCount();

// Lookups by the game's player id: copies of the first record's texts (valid until the
// next call of the same lookup), or "[unknown]" when no listed player has the id.
const char* PlayerNameById(int id);
const char* PlayerAddressById(int id);
const char* PlayerKeyHashById(int id);
const char* PlayerGuidById(int id);

// The id of the one player whose name contains `pattern`, compared in upper case; -1 when
// none or several do, or the pattern is empty. The pattern is turned into upper case in
// place.
int FindPlayerIdByName(char* pattern);

// Removes the first player with `id`; the later ones move down a slot. 1 when removed.
int RemovePlayerById(int id);

// Empties the list.
void ClearPlayerList();

// The team summaries "allied / axis / all" of player counts and of scores, "%d / %d / %d"
// after a rebuild; "??" until the first and after SetTeamSummariesUnknown (server stopped).
const char* TeamPlayerSummary();
const char* TeamScoreSummary();
void SetTeamSummariesUnknown();

// Whether smart balance has switched the game's automatic team balance on.
bool SmartBalanceEngaged();
// Forgets it (the console has disconnected).
void ResetSmartBalance();

// Test support: empty list, summaries "??", smart balance off.
void ResetPlayers();

}  // namespace orvane
