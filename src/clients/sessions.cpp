/*
 * Keeps the remote clients in one fixed array and sends event messages through it. FirstFreeSlot
 * finds room, OccupySlot fills it, FindSlotBySocket leads from a descriptor back to the slot, and
 * ReleaseSlot empties it; from slot 1 up, socket 0 marks a free slot. ResetClientTable has to run
 * before slot 0 can act as the operator, since the array starts out all zero. The actor lookups
 * read this array for slot numbers and the account records for numbers from kActorAccountBase on.
 */
#include "clients/sessions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "proto/wire.h"

namespace orvane {

namespace {

ClientSession g_slots[kClientSlots];

// N is deduced from the destination, so the limit follows the field's size. A cut text still ends
// in a zero byte: a 40-character name leaves 31 characters in userName. A null source gives an
// empty text.
template <std::size_t N>
void CopyCut(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

}  // namespace

const ClientSession* ClientSlot(int slot) {
    if (slot < 0 || slot >= kClientSlots) {
        return nullptr;
    }
    return &g_slots[slot];
}

void ResetClientTable() {
    std::memset(g_slots, 0, sizeof(g_slots));
    ClientSession& op = g_slots[0];
    op.socket = 0;
    CopyCut(op.userName, "operator");
    CopyCut(op.address, "console");
    op.access = 0xFFFFFFFFu;
}

int FindSlotBySocket(int fd) {
    // Answered before the search because free slots hold 0 too: the loop would return the first
    // free slot as if it were a client.
    if (fd == 0) {
        return 0;
    }
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == fd) {
            return i;
        }
    }
    return -1;
}

int ReleaseSlot(int slot) {
    if (slot < 0 || slot >= kClientSlots) {
        return 0;
    }
    // Logged before the clearing, which wipes the address.
    LogMessage(6, "Client at %s has disconnected.", g_slots[slot].address);
    std::memset(&g_slots[slot], 0, sizeof(ClientSession));
    return 1;
}

const char* ActorName(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].userName;
    }
    if (actor >= kActorAccountBase && actor < kActorAccountBase + kActorAccountCount) {
        return UserRecord(actor - kActorAccountBase)->userName;
    }
    return "[unknown]";
}

const char* ActorAddress(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].address;
    }
    if (actor >= kActorAccountBase) {
        return "game";
    }
    return "[unknown]";
}

// A client keeps the rights stored at its login, while an account acting from the game is read
// from its current record. Record 5 is actor 0xFF05; an actor in neither range has no rights.
std::uint32_t ActorAccess(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].access;
    }
    if (actor >= kActorAccountBase && actor < kActorAccountBase + kActorAccountCount) {
        return UserRecord(actor - kActorAccountBase)->access;
    }
    return 0;
}

int NotifyClient(int slot, std::uint32_t code, const void* data, std::uint32_t len) {
    if (slot == 0) {
        return 1;
    }
    if (slot < 0 || slot >= kClientSlots) {
        return 0;
    }
    if (g_slots[slot].socket == 0) {
        // The client has gone (its action may still be queued); socket 0 of a free slot is
        // no connection, and descriptor 0 must never receive an event meant for it.
        LastError = ENOTCONN;
        return 0;
    }
    if (SendEvent(g_slots[slot].socket, code, data, len) == 0) {
        // Kept across the log call, because BroadcastEvent decides by this error whether the
        // session is dead.
        const int error = LastError;
        LogMessage(6, "Couldn't notify client at %s! %s", g_slots[slot].address, ErrorText(error));
        LastError = error;
        return 0;
    }
    return 1;
}

int BroadcastEvent(std::uint32_t code, const void* data, std::uint32_t len, int except) {
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == 0 || i == except) {
            continue;
        }
        if (NotifyClient(i, code, data, len) == 0 &&
            (LastError == ENOTSOCK || LastError == EBADF)) {
            if (Options().debug) {
                LogMessage(6, "DEBUG: Removing dead client at %s.", g_slots[i].address);
            }
            // Closed first: ReleaseSlot zeroes the socket number, so afterwards the descriptor
            // would be lost.
            close(g_slots[i].socket);
            ReleaseSlot(i);
        }
    }
    return 1;
}

int FirstFreeSlot() {
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == 0) {
            return i;
        }
    }
    return -1;
}

int OccupySlot(int slot, int fd, const char* user, const char* address, std::uint32_t access) {
    if (slot < 1 || slot >= kClientSlots) {
        return 0;
    }
    ClientSession& session = g_slots[slot];
    // Clears what the previous client left, lastCommand included, which is not set below.
    std::memset(&session, 0, sizeof session);
    session.socket = fd;
    session.access = access;
    CopyCut(session.userName, user);
    CopyCut(session.address, address);
    return 1;
}

void StampLastCommand(int slot, const char* stamp) {
    if (slot >= 1 && slot < kClientSlots) {
        CopyCut(g_slots[slot].lastCommand, stamp);
    }
}

}  // namespace orvane
