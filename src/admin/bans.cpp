// Ban and unban: through the game's remote console while the game server runs, through the
// ban files while it is stopped, and recorded in the daemon's own list.
#include "admin/bans.h"

#include <strings.h>

#include <string>

#include "admin/ban_files.h"
#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"
#include "gamelink/console.h"
#include "gamelink/console_text.h"
#include "gamelink/game_state.h"
#include "gamelink/players.h"
#include "settings/table.h"
#include "supervisor/process.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Sends one console command whose argument comes from outside: line breaks in it would
// start commands of their own.
bool Console(const char* command, const std::string& argument) {
    // Success means that SendConsoleCommand returned non-null; the text of the reply is not looked
    // at.
    const std::string line = std::string(command) + " " + ConsoleText(argument);
    return SendConsoleCommand(line.c_str()) != nullptr;
}

// Whether the live list holds a player of `id` whose name is `name` (any case).
bool ListedAs(int id, const char* name) {
    // The list has no gaps for this walk: the first null slot ends it.
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        const PlayerRecord* player = PlayerAt(slot);
        if (player == nullptr) {
            break;
        }
        if (player->id == id) {
            // The first record with the id decides. A different name means that the id now belongs
            // to somebody else, and the caller must not ban by it.
            return strcasecmp(player->name, name) == 0;
        }
    }
    return false;
}

// Tells which identifiers a pass really handled. The helpers set a flag after the matching command
// or file change succeeded, so the flags can be set although the helper returns 0. BanPlayer
// records from them, and UnbanPlayer hands them to ClearBanEntries.
struct Banned {
    bool address = false;
    bool keyhash = false;
    bool guid = false;
};

// The game server runs: the bans go to the game through its console.
int BanThroughConsole(const char* name, int player_id, const std::string& address,
                      const std::string& keyhash, const std::string& guid, Banned& banned) {
    // Starts at 1 and can only drop to 0. With the address banned and the keyhash refused, the
    // function returns 0 while banned.address is true.
    int result = 1;
    // For a listed player one command by id replaces the separate address and keyhash commands. It
    // sets one flag, keyhash for an internet server and address otherwise, so the other identifier
    // is not recorded as banned.
    if (player_id != -1 && ListedAs(player_id, name)) {
        const bool internet = SettingValue(Setting::kGameServerInternet) != 0;
        const std::string command =
            std::string(internet ? "admin.banPlayerKey " : "admin.banPlayer ") +
            std::to_string(player_id);
        if (SendConsoleCommand(command.c_str()) != nullptr) {
            if (internet) {
                LogMessage(kLogInfo, "Ban added on keyhash %s.", keyhash.c_str());
                banned.keyhash = true;
            } else {
                LogMessage(kLogInfo, "Ban added on address %s.", address.c_str());
                banned.address = true;
            }
        } else {
            LogMessage(kLogError, "Couldn't ban player %s! The command failed.", name);
            result = 0;
        }
    } else {
        // Without a listed player the identifiers are sent one by one, and a failure of the first
        // doesn't keep the second from being tried.
        if (!address.empty()) {
            if (Console("admin.addAddressToBanList", address)) {
                LogMessage(kLogInfo, "Ban added on address %s.", address.c_str());
                banned.address = true;
            } else {
                LogMessage(kLogError, "Couldn't ban address %s! The command failed.",
                           address.c_str());
                result = 0;
            }
        }
        if (!keyhash.empty()) {
            if (Console("admin.addKeyToBanList", keyhash)) {
                LogMessage(kLogInfo, "Ban added on keyhash %s.", keyhash.c_str());
                banned.keyhash = true;
            } else {
                LogMessage(kLogError, "Couldn't ban keyhash %s! The command failed.",
                           keyhash.c_str());
                result = 0;
            }
        }
    }
    // With the setting off the GUID is skipped without lowering the result. If it was the sole
    // identifier, no flag gets set and BanPlayer reports failure.
    if (!guid.empty() && SettingValue(Setting::kManagerBanInBFandPB) != 0) {
        if (!PunkBusterOnServer()) {
            LogMessage(kLogWarning, "Couldn't ban guid %s! PunkBuster is not enabled.",
                       guid.c_str());
            result = 0;
        } else if (Console("pb_sv_banguid", guid)) {
            LogMessage(kLogInfo, "Ban added on GUID %s.", guid.c_str());
            banned.guid = true;
        } else {
            LogMessage(kLogError, "Couldn't ban guid %s! The command failed.", guid.c_str());
            result = 0;
        }
    }
    return result;
}

// The game server is stopped: the bans go into the game's and PunkBuster's files.
int BanThroughFiles(const std::string& address, const std::string& keyhash, const std::string& guid,
                    Banned& banned) {
    // Unlike the console path, this one takes no player id and doesn't consult
    // kManagerBanInBFandPB: a GUID that was given is always attempted.
    int result = 1;
    if (!address.empty()) {
        if (AppendAddressBan(address.c_str())) {
            LogMessage(kLogInfo, "Ban added on address %s.", address.c_str());
            banned.address = true;
        } else {
            LogMessage(kLogError, "Couldn't ban address %s! %s", address.c_str(),
                       ErrorText(LastError));
            result = 0;
        }
    }
    if (!keyhash.empty()) {
        if (AppendKeyBan(keyhash.c_str())) {
            LogMessage(kLogInfo, "Ban added on keyhash %s.", keyhash.c_str());
            banned.keyhash = true;
        } else {
            LogMessage(kLogError, "Couldn't ban keyhash %s! %s", keyhash.c_str(),
                       ErrorText(LastError));
            result = 0;
        }
    }
    if (!guid.empty()) {
        // The stopped server can't be asked whether PunkBuster runs, so the installation option
        // decides here.
        if (!Options().punkbuster_installed) {
            LogMessage(kLogWarning, "Couldn't ban guid %s! PunkBuster is not installed.",
                       guid.c_str());
            result = 0;
        } else if (AppendPunkBusterBan(guid.c_str())) {
            LogMessage(kLogInfo, "Ban added on GUID %s.", guid.c_str());
            banned.guid = true;
        } else {
            LogMessage(kLogError, "Couldn't ban guid %s! %s", guid.c_str(), ErrorText(LastError));
            result = 0;
        }
    }
    return result;
}

// Maps an absent identifier to the empty string, so that the later steps need just one test,
// empty(), to skip it.
std::string BanIdentifier(const char* identifier) {
    return IsAbsentIdentifier(identifier) ? std::string() : std::string(identifier);
}

// The running game lifts the bans of the non-empty identifiers; `removed` tells which it
// lifted. 1 when every one asked for was lifted.
int UnbanThroughConsole(const std::string& a, const std::string& k, const std::string& g,
                        Banned& removed) {
    // Each identifier is tried even after an earlier one failed; one failure is enough to make the
    // result 0.
    int result = 1;
    if (!a.empty()) {
        if (Console("admin.removeAddressFromBanList", a)) {
            LogMessage(kLogInfo, "Ban removed on address %s.", a.c_str());
            removed.address = true;
        } else {
            LogMessage(kLogError, "Couldn't unban address %s! The command failed.", a.c_str());
            result = 0;
        }
    }
    if (!k.empty()) {
        if (Console("admin.removeKeyFromBanList", k)) {
            LogMessage(kLogInfo, "Ban removed on keyhash %s.", k.c_str());
            removed.keyhash = true;
        } else {
            LogMessage(kLogError, "Couldn't unban keyhash %s! The command failed.", k.c_str());
            result = 0;
        }
    }
    if (!g.empty()) {
        // The GUID depends on PunkBuster running, not on kManagerBanInBFandPB. A GUID ban can thus
        // be lifted after that setting was turned off.
        if (!PunkBusterOnServer()) {
            LogMessage(kLogWarning, "Couldn't unban guid %s! PunkBuster is not enabled.",
                       g.c_str());
            result = 0;
        } else if (Console("pb_sv_unbanguid", g)) {
            LogMessage(kLogInfo, "Ban removed on GUID %s.", g.c_str());
            removed.guid = true;
        } else {
            LogMessage(kLogError, "Couldn't unban guid %s! The command failed.", g.c_str());
            result = 0;
        }
    }
    return result;
}

// With the game stopped the bans are lifted in its ban files; as UnbanThroughConsole.
int UnbanThroughFiles(const std::string& a, const std::string& k, const std::string& g,
                      Banned& removed) {
    int result = 1;
    if (!a.empty()) {
        if (RemoveAddressBan(a.c_str())) {
            LogMessage(kLogInfo, "Ban removed on address %s.", a.c_str());
            removed.address = true;
        } else {
            LogMessage(kLogError, "Couldn't unban address %s! %s", a.c_str(), ErrorText(LastError));
            result = 0;
        }
    }
    if (!k.empty()) {
        if (RemoveKeyBan(k.c_str())) {
            LogMessage(kLogInfo, "Ban removed on keyhash %s.", k.c_str());
            removed.keyhash = true;
        } else {
            LogMessage(kLogError, "Couldn't unban keyhash %s! %s", k.c_str(), ErrorText(LastError));
            result = 0;
        }
    }
    if (!g.empty()) {
        // No test for an installed PunkBuster comes first, unlike in BanThroughFiles; the outcome
        // of the removal itself decides.
        if (RemovePunkBusterBan(g.c_str())) {
            LogMessage(kLogInfo, "Ban removed on GUID %s.", g.c_str());
            removed.guid = true;
        } else {
            LogMessage(kLogError, "Couldn't unban guid %s! %s", g.c_str(), ErrorText(LastError));
            result = 0;
        }
    }
    return result;
}

}  // namespace

// Reduces the identifiers to present or empty, bans through the console or the files, then records
// what took effect. If the address ban works and the keyhash ban fails, the row holds the address
// and "*" for the keyhash, and the result is still 0. A result of 0 therefore doesn't prove that
// no ban is in force.
int BanPlayer(const char* name, int playerId, const char* address, const char* keyhash,
              const char* guid, const char* admin, std::uint64_t banTime, std::uint64_t expiry,
              const char* reason) {
    // The texts become std::string or go to formatting below, where a null pointer would be
    // undefined behaviour. Absent values must come as texts.
    if (name == nullptr || address == nullptr || keyhash == nullptr || guid == nullptr ||
        admin == nullptr || reason == nullptr) {
        return 0;
    }
    const std::string a = BanIdentifier(address);
    const std::string k = BanIdentifier(keyhash);
    const std::string g = BanIdentifier(guid);
    if (a.empty() && k.empty() && g.empty()) {
        return 0;
    }
    Banned banned;
    int result = 0;
    if (Server().running) {
        // A running game without a console connection ends the ban before anything is changed.
        // There is no fallback to the ban files, which serve the stopped server.
        if (!ConsoleConnected()) {
            LogMessage(kLogWarning,
                       "Couldn't ban player %s! Orvane is not connected to the server. Try "
                       "again later.",
                       name);
            return 0;
        }
        result = BanThroughConsole(name, playerId, a, k, g, banned);
    } else {
        result = BanThroughFiles(a, k, g, banned);
    }
    // Without a single ban in force no row is written and the player stays in the live list.
    if (!banned.address && !banned.keyhash && !banned.guid) {
        LogMessage(kLogError, "Couldn't ban player %s! The command failed.", name);
        return 0;
    }
    // Identifiers that were not banned are written as "*", so the row claims no more than the game
    // or PunkBuster accepted.
    const BanEntry entry =
        MakeBanEntry(name, banned.address ? a.c_str() : "*", banned.keyhash ? k.c_str() : "*",
                     banned.guid ? g.c_str() : "*", admin, banTime, expiry, reason);
    // A failure here returns 0 but doesn't undo the bans already made, and the player is not taken
    // off the live list.
    if (!AppendBanEntry(entry)) {
        return 0;
    }
    // Also reached when result is 0 after a partial success, since one working ban is enough for
    // the player to go.
    if (playerId != -1) {
        RemovePlayerById(playerId);
    }
    return result;
}

int UnbanPlayer(const char* name, const char* address, const char* keyhash, const char* guid) {
    (void)name;
    if (address == nullptr || keyhash == nullptr || guid == nullptr) {
        return 0;
    }
    // Besides the absent forms, "*" counts as no identifier here, because that is how recorded
    // rows mark one that was not banned.
    const std::string a = UnbanIdentifier(address);
    const std::string k = UnbanIdentifier(keyhash);
    const std::string g = UnbanIdentifier(guid);
    if (a.empty() && k.empty() && g.empty()) {
        return 0;
    }
    Banned removed;
    // There is no separate connection test as in BanPlayer; with the game running, a command that
    // returns null is logged and counted as a failed unban for its identifier.
    const int result = Server().running ? UnbanThroughConsole(a, k, g, removed)
                                        : UnbanThroughFiles(a, k, g, removed);
    // Runs even when some or all of the unbans failed. The flags tell it which identifiers were
    // really lifted, so that a ban still in force can be told from one that is gone.
    if (!ClearBanEntries(a.c_str(), k.c_str(), g.c_str(), removed.address, removed.keyhash,
                         removed.guid)) {
        return 0;
    }
    return result;
}

}  // namespace orvane
