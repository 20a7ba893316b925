// The kick and ban menu playermenu.con: one prepared action a line ("label|options"), found
// by its alias and run against a player by putting actions on the queue of server actions.
//
// A line's label may hold a text in double quotes (the reason, the message or the console
// command); its options, separated by commas, spaces, CR or LF and compared in any case, are
// "kick", "ban" (overrides kick), "cmd" (the text is a console command; overrides both),
// "global" (say the text without a player name), "[alias]", and any other word as the ban
// duration in seconds (0 = permanent, the last one wins).
#pragma once

#include "clients/sessions.h"

namespace orvane {

// Line numbers above this are refused.
inline constexpr int kMenuLineLimit = 65024;
// Seconds that menu kicks and bans wait (none with -nodelay).
inline constexpr int kKickDelaySeconds = 12;

// The number (from 1) of the first line holding `alias` between square brackets (any case);
// 0 when none does or the file cannot be read.
int FindMenuCommand(const char* alias);

// Runs line `lineNumber` of the menu against the player of id `playerId` (-1 for none), with
// every action queued on behalf of `client`: the kick or ban (after 12 seconds, none with
// -nodelay), the message to the players, or the console command built from the player's
// identifiers (each passed through the console sanitiser). 1 when a kick or ban was queued,
// else 0.
int RunMenuCommand(int playerId, int lineNumber, ActorId client);

}  // namespace orvane
