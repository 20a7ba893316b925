// serverschedule.con: the table it gives is sound (at most 64 events, unique ids, no id
// 0, texts within their fields), survives a save and a reload unchanged, and the files its
// events name are accepted only inside the settings directory.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "schedule/schedule.h"
#include "support/fuzz_support.h"

using namespace orvane;

namespace {

struct Table {
    ScheduledEvent events[kScheduleSize];
};

Table Snapshot() {
    Table t;
    std::memcpy(t.events, ScheduleTable(), sizeof t.events);
    return t;
}

std::string g_settings_real;  // the settings directory, links resolved

void CheckFile(const char* name) {
    std::string resolved;
    if (ResolveEventFile(name, resolved) == EventFileCheck::kAccepted) {
        FUZZ_CHECK(resolved.compare(0, g_settings_real.size() + 1, g_settings_real + "/") == 0);
        struct stat st {};
        FUZZ_CHECK(stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Files an event may name: inside the settings directory, beside it, and a link from
    // inside to outside.
    const std::string dir = fuzz::SettingsDir();
    fuzz::WriteBytes(dir + "/a.con", "game.serverName \"a\"\n");
    mkdir((dir + "/sub").c_str(), 0755);
    fuzz::WriteBytes(dir + "/sub/b.con", "x\n");
    fuzz::WriteBytes(fuzz::TempPath("outside.con"), "x\n");
    symlink(fuzz::TempPath("outside.con").c_str(), (dir + "/link.con").c_str());
    symlink("/etc", (dir + "/etc").c_str());
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) == nullptr) {
        fuzz::Fail("no settings directory");
    }
    g_settings_real = real;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    const std::string path = fuzz::TempPath("serverschedule.con");
    fuzz::WriteBytes(path, data, size);
    if (!LoadSchedule(path.c_str())) {
        return 0;
    }
    const Table loaded = Snapshot();
    const int count = ScheduledEventCount();
    FUZZ_CHECK(count >= 0 && count <= kScheduleSize);
    for (int i = 0; i < kScheduleSize; ++i) {
        const ScheduledEvent& e = loaded.events[i];
        if (i >= count) {
            FUZZ_CHECK(e.id == 0);
            continue;
        }
        FUZZ_CHECK(e.id != 0);
        for (int j = 0; j < i; ++j) {
            FUZZ_CHECK(loaded.events[j].id != e.id);
        }
        FUZZ_CHECK(strnlen(e.action, sizeof e.action) < sizeof e.action);
        FUZZ_CHECK(strnlen(e.recurrence, sizeof e.recurrence) < sizeof e.recurrence);
        FUZZ_CHECK(strnlen(e.settings_file, sizeof e.settings_file) < sizeof e.settings_file);
        FUZZ_CHECK(strnlen(e.map_list_file, sizeof e.map_list_file) < sizeof e.map_list_file);
        const int code = RecurrenceCode(e.recurrence);
        FUZZ_CHECK(code >= kRecurNever && code <= kRecurWeekends);
        RecurrenceMatchesDay(code, Now());
        EventDueTime(e, code, Now());
        CheckFile(e.settings_file);
        CheckFile(e.map_list_file);
    }

    // Saved and read back: the same table.
    const std::string copy = fuzz::TempPath("copy.con");
    FUZZ_CHECK(SaveSchedule(copy.c_str()) == 1);
    ResetSchedule();
    FUZZ_CHECK(LoadSchedule(copy.c_str()) == 1);
    const Table reloaded = Snapshot();
    FUZZ_CHECK(std::memcmp(&loaded, &reloaded, sizeof loaded) == 0);
    return 0;
}
