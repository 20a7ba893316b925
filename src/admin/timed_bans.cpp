// The expiry pass of timed bans.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "admin/ban_files.h"
#include "admin/bans.h"
#include "admin/internal.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console.h"

namespace orvane {

using namespace admin_internal;

// Every unban rewrites serverbanlist.con, so the pass reads a copy of it.
int ExpireTimedBans() {
    if (!ConsoleConnected()) {
        return 0;
    }
    const std::string list = ServerBanListPath();
    struct stat st {};
    if (stat(list.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        return 1;
    }
    const std::string copy = SettingsFile("timedbans.tmp");
    if (!CopyConFile(list.c_str(), copy.c_str())) {
        LogMessage(kLogError, "Couldn't copy banlist file! %s", ErrorText(LastError));
        return 0;
    }
    std::FILE* in = OpenForReading(copy.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open banlist file! %s", ErrorText(LastError));
        return 0;
    }
    const std::int64_t now = Now();
    LineReader reader(in, kBanLineMax);
    std::string line;
    BanFields row;
    while (reader.Next(line)) {
        if (reader.overlong() || ParseBanLine(line, row) < 8) {
            continue;
        }
        const std::uint64_t expiry = std::strtoull(row.expiry.c_str(), nullptr, 10);
        if (expiry == 0 || (now < 0 || expiry > static_cast<std::uint64_t>(now))) {
            continue;
        }
        if (UnbanPlayer(row.name.c_str(), row.address.c_str(), row.keyhash.c_str(),
                        row.guid.c_str()) == 1) {
            LogMessage(kLogInfo, "Removed timed-ban on player %s (%s), the ban has expired.",
                       row.name.c_str(), row.keyhash.c_str());
        }
    }
    std::fclose(in);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read banlist file! %s", ErrorText(LastError));
        return 0;
    }
    unlink(copy.c_str());
    return 1;
}

}  // namespace orvane
