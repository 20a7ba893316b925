#include "clients/sessions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/session_io.h"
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
    ResetClientBuffers();
    ClientSession& op = g_slots[0];
    op.socket = 0;
    CopyCut(op.user_name, "operator");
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
    LogMessage(kLogInfo, "Client at %s has disconnected.", g_slots[slot].address);
    std::memset(&g_slots[slot], 0, sizeof(ClientSession));
    ClearClientBuffers(slot);
    return 1;
}

void ForgetClient(int slot) {
    if (slot < 1 || slot >= kClientSlots || g_slots[slot].socket == 0) {
        return;
    }
    std::memset(&g_slots[slot], 0, sizeof(ClientSession));
    ClearClientBuffers(slot);
}

void DropClient(int slot) {
    if (slot < 1 || slot >= kClientSlots || g_slots[slot].socket == 0) {
        return;
    }
    close(g_slots[slot].socket);
    ForgetClient(slot);
}

const char* ActorName(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].user_name;
    }
    if (actor >= kActorAccountBase && actor < kActorAccountBase + kActorAccountCount) {
        return UserRecord(actor - kActorAccountBase)->user_name;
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
    // One message, framed whole: it is queued whole or not at all.
    const FramedEvent message(code, data, len);
    return QueueClientOutput(slot, message.Bytes(), message.Size());
}

int BroadcastEvent(std::uint32_t code, const void* data, std::uint32_t len, int except) {
    for (int i = 1; i < kClientSlots; ++i) {
        if (g_slots[i].socket == 0 || i == except) {
            continue;
        }
        NotifyClient(i, code, data, len);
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
    std::memset(&session, 0, sizeof session);
    session.socket = fd;
    session.access = access;
    CopyCut(session.user_name, user);
    CopyCut(session.address, address);
    BeginClientBuffers(slot);
    return 1;
}

void StampLastCommand(int slot, const char* stamp) {
    if (slot >= 1 && slot < kClientSlots) {
        CopyCut(g_slots[slot].last_command, stamp);
    }
}

}  // namespace orvane
