// The daemon's texts and list files as the pages show them: the status summary, the
// player list, the ban list, the map rotation and the installed maps, each read into JSON.
// Texts are taken as they come (names are never escaped by the daemon); bytes that are
// not UTF-8 are read as Latin-1.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane::web {

// `text` as valid UTF-8: well-formed sequences stay, every other byte is taken as the
// Latin-1 character of its value.
std::string CleanText(std::string_view text);

// The one-line status summary: "\"NAME\",ADDR:PORT,N of M,MAP,NEXT,IDLE,Running,CRASH,
// Connected,MODE,VERSION,PASSWORD,TK,CHECK,SCORES,COUNTS,TIME,T1 / T2,PB," into
// {name, address, players, max_players, map, next_map, idle_map, state, last_crash,
// console, game_mode, version, password, tk_mode, content_check, team_scores,
// team_players, time_remaining, tickets, punkbuster}. players and max_players are numbers
// or null. The game's join password is never passed on: password is "Yes" or "No".
// Null when the text is not a summary.
nlohmann::json ParseStatusSummary(std::string_view text);

// playerlist.con: one line "\"NAME\",ID,TEAM,SCORE,KILLS,DEATHS,PING,ADDRESS,KEYHASH,GUID"
// per player ("*" for an empty field) into an array of objects with those keys (id a
// number, "*" as ""). The name may hold commas and quotes: the nine fields are taken from
// the end of the line.
nlohmann::json ParsePlayerList(std::string_view text);

// serverbanlist.con: "\"NAME\",ADDRESS,KEYHASH,GUID,\"ADMIN\",BANTIME,EXPIRY,REASON" per
// line, read as the daemon reads it (runs of commas count as one; lines without all eight
// fields are skipped), into {name, address, keyhash, guid, admin, banned_at, expires,
// reason}; "*" identifiers become "", the times numbers (expires 0 = permanent).
nlohmann::json ParseBanList(std::string_view text);

// servermaplist.con: {first, rotation: [combo...], idle}, a combo being "MAP MODE MOD"
// from the lines game.setCurrentLevel, game.addLevel and game.setIdleLevel.
nlohmann::json ParseRotation(std::string_view text);

// maps.con: "MOD,MAP,MASK" per line into [{mod, map, modes: ["GPM_CQ", ...]}].
nlohmann::json ParseMaps(std::string_view text);

// The text the ban command carries: player id, name, address, keyhash, GUID, duration in
// seconds and reason, each followed by the byte 0xFF. Empty identifiers go as
// "[unknown]", 0xFF bytes inside the values become spaces, and the reason is cut so that
// the whole text keeps within the 255 bytes the daemon takes.
std::string BanText(int id, const std::string& name, const std::string& address,
                    const std::string& keyhash, const std::string& guid, long duration,
                    const std::string& reason);
// "ID,REASON," for a kick; commas in the reason become spaces (the daemon splits there).
std::string KickText(int id, const std::string& reason);
// "NAME,ADDRESS,KEYHASH,GUID" for an unban; empty fields go as "[unknown]".
std::string UnbanText(const std::string& name, const std::string& address,
                      const std::string& keyhash, const std::string& guid);

}  // namespace orvane::web
