// Mods, maps and the map rotation.
//
// Discovery: the mods installed under the server directory's mods/ folder (mods.con), the
// maps of every mod with the game modes each supports (maps.con), found by reading the
// table of contents of each map archive, and the list of mods without a content checksum
// file (the unpure mods) that serversettings.con names.
//
// Rotation: the game-mode table, the map combo being played (from the last status reply)
// and the one that comes next (the next-map override, or the map list), the next-map
// override itself, and maplist.con written for a server start.
//
// A map combo is the text "map mode mod" (three words separated by single spaces), at most
// 127 characters.
#pragma once

#include <optional>
#include <string>

#include "gamelink/status.h"

namespace orvane {

inline constexpr int kMapComboSize = 128;  // at most 127 characters
inline constexpr int kModNameMax = 30;     // characters of a mod name in mods.con
inline constexpr int kMapNameMax = 63;     // characters of a map name

// Game-type mask bits of a map archive, in the order of the game-mode table.
enum : unsigned {
    kGameTypeConquest = 1,
    kGameTypeCoop = 2,
    kGameTypeCtf = 4,
    kGameTypeTdm = 8,
    kGameTypeObjectiveMode = 16,
};

// --- Discovery --------------------------------------------------------------------------

// Writes mods.con at `path`: one line per directory under <server>/mods/ that holds an
// init.con, its name in lower case, in listing order. Rebuilds the unpure mods list (the
// mod directories without contentcrc32.con). A mod directory whose name has upper-case
// letters fails the whole scan ("Verify all directory names in %s exist and are
// lowercase."). The file is replaced as a whole; on failure it keeps its earlier content
// and so does the unpure mods list. 1, or 0 with LastError (logged).
int WriteModsFile(const char* path);

// Writes maps.con at `path` from the mods listed in the settings directory's mods.con:
// "mod,map,mask" per map archive of each mod's archives/bf1942/levels/ folder (archives
// whose names contain "_0" are left out); a mod's map inherits the game types of the base
// game's archive of the same name. Maps without game types are not listed. Mod names
// longer than 30 characters are skipped with a warning. The file is replaced as a whole;
// on failure it keeps its earlier content. 1, or 0 with LastError (logged).
int WriteMapsFile(const char* path);

// The game-type mask of one map archive, read from its table of contents (with or without
// the "Refractor2 FlatArchive 1.1" header). 0 when it defines none; 0 with a log line and
// LastError when it cannot be opened (only regular files are opened, never waiting) or its
// table of contents is damaged (every position, count and name length is checked against
// the file's size).
unsigned DetectGameTypes(const char* archive_path);

// The unpure mods list: lower-case mod names separated by commas, "" when there are none.
const std::string& UnpureMods();
// The line serversettings.con ends with: "game.serverUnpureMods <list>\r\n", or "" when
// the list is empty.
std::string UnpureModsLine();

// --- Game modes -------------------------------------------------------------------------

// The game-mode table as the daemon holds it: identifier and display name separated by
// "/", entries by ",".
inline constexpr char kGameModeList[] =
    "GPM_CQ/Conquest,GPM_COOP/Cooperative,GPM_CTF/Capture The Flag,GPM_TDM/Team "
    "Deathmatch,GPM_OBJECTIVEMODE/Objective Mode";

struct GameMode {
    const char* identifier;    // GPM_CQ
    const char* display_name;  // Conquest
    const char* status_value;  // "gametype" in the status reply: conquest
    unsigned mask;             // bit of the game-type mask
};
inline constexpr GameMode kGameModes[] = {
    {"GPM_CQ", "Conquest", "conquest", kGameTypeConquest},
    {"GPM_COOP", "Cooperative", "coop", kGameTypeCoop},
    {"GPM_CTF", "Capture The Flag", "ctf", kGameTypeCtf},
    {"GPM_TDM", "Team Deathmatch", "tdm", kGameTypeTdm},
    {"GPM_OBJECTIVEMODE", "Objective Mode", "objectivemode", kGameTypeObjectiveMode},
};

// The identifier of a status reply's "gametype" value (any case), "???" for any other.
const char* GameModeForStatusValue(const char* gametype);
// The display name of an identifier (any case); an identifier outside the table (such as
// "???") is given back as it is.
const char* GameModeDisplayName(const char* identifier);

// --- Rotation ---------------------------------------------------------------------------

// Looks up a key of the last status reply; null when the key is absent. The value may
// live in a buffer that the next lookup reuses.
using StatusLookup = const char* (*)(const char* key);

// The map combo being played: "mapname" (63 characters, lower case, spaces as "_"), the
// game mode of "gametype" and "gameId" (31 characters, lower case) of the last status
// reply, read through `status_value` (the status query client's StatusValue unless a test
// gives another). "-" when `server_running` is false, the lookup is null or a key is
// missing. With `identifiers` false the game mode is its display name.
std::string CurrentMapCombo(bool identifiers, bool server_running,
                            StatusLookup status_value = StatusValue);

// The map combo that comes next: the next-map override when it has at least three words;
// else, from maplist.con while `server_running` (servermaplist.con otherwise, settings
// directory), the entry of the rotation after the map combo being played (CurrentMapCombo
// through `status_value`, compared in any case; an entry of another mod with the same map
// and game mode when no entry has all three), wrapping to the first. The rotation is the
// first "game.setCurrentLevel map mode mod" line (command in any case, the mod the rest of
// the line), then every "game.addLevel map mode mod" line in order; a first map that is
// also an addLevel line is the entry there, not one of its own. When nothing is played or
// the combo is not in the rotation, the answer is that first map. "-" when there is no
// such line; nothing when the file cannot be opened or read (logged: "Couldn't open map
// list file! %s", "Couldn't read map list file! %s"). Cut to 127 characters. With
// `identifiers` false the game mode is its display name.
std::optional<std::string> NextMapCombo(bool identifiers, bool server_running,
                                        StatusLookup status_value = StatusValue);

// The next-map override: a map combo, "" when unset. The setter keeps at most 127
// characters and turns every CR and LF into a space (the combo ends up as a line of
// maplist.con); null clears it.
const char* NextMapOverride();
void SetNextMapOverride(const char* combo);
void ClearNextMapOverride();

// The map list the game server reads, written before each start: `map_list_path`
// (maplist.con) becomes a copy of `rotation_path` (servermaplist.con), and when the
// next-map override is set and does not begin with "-", its game.setCurrentLevel line is
// set to the override. 1, or 0 with LastError (logged) when the rotation cannot be read
// or the copy cannot be written; the old map list then stays as it was.
int WriteMapListFile(const char* rotation_path, const char* map_list_path);

// Test support: clears the next-map override and the unpure mods list.
void ResetMaps();

}  // namespace orvane
