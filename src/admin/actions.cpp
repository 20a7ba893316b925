// The queued actions of player administration: the operation, the log lines naming the
// actor and the events to the requester and to every client.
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
#include "gamelink/console_text.h"
#include "gamelink/game_state.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "settings/table.h"
#include "supervisor/process.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Who an action runs for, copied before anything can change the tables.
struct Actor {
    explicit Actor(const QueuedAction& action)
        : id(action.actor), who(ActorName(action.actor)), where(ActorAddress(action.actor)) {}
    ActorId id;
    std::string who;
    std::string where;
};

void Fail(const Actor& actor) {
    NotifyClient(actor.id, kEventActionFailed, nullptr, 0);
}

void ToRequester(const Actor& actor, std::uint32_t event) {
    NotifyClient(actor.id, event, nullptr, 0);
}

void ToAll(std::uint32_t event) {
    BroadcastEvent(event, nullptr, 0, 0);
}

void ToAll(std::uint32_t event, const std::string& text) {
    BroadcastEvent(event, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), 0);
}

// The fields of an action's text; runs of separators count as one, missing fields are "".
std::vector<std::string> Fields(const char* text, std::string_view separators, std::size_t n) {
    std::vector<std::string> fields;
    Tokens tokens(text);
    std::string_view token;
    while (fields.size() < n && tokens.Next(separators, token)) {
        fields.emplace_back(token);
    }
    fields.resize(n);
    return fields;
}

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

void RunKickAction(const QueuedAction& action) {
    const Actor actor(action);
    const std::vector<std::string> f = Fields(action.text, ",", 2);
    const int id = static_cast<int>(std::strtol(f[0].c_str(), nullptr, 10));
    const std::string& reason = f[1];
    if (Options().debug) {
        LogMessage(kLogDebug, "DEBUG: Kicked player id %i.", id);
    }
    const std::string name = PlayerNameById(id);
    const std::string address = PlayerAddressById(id);
    const std::string keyhash = PlayerKeyHashById(id);
    const std::string guid = PlayerGuidById(id);
    const std::int64_t now = Now();
    bool sent = true;
    if (PunkBusterOnServer()) {
        const std::string kick =
            "pb_sv_kick " + std::to_string(id + 1) + " 1 " + ConsoleText(reason);
        sent = SendConsoleCommand(kick.c_str()) != nullptr;
    }
    const std::string kick = "admin.kickPlayer " + std::to_string(id);
    if (SendConsoleCommand(kick.c_str()) == nullptr) {
        sent = false;
    }
    if (!sent) {
        LogMessage(kLogError, "Couldn't kick player %s! The command failed.", name.c_str());
        Fail(actor);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s kicked player %s (%s) at %s for %s.", actor.who.c_str(),
               actor.where.c_str(), name.c_str(), keyhash.c_str(), address.c_str(), reason.c_str());
    LogAdminAction(name.c_str(), address.c_str(), keyhash.c_str(), guid.c_str(), actor.who.c_str(),
                   static_cast<std::uint64_t>(now), CurrentMapName().c_str(), "kick", 0,
                   reason.c_str());
    ToAll(kEventPlayerKicked, name);
}

void RunBanAction(const QueuedAction& action) {
    const Actor actor(action);
    const std::vector<std::string> f = Fields(action.text, std::string_view("\xFF", 1), 7);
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
                   actor.who.c_str(), static_cast<std::uint64_t>(now),
                   static_cast<std::uint64_t>(expiry), reason.c_str())) {
        LogMessage(kLogError, "Couldn't ban player %s! The command failed.", name.c_str());
        Fail(actor);
        return;
    }
    if (expiry != 0) {
        const std::time_t until = static_cast<std::time_t>(expiry);
        char when[64] = "";
        if (ctime_r(&until, when) == nullptr) {
            when[0] = '\0';
        }
        LogMessage(kLogInfo, "User %s at %s banned player %s (%s) until %sfor %s.",
                   actor.who.c_str(), actor.where.c_str(), name.c_str(), keyhash.c_str(), when,
                   reason.c_str());
    } else {
        LogMessage(kLogInfo, "User %s at %s banned player %s (%s) permanently for %s.",
                   actor.who.c_str(), actor.where.c_str(), name.c_str(), keyhash.c_str(),
                   reason.c_str());
    }
    LogAdminAction(name.c_str(), address.c_str(), keyhash.c_str(), guid.c_str(), actor.who.c_str(),
                   static_cast<std::uint64_t>(now), CurrentMapName().c_str(), "ban",
                   static_cast<std::uint64_t>(expiry), reason.c_str());
    ToAll(kEventPlayerBanned, name);
    ToAll(kEventBanListChanged);
}

void RunUnbanAction(const QueuedAction& action) {
    const Actor actor(action);
    const std::vector<std::string> f = Fields(action.text, ",", 4);
    if (!UnbanPlayer(f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str())) {
        Fail(actor);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s removed ban on player %s (%s).", actor.who.c_str(),
               actor.where.c_str(), f[0].c_str(), f[2].c_str());
    ToAll(kEventBanRemoved, f[0]);
    ToAll(kEventBanListChanged);
}

void RunClearBansAction(const QueuedAction& action) {
    const Actor actor(action);
    const bool running = Server().running;
    if (running) {
        if (SendConsoleCommand("admin.clearBanList") == nullptr) {
            LogMessage(kLogError, "Couldn't clear server banlist! The command failed.");
            Fail(actor);
            return;
        }
        if (PunkBusterOnServer() && SettingValue(Setting::ManagerBanInBFandPB) != 0 &&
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
        Fail(actor);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s cleared the banlist.", actor.who.c_str(),
               actor.where.c_str());
    ToAll(kEventBanListCleared);
}

void RunBanNameAction(const QueuedAction& action) {
    const Actor actor(action);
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
        Fail(actor);
        return;
    }
    std::FILE* file = OpenForAppending(SettingsFile("bannedwords.con").c_str(), true);
    if (file == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open banned words file! %s", ErrorText(LastError));
        Fail(actor);
        return;
    }
    std::fprintf(file, "$%s\n", name.c_str());
    if (!CloseWritten(file)) {
        LogMessage(kLogError, "Couldn't open banned words file! %s", ErrorText(LastError));
        Fail(actor);
        return;
    }
    LoadBannedWords();  // the name is kicked from the next supervision period on
    LogMessage(kLogInfo, "User %s at %s banned player name %s.", actor.who.c_str(),
               actor.where.c_str(), name.c_str());
    ToAll(kEventPlayerNameBanned, name);
}

void RunVerifyBanSyncAction(const QueuedAction& action) {
    const Actor actor(action);
    LogMessage(kLogInfo, "User %s at %s commanded a banlist sync verification.", actor.who.c_str(),
               actor.where.c_str());
    if (VerifyBanListSync() == 1) {
        LogMessage(kLogInfo, "The Orvane banlist is synchronised with the server banlist.");
        ToRequester(actor, kEventBanListsInSync);
    } else {
        LogMessage(kLogWarning, "The Orvane banlist is NOT synchronised with the server banlist.");
        ToRequester(actor, kEventBanListsOutOfSync);
    }
}

void RunSyncToServerBansAction(const QueuedAction& action) {
    const Actor actor(action);
    if (SyncToServerBanList() != 1) {
        LogMessage(kLogError, "Couldn't sync to the server banlist! %s", ErrorText(LastError));
        Fail(actor);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s synchronised to the server banlist.", actor.who.c_str(),
               actor.where.c_str());
    ToRequester(actor, kEventBanListsInSync);
}

void RunSyncFromServerBansAction(const QueuedAction& action) {
    const Actor actor(action);
    if (SyncFromServerBanList() != 1) {
        LogMessage(kLogError, "Couldn't sync from the server banlist! %s", ErrorText(LastError));
        Fail(actor);
        return;
    }
    LogMessage(kLogInfo, "User %s at %s synchronised from the server banlist.", actor.who.c_str(),
               actor.where.c_str());
    ToRequester(actor, kEventBanListsInSync);
    ToAll(kEventBanListChanged);
}

bool RunAdminAction(const QueuedAction& action) {
    switch (action.code) {
        case kActionKickPlayer:
            RunKickAction(action);
            return true;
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
