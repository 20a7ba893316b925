// The game server's own configuration files, rebuilt from the settings table before every
// start: serversettings.con (the game. settings) and serverautoexec.con (console commands:
// the remote console, the admin. and physics. settings). Also the key-line operations on
// the game's other .con files (servermaplist.con, maplist.con).
#pragma once

#include <cstddef>
#include <string>

namespace orvane {

// Writes serversettings.con: every row with a name in table order (game.serverIP as 0.0.0.0
// while manager.bindAllIntefaces is on), the unpure mods line, then ServerCmds() verbatim.
// The file is replaced as a whole; 1, or 0 with LastError and a log line (old file kept).
int WriteServerSettingsFile(const char* path, const std::string& unpure_mods = "");

// Writes serverautoexec.con: the remote console lines, then every row with an alias that is
// no manager. key in table order (physics.gravity only while manager.gravity is on).
// The file is replaced as a whole; 1, or 0 with LastError and a log line (old file kept).
int WriteServerAutoexecFile(const char* path);

// The contents the two writers put into their files.
std::string ServerSettingsContent(const std::string& unpure_mods = "");
std::string ServerAutoexecContent();

// Finds the first line whose first word is `key` (any case) with a non-empty value and
// copies the value (the rest of the line after the space, spaces included) into `buffer`,
// cut to size - 1 characters. 1 when found; 0 when not found (silent, buffer unchanged),
// for an empty file (LastError 2) or when the file cannot be opened or read (logged).
int ReadConKeyValue(const char* path, const char* key, char* buffer, std::size_t size);

// Sets the line "key value" in a key-line file (every line containing the key is replaced,
// the line appended when none does), or removes every line containing the key when `value`
// is empty or null. Only the value's first line is used (it is cut at a CR or LF). The
// result of ReplaceMatchingLines.
int SetConKeyLine(const char* path, const char* key, const char* value);

}  // namespace orvane
