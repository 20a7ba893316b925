// The single-line appenders and removers of the three ban files, the unban rewrite of the
// daemon's list and the line search.
#include "admin/ban_files.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "clients/sessions.h"
#include "gamelink/console_text.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Appends `line` to the file at `path`, logging `open_failure` ("...! %s") when it cannot be
// opened and `write_failure` when the line could not be written.
int AppendLine(const std::string& path, const std::string& line, const char* open_failure,
               const char* write_failure) {
    EnsureFile(path.c_str(), kEnsureDirectoriesOnly);
    std::FILE* file = OpenForAppending(path.c_str(), true);
    if (file == nullptr) {
        // errno is saved before the logging calls, which may change it.
        LastError = errno;
        LogMessage(kLogError, open_failure, ErrorText(LastError));
        return 0;
    }
    std::fwrite(line.data(), 1, line.size(), file);
    // The write is judged here and not by fwrite's count, since buffered data can still fail to
    // reach the file when it is closed.
    if (!CloseWritten(file)) {
        LogMessage(kLogError, write_failure, ErrorText(LastError));
        return 0;
    }
    return 1;
}

int AppendToGameBanList(const std::string& line) {
    return AppendLine(GameBanListPath(), line, "Couldn't open server banlist file! %s",
                      "Couldn't write server banlist file! %s");
}

void CopyCut(char* field, const char* text) {
    // snprintf always ends the field with a zero byte, so at most 255 characters are kept. The
    // "%s" keeps a percent sign in a player's name from being read as a format.
    std::snprintf(field, kBanTextSize, "%s", text != nullptr ? text : "");
}

}  // namespace

BanEntry MakeBanEntry(const char* name, const char* address, const char* keyhash, const char* guid,
                      const char* admin, std::uint64_t ban_time, std::uint64_t expiry,
                      const char* reason) {
    BanEntry entry{};
    CopyCut(entry.name, name);
    CopyCut(entry.address, address);
    CopyCut(entry.keyhash, keyhash);
    CopyCut(entry.guid, guid);
    CopyCut(entry.admin, admin);
    entry.ban_time = ban_time;
    entry.expiry = expiry;
    CopyCut(entry.reason, reason);
    return entry;
}

std::string ServerBanListPath() {
    return SettingsFile("serverbanlist.con");
}

std::string GameBanListPath() {
    return SettingsFile("banlist.con");
}

std::string PunkBusterBanListPath() {
    const DaemonPaths& paths = Paths();
    // The overlay directory is joined as it stands and must bring its own trailing slash. The
    // server directory gets one here: "/srv" gives "/srv/pb/pbbans.dat".
    if (!paths.overlay_dir.empty()) {
        return paths.overlay_dir + "pb/pbbans.dat";
    }
    return paths.server_dir + "/pb/pbbans.dat";
}

bool IsAbsentIdentifier(const char* identifier) {
    // The null test has to come first, because strcasecmp must not be given a null pointer.
    return identifier == nullptr || identifier[0] == '\0' ||
           strcasecmp(identifier, "[unknown]") == 0;
}

int AppendAddressBan(const char* address) {
    if (IsAbsentIdentifier(address)) {
        return 0;
    }
    return AppendToGameBanList(AddressBanLine(address));
}

int AppendKeyBan(const char* keyhash) {
    if (IsAbsentIdentifier(keyhash)) {
        return 0;
    }
    return AppendToGameBanList(KeyBanLine(keyhash));
}

int AppendPunkBusterBan(const char* guid) {
    if (IsAbsentIdentifier(guid)) {
        return 0;
    }
    return AppendLine(PunkBusterBanListPath(), PunkBusterBanLine(guid),
                      "Couldn't open server banlist file! %s",
                      "Couldn't write server banlist file! %s");
}

// The address is matched with the space before it and the ":" after it, as the ban line
// writes it, so that unbanning 10.0.0.5 leaves the ban of 110.0.0.5 alone.
int RemoveAddressBan(const char* address) {
    if (IsAbsentIdentifier(address)) {
        return 0;
    }
    const std::string pattern = " " + ConsoleText(address) + ":";
    return ReplaceMatchingLines(GameBanListPath().c_str(), pattern.c_str(), nullptr);
}

int RemoveKeyBan(const char* keyhash) {
    if (IsAbsentIdentifier(keyhash)) {
        return 0;
    }
    // The keyhash has no delimiters around it in the pattern, unlike the address, so it must be
    // given whole: a part of one would also fit the lines of other bans.
    return ReplaceMatchingLines(GameBanListPath().c_str(), ConsoleText(keyhash).c_str(), nullptr);
}

int RemovePunkBusterBan(const char* guid) {
    if (IsAbsentIdentifier(guid)) {
        return 0;
    }
    return ReplaceMatchingLines(PunkBusterBanListPath().c_str(), ConsoleText(guid).c_str(),
                                nullptr);
}

int AppendBanEntry(const BanEntry& entry) {
    // NewBanLine turns empty identifiers into "*" and takes characters out of the texts that would
    // break the row, so the entry can be passed as it is.
    const std::string line = NewBanLine(entry.name, entry.address, entry.keyhash, entry.guid,
                                        entry.admin, entry.ban_time, entry.expiry, entry.reason);
    return AppendLine(ServerBanListPath(), line, "Couldn't open banlist file! %s",
                      "Couldn't write banlist file! %s");
}

int ClearBanEntries(const char* address, const char* keyhash, const char* guid,
                    bool address_cleared, bool keyhash_cleared, bool guid_cleared) {
    const std::string path = ServerBanListPath();
    std::FILE* in = OpenForReading(path.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open banlist file! %s", ErrorText(LastError));
        return 0;
    }
    AtomicFile out;
    if (!out.Open(path)) {
        LogMessage(kLogError, "Couldn't open temp banlist file! %s", ErrorText(LastError));
        // The input is a plain FILE pointer, so each way out of this function from here on has to
        // close it.
        std::fclose(in);
        return 0;
    }
    // Copied now because the failure message after Commit still needs the name.
    const std::string scratch = out.temp_path();
    // Whether a column is clear of the given identifier; a cleared match is starred out.
    auto clear = [](std::string& column, const char* given, bool cleared) {
        // With no identifier given, a column that holds one still counts as a ban. The row then
        // stays, so a ban by keyhash outlives an unban by address alone.
        if (given == nullptr || given[0] == '\0') {
            return column == "*";
        }
        if (column == "*") {
            return true;
        }
        // A match whose flag is not set falls through to false and keeps the row, so an identifier
        // whose removal elsewhere failed remains listed.
        if (cleared && strcasecmp(column.c_str(), given) == 0) {
            column = "*";
            return true;
        }
        return false;
    };
    LineReader reader(in, kBanLineMax);
    std::string line;
    BanFields row;
    while (reader.Next(line)) {
        if (reader.overlong() || ParseBanLine(line, row) < 8) {
            continue;  // no complete row: dropped
        }
        const bool a = clear(row.address, address, address_cleared);
        const bool k = clear(row.keyhash, keyhash, keyhash_cleared);
        const bool g = clear(row.guid, guid, guid_cleared);
        if (a && k && g) {
            continue;
        }
        const std::string text = BanLineOf(row);
        std::fwrite(text.data(), 1, text.size(), out.stream());
    }
    std::fclose(in);
    // Has to come before Commit: after a read error the scratch file holds only part of the rows,
    // and renaming it would lose the remaining bans.
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read banlist file! %s", ErrorText(LastError));
        return 0;  // the scratch file goes, the list stays as it was
    }
    if (!out.Commit()) {
        LogMessage(kLogError, "Couldn't remove ban! Couldn't rename %s. %s", scratch.c_str(),
                   ErrorText(LastError));
        return 0;
    }
    // Sent only once the new list is in place, so that whoever reads the list on this event finds
    // the changed one.
    BroadcastEvent(kEventBanListChanged, nullptr, 0, 0);
    return 1;
}

int FindBanLine(const char* path, const char* text) {
    std::FILE* in = OpenForReading(path);
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open banlist file! %s", ErrorText(LastError));
        return 0;
    }
    // Null counts as empty, and an empty text matches nothing. The length test below is needed for
    // that, since find with an empty text would succeed on every line.
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    LineReader reader(in, kBanLineMax);
    std::string line;
    int found = 0;
    // `found` is tested first, so reading stops at the first hit.
    while (found == 0 && reader.Next(line)) {
        if (reader.overlong() || (!line.empty() && line[0] == ';')) {
            continue;
        }
        if (length > 0 && line.find(std::string_view(text, length)) != std::string::npos) {
            found = 1;
        }
    }
    std::fclose(in);
    // A read error counts only when nothing was found; a hit before it remains valid.
    if (found == 0 && reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read banlist file! %s", ErrorText(LastError));
    }
    return found;
}

}  // namespace orvane
