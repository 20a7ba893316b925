// Putting a ban into force and lifting it again: through the game's remote console while the
// game server runs, through the ban files while it is stopped, recorded either way in the
// daemon's own list; the expiry pass of timed bans and the admin log of kicks and bans.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Bans the player by address, keyhash and GUID (each may be empty or "[unknown]", but not all
// three). playerId is the game's player id, or -1 when the ban is not aimed at a connected
// player; a listed player of that id and name is banned by index. banTime and expiry are
// seconds since 1970 (expiry 0 = permanent). 1 when every requested ban took effect and the
// row was recorded in serverbanlist.con, else 0. The player leaves the live list.
int BanPlayer(const char* name, int playerId, const char* address, const char* keyhash,
              const char* guid, const char* admin, std::uint64_t banTime, std::uint64_t expiry,
              const char* reason);

// Lifts the bans of the address, keyhash and GUID (each may be empty, "*" or "[unknown]",
// but not all three) and stars them out of serverbanlist.con. 1 when every requested unban
// took effect and the list was rewritten, else 0. name serves the caller's log line only.
int UnbanPlayer(const char* name, const char* address, const char* keyhash, const char* guid);

// Lifts every ban of serverbanlist.con whose expiry has come (expiry <= now, not 0), while the
// console is connected. 1 after a complete pass or when the list is empty, 0 when it did not
// run. Iterates a copy (timedbans.tmp in the settings directory), deleted after the pass.
int ExpireTimedBans();

// adminlog.csv: <overlay>logs/adminlog.csv with an overlay directory, else in the server
// directory.
std::string AdminLogPath();

// With -adminlog, appends one row to the admin log (a new or empty file gets the header line
// first); missing or empty texts are written as "[unknown]". 1 when the row was written; 0
// without -adminlog or when the file cannot be written (never logged).
int LogAdminAction(const char* player, const char* address, const char* keyhash, const char* guid,
                   const char* admin, std::uint64_t time, const char* map, const char* action,
                   std::uint64_t expires, const char* reason);

}  // namespace orvane
