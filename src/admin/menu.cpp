// The kick and ban menu: finding an entry by its alias and running it against a player.
#include "admin/menu.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/internal.h"
#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "gamelink/console_text.h"
#include "gamelink/players.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Neither user of the reader asks for overlong(), so a longer menu line still counts as one line
// and is used by its first 1023 characters.
constexpr std::size_t kMenuLineMax = 1023;
constexpr const char* kTag = "[ORVN]";

std::string MenuPath() {
    return SettingsFile("playermenu.con");
}

std::FILE* OpenMenu() {
    std::FILE* in = OpenForReading(MenuPath().c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open player menu file! %s", ErrorText(LastError));
    }
    return in;
}

void MenuReadFailed(const LineReader& reader) {
    LastError = reader.error();
    LogMessage(kLogError, "Couldn't read player menu file! %s", ErrorText(LastError));
}

// One parsed menu line.
struct MenuEntry {
    bool kick = false;
    bool ban = false;
    bool cmd = false;
    bool global = false;
    long duration = 0;
    bool has_text = false;
    std::string text;
};

// The quoted text, looked for in the label and the first option word only (the two pieces
// taken as one text with a zero byte between them, as the line's "|" ends the label). When
// the line begins with a double quote the text runs to the next one; otherwise it is the
// piece after the first double quote.
bool QuotedText(const std::string& label, const std::string& first_word, std::string& text) {
    // The zero byte keeps label and word apart, so an unclosed quote in the label ends there
    // instead of running on into the options.
    const std::string region = label + '\0' + first_word;
    if (region.find('"') == std::string::npos) {
        return false;
    }
    std::size_t at = 0;
    // The next piece between double quotes from `at`; a zero byte ends a piece too.
    auto piece = [&](std::string& out) {
        // A run of quotes counts as one separator. A piece that would start at the zero byte or at
        // the end fails and leaves `out` untouched.
        while (at < region.size() && region[at] == '"') {
            ++at;
        }
        if (at >= region.size() || region[at] == '\0') {
            return false;
        }
        // The view is given its length of 2 because a plain C string would end at the zero byte
        // and search for the quote alone.
        const std::size_t end = region.find_first_of(std::string_view("\"\0", 2), at);
        out = region.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? region.size() : end + 1;
        return true;
    };
    // The region holds at least the zero byte, so index 0 exists even for an empty label.
    if (region[0] == '"') {
        return piece(text);
    }
    // For the line [tk] "team killing"|kick the first piece is the [tk] part before the quote and
    // is dropped; the second, team killing, is the text. For say|"hello" the first piece ends at
    // the zero byte and the second is hello.
    std::string before;
    return piece(before) && piece(text);
}

MenuEntry ParseMenuLine(const std::string& line) {
    MenuEntry entry;
    const std::size_t bar = line.find('|');
    // Without a "|" the whole line is the label and there are no options, so the entry can only
    // carry a text.
    const std::string label = line.substr(0, bar);
    std::vector<std::string> words;
    if (bar != std::string::npos) {
        Tokens tokens(std::string_view(line).substr(bar + 1));
        std::string_view word;
        while (tokens.Next(", \r\n", word)) {
            words.emplace_back(word);
        }
    }
    for (const std::string& word : words) {
        if (strcasecmp(word.c_str(), "kick") == 0) {
            entry.kick = true;
        } else if (strcasecmp(word.c_str(), "ban") == 0) {
            entry.ban = true;
        } else if (strcasecmp(word.c_str(), "cmd") == 0) {
            entry.cmd = true;
        } else if (strcasecmp(word.c_str(), "global") == 0) {
            entry.global = true;
        } else if (word[0] != '[') {
            // strtol gives 0 for a word that does not start with a number, so "ban,3600" lasts
            // 3600 seconds, while an unknown word after the 3600 sets the duration back to 0,
            // which means permanent.
            entry.duration = std::strtol(word.c_str(), nullptr, 10);
        }
    }
    // The precedence is settled after all words are read, so "kick,ban" and "ban,kick" give the
    // same entry. RunMenuCommand relies on at most one of the three flags being left.
    if (entry.ban) {
        entry.kick = false;
    }
    if (entry.cmd) {
        entry.kick = false;
        entry.ban = false;
    }
    entry.has_text = QuotedText(label, words.empty() ? std::string() : words[0], entry.text);
    return entry;
}

// The console command of a "cmd" entry: placeholder words replaced by the player's values.
std::string BuildCommand(const std::string& text, int player_id) {
    Tokens tokens(text);
    std::string_view word;
    std::string command;
    // A placeholder is replaced only when it is a whole word, and runs of spaces shrink to one.
    // Inserted values are not scanned again, so a player named %guid stays as he is.
    while (tokens.Next(" ", word)) {
        const std::string w(word);
        std::string value = w;
        if (strcasecmp(w.c_str(), "%bfid") == 0) {
            value = std::to_string(player_id);
        } else if (strcasecmp(w.c_str(), "%pbid") == 0) {
            // This number is one above the player id: id 0 gives 1.
            value = std::to_string(player_id + 1);
        } else if (strcasecmp(w.c_str(), "%name") == 0) {
            // Names and identifiers are passed through QuotedConsoleText because they become part
            // of a console command; the menu's own words go in as written.
            value = QuotedConsoleText(PlayerNameById(player_id));
        } else if (strcasecmp(w.c_str(), "%keyhash") == 0) {
            value = QuotedConsoleText(PlayerKeyHashById(player_id));
        } else if (strcasecmp(w.c_str(), "%guid") == 0) {
            value = QuotedConsoleText(PlayerGuidById(player_id));
        }
        if (!command.empty()) {
            command.push_back(' ');
        }
        command += value;
    }
    return command;
}

void Say(const std::string& message, ActorId client) {
    PostAction(PlayerMessageAction(), message.c_str(), client, 0);
}

}  // namespace

int FindMenuCommand(const char* alias) {
    std::FILE* in = OpenMenu();
    if (in == nullptr) {
        return 0;
    }
    LineReader reader(in, kMenuLineMax);
    std::string line;
    int number = 0;
    int found = 0;
    while (found == 0 && reader.Next(line)) {
        // Every line counts, empty ones too, since RunMenuCommand finds the line again by counting
        // in the same way.
        ++number;
        Tokens pieces(line);
        std::string_view piece;
        while (alias != nullptr && pieces.Next("[]", piece)) {
            // The lengths are compared first because a piece is a view into the line without a
            // terminating zero; this also stops an alias from matching a mere prefix.
            if (piece.size() == std::strlen(alias) &&
                strncasecmp(piece.data(), alias, piece.size()) == 0) {
                found = number;
                break;
            }
        }
    }
    std::fclose(in);
    if (found == 0 && reader.failed()) {
        MenuReadFailed(reader);
    }
    return found;
}

int RunMenuCommand(int playerId, int lineNumber, ActorId client) {
    if (lineNumber > kMenuLineLimit) {
        return 0;
    }
    std::FILE* in = OpenMenu();
    if (in == nullptr) {
        return 0;
    }
    LineReader reader(in, kMenuLineMax);
    std::string line;
    std::string kept;
    bool any = false;
    for (int n = 0; n < lineNumber && reader.Next(line); ++n) {
        kept = line;
        any = true;
    }
    std::fclose(in);
    if (reader.failed()) {
        MenuReadFailed(reader);
        return 0;
    }
    if (!any) {
        return 0;
    }
    const MenuEntry entry = ParseMenuLine(kept);
    const int delay = Options().kick_delay ? kKickDelaySeconds : 0;
    const std::string reason = entry.has_text ? entry.text : std::string("unknown reason");
    const std::string name = QuotedConsoleText(PlayerNameById(playerId));
    bool queued = false;
    if (entry.kick && playerId != -1) {
        if (entry.has_text) {
            Say(std::string(kTag) + " " + name + " kicked for " + entry.text, client);
        }
        PostAction(kActionKickPlayer, KickActionText(playerId, reason).c_str(), client, delay);
        queued = true;
    }
    if (entry.ban && playerId != -1) {
        if (entry.has_text) {
            Say(std::string(kTag) + " " + name + " banned for " + entry.text, client);
        }
        const std::string payload = BanActionText(
            playerId, PlayerNameById(playerId), PlayerAddressById(playerId),
            PlayerKeyHashById(playerId), PlayerGuidById(playerId), entry.duration, reason.c_str());
        PostAction(kActionBanPlayer, payload.c_str(), client, delay);
        queued = true;
    }
    if (entry.has_text) {
        if (entry.cmd) {
            PostAction(kActionConsoleCommand, BuildCommand(entry.text, playerId).c_str(), client,
                       0);
        } else if (playerId == -1 || entry.global) {
            Say(std::string(kTag) + " " + entry.text, client);
        } else if (!queued) {
            Say(std::string(kTag) + " " + name + " " + entry.text, client);
        }
    }
    return queued ? 1 : 0;
}

}  // namespace orvane
