/*
 * Builds comma-separated snapshots of the client slots and the live player list, and stores them
 * on disk. Each writer composes its whole text in memory first, then hands it to one shared
 * routine that replaces the file and reports failures.
 */
#include "remote/list_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/util.h"
#include "clients/sessions.h"
#include "gamelink/players.h"

namespace orvane {
namespace {

// A text field of at most `width` - 1 characters; "*" when empty.
std::string Field(const char* text, std::size_t width) {
    // The scan stops at `width` - 1, so a 32-byte array yields at most 31 characters even without
    // a terminating zero; `width` must be at least 1.
    const std::size_t n = strnlen(text, width - 1);
    return n == 0 ? std::string("*") : std::string(text, n);
}

// Takes the width from the array type; a plain pointer needs the overload above.
template <std::size_t N>
std::string Field(const char (&text)[N]) {
    return Field(text, N);
}

// `which` is "client" or "player".
int WriteListFile(const char* path, const std::string& content, const char* which) {
    if (path == nullptr || path[0] == '\0') {
        LastError = EINVAL;
    } else {
        EnsureFile(path, kEnsureDirectoriesOnly);
        // Transfer files in the server directory: a planted link is replaced, never followed.
        if (WriteFileAtomically(path, content, 0644, kAtomicNoFollow)) {
            return 1;
        }
    }
    // Kept aside because logging may change LastError, which the caller reads after a 0.
    const int error = LastError;
    LogMessage(kLogError, "Couldn't open %s list file! %s", which, ErrorText(error));
    LastError = error;
    return 0;
}

}  // namespace

std::string ClientListContent() {
    std::string out;
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        const ClientSession& s = *ClientSlot(slot);
        // Socket 0 marks a free slot; occupied ones may follow it, so the scan goes on.
        if (s.socket == 0) {
            continue;
        }
        out += "\"" + Field(s.user_name) + "\"," + std::to_string(slot) + "," + Field(s.address) +
               ",Connected," + Field(s.last_command) + "\n";
    }
    return out;
}

std::string PlayerListContent() {
    std::string out;
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        const PlayerRecord* p = PlayerAt(slot);
        // Unlike client slots, the first missing player ends the list.
        if (p == nullptr) {
            break;
        }
        out += "\"" + Field(p->name) + "\"," + std::to_string(p->id) + "," + Field(p->team) + "," +
               Field(p->score) + "," + Field(p->kills) + "," + Field(p->deaths) + "," +
               Field(p->ping) + "," + Field(p->address) + "," + Field(p->key_hash) + "," +
               Field(p->guid) + "\n";
    }
    return out;
}

int WriteClientListFile(const char* path) {
    return WriteListFile(path, ClientListContent(), "client");
}

int WritePlayerListFile(const char* path) {
    return WriteListFile(path, PlayerListContent(), "player");
}

}  // namespace orvane
