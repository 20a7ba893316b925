// Remote client sessions: the table of 17 slots, the actor lookups and the event messages
// sent to clients.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/protocol.h"

namespace orvane {

// One slot of the client table. A slot is free when `socket` is 0.
struct ClientSession {
    std::int32_t socket;
    char user_name[32];     // account name given at login, at most 31 characters
    char address[22];       // "%s:%u" of the peer, at most 21 characters
    std::uint32_t access;   // the account's access mask as it was at login
    char last_command[30];  // ctime text of the last accepted command, empty until then
};

// Slot 0 is the daemon's own pseudo-session; slots 1..16 hold remote clients.
inline constexpr int kClientSlots = 17;
inline constexpr int kMaxClients = 16;

// Who asked for something: 0..16 a client slot (0 = the daemon itself), kActorAccountBase + n
// (n 0..99) the user account record n acting from inside the game.
using ActorId = std::int32_t;
inline constexpr ActorId kActorAccountBase = 0xFF00;
inline constexpr int kActorAccountCount = 100;

// The login's version byte, kProtocolVersion, is that of the protocol (proto/protocol.h).

// A login finding every client slot taken is answered kLoginResultNoFreeSlot.

// The event codes (kEvent...) are those of the protocol (proto/protocol.h).

// Slot 0..16, or null for any other number.
const ClientSession* ClientSlot(int slot);

// Clears every slot and sets up slot 0: "operator" at "console", socket 0, all rights.
void ResetClientTable();

// The first free slot 1..16, or -1 when every one is taken.
int FirstFreeSlot();
// Fills slot 1..16 with a logged-in client (texts cut to their fields). 0 for another slot.
int OccupySlot(int slot, int fd, const char* user, const char* address, std::uint32_t access);
// Notes the ctime text of a client's last accepted command.
void StampLastCommand(int slot, const char* stamp);

// 0 for socket 0; the slot 1..16 holding the socket; -1 when none does.
int FindSlotBySocket(int fd);

// Logs the disconnection and clears the whole slot with its buffers (clients/session_io.h);
// does not close the socket. 0 for a slot outside 0..16, else 1.
int ReleaseSlot(int slot);
// Ends the session in slot 1..16 at once: closes its socket and clears the slot with its
// buffers, without a line of its own (the caller has logged why). Nothing for a free slot.
void DropClient(int slot);
// Clears the slot with its buffers, without a line and without closing the socket (whose
// owner it no longer is). Nothing for a free slot.
void ForgetClient(int slot);

// Name, address and rights of an actor. The texts belong to the tables; copy them before
// the tables change. Unknown actors give "[unknown]" and 0.
const char* ActorName(ActorId actor);
const char* ActorAddress(ActorId actor);
std::uint32_t ActorAccess(ActorId actor);

// Queues one event message, whole, on the output of a slot (clients/session_io.h); the main
// loop writes it as the socket accepts it, and nothing here waits. Slot 0: nothing queued, 1.
// A slot outside 1..16 or a free slot: nothing queued, 0 (no log line). A session whose
// output has failed, or whose queue the message would take past its cap (the session is
// then disconnected with one line), 0.
int NotifyClient(int slot, std::uint32_t code, const void* data, std::uint32_t len);

// Notifies every occupied slot 1..16 but `except` (0 excepts nobody), without waiting on
// any of them. Sessions whose sockets turn out to be dead (not a socket, bad descriptor) are
// closed and released when their output is written. Returns 1.
int BroadcastEvent(std::uint32_t code, const void* data, std::uint32_t len, int except);

}  // namespace orvane
