// The schedule table and the pending event, and serverschedule.con.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/util.h"
#include "clients/sessions.h"
#include "schedule/schedule.h"

namespace orvane {
namespace {

ScheduledEvent g_table[kScheduleSize];
PendingEvent g_pending;
std::int64_t g_previous_check = 0;

// Copies `source` into a field of `size` bytes, cut to size - 1 characters.
void CopyField(char* target, std::size_t size, const char* source) {
    std::size_t length = std::strlen(source);
    if (length > size - 1) {
        length = size - 1;
    }
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// The next field of a line: a run of delimiters is skipped, then the field runs up to the
// next delimiter, which is replaced by a zero. Null when the line holds no further field.
char* NextField(char*& cursor, const char* delimiters) {
    cursor += std::strspn(cursor, delimiters);
    if (*cursor == '\0') {
        return nullptr;
    }
    char* field = cursor;
    cursor += std::strcspn(cursor, delimiters);
    if (*cursor != '\0') {
        *cursor++ = '\0';
    }
    return field;
}

// Splits a line into its six fields: five cut at commas (runs of commas count as one), the
// sixth up to the line feed. False for a line with fewer fields.
bool ParseLine(char* line, ScheduledEvent& event) {
    char* cursor = line;
    char* fields[6];
    for (int i = 0; i < 5; ++i) {
        fields[i] = NextField(cursor, ",");
        if (fields[i] == nullptr) {
            return false;
        }
    }
    cursor += std::strspn(cursor, ",");
    fields[5] = NextField(cursor, "\n");
    if (fields[5] == nullptr) {
        return false;
    }
    std::memset(&event, 0, sizeof event);
    event.id = static_cast<std::uint32_t>(std::strtoul(fields[0], nullptr, 10));
    CopyField(event.action, sizeof event.action, fields[1]);
    CopyField(event.recurrence, sizeof event.recurrence, fields[2]);
    CopyField(event.settings_file, sizeof event.settings_file, fields[3]);
    CopyField(event.map_list_file, sizeof event.map_list_file, fields[4]);
    event.enabled = static_cast<std::int32_t>(std::strtol(fields[5], nullptr, 10));
    return true;
}

bool IdTaken(const ScheduledEvent* table, int count, std::uint32_t id) {
    for (int i = 0; i < count; ++i) {
        if (table[i].id == id) {
            return true;
        }
    }
    return false;
}

const char* FileNameOrStar(const char* name) {
    return name[0] != '\0' ? name : "*";
}

void TellScheduleChanged() {
    BroadcastEvent(kEventScheduleChanged, nullptr, 0, 0);
}

}  // namespace

int LoadSchedule(const char* path) {
    std::FILE* file = path != nullptr ? OpenRegularFile(path) : nullptr;
    if (file == nullptr) {
        LastError = path != nullptr ? errno : EINVAL;
        LogMessage(kLogError, "Couldn't open event schedule file! %s", ErrorText(LastError));
        return 0;
    }
    // The new table is built aside, so that a read error leaves the old one in place. Only
    // the slots in use are ever written: the table's untouched pages cost no memory.
    std::vector<ScheduledEvent> loaded;
    int count = 0;
    bool renumbered = false;
    char line[kScheduleLineMax + 1];
    while (count < kScheduleSize && std::fgets(line, sizeof line, file) != nullptr) {
        ScheduledEvent event;
        if (!ParseLine(line, event)) {
            continue;
        }
        if (event.id == 0) {
            LogMessage(kLogWarning, "Skipped an event schedule line with event id 0.");
            continue;
        }
        while (IdTaken(loaded.data(), count, event.id)) {
            ++event.id;
            if (event.id == 0) {
                ++event.id;
            }
            renumbered = true;
        }
        loaded.push_back(event);
        ++count;
    }
    if (std::ferror(file)) {
        LastError = errno != 0 ? errno : EIO;
        std::fclose(file);
        LogMessage(kLogError, "Couldn't read event schedule file! %s", ErrorText(LastError));
        return 0;
    }
    std::fclose(file);
    const int used = std::max(ScheduledEventCount(), count);
    for (int i = 0; i < used; ++i) {
        g_table[i] = i < count ? loaded[static_cast<std::size_t>(i)] : ScheduledEvent{};
    }
    if (renumbered) {
        SaveSchedule(path);
        TellScheduleChanged();
    }
    return 1;
}

int SaveSchedule(const char* path) {
    if (path == nullptr) {
        LastError = EINVAL;
        LogMessage(kLogError, "Couldn't open event schedule file! %s", ErrorText(LastError));
        return 0;
    }
    EnsureFile(path, kEnsureDirectoriesOnly);
    AtomicFile out;
    if (!out.Open(path)) {
        LogMessage(kLogError, "Couldn't open event schedule file! %s", ErrorText(LastError));
        return 0;
    }
    for (const ScheduledEvent& event : g_table) {
        if (event.id == 0) {
            break;
        }
        std::fprintf(out.stream(), "%lu,%s,%s,%s,%s,%i\n", static_cast<unsigned long>(event.id),
                     event.action, event.recurrence, FileNameOrStar(event.settings_file),
                     FileNameOrStar(event.map_list_file), event.enabled);
    }
    if (!out.Commit()) {
        LogMessage(kLogError, "Couldn't write event schedule file! %s", ErrorText(LastError));
        return 0;
    }
    return 1;
}

const PendingEvent& PendingScheduledEvent() {
    return g_pending;
}

void ClearPendingEvent() {
    g_pending = PendingEvent{0, 0};
}

void SetPendingEvent(std::uint32_t id, std::int32_t pid) {
    g_pending = PendingEvent{id, pid};
}

std::int64_t PreviousScheduleCheck() {
    return g_previous_check;
}

void SetPreviousScheduleCheck(std::int64_t moment) {
    g_previous_check = moment;
}

void SetEventEnabled(int slot, std::int32_t enabled) {
    if (slot >= 0 && slot < kScheduleSize) {
        g_table[slot].enabled = enabled;
    }
}

const ScheduledEvent* ScheduleTable() {
    return g_table;
}

int ScheduledEventCount() {
    int count = 0;
    while (count < kScheduleSize && g_table[count].id != 0) {
        ++count;
    }
    return count;
}

void ResetSchedule() {
    std::memset(g_table, 0, sizeof g_table);
    ClearPendingEvent();
    g_previous_check = 0;
}

}  // namespace orvane
