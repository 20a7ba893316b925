// The queued server actions, one function each, and the pieces only they share (the ban-list
// actions and the pieces of every action are in admin/actions.h). The executor hands every
// due action to the function of its code.
//
// Every text from outside that an action builds into a console command goes through
// ConsoleText or, between double quotes, QuotedConsoleText; only the console-command action
// sends its text unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/actions.h"
#include "base/action_queue.h"
#include "clients/sessions.h"

namespace orvane {

// Bytes of one chat or server-message piece.
inline constexpr std::size_t kMessagePieceMax = 63;
// The byte that stands for a space in a chat text (the break byte of its pieces).
inline constexpr char kChatSpace = '\x80';

// Cuts a message into pieces of at most 63 bytes. Where the rest is longer, a piece ends
// before the last `break_byte` at offsets 63 down to 1 and the break byte itself is left
// out; without one the piece is the next 63 bytes.
std::vector<std::string> CutMessage(std::string_view text, char break_byte);

// The game link (actions_link.cpp).
void RunConnectConsoleAction(const QueuedAction& action);
void RunSavePunkBusterAction(const QueuedAction& action);
void RunLoadPunkBusterAction(const QueuedAction& action);
// Continuations: PunkBuster's answers, and the start that ends a scheduled restart.
void RunReadPlayerGuidsAction(const QueuedAction& action);
void RunReadPunkBusterVersionAction(const QueuedAction& action);
void RunScheduledStartAction(const QueuedAction& action);

// Pause and maps (actions_maps.cpp).
void RunPauseAction(const QueuedAction& action);
void RunChangeMapAction(const QueuedAction& action);
void RunNextMapAction(const QueuedAction& action);
void RunSetNextMapAction(const QueuedAction& action);
void RunSetIdleMapAction(const QueuedAction& action);
void RunRestartMapAction(const QueuedAction& action);

// Players (actions_players.cpp).
void RunKickPlayerAction(const QueuedAction& action);
void RunScreenshotAction(const QueuedAction& action);

// Messages and console commands (actions_messages.cpp).
void RunChatAction(const QueuedAction& action);
void RunServerMessageAction(const QueuedAction& action);
void RunConsoleCommandAction(const QueuedAction& action);

// Clients, accounts and the schedule (actions_clients.cpp).
void RunDisconnectClientAction(const QueuedAction& action);
void RunChangePasswordAction(const QueuedAction& action);
void RunReloadAccountsAction(const QueuedAction& action);
void RunReloadScheduleAction(const QueuedAction& action);

}  // namespace orvane
