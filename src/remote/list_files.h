// The two list files clients download: the connected administrators (clientlist.con) and
// the players on the game server (playerlist.con). The dispatcher writes one in the server
// directory, sends it and deletes it again.
#pragma once

#include <string>

namespace orvane {

// One line per occupied client slot 1..16, in slot order:
// "\"user\",slot,address,Connected,lastCommand\n" (the last command's ctime text ends with
// its own line feed). Empty texts are written as "*".
std::string ClientListContent();

// One line per player of the live list, in list order, at most 64:
// "\"name\",id,team,score,kills,deaths,ping,address,keyhash,guid\n". Empty texts are
// written as "*"; texts are not escaped.
std::string PlayerListContent();

// Write the file at `path` (missing directories are made; the file is replaced as a
// whole). 1, or 0 with LastError and the line "Couldn't open client list file! %s" or
// "Couldn't open player list file! %s".
int WriteClientListFile(const char* path);
int WritePlayerListFile(const char* path);

}  // namespace orvane
