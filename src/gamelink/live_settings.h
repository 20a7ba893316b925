// Keeping the settings table and the running game in step over the console: the game's
// current values are read into the table when the console connects, and after a client's
// change the changed console-visible rows are sent to the game. Changes are found against
// the snapshot, a byte copy of the whole table taken after every successful
// synchronisation either way (and at start-up).
#pragma once

#include <string>

#include "settings/table.h"

namespace orvane {

// Copies the table into the snapshot.
void TakeSettingsSnapshot();
// The snapshot's rows (kSettingCount of them; all zero before the first copy).
const SettingEntry* SettingsSnapshot();

// Rows on the game's console: an alias that is neither empty nor a manager. key.
bool IsConsoleSetting(int index);
// The 29 console rows read from the game (every console row but the rounds, the ticket
// ratio, the start delay, gravity and the pause toggle).
bool IsReadFromServer(int index);
// The 33 console rows sent to the game (every console row but gravity).
bool IsPushedToServer(int index);

// Reads the game's values of the 29 read rows in one batch into the table, and the rounds
// and ticket ratio from the last status reply when it has them; then takes the snapshot.
// 1 when read; 0 when not connected, the command failed or the game answered fewer lines
// (the rows paired so far keep their new values, the snapshot stays).
int SyncSettingsFromServer();

// Sends one command line for every pushed row that differs from the snapshot, then takes
// the snapshot. 1 when nothing differed or the game took the commands; 0 when not
// connected or sending failed (the snapshot stays, so the changes are found again).
int PushSettingChanges();

// The command line that sets `row` on the game ("" for rows that are never pushed).
std::string SettingCommand(int index, const SettingEntry& row);

// Test support: a zeroed snapshot.
void ResetLiveSettings();

}  // namespace orvane
