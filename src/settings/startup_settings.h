// The settings steps of the daemon's start-up: reset the table, load orvane.con (writing a
// fresh one on the first start), and apply the -ip address.
#pragma once

#include <cstddef>

namespace orvane {

// Every row of the table to its start-up state.
void ResetSettingsAtStartUp();

// Loads orvane.con of the settings directory (all pages, no session). A missing or empty
// file is written fresh from the table, with game.serverIP from the command line. 1 when
// start-up may go on; 0 with LastError when the file exists but cannot be loaded.
int LoadSettingsAtStartUp();

// With an address on the command line: game.serverIP := that address, and orvane.con saved.
void ApplyCommandLineAddress();

}  // namespace orvane
