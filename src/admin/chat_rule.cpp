// The banned-word rule on chat lines: warnings, then the kick or the ban.
#include <cstring>
#include <string>

#include "admin/auto_admin.h"
#include "admin/auto_internal.h"
#include "base/log.h"
#include "base/options.h"
#include "settings/rows.h"
#include "settings/table.h"

namespace orvane {

using namespace auto_admin;

namespace {

constexpr std::size_t kChatLineMax = 1023;

}  // namespace

void CheckChatForBannedWords(const char* line) {
    if (line == nullptr) {
        return;
    }
    const std::string text(line, strnlen(line, kChatLineMax));
    const ChatSpeaker speaker = FindChatSpeaker(text);
    if (!speaker.has_name) {
        return;
    }
    // The message of the speaker, or everything after the first mark while he is unknown.
    const std::size_t from = speaker.found ? speaker.mark : text.find(": ");
    if (ChatHasBannedWord(text.c_str() + from) == 0) {
        return;
    }
    if (!speaker.found) {
        if (Options().debug) {
            LogMessage(kLogDebug,
                       "DEBUG: Couldn't kick player for banned word! Could not determine player "
                       "%s id.",
                       speaker.name.c_str());
        }
        return;
    }
    const PlayerRecord& player = speaker.player;
    PlayerCounters* counters = CountersFor(player.id, player.name);
    if (counters == nullptr) {
        return;
    }
    ++counters->chat_offences;
    const int warnings = SettingValue(Setting::kManagerAutoKickWordWarnings);
    if (warnings != 0 && counters->chat_offences < warnings) {
        QueueMessage(Format("%s %s please keep your language clean", kTag, player.name));
        return;
    }
    if (PunishmentPending(player.id)) {
        return;  // the kick or ban on its way covers this offence too
    }
    if (SettingValue(Setting::kManagerAutoBan) != 0 &&
        AutoBan(player.address, player.key_hash) == 1) {
        QueueBan(player.id, player.name, player.address, player.key_hash, player.guid,
                 "too many kicks for banned words");
        QueueMessage(Format("%s Banned %s for using banned words", kTag, player.name));
        return;
    }
    QueueKick(player.id, "banned words in chat messages");
    QueueMessage(Format("%s Kicking %s for using banned words", kTag, player.name));
}

}  // namespace orvane
