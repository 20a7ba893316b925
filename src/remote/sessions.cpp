/*
 * Holds the fixed table of client sessions and answers lookups by slot, socket and actor id. Slot
 * 0 is the local operator with socket 0, while in the other slots a socket of 0 means free.
 * ResetClientTable has to run before the operator's name and access can be read. ClientSlot,
 * ActorName and ActorAddress hand out pointers into the table, so what they point to changes when
 * a slot is released.
 */
#include "remote/sessions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/options.h"

namespace orvane {

namespace {

ClientSession g_slots[kClientSlots];
void (*g_dropped_socket_hook)(int) = nullptr;

// N comes from the array type: longer text is cut to N - 1 characters plus the terminator, and a
// null source gives an empty string.
template <std::size_t N>
void CopyCut(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

}  // namespace

ClientSession* ClientSlot(int slot) {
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
    // Free slots hold socket 0 as well, so 0 must be answered before the loop or it would match
    // the first free slot.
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
    // Logged before the memset, which wipes the address. The socket is not closed here; that is
    // left to the caller, as in BroadcastEvent.
    LogMessage(6, "Client at %s has disconnected.", g_slots[slot].address);
    std::memset(&g_slots[slot], 0, sizeof(ClientSession));
    return 1;
}

const char* ActorName(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].userName;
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

std::uint32_t ActorAccess(ActorId actor) {
    if (actor >= 0 && actor < kClientSlots) {
        return g_slots[actor].access;
    }
    return 0;
}

int NotifyClient(int slot, std::uint32_t code, const void* data, std::uint32_t len) {
    (void)code;
    (void)data;
    (void)len;
    if (slot == 0) {
        return 1;
    }
    if (slot < 0 || slot >= kClientSlots) {
        return 0;
    }
    LastError = ENOSYS;
    return 0;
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
            // Kept in a local because ReleaseSlot zeroes the slot. The hook runs after the close,
            // so it can use the number only to look things up.
            const int fd = g_slots[i].socket;
            close(fd);
            if (g_dropped_socket_hook != nullptr) {
                g_dropped_socket_hook(fd);
            }
            ReleaseSlot(i);
        }
    }
    return 1;
}

void SetDroppedSocketHook(void (*hook)(int fd)) {
    g_dropped_socket_hook = hook;
}

int HandleLogin(int fd) {
    (void)fd;
    LastError = ENOSYS;
    return 0;
}

}  // namespace orvane
