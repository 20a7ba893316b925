// Chat lines and their speaker, the counters of the automatic rules and the actions they
// queue.
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/auto_admin.h"
#include "admin/auto_internal.h"
#include "admin/internal.h"
#include "admin/menu.h"
#include "base/action_queue.h"
#include "base/options.h"
#include "gamelink/console_text.h"

namespace orvane {
namespace auto_admin {
namespace {

// Finds the speaker of a chat line, keeps offence counters and puts kicks, bans and messages on
// the action queue instead of carrying them out. FindChatSpeaker copies the matching live record,
// whose id and name then lead to the counters through CountersFor. The counters are indexed by
// player id but bound to a name, so a reused id starts afresh. PunishmentPending searches the
// queue that QueueKick and QueueBan fill, which lets a caller avoid punishing twice.
constexpr std::string_view kMark = ": ";
// One less than the field, for the closing zero; a longer text can equal no listed name.
constexpr std::size_t kListedNameMax = sizeof(PlayerRecord::name) - 1;

PlayerCounters g_counters[kMaxPlayers] = {};

int KickDelay() {
    return Options().kick_delay ? kKickDelaySeconds : 0;
}

}  // namespace

// A name may itself hold ": ", so every mark is tried as its end. In "[ALL] a: b: hi" the
// candidates are "a" and "a: b"; if both are listed there are two matches and found stays false.
// The player and mark fields are meaningful only when found is true.
ChatSpeaker FindChatSpeaker(std::string_view line) {
    ChatSpeaker speaker;
    // "[ALL] NAME: TEXT": the first word is the channel in square brackets.
    const std::size_t space = line.find(' ');
    if (line.empty() || line[0] != '[' || space == std::string_view::npos || space == 0 ||
        line[space - 1] != ']') {
        return speaker;
    }
    const std::size_t start = space + 1;
    const std::size_t first = line.find(kMark, start);
    if (first == std::string_view::npos) {
        return speaker;
    }
    speaker.name = std::string(line.substr(start, std::min(first - start, kChatNameMax)));
    speaker.has_name = true;
    // Marks in the message count too: "[ALL] bob: look: here" has two, so this is false even if
    // bob is found.
    speaker.single_mark = line.find(kMark, first + kMark.size()) == std::string_view::npos;
    int matches = 0;
    for (std::size_t mark = first; mark != std::string_view::npos;
         mark = line.find(kMark, mark + 1)) {
        const std::string_view candidate = line.substr(start, mark - start);
        // Candidates grow with each mark, so once one is too long the rest are as well.
        if (candidate.size() > kListedNameMax) {
            break;
        }
        for (int slot = 0; slot < kMaxPlayers; ++slot) {
            const PlayerRecord* player = PlayerAt(slot);
            if (player == nullptr) {
                break;
            }
            // The comparison is exact in case, and two listed players of the same name count as
            // two matches.
            if (candidate == player->name) {
                ++matches;
                speaker.player = *player;
                speaker.mark = mark;
            }
        }
    }
    speaker.found = matches == 1;
    return speaker;
}

// Cuts at the first mark, even one inside the name, and gives an empty view without a mark. The
// view points into the caller's line.
std::string_view ChatMessage(std::string_view line) {
    const std::size_t mark = line.find(kMark);
    return mark == std::string_view::npos ? std::string_view() : line.substr(mark + kMark.size());
}

// Ids outside 0 to kMaxPlayers - 1 give null. A name that differs in more than case wipes the old
// counts before the entry is handed out. The pointer leads into the shared array, so changes by
// the caller persist.
PlayerCounters* CountersFor(int id, const char* name) {
    if (id < 0 || id >= kMaxPlayers) {
        return nullptr;
    }
    PlayerCounters& counters = g_counters[id];
    const char* text = name != nullptr ? name : "";
    if (strcasecmp(counters.name, text) != 0) {
        counters = PlayerCounters{};
        std::snprintf(counters.name, sizeof counters.name, "%s", text);
    }
    return &counters;
}

// Ids are marked in a first pass because a player's slot need not equal his id. An empty live list
// clears all counters.
void ForgetDepartedPlayers() {
    bool listed[kMaxPlayers] = {};
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        const PlayerRecord* player = PlayerAt(slot);
        if (player == nullptr) {
            break;
        }
        if (player->id >= 0 && player->id < kMaxPlayers) {
            listed[player->id] = true;
        }
    }
    for (int id = 0; id < kMaxPlayers; ++id) {
        if (!listed[id]) {
            g_counters[id] = PlayerCounters{};
        }
    }
}

void ResetCounters() {
    for (PlayerCounters& counters : g_counters) {
        counters = PlayerCounters{};
    }
}

bool PunishmentPending(int id) {
    for (int i = 0; i < QueuedActionCount(); ++i) {
        const QueuedAction* action = QueuedActionAt(i);
        if (action == nullptr ||
            (action->code != kActionKickPlayer && action->code != kActionBanPlayer)) {
            continue;
        }
        char* end = nullptr;
        const long target = std::strtol(action->text, &end, 10);
        // strtol returns 0 for text without a number; without the end test such an action would
        // count against player 0.
        if (end != action->text && target == id) {
            return true;
        }
    }
    return false;
}

void QueueKick(int id, const char* reason) {
    PostAction(kActionKickPlayer, admin_internal::KickActionText(id, reason).c_str(), 0,
               KickDelay());
}

void QueueBan(int id, const char* name, const char* address, const char* keyhash, const char* guid,
              const char* reason) {
    const std::string text =
        admin_internal::BanActionText(id, name, address, keyhash, guid, 0, reason);
    PostAction(kActionBanPlayer, text.c_str(), 0, KickDelay());
}

// Queued without delay, even where KickDelay holds back the kick or ban that the message
// announces.
void QueueMessage(const std::string& text) {
    PostAction(PlayerMessageAction(), QuotedConsoleText(text).c_str(), 0, 0);
}

// Output beyond 1023 characters is cut off. As with printf, strings must be passed as char
// pointers, not as std::string.
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace auto_admin

// The banned words go as well, so nothing matches until LoadBannedWords has run again.
void ResetAutoAdmin() {
    auto_admin::ResetBannedWords();
    auto_admin::ResetCounters();
    auto_admin::ResetAnnouncements();
}

}  // namespace orvane
