#include "base/log_summary.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"

namespace orvane {
namespace {

// Room for a dotted IPv4 address, "local" or "[unknown]"; a longer text is cut.
constexpr std::size_t kKeyLength = 24;

struct AddressCount {
    char key[kKeyLength] = {};
    int left_out = 0;
};

struct Window {
    bool open = false;
    std::int64_t start = 0;
    int written = 0;      // lines written within kLogLinesPerWindow
    int new_address = 0;  // lines written beyond it for a new address
    int left_out = 0;
    int left_out_untold = 0;  // left out from addresses beyond the table
    int addresses = 0;
    std::array<AddressCount, kLogSummaryAddresses> table{};
};

std::array<Window, kLogKinds> g_windows;

// What the summary line calls the lines of a kind.
const char* KindNoun(LogKind kind) {
    switch (kind) {
        case LogKind::kFailedLogin:
            return "failed logins";
        case LogKind::kDeadlineClosure:
            return "connections closed at their deadline";
        case LogKind::kBogusCommand:
            return "bogus commands";
        case LogKind::kRefusedCommand:
            return "refused commands";
    }
    return "lines";
}

// A refused login, a refused command and a bogus command word are what an attack or a
// client at odds with the daemon looks like: an admin watching for problems sees them. A
// connection closed at its deadline is what every client whose network went away ends
// with (and what a port scanner leaves): the ordinary course.
LogPriority KindPriority(LogKind kind) {
    switch (kind) {
        case LogKind::kFailedLogin:
        case LogKind::kBogusCommand:
        case LogKind::kRefusedCommand:
            return kLogWarning;
        case LogKind::kDeadlineClosure:
            return kLogInfo;
    }
    return kLogInfo;
}

// The address without its port: every connection of one host has another port.
void AddressKey(const char* address, char (&key)[kKeyLength]) {
    const char* text = address != nullptr && address[0] != '\0' ? address : "[unknown]";
    std::snprintf(key, sizeof key, "%s", text);
    char* colon = std::strchr(key, ':');
    if (colon != nullptr && std::strchr(colon + 1, ':') == nullptr) {
        *colon = '\0';  // "a.b.c.d:port"; an address with more colons is kept whole
    }
}

// The table entry of `key`, a new one while there is room, else null. `added` tells which.
AddressCount* Count(Window& w, const char (&key)[kKeyLength], bool* added) {
    *added = false;
    for (int i = 0; i < w.addresses; ++i) {
        AddressCount& entry = w.table[static_cast<std::size_t>(i)];
        if (std::strcmp(entry.key, key) == 0) {
            return &entry;
        }
    }
    if (w.addresses == kLogSummaryAddresses) {
        return nullptr;
    }
    AddressCount& entry = w.table[static_cast<std::size_t>(w.addresses++)];
    std::memcpy(entry.key, key, sizeof entry.key);
    entry.left_out = 0;
    *added = true;
    return &entry;
}

void EndWindow(LogKind kind) {
    Window& w = g_windows[static_cast<std::size_t>(kind)];
    if (w.open && w.left_out > 0) {
        int told = 0;
        const AddressCount* most = nullptr;
        for (int i = 0; i < w.addresses; ++i) {
            const AddressCount& entry = w.table[static_cast<std::size_t>(i)];
            if (entry.left_out > 0) {
                ++told;
                if (most == nullptr || entry.left_out > most->left_out) {
                    most = &entry;
                }
            }
        }
        const char* noun = KindNoun(kind);
        const LogPriority priority = KindPriority(kind);
        if (w.left_out_untold == 0) {
            LogMessage(priority,
                       "... and %d more %s from %d addresses in the last minute; the most from "
                       "%s (%d).",
                       w.left_out, noun, told, most->key, most->left_out);
        } else if (most != nullptr) {
            LogMessage(priority,
                       "... and %d more %s from more than %d addresses in the last minute; the "
                       "most from %s (%d).",
                       w.left_out, noun, told, most->key, most->left_out);
        } else {
            LogMessage(priority,
                       "... and %d more %s from more than %d addresses in the last minute.",
                       w.left_out, noun, kLogSummaryAddresses);
        }
    }
    w.open = false;
}

bool WindowOver(const Window& w, std::int64_t now) {
    return w.open && (now - w.start >= kLogSummaryWindowSeconds || now < w.start);
}

}  // namespace

bool LogCounted(LogKind kind, const char* address, const char* format, ...) {
    const std::int64_t now = Now();
    Window& w = g_windows[static_cast<std::size_t>(kind)];
    if (WindowOver(w, now)) {
        EndWindow(kind);
    }
    if (!w.open) {
        // The table's entries are set as they are taken.
        w.open = true;
        w.start = now;
        w.written = 0;
        w.new_address = 0;
        w.left_out = 0;
        w.left_out_untold = 0;
        w.addresses = 0;
    }
    char key[kKeyLength];
    AddressKey(address, key);
    bool added = false;
    AddressCount* entry = Count(w, key, &added);

    bool write = false;
    if (w.written < kLogLinesPerWindow) {
        ++w.written;
        write = true;
    } else if (added && w.new_address < kLogNewAddressLines) {
        ++w.new_address;
        write = true;
    }
    if (!write) {
        ++w.left_out;
        if (entry != nullptr) {
            ++entry->left_out;
        } else {
            ++w.left_out_untold;
        }
        return false;
    }
    va_list args;
    va_start(args, format);
    LogMessageV(KindPriority(kind), format, args);
    va_end(args);
    return true;
}

void FlushLogSummaries() {
    const std::int64_t now = Now();
    for (int k = 0; k < kLogKinds; ++k) {
        if (WindowOver(g_windows[static_cast<std::size_t>(k)], now)) {
            EndWindow(static_cast<LogKind>(k));
        }
    }
}

void FlushAllLogSummaries() {
    for (int k = 0; k < kLogKinds; ++k) {
        EndWindow(static_cast<LogKind>(k));
    }
}

int LogLinesLeftOut(LogKind kind) {
    const Window& w = g_windows[static_cast<std::size_t>(kind)];
    return w.open ? w.left_out : 0;
}

void ResetLogSummaries() {
    g_windows = {};
}

}  // namespace orvane
