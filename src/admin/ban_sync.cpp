// The whole-list operations on the three ban files: the two-way check and the rebuilds in
// either direction.
#include <strings.h>

#include <cerrno>
#include <functional>

#include "admin/ban_files.h"
#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console_text.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Reads every line of `path` that is not overlong into `each` (which returns false to stop).
// Logs "<open_failure>" / "<read_failure>" ("...! %s") and returns false when the file
// cannot be opened or read.
bool ForEachLine(const std::string& path, const char* open_failure, const char* read_failure,
                 const std::function<bool(const std::string&)>& each) {
    std::FILE* in = OpenForReading(path.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, open_failure, ErrorText(LastError));
        return false;
    }
    LineReader reader(in, kBanLineMax);
    std::string line;
    while (reader.Next(line)) {
        if (!reader.overlong() && !each(line)) {
            break;
        }
    }
    std::fclose(in);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, read_failure, ErrorText(LastError));
        return false;
    }
    return true;
}

bool IsCommand(const std::string& command, const char* name) {
    return strcasecmp(command.c_str(), name) == 0;
}

// Patterns that find a ban of the address in the game's file (" ADDRESS:") and in the
// daemon's list (",ADDRESS,"): a plain "ADDRESS:" would also find 110.0.0.5 for 10.0.0.5.
std::string GameAddressPattern(const std::string& address) {
    return " " + ConsoleText(address) + ":";
}
std::string ListAddressPattern(const std::string& address) {
    return "," + address + ",";
}

constexpr const char* kOpenList = "Couldn't open banlist file! %s";
constexpr const char* kReadList = "Couldn't read banlist file! %s";
constexpr const char* kOpenGame = "Couldn't open server banlist file! %s";
constexpr const char* kReadGame = "Couldn't read server banlist file! %s";
constexpr const char* kOpenPunkBuster = "Couldn't open PunkBuster banlist file! %s";
constexpr const char* kReadPunkBuster = "Couldn't read PunkBuster banlist file! %s";

}  // namespace

int VerifyBanListSync() {
    const std::string list = ServerBanListPath();
    const std::string game = GameBanListPath();
    const std::string punkbuster = PunkBusterBanListPath();
    bool in_sync = true;
    // The daemon's list against the other two.
    BanFields row;
    if (!ForEachLine(list, kOpenList, kReadList, [&](const std::string& line) {
            if (ParseBanLine(line, row) < 4) {
                return true;
            }
            if (ColumnPresent(row.address) &&
                !FindBanLine(game.c_str(), GameAddressPattern(row.address).c_str())) {
                in_sync = false;
            } else if (ColumnPresent(row.keyhash) &&
                       !FindBanLine(game.c_str(), ConsoleText(row.keyhash).c_str())) {
                in_sync = false;
            } else if (ColumnPresent(row.guid) &&
                       !FindBanLine(punkbuster.c_str(), ConsoleText(row.guid).c_str())) {
                in_sync = false;
            }
            return in_sync;
        })) {
        return 0;
    }
    if (!in_sync) {
        return 0;
    }
    // The game's file against the daemon's list.
    std::string command;
    std::string argument;
    if (!ForEachLine(game, kOpenGame, kReadGame, [&](const std::string& line) {
            if (!ParseGameBanLine(line, command, argument)) {
                return true;
            }
            if (IsCommand(command, kAddressBanCommand)) {
                const std::string address = AddressOfArgument(argument);
                if (!address.empty() &&
                    !FindBanLine(list.c_str(), ListAddressPattern(address).c_str())) {
                    in_sync = false;
                }
            } else if (IsCommand(command, kKeyBanCommand)) {
                if (!FindBanLine(list.c_str(), argument.c_str())) {
                    in_sync = false;
                }
            }
            return in_sync;
        })) {
        return 0;
    }
    if (!in_sync || !Options().punkbuster_installed) {
        return in_sync ? 1 : 0;
    }
    // PunkBuster's file against the daemon's list.
    if (!ForEachLine(punkbuster, kOpenPunkBuster, kReadPunkBuster, [&](const std::string& line) {
            const std::string guid = PunkBusterGuidOf(line);
            if (!guid.empty() && !FindBanLine(list.c_str(), guid.c_str())) {
                in_sync = false;
            }
            return in_sync;
        })) {
        return 0;
    }
    return in_sync ? 1 : 0;
}

// Both files are written in full beside their targets and only then renamed over them: a
// failure on the way leaves both as they were.
int SyncToServerBanList() {
    const bool punkbuster = Options().punkbuster_installed;
    const std::string game_path = GameBanListPath();
    const std::string punkbuster_path = PunkBusterBanListPath();
    std::FILE* in = OpenForReading(ServerBanListPath().c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, kOpenList, ErrorText(LastError));
        return 0;
    }
    AtomicFile game;
    AtomicFile pb;
    EnsureFile(game_path.c_str(), kEnsureDirectoriesOnly);
    bool opened = game.Open(game_path);
    if (opened && punkbuster) {
        EnsureFile(punkbuster_path.c_str(), kEnsureDirectoriesOnly);
        opened = pb.Open(punkbuster_path);
    }
    if (!opened) {
        LogMessage(kLogError, kOpenGame, ErrorText(LastError));
        std::fclose(in);
        return 0;
    }
    LineReader reader(in, kBanLineMax);
    std::string line;
    BanFields row;
    while (reader.Next(line)) {
        if (reader.overlong() || ParseBanLine(line, row) < 8) {
            continue;
        }
        std::string text;
        if (ColumnPresent(row.address)) {
            text += AddressBanLine(row.address);
        }
        if (ColumnPresent(row.keyhash)) {
            text += KeyBanLine(row.keyhash);
        }
        std::fwrite(text.data(), 1, text.size(), game.stream());
        if (punkbuster && ColumnPresent(row.guid)) {
            const std::string guid = PunkBusterBanLine(row.guid);
            std::fwrite(guid.data(), 1, guid.size(), pb.stream());
        }
    }
    std::fclose(in);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, kReadList, ErrorText(LastError));
        return 0;
    }
    if (!game.Commit()) {
        LogMessage(kLogError, "Couldn't write server banlist file! %s", ErrorText(LastError));
        return 0;
    }
    if (punkbuster && !pb.Commit()) {
        LogMessage(kLogError, "Couldn't write PunkBuster banlist file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

// The new list is put together in full and then written beside serverbanlist.con and renamed
// over it, so a failure before the end leaves the old list. When only PunkBuster's file
// cannot be read, the rows taken so far replace the list and the result is 0.
int SyncFromServerBanList() {
    std::string rows;
    auto put = [&rows](const std::string& address, const std::string& keyhash,
                       const std::string& guid) {
        rows += NewBanLine("[unknown]", address, keyhash, guid, "operator", 0, 0, "unknown reason");
    };
    std::string command;
    std::string argument;
    if (!ForEachLine(GameBanListPath(), kOpenGame, kReadGame, [&](const std::string& line) {
            if (!ParseGameBanLine(line, command, argument)) {
                return true;
            }
            if (IsCommand(command, kAddressBanCommand)) {
                const std::string address = AddressOfArgument(argument);
                if (!address.empty()) {
                    put(address, "*", "*");
                }
            } else if (IsCommand(command, kKeyBanCommand)) {
                put("*", argument, "*");
            }
            return true;
        })) {
        return 0;  // the old list stays
    }
    int result = 1;
    if (Options().punkbuster_installed &&
        !ForEachLine(PunkBusterBanListPath(), kOpenPunkBuster, kReadPunkBuster,
                     [&](const std::string& line) {
                         const std::string guid = PunkBusterGuidOf(line);
                         if (!guid.empty()) {
                             put("*", "*", guid);
                         }
                         return true;
                     })) {
        result = 0;
    }
    const int error = LastError;
    const std::string list_path = ServerBanListPath();
    EnsureFile(list_path.c_str(), kEnsureDirectoriesOnly);
    if (!WriteFileAtomically(list_path, rows)) {
        LogMessage(kLogError, kOpenList, ErrorText(LastError));
        return 0;
    }
    LastError = error;
    return result;
}

}  // namespace orvane
