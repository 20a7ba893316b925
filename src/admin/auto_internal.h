// Pieces shared by the files of automatic administration: chat lines and their speaker,
// the per-player counters, and the kicks, bans and messages the rules queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gamelink/players.h"

namespace orvane::auto_admin {

inline constexpr const char* kTag = "[ORVN]";
// Characters of a chat line's name part that count.
inline constexpr std::size_t kChatNameMax = 32;

// --- Chat lines -------------------------------------------------------------------------

// The speaker of a chat line, as far as the line and the player list tell.
struct ChatSpeaker {
    std::string name;       // the text before the line's first ": " (at most 32 characters)
    bool has_name = false;  // the line is a chat line and has a ": " after its channel
    PlayerRecord player{};  // a copy of the one listed player who said it (when found)
    bool found = false;
    std::size_t mark = 0;      // position in the line of the ": " after the speaker's name
    bool single_mark = false;  // the line holds no other ": " after its channel
};

// Takes a chat line "[CHANNEL] NAME: TEXT" apart. The speaker is found when exactly one
// listed player's whole name (compared exactly) ends at one of the ": " marks.
ChatSpeaker FindChatSpeaker(std::string_view line);

// The text of a chat line after its first ": " (empty when it has none).
std::string_view ChatMessage(std::string_view line);

// --- Counters ---------------------------------------------------------------------------

// The counters of one player id (0..63), bound to the name seen there.
struct PlayerCounters {
    char name[32];
    std::uint8_t high_ping;
    std::int32_t chat_offences;
};

// The counters of `id` for the player `name`: both counts start again from 0 when the name
// stored for the id differs (case ignored). Null for an id outside 0..63.
PlayerCounters* CountersFor(int id, const char* name);
// Drops the counters of every id that the live player list does not hold.
void ForgetDepartedPlayers();
void ResetCounters();

// --- Actions ----------------------------------------------------------------------------

// Whether a kick or ban of player `id` waits in the queue.
bool PunishmentPending(int id);
// Queue a kick ("%i,%s,") or a permanent ban (seven fields ended by 0xFF) of the player,
// on behalf of slot 0, after 12 seconds (at once with -nodelay).
void QueueKick(int id, const char* reason);
void QueueBan(int id, const char* name, const char* address, const char* keyhash, const char* guid,
              const char* reason);
// Queue a message (sanitised) for slot 0, at once: a server message, or say-all with
// -noadmin.
void QueueMessage(const std::string& text);

// printf into a string (messages are at most a few hundred characters).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test support of the other files.
void ResetBannedWords();
void ResetAnnouncements();

}  // namespace orvane::auto_admin
