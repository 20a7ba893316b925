// The queued actions of the ban lists, the pieces every action shares, and the texts of the
// kick and ban actions that the menu and the automatic rules queue.
#include "admin/actions.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "admin/auto_admin.h"
#include "admin/ban_files.h"
#include "admin/bans.h"
#include "admin/internal.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/sessions.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/status.h"
#include "settings/table.h"
#include "supervisor/process.h"

namespace orvane {

using namespace admin_internal;

ActionActor ActorOf(const QueuedAction& action) {
    return ActionActor{action.actor, ActorName(action.actor), ActorAddress(action.actor)};
}

void NotifyRequester(ActorId actor, std::uint32_t event) {
    NotifyClient(actor, event, nullptr, 0);
}

void FailAction(ActorId actor) {
    NotifyRequester(actor, kEventActionFailed);
}

void BroadcastText(std::uint32_t event, const std::string& text) {
    BroadcastEvent(event, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), 0);
}

bool Console(const std::string& command) {
    return SendConsoleCommand(command.c_str()) != nullptr;
}

namespace admin_internal {

std::string BanField(const char* value) {
    std::string out(value != nullptr ? value : "");
    if (out.empty()) {
        return "[unknown]";
    }
    for (char& c : out) {
        if (static_cast<unsigned char>(c) == 0xFF) {
            c = ' ';
        }
    }
    return out;
}

std::string KickActionText(int player_id, const std::string& reason) {
    return std::to_string(player_id) + "," + reason + ",";
}

std::string BanActionText(int player_id, const char* name, const char* address, const char* keyhash,
                          const char* guid, long duration, const char* reason) {
    const std::string end = "\xFF";
    return std::to_string(player_id) + end + BanField(name) + end + BanField(address) + end +
           BanField(keyhash) + end + BanField(guid) + end + std::to_string(duration) + end +
           BanField(reason) + end;
}

}  // namespace admin_internal

namespace {

// The map being played, as the last status reply names it.
std::string CurrentMapName() {
    const char* map = StatusValue("mapname");
    return map != nullptr ? map : "[unknown]";
}

// Replaces a file's content with nothing, through a temporary file beside it.
bool EmptyFile(const std::string& path) {
    EnsureFile(path.c_str(), kEnsureDirectoriesOnly);
    if (WriteFileAtomically(path, "")) {
        return true;
    }
    LogMessage(kLogError, "Couldn't empty %s! %s", path.c_str(), ErrorText(LastError));
    return false;
}

}  // namespace

void RunBanAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    const std::vector<std::string> f = SplitActionText(action.text, '\xFF', 7);
    const int id = static_cast<int>(std::strtol(f[0].c_str(), nullptr, 10));
    const std::string& name = f[1];
    const std::string& address = f[2];
    const std::string& keyhash = f[3];
    const std::string& guid = f[4];
    const long duration = std::strtol(f[5].c_str(), nullptr, 10);
    const std::string& reason = f[6];
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Banned player id %i.", id);
    }
    const std::int64_t now = Now();
    std::int64_t expiry = 0;
    if (duration != 0) {
        expiry = now + duration;
        if (expiry < 1) {
            expiry = 1;  // a ban that ended before 1970 has ended; 0 would make it permanent
        }
    }
    if (!BanPlayer(name.c_str(), id, address.c_str(), keyhash.c_str(), guid.c_str(),
                   actor.name.c_str(), static_cast<std::uint64_t>(now),
                   static_cast<std::uint64_t>(expiry), reason.c_str())) {
        LogMessage(kLogError, "Couldn't ban player %s! The command failed.", name.c_str());
        FailAction(actor.id);
        return;
    }
    if (expiry != 0) {
        const std::time_t until = static_cast<std::time_t>(expiry);
        char when[64] = "";
        if (ctime_r(&until, when) == nullptr) {
            when[0] = '\0';
        }
        LogMessage(kLogInfo, "User %s at %s banned player %s (%s) until %sfor %s.",
                   actor.name.c_str(), actor.address.c_str(), name.c_str(), keyhash.c_str(), when,
                   reason.c_str());
    } else {
        LogMessage(kLogInfo, "User %s at %s banned player %s (%s) permanently for %s.",
                   actor.name.c_str(), actor.address.c_str(), name.c_str(), keyhash.c_str(),
                   reason.c_str());
    }
    LogAdminAction(name.c_str(), address.c_str(), keyhash.c_str(), guid.c_str(), actor.name.c_str(),
                   static_cast<std::uint64_t>(now), CurrentMapName().c_str(), "ban",
                   static_cast<std::uint64_t>(expiry), reason.c_str());
    BroadcastText(kEventPlayerBanned, name);
    BroadcastEvent(kEventBanListChanged, nullptr, 0, 0);
}

void RunUnbanAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    const std::vector<std::string> f = SplitActionText(action.text, ',', 4);
    if (!UnbanPlayer(f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str())) {
        FailAction(actor.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s removed ban on player %s (%s).", actor.name.c_str(),
               actor.address.c_str(), f[0].c_str(), f[2].c_str());
    BroadcastText(kEventBanRemoved, f[0]);
    BroadcastEvent(kEventBanListChanged, nullptr, 0, 0);
}

void RunClearBansAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    const bool running = Server().running;
    if (running) {
        if (SendConsoleCommand("admin.clearBanList") == nullptr) {
            LogMessage(kLogError, "Couldn't clear server banlist! The command failed.");
            FailAction(actor.id);
            return;
        }
        if (PunkBusterOnServer() && SettingValue(Setting::kManagerBanInBFandPB) != 0 &&
            SendConsoleCommand("pb_sv_banempty") == nullptr) {
            LogMessage(kLogError, "Couldn't clear PunkBuster banlist! The command failed.");
        }
    }
    bool emptied = EmptyFile(ServerBanListPath());
    if (!running) {
        emptied = EmptyFile(GameBanListPath()) && emptied;
        emptied = EmptyFile(PunkBusterBanListPath()) && emptied;
    }
    if (!emptied) {
        FailAction(actor.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s cleared the banlist.", actor.name.c_str(),
               actor.address.c_str());
    BroadcastEvent(kEventBanListCleared, nullptr, 0, 0);
}

void RunBanNameAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    std::string name(action.text);
    for (char& c : name) {
        if (c == '\r' || c == '\n') {
            c = ' ';  // a line break would end the entry and start another banned word
        }
    }
    if (name.find(',') != std::string::npos) {
        // A comma separates banned words: the rest of the name would become a word of its
        // own, matched in every name and chat line.
        LogMessage(kLogWarning, "Couldn't ban player name %s! A comma separates banned words.",
                   name.c_str());
        FailAction(actor.id);
        return;
    }
    std::FILE* file = OpenForAppending(SettingsFile("bannedwords.con").c_str(), true);
    if (file == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open banned words file! %s", ErrorText(LastError));
        FailAction(actor.id);
        return;
    }
    std::fprintf(file, "$%s\n", name.c_str());
    if (!CloseWritten(file)) {
        LogMessage(kLogError, "Couldn't open banned words file! %s", ErrorText(LastError));
        FailAction(actor.id);
        return;
    }
    LoadBannedWords();  // the name is kicked from the next supervision period on
    LogMessage(kLogInfo, "User %s at %s banned player name %s.", actor.name.c_str(),
               actor.address.c_str(), name.c_str());
    BroadcastText(kEventPlayerNameBanned, name);
}

void RunVerifyBanSyncAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    LogMessage(kLogInfo, "User %s at %s commanded a banlist sync verification.", actor.name.c_str(),
               actor.address.c_str());
    if (VerifyBanListSync() == 1) {
        LogMessage(kLogInfo, "The Orvane banlist is synchronised with the server banlist.");
        NotifyRequester(actor.id, kEventBanListsInSync);
    } else {
        LogMessage(kLogWarning, "The Orvane banlist is NOT synchronised with the server banlist.");
        NotifyRequester(actor.id, kEventBanListsOutOfSync);
    }
}

void RunSyncToServerBansAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    if (SyncToServerBanList() != 1) {
        LogMessage(kLogError, "Couldn't sync to the server banlist! %s", ErrorText(LastError));
        FailAction(actor.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s synchronised to the server banlist.", actor.name.c_str(),
               actor.address.c_str());
    NotifyRequester(actor.id, kEventBanListsInSync);
}

void RunSyncFromServerBansAction(const QueuedAction& action) {
    const ActionActor actor = ActorOf(action);
    if (SyncFromServerBanList() != 1) {
        LogMessage(kLogError, "Couldn't sync from the server banlist! %s", ErrorText(LastError));
        FailAction(actor.id);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s synchronised from the server banlist.", actor.name.c_str(),
               actor.address.c_str());
    NotifyRequester(actor.id, kEventBanListsInSync);
    BroadcastEvent(kEventBanListChanged, nullptr, 0, 0);
}

bool RunAdminAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionBanPlayer:
            RunBanAction(action);
            return true;
        case kActionRemoveBan:
            RunUnbanAction(action);
            return true;
        case kActionClearBans:
            RunClearBansAction(action);
            return true;
        case kActionBanName:
            RunBanNameAction(action);
            return true;
        case kActionVerifyBanSync:
            RunVerifyBanSyncAction(action);
            return true;
        case kActionSyncToServerBans:
            RunSyncToServerBansAction(action);
            return true;
        case kActionSyncFromServerBans:
            RunSyncFromServerBansAction(action);
            return true;
        default:
            return false;
    }
}

void ResetAdmin() {
    // Bans live in their files, timed bans as the expiry of their rows; the automatic rules
    // keep the banned words, their counters and the announcement state in memory.
    ResetAutoAdmin();
}

}  // namespace orvane
