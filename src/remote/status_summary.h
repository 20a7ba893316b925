// The server status summary a remote client asks for to fill its status display: one
// line of 19 comma-separated fields, each followed by a comma — server name and address,
// players, the current, next and idle map combos, run state, last crash, console state,
// game mode and version, password, team-kill mode, content check, team scores and player
// counts, time remaining, tickets and PunkBuster.
//
// While the console is connected the summary is built from a fresh \status\ report. While
// it is not, no query is made: the player count shows "--" (the player limit is still read
// from the last report) and the game's fields show "??".
#pragma once

#include <string>

namespace orvane {

// Builds the summary into `buffer` (emptied first). 1 with the summary, 0 when the status
// query failed while the console is connected (with -debug: "DEBUG:
// GetServerStatusString: Couldn't get server status! %s"); the buffer is then empty. The
// first summary after a console connection with PunkBuster enabled also asks PunkBuster
// for its version (a 1-second wait).
int GetServerStatusString(std::string& buffer);

}  // namespace orvane
