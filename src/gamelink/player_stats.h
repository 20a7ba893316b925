// The player statistics written at the end of every round, and PunkBuster's version text.
//
// The statistics file is a CSV file that only grows: two header lines when it is new (or
// empty), then per logged round one round line and one line per player, all read from the
// game's \status\ report (and the player list for address, key hash and GUID). Its name
// comes from manager.statFilePath, a setting that remote clients upload, while the rows
// hold names that players choose; so only a relative name without ".." components is
// used (it lies in the daemon's working directory), and only a regular file is appended
// to. In the quoted fields (server name, player name) a double quote is doubled; in every
// field a line break becomes a space, and in the unquoted fields a comma or a double quote
// becomes a space, so that no text of the game or of a player can start a new row or
// shift the columns.
#pragma once

#include <string>

namespace orvane {

// The header lines of a new statistics file.
inline constexpr char kStatsRoundHeader[] =
    "date,time,server,map,gamemode,rounds,timelimit,axis_tickets,allied_tickets\n";
inline constexpr char kStatsPlayerHeader[] =
    "player,team,score,kills,deaths,ping,ip,keyhash,pbguid\n";

// Whether `path` may name the statistics file: not empty, not absolute, and no component
// is "..".
bool StatFilePathAllowed(const char* path);

// Appends the statistics of the round that has just ended to the file `path` (the text of
// manager.statFilePath). 1 when the round line and every player line were written. 0
// otherwise, with LastError: 0 when there was nothing to log (no players) or the reason was
// logged here (a refused path: "Refused to log player stats to \"%s\"! The statistics file
// must be a relative path without \"..\"."); 22 when the status report lacked a key (the
// lines written before it stay); the system error when the file could not be opened
// ("Couldn't open CSV log file! %s", also for a file that is no regular file) or written.
// The caller logs "Player stats logged to CSV file." on 1 and "Couldn't log player stats
// to CSV file! %s" on 0 with a non-zero LastError.
int LogPlayerStats(const char* path);

// PunkBuster's version text "(...)", kept from its answer to pb_sv_ver until the console
// disconnects. While it is not known, a call sends pb_sv_ver and posts the continuation
// kActionReadPunkBusterVersion, which reads the answer a second later (ReadPunkBusterVersion),
// and says "(version unknown)", as it does when the console is not connected, while another
// continuation waits (nothing is sent then), or after an answer without a parenthesised
// text (the next call asks again).
const char* PunkBusterVersion();

// The continuation of PunkBusterVersion: polls the console (the poll's game events wait for
// the status monitor's next poll) and keeps the version of the answer. 1 when it held one.
int ReadPunkBusterVersion();

// The version in PunkBuster's answer: from its first "(" through the first ")" after it,
// cut to 1025 characters; "" when there is none (also for null).
std::string ParsePunkBusterVersion(const char* output);

}  // namespace orvane
