#include "orvanectl/commands.h"

#include "client/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

constexpr FileEntry kFiles[] = {
    {"settings", kGetSettings, kPutSettings, "the settings pages your account may see"},
    {"pbconfig", kGetPunkBusterConfig, kPutPunkBusterConfig,
     "the PunkBuster server configuration (pbsv.cfg)"},
    {"mods", kGetMods, 0, "the installed mods"},
    {"maps", kGetMaps, 0, "the installed maps"},
    {"maprotation", kGetMapRotation, kPutMapRotation, "the map rotation (servermaplist.con)"},
    {"playerlist", kGetPlayerList, 0, "the players on the game server"},
    {"clientlist", kGetClientList, 0, "the connected admin clients"},
    {"playermenu", kGetPlayerMenu, 0, "the kick and ban menu (playermenu.con)"},
    {"banlist", kGetBanList, kPutBanList, "the ban list (serverbanlist.con)"},
    {"users", kGetUserList, kPutUserList,
     "the user accounts within your rights (plain lines are enciphered on upload)"},
    {"schedule", kGetSchedule, kPutSchedule, "the event schedule (serverschedule.con)"},
    {"announcements", kGetAnnouncements, kPutAnnouncements,
     "the announcements (announcements.con)"},
    {"bannedwords", kGetBannedWords, kPutBannedWords, "the banned words (bannedwords.con)"},
    {"log", kGetLog, 0, "the daemon's log (its last 32768 bytes when larger)"},
};

constexpr int kAny = -1;

constexpr Verb kVerbs[] = {
    // files
    {"get", "files", "get NAME [FILE|-]",
     "download the file NAME into FILE (default -, standard output)", 1, 2, 0, RunGet, true},
    {"put", "files", "put NAME [FILE|-] [--force]",
     "upload FILE (default -, standard input) as the file NAME; a map rotation is checked "
     "first (--force stores one that fails the check)",
     1, 2, kOptForce, RunPut, true},
    {"log", "files", "log", "print the daemon's log", 0, 0, 0, RunLog, true},
    // players
    {"players", "players", "players", "list the players on the game server", 0, 0, 0, RunPlayers,
     true},
    {"kick", "players", "kick PLAYER [REASON...]", "kick a player (by id or name)", 1, kAny, 0,
     RunKick, true},
    {"ban", "players", "ban PLAYER [REASON...] [--duration D]",
     "ban a player (by id or name) for D (30m, 12h, 7d; default permanent); without PLAYER, "
     "ban --address, --keyhash, --guid",
     0, kAny, kOptDuration | kOptIdentifiers, RunBan, true},
    {"unban", "players", "unban NAME|ADDRESS|KEYHASH|GUID",
     "lift the ban of the ban list that matches; or unban --address, --keyhash, --guid", 0, 1,
     kOptIdentifiers, RunUnban, true},
    {"bans", "players", "bans", "list the ban list", 0, 0, 0, RunBans, true},
    {"ban-name", "players", "ban-name NAME", "add a player name to the banned words", 1, kAny, 0,
     RunBanName, true},
    {"clear-bans", "players", "clear-bans", "clear the ban lists", 0, 0, 0, RunClearBans, true},
    {"ban-sync", "players", "ban-sync [check|to|from]",
     "check the ban lists against the game's (exit 1 when they differ), or rebuild the game's "
     "from ours (to) or ours from the game's (from)",
     0, 1, 0, RunBanSync, true},
    {"screenshot", "players", "screenshot PLAYER",
     "ask PunkBuster for a screenshot of a player (its slot or name)", 1, kAny, 0, RunScreenshot,
     true},
    {"game-address", "players", "game-address", "print the game server's port for players", 0, 0, 0,
     RunGameAddress, true},
    // maps
    {"map", "maps", "map MAP MODE MOD [--force]",
     "change the map now (a map combo, e.g. berlin GPM_CQ bf1942); a combo that is not "
     "installed is refused unless --force",
     1, 3, kOptForce, RunMap, true},
    {"next-map", "maps", "next-map", "move on to the next map of the rotation", 0, 0, 0, RunNextMap,
     true},
    {"set-next-map", "maps", "set-next-map MAP MODE MOD [--force]",
     "set the map that comes next (checked like map)", 1, 3, kOptForce, RunSetNextMap, true},
    {"idle-map", "maps", "idle-map MAP MODE MOD [--force] | --clear",
     "set (or clear) the map played while nobody is on the server (checked like map)", 0, 3,
     kOptClear | kOptForce, RunIdleMap, true},
    {"restart-map", "maps", "restart-map", "restart the current map", 0, 0, 0, RunRestartMap, true},
    // messages
    {"say", "messages", "say TEXT...", "say TEXT in the game chat", 1, kAny, 0, RunSay, true},
    {"message", "messages", "message TEXT...", "show TEXT as a server message", 1, kAny, 0,
     RunMessage, true},
    // server control
    {"status", "server", "status", "show the server status summary", 0, 0, 0, RunStatus, true},
    {"start", "server", "start", "start the game server", 0, 0, 0, RunStart, true},
    {"stop", "server", "stop", "stop the game server", 0, 0, 0, RunStop, true},
    {"pause", "server", "pause", "pause the game, or go on when it is paused", 0, 0, 0, RunPause,
     true},
    {"console", "server", "console 'COMMAND'", "send a command to the game server's console", 1,
     kAny, 0, RunConsole, true},
    {"clients", "server", "clients", "list the connected admin clients", 0, 0, 0, RunClients, true},
    {"disconnect", "server", "disconnect SLOT|USER", "disconnect an admin client", 1, 1, 0,
     RunDisconnect, true},
    {"pb-save", "server", "pb-save", "save the PunkBuster settings (pbsv.cfg)", 0, 0, 0,
     RunPunkBusterSave, true},
    {"pb-load", "server", "pb-load", "load the PunkBuster settings (pbsv.cfg)", 0, 0, 0,
     RunPunkBusterLoad, true},
    {"ping", "server", "ping", "check that the daemon answers", 0, 0, 0, RunPing, true},
    {"watch", "server", "watch", "print every event as it arrives, until the daemon goes away", 0,
     0, 0, RunWatch, false},
    {"shell", "server", "shell [--stop-on-error]",
     "log in once and type commands (line editing, completion); exits with the status of the "
     "last failed command",
     0, 0, kOptStopOnError, RunShell, false},
    // accounts
    {"user list", "accounts", "user list", "list the accounts within your rights", 0, 0, 0,
     RunUserList, true},
    {"user add", "accounts", "user add NAME --access RIGHTS [--keyhash H] [--disable]",
     "add an account (its password is asked for, or read with --new-password-file)", 1, 1,
     kOptAccess | kOptKeyHash | kOptEnable | kOptNewPassword, RunUserAdd, true},
    {"user set", "accounts",
     "user set NAME [--access RIGHTS] [--keyhash H] [--enable|--disable] [--new-password]",
     "change an account", 1, 1, kOptAccess | kOptKeyHash | kOptEnable | kOptNewPassword, RunUserSet,
     true},
    {"user remove", "accounts", "user remove NAME", "remove an account", 1, 1, 0, RunUserRemove,
     true},
    {"passwd", "accounts", "passwd", "change your own password (asked for, or --new-password-file)",
     0, 0, kOptNewPassword, RunPasswd, true},
};

}  // namespace

std::span<const Verb> Verbs() {
    return kVerbs;
}

const Verb* FindVerb(const std::vector<std::string>& words, std::size_t* used) {
    if (words.empty()) {
        return nullptr;
    }
    if (words.size() >= 2) {
        const std::string two = words[0] + " " + words[1];
        for (const Verb& v : kVerbs) {
            if (two == v.name) {
                *used = 2;
                return &v;
            }
        }
    }
    for (const Verb& v : kVerbs) {
        if (words[0] == v.name) {
            *used = 1;
            return &v;
        }
    }
    return nullptr;
}

const char* OptionNames(unsigned option) {
    switch (option) {
        case kOptDuration:
            return "--duration";
        case kOptIdentifiers:
            return "--address, --keyhash, --guid and --name";
        case kOptAccess:
            return "--access";
        case kOptKeyHash:
            return "--keyhash";
        case kOptEnable:
            return "--enable and --disable";
        case kOptNewPassword:
            return "--new-password and --new-password-file";
        case kOptClear:
            return "--clear";
        case kOptForce:
            return "--force";
        case kOptStopOnError:
            return "--stop-on-error";
        default:
            return "that option";
    }
}

const FileEntry* FindFile(const std::string& name) {
    for (const FileEntry& f : kFiles) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

std::span<const FileEntry> Files() {
    return kFiles;
}

}  // namespace orvane::ctl
