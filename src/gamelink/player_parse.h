// The parse rules of the player list: a line of game.listPlayers, a line of PunkBuster's
// player list, and the smart-balance decision.
#pragma once

#include <string>

#include "gamelink/players.h"

namespace orvane {

enum class PlayerLine { kSkipped, kPlayer, kParseError };

// A game.listPlayers line "Id:ID - NAME is remote ip: ADDRESS:PORT hash:KEYHASH". Lines
// that name an AI bot or do not begin with "Id:" are skipped. For a player, the record's
// name, id, address and key hash ("[unknown]" without one) are filled and the rest zeroed.
PlayerLine ParsePlayerLine(const char* line, PlayerRecord* record);

// A pb_sv_plist line: the player's name after " (W) " and the GUID that starts five
// characters after the line's first ":" and ends before the next "(" (cut to 32
// characters). `name` is empty when the line has no " (W) "; `guid` is empty when the line
// has no ":".
struct PunkBusterLine {
    std::string name;
    std::string guid;
};
PunkBusterLine ParsePunkBusterLine(const char* line);

// Smart balance: +1 to switch the game's team balance on (the teams differ by `threshold`
// or more and it is off), -1 to switch it off (they differ by at most 1 and it is on),
// 0 to leave it.
int SmartBalanceStep(int allied, int axis, int threshold, bool engaged);

}  // namespace orvane
