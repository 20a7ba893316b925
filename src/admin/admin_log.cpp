// The admin log adminlog.csv: one row for every kick and ban, with -adminlog.
#include <string>

#include "admin/bans.h"
#include "admin/internal.h"
#include "base/log.h"
#include "base/options.h"

namespace orvane {

using namespace admin_internal;

namespace {

constexpr const char* kAdminLogHeader =
    "player, address, keyhash, guid, admin, bantime, map, action, expires, reason\n";

// A text of the row: "[unknown]" when missing or empty; line breaks, which would start a
// row of their own, become spaces.
std::string Field(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return "[unknown]";
    }
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

std::string AdminLogPath() {
    const DaemonPaths& paths = Paths();
    if (!paths.overlay_dir.empty()) {
        return paths.logs_dir + "/adminlog.csv";
    }
    return paths.server_dir + "/adminlog.csv";
}

int LogAdminAction(const char* player, const char* address, const char* keyhash, const char* guid,
                   const char* admin, std::uint64_t time, const char* map, const char* action,
                   std::uint64_t expires, const char* reason) {
    if (!Options().admin_log) {
        return 0;
    }
    const std::string row = "\"" + Field(player) + "\"," + Field(address) + "," + Field(keyhash) +
                            "," + Field(guid) + ",\"" + Field(admin) + "\"," +
                            std::to_string(time) + "," + Field(map) + "," + Field(action) + "," +
                            std::to_string(expires) + "," + Field(reason) + "\n";
    off_t size = 0;
    std::FILE* file = OpenForAppending(AdminLogPath().c_str(), false, &size);
    if (file == nullptr) {
        return 0;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    if (size == 0) {
        std::fputs(kAdminLogHeader, file);
    }
    std::fwrite(row.data(), 1, row.size(), file);
    const int saved = LastError;
    const bool written = CloseWritten(file);
    LastError = saved;  // the admin log never reports its own failures
    return written ? 1 : 0;
}

}  // namespace orvane
