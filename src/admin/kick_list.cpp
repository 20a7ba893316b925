// kicklist.con: one line per counted kick of the automatic rules, the player's keyhash on
// an internet server and his address on a LAN server.
#include <cerrno>
#include <cstdio>
#include <string>

#include "admin/auto_admin.h"
#include "admin/ban_files.h"
#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console_text.h"
#include "settings/rows.h"
#include "settings/table.h"

namespace orvane {

using namespace admin_internal;

namespace {

constexpr std::size_t kKickListLineMax = 1023;

// The number of lines (cut at a CR) that equal `identifier`; -1 on a read error (logged).
int CountKicks(const std::string& path, const std::string& identifier) {
    std::FILE* in = OpenRegularFile(path.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open KickList.con! %s", ErrorText(LastError));
        return -1;
    }
    LineReader reader(in, kKickListLineMax);
    std::string line;
    int count = 0;
    while (reader.Next(line)) {
        const std::size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            line.resize(cr);
        }
        if (!reader.overlong() && line == identifier) {
            ++count;
        }
    }
    std::fclose(in);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read KickList.con! %s", ErrorText(LastError));
        return -1;
    }
    return count;
}

}  // namespace

int AutoBan(const char* address, const char* keyhash) {
    const bool internet = SettingValue(Setting::kGameServerInternet) != 0;
    const char* chosen = internet ? keyhash : address;
    if (IsAbsentIdentifier(chosen)) {
        LogMessage(kLogDebug, internet
                                  ? "DEBUG: AutoBan: Player keyhash is unknown, kick ignored."
                                  : "DEBUG: AutoBan: Player address is unknown, kick ignored.");
        return 0;
    }
    // One identifier is one line of the file.
    const std::string identifier = ConsoleText(chosen);
    const std::string path = SettingsFile("kicklist.con");
    EnsureFile(path.c_str(), kCreateIfMissing);
    const int count = CountKicks(path, identifier);
    if (count < 0) {
        return 0;
    }
    if (count + 1 >= SettingValue(Setting::kManagerAutoBanValue)) {
        return 1;
    }
    std::FILE* out = OpenForAppending(path.c_str(), true);
    if (out == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't write KickList.con! %s", ErrorText(LastError));
        return 0;
    }
    std::fprintf(out, "%s\n", identifier.c_str());
    if (!CloseWritten(out)) {
        LogMessage(kLogError, "Couldn't write KickList.con! %s", ErrorText(LastError));
    }
    return 0;
}

}  // namespace orvane
