// The actions on one player: the kick and PunkBuster's screenshot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/bans.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "daemon/actions_server.h"
#include "gamelink/console_text.h"
#include "gamelink/game_state.h"
#include "gamelink/players.h"
#include "gamelink/status.h"

namespace orvane {
namespace {

// The player id of a kick text: its first field, a decimal number.
bool ParsePlayerId(const std::vector<std::string>& fields, int* id) {
    // The first field may be read only after this check, since the list can be empty.
    if (fields.empty()) {
        return false;
    }
    // strtol sets errno on overflow but never resets it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(fields[0].c_str(), &end, 10);
    // Refuses a field without digits, one with anything after the number, an overflow and values
    // outside 0 to 65535. So "12" gives 12, while "", "12x", "-1" and "65536" fail and leave *id
    // untouched.
    if (end == fields[0].c_str() || *end != '\0' || errno != 0 || value < 0 || value > 0xFFFF) {
        return false;
    }
    *id = static_cast<int>(value);
    return true;
}

}  // namespace

void RunKickPlayerAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    const std::vector<std::string> fields = SplitActionText(action.text, ',');
    int id = 0;
    if (!ParsePlayerId(fields, &id)) {
        LogMessage(kLogWarning, "Couldn't kick player! The request names no player id.");
        FailAction(who.id);
        return;
    }
    // The text "7,spamming" gives id 7 and the reason "spamming"; "7" alone is valid and leaves
    // the reason empty.
    const std::string reason = fields.size() > 1 ? fields[1] : std::string();
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Kicked player id %i.", id);
    }
    // These are fetched into local strings before the kick, because the log line, the admin log
    // and the broadcast need them after the player has gone from the live list.
    const std::string name = PlayerNameById(id);
    const std::string address = PlayerAddressById(id);
    const std::string keyhash = PlayerKeyHashById(id);
    const std::string guid = PlayerGuidById(id);
    const std::int64_t now = Now();

    bool kicked = true;
    if (PunkBusterOnServer()) {
        // PunkBuster numbers its slots from 1 and the game its players from 0, so player id 0 is
        // slot 1 here.
        kicked = Console("pb_sv_kick " + std::to_string(id + 1) + " 1 " + ConsoleText(reason));
    }
    // The call stands left of && so that the game's own kick is sent even when PunkBuster's
    // failed. Both must succeed for the kick to count; without PunkBuster, kicked starts true and
    // this command alone decides.
    kicked = Console("admin.kickPlayer " + std::to_string(id)) && kicked;
    if (!kicked) {
        LogMessage(kLogError, "Couldn't kick player %s! The command failed.", name.c_str());
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s kicked player %s (%s) at %s for %s.", who.name.c_str(),
               who.address.c_str(), name.c_str(), keyhash.c_str(), address.c_str(), reason.c_str());
    // The status may hold no map name; the null is turned into an empty string for the admin log.
    const char* map = StatusValue("mapname");
    LogAdminAction(name.c_str(), address.c_str(), keyhash.c_str(), guid.c_str(), who.name.c_str(),
                   static_cast<std::uint64_t>(now), map != nullptr ? map : "", "kick", 0,
                   reason.c_str());
    // The game has let him go: the live list drops him now, as a ban does, so that what
    // the clients fetch once told of the kick no longer shows him.
    RemovePlayerById(id);
    BroadcastText(kEventPlayerKicked, name);
}

void RunScreenshotAction(const QueuedAction& action) {
    const ActionActor who = ActorOf(action);
    // The screenshot command belongs to PunkBuster, so without it the request fails before
    // anything is sent.
    if (!PunkBusterOnServer()) {
        LogMessage(kLogWarning, "Couldn't take player screenshot! PunkBuster is not enabled.");
        FailAction(who.id);
        return;
    }
    if (!Console("pb_sv_getss " + ConsoleText(action.text))) {
        LogMessage(kLogError, "Couldn't take player screenshot! The command failed.");
        FailAction(who.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s requested a screenshot of player %s.", who.name.c_str(),
               who.address.c_str(), action.text);
    // Only the requester is told, unlike a kick, which is broadcast. The event confirms the
    // request; nothing here waits for the picture.
    NotifyRequester(who.id, kEventScreenshotRequested);
}

}  // namespace orvane
