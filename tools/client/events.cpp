/*
 * Turns an event code into a fixed label by searching a constant table from the front, and gives
 * an empty string for a code that has no entry.
 */
#include <cstdint>

#include "client/client.h"

namespace orvane::client {

namespace {

struct EventEntry {
    std::uint32_t code;
    const char* name;
};

// The codes have gaps, such as 0xBEEF0007 and 0xBEEF0027, which IsEventCode accepts although they
// have no name here. The entries ascend, but the lookup does not depend on it.
constexpr EventEntry kEvents[] = {
    {0xBEEF0001, "action-failed"},       {0xBEEF0002, "console-command-sent"},
    {0xBEEF0003, "disconnected"},        {0xBEEF0004, "server-started"},
    {0xBEEF0005, "server-stopped"},      {0xBEEF0006, "server-crashed"},
    {0xBEEF0009, "already-running"},     {0xBEEF000A, "already-stopped"},
    {0xBEEF000B, "settings-changed"},    {0xBEEF000C, "maprotation-changed"},
    {0xBEEF000D, "banlist-changed"},     {0xBEEF000E, "userlist-changed"},
    {0xBEEF000F, "schedule-changed"},    {0xBEEF0010, "announcements-changed"},
    {0xBEEF0011, "bannedwords-changed"}, {0xBEEF0014, "password-changed"},
    {0xBEEF0015, "banlists-in-sync"},    {0xBEEF0016, "banlists-out-of-sync"},
    {0xBEEF0017, "punkbuster-saved"},    {0xBEEF0018, "punkbuster-loaded"},
    {0xBEEF0019, "game-paused"},         {0xBEEF001A, "game-unpaused"},
    {0xBEEF001B, "map-changed"},         {0xBEEF001C, "next-map-started"},
    {0xBEEF001D, "next-map-set"},        {0xBEEF001E, "idle-map-set"},
    {0xBEEF001F, "map-restarted"},       {0xBEEF0020, "player-kicked"},
    {0xBEEF0021, "player-banned"},       {0xBEEF0022, "ban-removed"},
    {0xBEEF0023, "banlist-cleared"},     {0xBEEF0024, "chat-sent"},
    {0xBEEF0025, "server-message-sent"}, {0xBEEF0026, "console-line"},
    {0xBEEF002C, "player-name-banned"},  {0xBEEF002D, "screenshot-requested"},
    {0xBEEF002E, "keep-alive"},
};

}  // namespace

const char* EventName(std::uint32_t code) {
    for (const EventEntry& e : kEvents) {
        if (e.code == code) {
            return e.name;
        }
    }
    // An empty string instead of null lets callers print the result or build a std::string from it
    // without a check; as with the names, it is a literal that lives as long as the program.
    return "";
}

}  // namespace orvane::client
