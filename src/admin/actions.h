// The queued server actions of player administration: kicks, bans, unbans and the ban-list
// operations. Each does the whole action on behalf of action.actor: the operation, the log
// lines naming the actor, and the events to the requester and to every client. The action
// executor hands them their codes.
#pragma once

#include "base/action_queue.h"

namespace orvane {

void RunKickAction(const QueuedAction& action);                // 0xB00B000C "%i,%s,"
void RunBanAction(const QueuedAction& action);                 // 0xB00B000D seven 0xFF fields
void RunUnbanAction(const QueuedAction& action);               // 0xB00B000E "name,addr,key,guid"
void RunClearBansAction(const QueuedAction& action);           // 0xB00B000F
void RunBanNameAction(const QueuedAction& action);             // 0xB00B0010 the name
void RunVerifyBanSyncAction(const QueuedAction& action);       // 0xB00B0011
void RunSyncToServerBansAction(const QueuedAction& action);    // 0xB00B0012
void RunSyncFromServerBansAction(const QueuedAction& action);  // 0xB00B0013

// Runs the action when its code is one of 0xB00B000C..0xB00B0013; false for any other code.
bool RunAdminAction(const QueuedAction& action);

// Test support: puts the administration state back to its start.
void ResetAdmin();

}  // namespace orvane
