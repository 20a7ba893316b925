/*
 * Builds the one-line status summary from the last status reply, the settings, the process state
 * and the map, team and PunkBuster lookups. GetServerStatusString first refreshes the reply when
 * the console is connected, because the small helpers only read what that query left behind. It
 * reads the connection state once and hands it to those helpers, so that one summary cannot mix
 * connected and disconnected fields. Each helper turns a missing value into a placeholder, which
 * keeps the number and order of the fields fixed.
 */
#include "remote/status_summary.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "gamelink/console.h"
#include "gamelink/game_state.h"
#include "gamelink/player_stats.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "maps/maps.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"

namespace orvane {

namespace {

// Its first character is neither a digit nor a minus sign, so the flag and time checks below let
// it through as unknown.
constexpr const char* kMissing = "??";

// A value of the last status reply, copied (each lookup reuses one buffer).
std::optional<std::string> Status(const char* key) {
    const char* value = StatusValue(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// A value of the game's report: "??" while the console is down or when the key is missing.
std::string GameValue(bool connected, const char* key) {
    if (!connected) {
        return kMissing;
    }
    return Status(key).value_or(kMissing);
}

std::string OrMissing(const std::string& text) {
    return text.empty() ? kMissing : text;
}

std::string Players(bool connected) {
    const std::string count = connected ? Status("numplayers").value_or(kMissing) : "--";
    return count + " of " + Status("maxplayers").value_or(kMissing);
}

// The crash time as ctime gives it, its line feed dropped; "??" without a crash.
std::string CrashTime() {
    const std::time_t crash = static_cast<std::time_t>(Server().crash_time);
    char text[64];
    if (crash == 0 || ctime_r(&crash, text) == nullptr) {
        return kMissing;
    }
    // Without a line feed strcspn gives the full length, and the write only replaces the
    // terminator.
    text[strcspn(text, "\n")] = '\0';
    return text;
}

std::string Password(bool connected) {
    const std::string flag = GameValue(connected, "password");
    if (flag[0] == '1') {
        return std::string("Yes (") + SettingText(Setting::kGameServerPassword) + ")";
    }
    if (flag[0] == '0') {
        return "No";
    }
    return kMissing;
}

std::string ContentCheck(bool connected) {
    switch (GameValue(connected, "content_check")[0]) {
        case '0':
            return "Disabled";
        case '1':
            return "Pure mode";
        case '2':
            return "Unpure mode";
        default:
            return kMissing;
    }
}

std::string TimeRemaining(bool connected) {
    const std::string remain = GameValue(connected, "roundTimeRemain");
    return remain == "-1" ? "Unlimited" : remain;
}

std::string Tickets(bool connected) {
    const std::optional<std::string> axis = connected ? Status("tickets1") : std::nullopt;
    const std::optional<std::string> allied = connected ? Status("tickets2") : std::nullopt;
    if (!axis || !allied) {
        return kMissing;
    }
    return *axis + " / " + *allied;
}

// The last field, with its comma(s): the Enabled form ends in two.
std::string PunkBuster() {
    // The order matters: PunkBusterVersion() may wait for an answer, so it is reached only once
    // PunkBuster is known to be installed and on.
    if (!Options().punkbuster_installed) {
        return "Not installed,";
    }
    if (PunkBusterOnServer()) {
        return std::string("Enabled ") + PunkBusterVersion() + ",,";
    }
    return "Disabled (version unknown),";
}

}  // namespace

int GetServerStatusString(std::string& buffer) {
    buffer.clear();
    const bool connected = ConsoleConnected();
    // This has to come before the fields are put together, since Status() reads the reply it
    // fetches.
    if (connected && QueryServerStatus("\\status\\") != 1) {
        if (Options().debug) {
            LogMessage(kLogDebug, "DEBUG: GetServerStatusString: Couldn't get server status! %s",
                       ErrorText(LastError));
        }
        return 0;
    }
    const bool running = Server().running;
    const std::string current = CurrentMapCombo(true, running);
    const std::optional<std::string> next = NextMapCombo(true, running);
    char port[16];
    std::snprintf(port, sizeof port, "%u",
                  static_cast<unsigned>(SettingValue(Setting::kGameServerPort)));

    // The position is the only thing that identifies a field to the reader, so inserting or moving
    // an entry shifts the meaning of those after it. These are 18 entries; PunkBuster() adds the
    // nineteenth.
    const std::string fields[] = {
        std::string("\"") + SettingText(Setting::kGameServerName) + "\"",
        std::string(FormatIPv4(static_cast<std::uint32_t>(SettingValue(Setting::kGameServerIP)))) +
            ":" + port,
        Players(connected),
        OrMissing(current),
        OrMissing(next.value_or("")),
        OrMissing(IdleMapCombo()),
        running ? "Running" : "Stopped",
        CrashTime(),
        connected ? "Connected" : "Disconnected",
        GameValue(connected, "gamemode"),
        GameValue(connected, "gamever"),
        Password(connected),
        GameValue(connected, "tk_mode"),
        ContentCheck(connected),
        OrMissing(TeamScoreSummary()),
        OrMissing(TeamPlayerSummary()),
        TimeRemaining(connected),
        Tickets(connected),
    };
    for (const std::string& field : fields) {
        buffer += field;
        buffer += ',';
    }
    // Appended outside the loop because it brings its own commas.
    buffer += PunkBuster();
    return 1;
}

}  // namespace orvane
