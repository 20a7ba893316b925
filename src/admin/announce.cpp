// The announcements of announcements.con, one line per announce period, always as say-all
// messages, with the built-in line after the last.
#include <cerrno>
#include <cstdio>
#include <string>

#include "admin/auto_admin.h"
#include "admin/auto_internal.h"
#include "admin/internal.h"
#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console_text.h"
#include "settings/rows.h"
#include "settings/table.h"

namespace orvane {

using namespace admin_internal;

namespace {

// Bound on a line as read from the file; what is said is cut further, to kAnnouncementMax.
constexpr std::size_t kAnnouncementLineMax = 1023;

// Seconds since the last announcement, and the number (from 1) of the line to say next.
int g_elapsed = 0;
int g_next_line = 1;

// Quotes the text for the console and queues it; nothing is sent to the game from here.
void Say(const std::string& text) {
    PostAction(kActionSayChat, QuotedConsoleText(text).c_str(), 0, 0);
}

}  // namespace

namespace auto_admin {

void ResetAnnouncements() {
    g_elapsed = 0;
    g_next_line = 1;
}

}  // namespace auto_admin

int AutoAnnounce() {
    g_elapsed += SettingValue(Setting::kManagerMonitorTimerPeriod);
    if (g_elapsed < SettingValue(Setting::kManagerAutoAnnouncePeriod)) {
        return 1;
    }
    const std::string path = SettingsFile("announcements.con");
    EnsureFile(path.c_str(), kCreateIfMissing);
    std::FILE* in = OpenRegularFile(path.c_str());
    if (in == nullptr) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't open announcements file! %s", ErrorText(LastError));
        SetSettingValue(Setting::kManagerAutoAnnounce, 0);
        LogMessage(kLogWarning, "Auto-announce has been disabled.");
        return 0;
    }
    LineReader reader(in, kAnnouncementLineMax);
    std::string line;
    int read = 0;
    while (read < g_next_line && reader.Next(line)) {
        ++read;
    }
    std::fclose(in);
    if (reader.failed()) {
        LastError = reader.error();
        LogMessage(kLogError, "Couldn't read announcements file! %s", ErrorText(LastError));
        return 0;
    }
    if (read == g_next_line) {
        const std::size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            line.resize(cr);
        }
        if (line.size() > static_cast<std::size_t>(kAnnouncementMax)) {
            line.resize(kAnnouncementMax);
        }
        Say(line);
        ++g_next_line;
    } else {
        Say(kBuiltInAnnouncement);
        g_next_line = 1;
    }
    g_elapsed = 0;
    return 1;
}

}  // namespace orvane
