// The queued server actions of the ban lists (bans, unbans and the ban-list operations), and
// the pieces every queued action shares, here and in the daemon's executor. Each action does
// the whole work on behalf of action.actor: the operation, the log lines naming the actor,
// and the events to the requester and to every client.
//
// Every action runs for an actor (a client slot, the daemon's own slot 0, or an account
// acting in the game as 0xFF00 + n): its log lines name the actor as "User %s at %s", a
// failure tells the requester 0xBEEF0001 (which reaches nobody for slot 0 and in-game
// actors), and successes are told to the requester or to every client by event.
#pragma once

#include <cstdint>
#include <string>

#include "base/action_queue.h"
#include "clients/sessions.h"

namespace orvane {

// Who an action runs for: copies of the actor's name and address, taken before anything can
// change the session table.
struct ActionActor {
    ActorId id;
    std::string name;
    std::string address;
};
ActionActor ActorOf(const QueuedAction& action);

// The event to the requesting client alone (nothing for slot 0 or an in-game actor).
void NotifyRequester(ActorId actor, std::uint32_t event);
// The action failed: 0xBEEF0001 to the requester.
void FailAction(ActorId actor);
// An event with a text (sent with its terminating zero) to every client.
void BroadcastText(std::uint32_t event, const std::string& text);
// Sends one console command; true when the game answered.
bool Console(const std::string& command);

// The ban-list actions; their texts:
void RunBanAction(const QueuedAction& action);                 // 0xB00B000D seven 0xFF fields
void RunUnbanAction(const QueuedAction& action);               // 0xB00B000E "name,addr,key,guid"
void RunClearBansAction(const QueuedAction& action);           // 0xB00B000F
void RunBanNameAction(const QueuedAction& action);             // 0xB00B0010 the name
void RunVerifyBanSyncAction(const QueuedAction& action);       // 0xB00B0011
void RunSyncToServerBansAction(const QueuedAction& action);    // 0xB00B0012
void RunSyncFromServerBansAction(const QueuedAction& action);  // 0xB00B0013

// Runs the action when its code is one of 0xB00B000D..0xB00B0013; false for any other code.
bool RunAdminAction(const QueuedAction& action);

// Test support: puts the administration state back to its start.
void ResetAdmin();

}  // namespace orvane
