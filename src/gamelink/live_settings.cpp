#include "gamelink/live_settings.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/util.h"
#include "gamelink/console.h"
#include "gamelink/console_text.h"
#include "gamelink/console_wire.h"
#include "gamelink/status.h"

namespace orvane {

namespace {

// Row i here belongs to row i of the settings table; PushSettingChanges depends on that pairing.
SettingEntry g_snapshot[kSettingCount] = {};

int Index(Setting row) {
    return static_cast<int>(row);
}

bool IsFriendlyFire(int index) {
    return index == Index(Setting::kGameServerSoldierFriendlyFire) ||
           index == Index(Setting::kGameServerSoldierFriendlyFireOnSplash) ||
           index == Index(Setting::kGameServerVehicleFriendlyFire) ||
           index == Index(Setting::kGameServerVehicleFriendlyFireOnSplash);
}

bool IsTextType(SettingType type) {
    return type == SettingType::kText || type == SettingType::kMultiLineText ||
           type == SettingType::kChoice;
}

// The format has to take a string and then a double, in that order. Lines are cut at 127
// characters.
std::string Format(const char* format, const char* alias, double value) {
    char line[128];
    std::snprintf(line, sizeof line, format, alias, value);
    return line;
}

std::string FormatInt(const char* alias, long value) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %li", alias, value);
    return line;
}

// Stores one answer line in the row by its type.
void StoreAnswer(int index, const SettingEntry& row, const std::string& answer) {
    const char* text = answer.c_str();
    switch (row.type) {
        case SettingType::kBoolean:
        case SettingType::kInteger:
            if (index == Index(Setting::kGameServerGameTime)) {
                SetSettingValueAt(index, static_cast<int>(std::strtol(text, nullptr, 10) / 60));
            } else if (IsFriendlyFire(index)) {
                SetSettingValueAt(index, ScaledValue(text, 100));
            } else {
                SetSettingValueAt(index, static_cast<int>(std::strtol(text, nullptr, 10)));
            }
            break;
        case SettingType::kHundredths:
            SetSettingValueAt(index, ScaledValue(text, 100));
            break;
        case SettingType::kTenths:
            SetSettingValueAt(index, ScaledValue(text, 10));
            break;
        case SettingType::kChoice:
            SetSettingTextAt(index, text);
            break;
        default:
            break;
    }
}

// Sends the lines in as few batches of at most 2047 characters as they fit (one, for any
// table a client can upload). 1 when every batch was taken.
int SendBatches(const std::vector<std::string>& lines) {
    std::string batch;
    for (const std::string& line : lines) {
        // The + 1 counts the newline added below: a batch of 2040 characters and a line of 10
        // would make 2051, so the batch goes out first. The empty check prevents sending a batch
        // with nothing in it.
        if (!batch.empty() && batch.size() + line.size() + 1 > kConsoleBatchMax) {
            if (SendConsoleCommand(batch.c_str()) == nullptr) {
                return 0;
            }
            batch.clear();
        }
        batch += line;
        batch.push_back('\n');
    }
    // Sends what the loop left over; without any lines nothing is sent and the result is 1.
    return batch.empty() || SendConsoleCommand(batch.c_str()) != nullptr ? 1 : 0;
}

}  // namespace

void TakeSettingsSnapshot() {
    std::memcpy(g_snapshot, SettingsTable(), sizeof g_snapshot);
}

const SettingEntry* SettingsSnapshot() {
    return g_snapshot;
}

bool IsConsoleSetting(int index) {
    const SettingEntry* row = SettingAt(index);
    // The null check comes first, so an index without a row is simply no console setting, and the
    // two predicates below inherit that. The prefix is compared without regard to case.
    return row != nullptr && row->alias[0] != '\0' && strncasecmp(row->alias, "manager", 7) != 0;
}

bool IsReadFromServer(int index) {
    return IsPushedToServer(index) && index != Index(Setting::kGameServerNumberOfRounds) &&
           index != Index(Setting::kGameServerTicketRatio) &&
           index != Index(Setting::kGameServerGameStartDelay) &&
           index != Index(Setting::kAdminToggleGamePause);
}

bool IsPushedToServer(int index) {
    return IsConsoleSetting(index) && index != Index(Setting::kPhysicsGravity);
}

int SyncSettingsFromServer() {
    if (!ConsoleConnected()) {
        return 0;
    }
    std::string batch;
    std::vector<int> rows;
    for (int i = 0; i < kSettingCount; ++i) {
        if (IsReadFromServer(i)) {
            batch += SettingAt(i)->alias;
            batch.push_back('\n');
            rows.push_back(i);
        }
    }
    const char* answer = SendConsoleCommand(batch.c_str());
    if (answer == nullptr) {
        return 0;
    }
    const std::string response = answer;
    std::size_t at = 0;
    for (int index : rows) {
        std::string line;
        while (line.empty() && at < response.size()) {
            std::size_t end = response.find('\n', at);
            if (end == std::string::npos) {
                end = response.size();
            }
            line = response.substr(at, end - at);
            at = end + 1;
        }
        if (line.empty()) {
            return 0;
        }
        StoreAnswer(index, *SettingAt(index), line);
    }
    if (const char* rounds = StatusValue("Number Of Rounds")) {
        // The game shows "no limit on rounds" as -1; the row holds it as 0.
        const long value = std::strtol(rounds, nullptr, 10);
        SetSettingValue(Setting::kGameServerNumberOfRounds,
                        value == -1 ? 0 : static_cast<int>(value));
    }
    if (const char* ratio = StatusValue("Ticket Ratio")) {
        SetSettingValue(Setting::kGameServerTicketRatio,
                        static_cast<int>(std::strtol(ratio, nullptr, 10)));
    }
    TakeSettingsSnapshot();
    return 1;
}

std::string SettingCommand(int index, const SettingEntry& row) {
    const char* alias = row.alias;
    const long value = row.value;
    switch (row.type) {
        case SettingType::kKeyOnly:
            // The game's toggle: the bare key flips the pause either way.
            return alias;
        case SettingType::kBoolean:
            return FormatInt(alias, value);
        case SettingType::kInteger:
            if (index == Index(Setting::kGameServerGameTime)) {
                return FormatInt(alias, value * 60);
            }
            if (index == Index(Setting::kGameServerTicketRatio) || IsFriendlyFire(index)) {
                return Format("%s %2.1f", alias, static_cast<double>(value) / 100.0);
            }
            return FormatInt(alias, value);
        case SettingType::kNegativeInteger:
            return FormatInt(alias, -value);
        case SettingType::kHundredths:
            return Format("%s %.2f", alias, static_cast<double>(value) / 100.0);
        case SettingType::kTenths:
            return Format("%s %.1f", alias, static_cast<double>(value) / 10.0);
        case SettingType::kText:
        case SettingType::kChoice:
            return std::string(alias) + " " + ConsoleText(row.text);
        case SettingType::kIPv4Address:
            return std::string(alias) + " " + FormatIPv4(static_cast<std::uint32_t>(row.value));
        case SettingType::kMultiLineText:
            return "";
    }
    return "";
}

int PushSettingChanges() {
    if (!ConsoleConnected()) {
        return 0;
    }
    std::vector<std::string> lines;
    for (int i = 0; i < kSettingCount; ++i) {
        if (!IsPushedToServer(i)) {
            continue;
        }
        const SettingEntry& row = *SettingAt(i);
        const SettingEntry& old = g_snapshot[i];
        // Text rows are compared by content and all others by number, so a text row whose value
        // alone changed is not sent.
        const bool differs =
            IsTextType(row.type) ? std::strcmp(row.text, old.text) != 0 : row.value != old.value;
        if (differs) {
            std::string line = SettingCommand(i, row);
            // Types without a console command yield an empty line, which must not reach the batch.
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
        }
    }
    if (lines.empty()) {
        return 1;
    }
    if (!SendBatches(lines)) {
        return 0;
    }
    TakeSettingsSnapshot();
    return 1;
}

// Afterwards every pushed numeric row with a value other than 0 counts as changed.
void ResetLiveSettings() {
    std::memset(g_snapshot, 0, sizeof g_snapshot);
}

}  // namespace orvane
