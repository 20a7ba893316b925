// Admin commands typed in the game chat: "!nextmap" for everybody, the map commands and
// the menu aliases for account holders.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin/auto_admin.h"
#include "admin/auto_internal.h"
#include "admin/ban_files.h"
#include "admin/internal.h"
#include "admin/menu.h"
#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "gamelink/console_text.h"
#include "maps/maps.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"

namespace orvane {

using namespace auto_admin;

namespace {

// Runs chat messages that begin with "!" as commands. HandleGameEvent applies the banned-word rule
// and then calls HandleInGameCommand, which parses the words, finds the speaker and looks up his
// account by keyhash. "nextmap" is answered before any account is needed; the rest require an
// unambiguous speaker, an active account and the access bit of the page concerned. Map commands
// are posted to the action queue, and words without a branch of their own are looked up as menu
// aliases.
constexpr std::size_t kParameterCount = 3;
constexpr int kHighestPlayerId = 127;

// The command word (without its "!") and up to three parameters of a chat message.
struct Command {
    std::string name;
    std::vector<std::string> parameters;
};

// "!change a b c d" becomes the name "change" with a, b and c; the fourth parameter is ignored. A
// message whose first word lacks the "!" gives no command.
std::optional<Command> ParseCommand(std::string_view message) {
    admin_internal::Tokens words(message);
    std::string_view word;
    if (!words.Next(" ", word) || word[0] != '!') {
        return std::nullopt;
    }
    Command command;
    command.name = std::string(word.substr(1));
    while (command.parameters.size() < kParameterCount && words.Next(" ", word)) {
        command.parameters.emplace_back(word);
    }
    return command;
}

bool Is(const Command& command, const char* name) {
    return strcasecmp(command.name.c_str(), name) == 0;
}

void DebugLog(const char* format, const std::string& name) {
    if (Options().debug) {
        LogMessage(kLogDebug, format, name.c_str());
    }
}

// The account an in-game command runs for: the first whose keyhash the speaker has.
struct Account {
    int number = -1;
    const UserAccount* record = nullptr;
};

Account AccountOf(const PlayerRecord& player) {
    Account account;
    // Must come first: a placeholder for an unknown keyhash identifies nobody and must not be
    // compared with the accounts.
    if (IsAbsentIdentifier(player.key_hash)) {
        return account;
    }
    for (int n = 0; n < kUserAccountCount; ++n) {
        const UserAccount* record = UserRecord(n);
        // The first record without a user name ends the table, so accounts behind a gap would not
        // be seen.
        if (record == nullptr || record->user_name[0] == '\0') {
            break;
        }
        // Accounts without a keyhash can't be used from the game and are passed over.
        if (record->key_hash[0] != '\0' && strcasecmp(record->key_hash, player.key_hash) == 0) {
            account.number = n;
            account.record = record;
            break;
        }
    }
    return account;
}

// Fills in what was left out: "!change berlin" gives "berlin GPM_CQ bf1942". The first parameter
// must exist, which MapCommand checks before calling.
std::string MapCombo(const Command& command) {
    const auto& p = command.parameters;
    return ConsoleText(p[0]) + " " + ConsoleText(p.size() > 1 ? p[1] : "GPM_CQ") + " " +
           ConsoleText(p.size() > 2 ? p[2] : "bf1942");
}

// !change and !setnext: the right before the parameter.
int MapCommand(const Command& command, const char* word, std::uint32_t action,
               const UserAccount& account, ActorId actor) {
    if ((account.access & kAccessMaps) == 0) {
        QueueMessage(Format("%s !%s requires Maps page access", kTag, word));
        return 0;
    }
    if (command.parameters.empty()) {
        QueueMessage(Format("%s !%s requires at least one parameter", kTag, word));
        return 0;
    }
    PostAction(action, MapCombo(command).c_str(), actor, 0);
    return 1;
}

// !restart and !runnext.
int PlainMapCommand(const char* word, std::uint32_t action, const UserAccount& account,
                    ActorId actor) {
    if ((account.access & kAccessMaps) == 0) {
        QueueMessage(Format("%s !%s requires Maps page access", kTag, word));
        return 0;
    }
    PostAction(action, nullptr, actor, 0);
    return 1;
}

bool Listed(long id) {
    for (int slot = 0; slot < kMaxPlayers; ++slot) {
        const PlayerRecord* player = PlayerAt(slot);
        if (player == nullptr) {
            break;
        }
        if (player->id == id) {
            return true;
        }
    }
    return false;
}

// Takes its argument by value, so the conversion in place changes a copy and not the player
// record.
std::string Upper(std::string text) {
    ToUpperInPlace(text.data());
    return text;
}

// A menu alias, run on no player, on ".ID", on every player whose name holds "@TEXT", or
// on the one player whose name holds TEXT.
int MenuCommand(const Command& command, const UserAccount& account, ActorId actor) {
    const int line = FindMenuCommand(command.name.c_str());
    if (line == 0) {
        QueueMessage(Format("%s Command id %s is not valid", kTag, command.name.c_str()));
        return 0;
    }
    if ((account.access & kAccessPlayers) == 0) {
        QueueMessage(Format("%s !%s requires Players page access", kTag, command.name.c_str()));
        return 0;
    }
    if (command.parameters.empty()) {
        RunMenuCommand(-1, line, actor);
        return 1;
    }
    const std::string& target = command.parameters[0];
    if (target[0] == '.') {
        const std::string id_text = target.substr(1);
        const long id = std::strtol(id_text.c_str(), nullptr, 10);
        // The digit test refuses forms that strtol would accept, such as "-5" or "+5", and an
        // empty text. A number too large for long comes back as its limit and fails the range
        // test. Characters after the digits are not examined, so ".12x" means player 12.
        if (id_text.empty() || std::isdigit(static_cast<unsigned char>(id_text[0])) == 0 ||
            id < 0 || id > kHighestPlayerId || !Listed(id)) {
            QueueMessage(Format("%s Player id %s is not valid", kTag, id_text.c_str()));
            return 0;
        }
        RunMenuCommand(static_cast<int>(id), line, actor);
        return 1;
    }
    if (target[0] == '@') {
        const std::string text = target.substr(1);
        const std::string pattern = Upper(text.substr(0, kChatNameMax));
        // The ids are collected before any command runs, so the walk doesn't depend on what the
        // commands do to the live list.
        std::vector<int> ids;
        // An empty pattern would be found in every name; skipping the loop makes a bare "@" match
        // nobody instead of everybody.
        for (int slot = 0; slot < kMaxPlayers && !pattern.empty(); ++slot) {
            const PlayerRecord* player = PlayerAt(slot);
            if (player == nullptr) {
                break;
            }
            if (Upper(player->name).find(pattern) != std::string::npos) {
                ids.push_back(player->id);
            }
        }
        if (ids.empty()) {
            QueueMessage(Format("%s No matches for player name %s", kTag, text.c_str()));
            return 0;
        }
        for (int id : ids) {
            RunMenuCommand(id, line, actor);
        }
        return 1;
    }
    // FindPlayerIdByName takes a writable buffer, so it gets a copy and target stays intact for
    // the message.
    std::string pattern = target;
    const int id = FindPlayerIdByName(pattern.data());
    if (id == -1) {
        QueueMessage(Format("%s No matches or player name %s is ambiguous", kTag, target.c_str()));
        return 0;
    }
    RunMenuCommand(id, line, actor);
    return 1;
}

}  // namespace

// Returns 1 when the command was answered, posted or run, and 0 when the line holds no command or
// the command was refused.
int HandleInGameCommand(const char* line) {
    if (line == nullptr) {
        return 0;
    }
    // Parsing comes before the speaker search, so ordinary chat ends here without a walk through
    // the live list.
    const std::optional<Command> command = ParseCommand(ChatMessage(line));
    if (!command) {
        return 0;
    }
    const ChatSpeaker speaker = FindChatSpeaker(line);
    if (!speaker.has_name) {
        return 0;  // not a chat line
    }
    // Needs a chat line but no identified speaker, hence its place ahead of the checks below.
    if (Is(*command, "nextmap")) {
        const std::optional<std::string> next = NextMapCombo(false, Server().running);
        QueueMessage(Format("%s Next map is %s", kTag, next ? next->c_str() : "??"));
        return 1;
    }
    // Only a speaker whom the line names beyond doubt acts for an account.
    if (!speaker.found || !speaker.single_mark) {
        DebugLog("DEBUG: Couldn't determine player %s keyhash! Ignoring in-game admin command.",
                 speaker.name);
        return 0;
    }
    const Account account = AccountOf(speaker.player);
    if (account.record == nullptr) {
        DebugLog(
            "DEBUG: Player %s is not authorised to use in-game admin! Ignoring in-game admin "
            "command.",
            speaker.name);
        return 0;
    }
    // AccountOf stops at the first matching keyhash, so a deactivated account blocks the speaker
    // even if a later one shares the keyhash.
    if (account.record->active == 0) {
        DebugLog("DEBUG: Player %s user account is deactivated! Ignoring in-game admin command.",
                 speaker.name);
        return 0;
    }
    // A copy, so that the rest of the command works with one state of the account, whatever
    // becomes of the table behind the pointer.
    const UserAccount holder = *account.record;
    // Account 0 acts as kActorAccountBase itself, account 3 as kActorAccountBase + 3.
    const ActorId actor = kActorAccountBase + account.number;
    if (Is(*command, "change")) {
        return MapCommand(*command, "change", kActionChangeMap, holder, actor);
    }
    if (Is(*command, "setnext")) {
        return MapCommand(*command, "setnext", kActionSetNextMap, holder, actor);
    }
    if (Is(*command, "restart")) {
        return PlainMapCommand("restart", kActionRestartMap, holder, actor);
    }
    if (Is(*command, "runnext")) {
        return PlainMapCommand("runnext", kActionRunNextMap, holder, actor);
    }
    // Reached after the fixed words, so a menu alias named "restart", for example, can't be run
    // from chat.
    return MenuCommand(*command, holder, actor);
}

// The word rule doesn't stop the command: a line that earns a warning or a kick is still handled
// as a command afterwards.
void HandleGameEvent(const char* text) {
    if (text == nullptr) {
        return;
    }
    if (SettingValue(Setting::kManagerAutoKickWord) != 0) {
        CheckChatForBannedWords(text);
    }
    HandleInGameCommand(text);
}

}  // namespace orvane
