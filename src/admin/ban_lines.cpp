// The line formats of the three ban files.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "admin/internal.h"
#include "base/clock.h"
#include "gamelink/console_text.h"

namespace orvane::admin_internal {
namespace {

// `text` with each character of `from` replaced by a space.
std::string Blanked(std::string_view text, std::string_view from) {
    std::string out(text);
    for (char& c : out) {
        // One character is replaced by one space, so the text keeps its length and can still fill
        // its field.
        if (from.find(c) != std::string_view::npos) {
            c = ' ';
        }
    }
    return out;
}

std::string RowText(std::string_view text, bool quoted, const char* if_empty) {
    if (text.empty()) {
        return if_empty;
    }
    // A quote inside a quoted column would end it early when the row is parsed, and a line break
    // would split the row in two. Commas may stay in these texts.
    return Blanked(text, quoted ? "\r\n\"" : "\r\n");
}

std::string RowIdentifier(std::string_view identifier) {
    // strcasecmp needs a terminated string, which a string_view does not promise.
    const std::string copy(identifier);
    if (copy.empty() || strcasecmp(copy.c_str(), "[unknown]") == 0) {
        return "*";
    }
    // Identifier columns stand without quotes between commas, so a comma must go here too, or the
    // columns after it would shift.
    return Blanked(identifier, "\r\n,\"");
}

// Strips a trailing carriage return (files edited elsewhere end their lines with CR LF).
std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

int ParseBanLine(std::string_view line, BanFields& fields) {
    Tokens tokens(line);
    std::string* const columns[] = {&fields.name,   &fields.address, &fields.keyhash,
                                    &fields.guid,   &fields.admin,   &fields.ban_time,
                                    &fields.expiry, &fields.reason};
    // Each column ends at its own separator. Name and admin end at a quote, so a name such as
    // "A,B" stays whole; the reason runs to the end of the line and may hold commas.
    const char* const separators[] = {"\"", ",", ",", ",", "\"", ",", ",", "\n"};
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        std::string_view token;
        if (!tokens.Next(separators[i], token)) {
            break;
        }
        columns[i]->assign(token);
        ++count;
    }
    // Callers reuse one BanFields for many lines; without this a short line would keep columns of
    // the row before it.
    for (int i = count; i < 8; ++i) {
        columns[i]->clear();
    }
    // The count tells callers how much of the row is there: ClearBanEntries asks for all 8, while
    // VerifyBanListSync makes do with 4, up to the guid.
    return count;
}

bool ColumnPresent(const std::string& column) {
    return !column.empty() && column != "*";
}

std::string BanLineOf(const BanFields& f) {
    // The times are kept as text, so a row that is parsed and written back keeps them character
    // for character.
    return "\"" + f.name + "\"," + f.address + "," + f.keyhash + "," + f.guid + ",\"" + f.admin +
           "\"," + f.ban_time + "," + f.expiry + "," + f.reason + "\n";
}

std::string NewBanLine(std::string_view name, std::string_view address, std::string_view keyhash,
                       std::string_view guid, std::string_view admin, std::uint64_t ban_time,
                       std::uint64_t expiry, std::string_view reason) {
    BanFields f;
    f.name = RowText(name, true, "[unknown]");
    f.address = RowIdentifier(address);
    f.keyhash = RowIdentifier(keyhash);
    f.guid = RowIdentifier(guid);
    f.admin = RowText(admin, true, "[unknown]");
    f.ban_time = std::to_string(ban_time);
    f.expiry = std::to_string(expiry);
    // The reason is the last column and has no quotes around it, so only line breaks are blanked
    // and a quote in it survives.
    f.reason = RowText(reason, false, "unknown reason");
    return BanLineOf(f);
}

std::string AddressBanLine(std::string_view address) {
    // RemoveAddressBan searches for the space before the address and the ":" after it, so a change
    // of this format must be made there as well.
    return std::string("admin.addAddressToBanList ") + ConsoleText(address) + ":0 Perm\n";
}

std::string KeyBanLine(std::string_view keyhash) {
    return std::string("admin.addKeyToBanList ") + ConsoleText(keyhash) + " Perm\n";
}

std::string PunkBusterBanLine(std::string_view guid) {
    const std::tm local = LocalTime(Now());
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "[%m.%d.%Y %H.%M.%S]", &local);
    return std::string(stamp) + " " + ConsoleText(guid) + " \"\" \"\" \r\n\r\n";
}

bool ParseGameBanLine(std::string_view line, std::string& command, std::string& argument) {
    Tokens tokens(WithoutCarriageReturn(line));
    std::string_view word;
    if (!tokens.Next(" ", word)) {
        return false;
    }
    command.assign(word);
    if (!tokens.Next(" ", word)) {
        return false;
    }
    // Words after the second are ignored, such as the "Perm" of a ban line.
    argument.assign(word);
    return true;
}

std::string AddressOfArgument(const std::string& argument) {
    return argument.substr(0, argument.find(':'));
}

std::string PunkBusterGuidOf(std::string_view line) {
    line = WithoutCarriageReturn(line);
    if (line.empty() || line[0] == ';') {
        return "";
    }
    Tokens tokens(line);
    std::string_view word;
    while (tokens.Next(" ", word)) {
        // The GUID is known by its length alone. The two words of the time stamp before it have 11
        // and 9 characters and are passed over.
        if (word.size() == 32) {
            return std::string(word);
        }
    }
    return "";
}

std::string UnbanIdentifier(const char* identifier) {
    if (identifier == nullptr || strcasecmp(identifier, "[unknown]") == 0 ||
        strcasecmp(identifier, "*") == 0) {
        // Empty is what ClearBanEntries takes as "not given".
        return "";
    }
    return identifier;
}

}  // namespace orvane::admin_internal
