#include "orvanectl/commands.h"

#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

constexpr FileEntry kFiles[] = {
    {"settings", kCmdGetSettings, kCmdPutSettings, "the settings pages your account may see"},
    {"pbconfig", kCmdGetPunkBusterConfig, kCmdPutPunkBusterConfig,
     "the PunkBuster server configuration (pbsv.cfg)"},
    {"mods", kCmdGetMods, 0, "the installed mods"},
    {"maps", kCmdGetMaps, 0, "the installed maps"},
    {"maprotation", kCmdGetMapRotation, kCmdPutMapRotation, "the map rotation (servermaplist.con)"},
    {"playerlist", kCmdGetPlayerList, 0, "the players on the game server"},
    {"clientlist", kCmdGetClientList, 0, "the connected admin clients"},
    {"playermenu", kCmdGetPlayerMenu, 0, "the kick and ban menu (playermenu.con)"},
    {"banlist", kCmdGetBanList, kCmdPutBanList, "the ban list (serverbanlist.con)"},
    {"users", kCmdGetUserList, kCmdPutUserList,
     "the user accounts within your rights (plain lines are enciphered on upload)"},
    {"schedule", kCmdGetSchedule, kCmdPutSchedule, "the event schedule (serverschedule.con)"},
    {"announcements", kCmdGetAnnouncements, kCmdPutAnnouncements,
     "the announcements (announcements.con)"},
    {"bannedwords", kCmdGetBannedWords, kCmdPutBannedWords, "the banned words (bannedwords.con)"},
    {"log", kCmdGetLog, 0, "the daemon's log (its last 32768 bytes when larger)"},
};

// The -1 that Verb documents as "any number" of operands. A row with limits 1 and kAny, such as
// kick, needs at least one word and sets no upper bound.
constexpr int kAny = -1;

constexpr std::array<std::uint32_t, kVerbSendsMax> Sends(std::uint32_t a = 0, std::uint32_t b = 0,
                                                         std::uint32_t c = 0) {
    return {a, b, c};
}

constexpr Verb kVerbs[] = {
    // files
    {"get", "files", "get NAME [FILE|-]",
     "download the file NAME into FILE (default -, standard output)", 1, 2, 0, RunGet, true,
     Sends()},
    {"put", "files", "put NAME [FILE|-] [--force]",
     "upload FILE (default -, standard input) as the file NAME; a map rotation is checked "
     "first (--force stores one that fails the check)",
     1, 2, kOptForce, RunPut, true, Sends()},
    {"log", "files", "log", "print the daemon's log", 0, 0, 0, RunLog, true, Sends(kCmdGetLog)},
    // players
    {"players", "players", "players", "list the players on the game server", 0, 0, 0, RunPlayers,
     true, Sends(kCmdGetPlayerList)},
    {"kick", "players", "kick PLAYER [REASON...]", "kick a player (by id or name)", 1, kAny, 0,
     RunKick, true, Sends(kCmdKickPlayer)},
    {"ban", "players", "ban PLAYER [REASON...] [--duration D]",
     "ban a player (by id or name) for D (30m, 12h, 7d; default permanent); without PLAYER, "
     "ban --address, --keyhash, --guid",
     0, kAny, kOptDuration | kOptIdentifiers, RunBan, true, Sends(kCmdBanPlayer)},
    {"unban", "players", "unban NAME|ADDRESS|KEYHASH|GUID",
     "lift the ban of the ban list that matches; or unban --address, --keyhash, --guid", 0, 1,
     kOptIdentifiers, RunUnban, true, Sends(kCmdRemoveBan)},
    {"bans", "players", "bans", "list the ban list", 0, 0, 0, RunBans, true, Sends(kCmdGetBanList)},
    {"ban-name", "players", "ban-name NAME", "add a player name to the banned words", 1, kAny, 0,
     RunBanName, true, Sends(kCmdBanPlayerName)},
    {"clear-bans", "players", "clear-bans", "clear the ban lists", 0, 0, 0, RunClearBans, true,
     Sends(kCmdClearBanList)},
    {"ban-sync", "players", "ban-sync [check|to|from]",
     "check the ban lists against the game's (exit 1 when they differ), or rebuild the game's "
     "from ours (to) or ours from the game's (from)",
     0, 1, 0, RunBanSync, true,
     Sends(kCmdCheckBanSync, kCmdSyncToServerBans, kCmdSyncFromServerBans)},
    {"screenshot", "players", "screenshot PLAYER",
     "ask PunkBuster for a screenshot of a player (its slot or name)", 1, kAny, 0, RunScreenshot,
     true, Sends(kCmdScreenshot)},
    {"game-address", "players", "game-address", "print the game server's port for players", 0, 0, 0,
     RunGameAddress, true, Sends(kCmdGetGameAddress)},
    // maps
    {"map", "maps", "map MAP MODE MOD [--force]",
     "change the map now (a map combo, e.g. berlin GPM_CQ bf1942); a combo that is not "
     "installed is refused unless --force",
     1, 3, kOptForce, RunMap, true, Sends(kCmdChangeMap)},
    {"next-map", "maps", "next-map", "move on to the next map of the rotation", 0, 0, 0, RunNextMap,
     true, Sends(kCmdNextMap)},
    {"set-next-map", "maps", "set-next-map MAP MODE MOD [--force]",
     "set the map that comes next (checked like map)", 1, 3, kOptForce, RunSetNextMap, true,
     Sends(kCmdSetNextMap)},
    {"idle-map", "maps", "idle-map MAP MODE MOD [--force] | --clear",
     "set (or clear) the map played while nobody is on the server (checked like map)", 0, 3,
     kOptClear | kOptForce, RunIdleMap, true, Sends(kCmdSetIdleMap)},
    {"restart-map", "maps", "restart-map", "restart the current map", 0, 0, 0, RunRestartMap, true,
     Sends(kCmdRestartMap)},
    // messages
    {"say", "messages", "say TEXT...", "say TEXT in the game chat", 1, kAny, 0, RunSay, true,
     Sends(kCmdChatMessage)},
    {"message", "messages", "message TEXT...", "show TEXT as a server message", 1, kAny, 0,
     RunMessage, true, Sends(kCmdServerMessage)},
    // server control
    {"status", "server", "status", "show the server status summary", 0, 0, 0, RunStatus, true,
     Sends(kCmdGetStatusSummary)},
    {"start", "server", "start", "start the game server", 0, 0, 0, RunStart, true,
     Sends(kCmdStartServer)},
    {"stop", "server", "stop", "stop the game server", 0, 0, 0, RunStop, true,
     Sends(kCmdStopServer)},
    {"pause", "server", "pause", "pause the game, or go on when it is paused", 0, 0, 0, RunPause,
     true, Sends(kCmdPause)},
    {"console", "server", "console 'COMMAND'", "send a command to the game server's console", 1,
     kAny, 0, RunConsole, true, Sends(kCmdConsoleCommand)},
    {"clients", "server", "clients", "list the connected admin clients", 0, 0, 0, RunClients, true,
     Sends(kCmdGetClientList)},
    {"disconnect", "server", "disconnect SLOT|USER", "disconnect an admin client", 1, 1, 0,
     RunDisconnect, true, Sends(kCmdDisconnectClient)},
    {"pb-save", "server", "pb-save", "save the PunkBuster settings (pbsv.cfg)", 0, 0, 0,
     RunPunkBusterSave, true, Sends(kCmdSavePunkBuster)},
    {"pb-load", "server", "pb-load", "load the PunkBuster settings (pbsv.cfg)", 0, 0, 0,
     RunPunkBusterLoad, true, Sends(kCmdLoadPunkBuster)},
    {"ping", "server", "ping", "check that the daemon answers", 0, 0, 0, RunPing, true,
     Sends(kCmdKeepAlive)},
    {"watch", "server", "watch", "print every event as it arrives, until the daemon goes away", 0,
     0, 0, RunWatch, false, Sends(kCmdKeepAlive)},
    {"shell", "server", "shell [--stop-on-error]",
     "log in once and type commands (line editing, completion); exits with the status of the "
     "last failed command",
     0, 0, kOptStopOnError, RunShell, false, Sends()},
    // accounts
    {"user list", "accounts", "user list", "list the accounts within your rights", 0, 0, 0,
     RunUserList, true, Sends(kCmdGetUserList)},
    {"user add", "accounts", "user add NAME --access RIGHTS [--keyhash H] [--disable]",
     "add an account (its password is asked for, or read with --new-password-file)", 1, 1,
     kOptAccess | kOptKeyHash | kOptEnable | kOptNewPassword, RunUserAdd, true,
     Sends(kCmdGetUserList, kCmdPutUserList)},
    {"user set", "accounts",
     "user set NAME [--access RIGHTS] [--keyhash H] [--enable|--disable] [--new-password]",
     "change an account", 1, 1, kOptAccess | kOptKeyHash | kOptEnable | kOptNewPassword, RunUserSet,
     true, Sends(kCmdGetUserList, kCmdPutUserList)},
    {"user remove", "accounts", "user remove NAME", "remove an account", 1, 1, 0, RunUserRemove,
     true, Sends(kCmdGetUserList, kCmdPutUserList)},
    {"passwd", "accounts", "passwd", "change your own password (asked for, or --new-password-file)",
     0, 0, kOptNewPassword, RunPasswd, true, Sends(kCmdChangeOwnPassword)},
};

}  // namespace

// A view of the table in its written order, without copying. kVerbs has internal linkage, so code
// outside this file reaches the rows through here or FindVerb.
std::span<const Verb> Verbs() {
    return kVerbs;
}

// Tries a two-word name before a one-word name. With {"user", "add", "bob"} the first pass matches
// "user add" and sets `used` to 2, leaving "bob" as the operand. With {"kick", "7"} no row is
// called "kick 7", so the second pass finds "kick" and sets `used` to 1.
const Verb* FindVerb(const std::vector<std::string>& words, std::size_t* used) {
    // Both passes read words[0], so an empty list has to leave here. `used` is left untouched
    // whenever the result is null, so read it only after a match.
    if (words.empty()) {
        return nullptr;
    }
    // The longer name goes first so that a one-word verb sharing its first word could not hide it.
    // The size test guards words[1].
    if (words.size() >= 2) {
        const std::string two = words[0] + " " + words[1];
        for (const Verb& v : kVerbs) {
            // One side is a std::string, so this compares characters and not pointers.
            if (two == v.name) {
                *used = 2;
                return &v;
            }
        }
    }
    // A two-word name that arrives as a single quoted argument also matches here, with `used` 1,
    // because it took up only one element of `words`. A lone "user" matches nothing.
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

// A match doesn't mean both directions exist: check put_code for 0 before an upload. Null means
// that the name is unknown.
const FileEntry* FindFile(const std::string& name) {
    for (const FileEntry& f : kFiles) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

// Like Verbs, a view of the internal table in its written order.
std::span<const FileEntry> Files() {
    return kFiles;
}

}  // namespace orvane::ctl
