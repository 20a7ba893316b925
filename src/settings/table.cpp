/*
 * Holds the one live settings table and the built-in rows it starts from. Rows are reached by
 * index, by enum value or by key; the lookups end in the same array, so a change made through one
 * way is visible through the others at once. Callers get read-only pointers into it and write
 * through the setters, which touch a row's value and text while its key, type and limits stay
 * fixed. The setters store what they are given: bounds are applied earlier, when a settings line
 * is parsed. Nothing here locks.
 */
#include "settings/table.h"

#include <strings.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace orvane {

namespace {

using T = SettingType;

// Builds one row at compile time. `text_default` has two uses: the default text of a Text row, and
// the list of allowed words of a Choice row, where `default_value` is the position in that list.
constexpr SettingEntry Row(int page, const char* name, const char* alias, SettingType type,
                           const char* text_default, int default_value, int minimum, int maximum,
                           int guarded) {
    // The text buffer starts zeroed, for Choice rows too; their default word comes in with
    // ResetSettings.
    SettingEntry row{};
    row.page = page;
    row.name = name;
    row.alias = alias;
    row.type = type;
    row.textDefault = text_default;
    // A KeyOnly row starts switched off whatever its default says.
    row.value = type == T::KeyOnly ? 0 : default_value;
    row.defaultValue = default_value;
    row.minimum = minimum;
    row.maximum = maximum;
    row.guarded = guarded;
    return row;
}

constexpr SettingEntry Flag(int page, const char* name, const char* alias, int def,
                            int guarded = 0) {
    return Row(page, name, alias, T::Boolean, nullptr, def, 0, 1, guarded);
}

constexpr SettingEntry Number(int page, const char* name, const char* alias, int def, int min,
                              int max, int guarded = 0) {
    return Row(page, name, alias, T::Integer, nullptr, def, min, max, guarded);
}

// Text rows: `required` 1 replaces an empty value by the default text.
constexpr SettingEntry Words(int page, const char* name, const char* alias, const char* def,
                             int required, int max) {
    // `required` travels in the default value and `max` in the maximum; ParseSettingValue reads
    // them back as the required mark and the length limit.
    return Row(page, name, alias, T::Text, def, required, 0, max, 0);
}

// The rows in their fixed order; files are written in this order and the live
// synchronisation pairs console answers with rows by it.
constexpr std::array<SettingEntry, kSettingCount> kBuiltIn = {{
    // Page 0: identity, network and capacity.
    Words(0, "game.serverName", "", "BFSERVER", 1, 32),
    Flag(0, "game.serverDedicated", "", 1),
    Row(0, "game.serverIP", "", T::IPv4Address, nullptr, 0, 0, 0, 1),
    Flag(0, "", "manager.bindAllIntefaces", 0, 1),
    Number(0, "game.serverPort", "", 14567, 1024, 65535, 1),
    Number(0, "", "manager.consolePort", 4711, 1024, 65535, 1),
    Number(0, "game.gameSpyPort", "", 23000, 1024, 65535, 1),
    Number(0, "game.gameSpyLANPort", "", 22000, 1024, 65535, 1),
    Number(0, "game.ASEPort", "", 14690, 1024, 65535, 1),
    Number(0, "game.serverMaxPlayers", "", 32, 2, 128, 1),
    Row(0, "game.setServerWelcomeMessage", "", T::MultiLineText, nullptr, 0, 0, 5, 0),
    Flag(0, "game.serverInternet", "", 0, 1),
    Row(0, "game.serverBandwidthChokeLimit", "admin.bandwidthChokeLimit", T::Choice,
        kBandwidthChokeChoices, 1, 0, 0, 1),
    Row(0, "game.serverMaxAllowedConnectionType", "admin.maxAllowedConnectionType", T::Choice,
        kConnectionTypeChoices, 4, 0, 0, 1),
    Number(0, "game.serverCoopCPU", "", 100, 1, 100, 1),
    Number(0, "game.serverContentCheck", "", 0, 0, 2),
    // Page 1: rounds, tickets, spawning, gravity.
    Words(1, "game.serverPassword", "", "", 0, 32),
    Number(1, "game.serverNumberOfRounds", "admin.setNrOfRounds", 3, 0, 10),
    Number(1, "game.serverGameTime", "admin.timeLimit", 0, 0, 120),
    Number(1, "game.serverScoreLimit", "admin.scoreLimit", 0, 0, 120),
    Number(1, "game.serverTicketRatio", "admin.setTicketRatio", 100, 10, 1000),
    Number(1, "game.objectiveAttackerTicketsMod", "", 100, 50, 200),
    Number(1, "game.serverCoopAISkill", "", 50, 1, 100),
    Number(1, "game.serverAlliedTeamRatio", "", 1, 0, 10),
    Number(1, "game.serverAxisTeamRatio", "", 1, 0, 10),
    Number(1, "game.serverSpawnTime", "admin.timeToNextWave", 15, 1, 120),
    Number(1, "game.serverSpawnDelay", "admin.spawnWaveTime", 5, 1, 30),
    Number(1, "game.serverGameStartDelay", "admin.delayBeforeStartingGame", 20, 0, 120),
    Flag(1, "", "manager.gravity", 0),
    Row(1, "", "physics.gravity", T::NegativeInteger, nullptr, 4, 1, 15, 0),
    Number(1, "", "admin.timeBeforeRestartMap", 10, 5, 30),
    // Page 2: PunkBuster, friendly fire, team-kill punishment, score rules.
    Flag(2, "game.serverPunkBuster", "", 0),
    Flag(2, "", "manager.banInBFandPB", 0),
    Number(2, "game.serverSoldierFriendlyFire", "admin.soldierFFRatio", 100, 0, 200),
    Number(2, "game.serverSoldierFriendlyFireOnSplash", "admin.soldierFFRatioOnSplash", 100, 0,
           200),
    Number(2, "game.serverVehicleFriendlyFire", "admin.vehicleFFRatio", 100, 0, 200),
    Number(2, "game.serverVehicleFriendlyFireOnSplash", "admin.vehicleFFRatioOnSplash", 100, 0,
           200),
    Row(2, "game.serverKickback", "admin.kickback", T::Hundredths, nullptr, 0, 0, 200, 0),
    Row(2, "game.serverKickbackOnSplash", "admin.kickbackOnSplash", T::Hundredths, nullptr, 0, 0,
        200, 0),
    Flag(2, "game.serverTKPunishMode", "admin.tkPunishMode", 0),
    Flag(2, "", "admin.banPlayerOnTKKick", 0),
    Number(2, "", "admin.nrOfTKToKick", 3, 0, 20),
    Row(2, "", "admin.spawnDelayPenaltyForTK", T::Tenths, nullptr, 0, 0, 100, 0),
    Flag(2, "", "manager.autoKickScore", 0),
    Row(2, "", "manager.autoKickScoreValue", T::NegativeInteger, nullptr, 6, 1, 25, 0),
    Flag(2, "", "manager.autoBan", 0),
    Number(2, "", "manager.autoBanValue", 3, 1, 10),
    // Page 3: voting, balancing, cameras.
    Flag(3, "", "admin.enableKickPlayerVote", 1),
    Flag(3, "", "admin.enableMapVote", 1),
    Flag(3, "", "admin.enableKickTeamPlayerVote", 1),
    Flag(3, "game.serverAutoBalanceTeams", "admin.autoBalanceTeam", 0),
    Flag(3, "", "manager.smartBalance", 0),
    Number(3, "", "manager.smartBalanceValue", 3, 2, 10),
    Number(3, "", "admin.votingTime", 60, 0, 120),
    Row(3, "", "admin.voteMapMajority", T::Hundredths, nullptr, 60, 1, 100, 0),
    Row(3, "", "admin.voteKickPlayerMajority", T::Hundredths, nullptr, 60, 1, 100, 0),
    Row(3, "", "admin.voteKickTeamPlayerMajority", T::Hundredths, nullptr, 60, 1, 100, 0),
    Flag(3, "game.serverExternalViews", "admin.externalViews", 1),
    Flag(3, "game.serverAllowNoseCam", "admin.allowNoseCam", 1),
    Flag(3, "game.serverFreeCamera", "game.enableFreeCamera", 0),
    Flag(3, "game.serverHitIndication", "", 1),
    Flag(3, "game.serverDeathCameraType", "", 0),
    Flag(3, "game.serverCrosshairCenterpoint", "admin.crossHairCenterPoint", 1),
    Number(3, "game.serverNameTagDistance", "", 100, 0, 600),
    Number(3, "game.serverNameTagDistanceScope", "", 300, 0, 600),
    // Page 4: remote console, reserved slots, monitoring, automatic rules, logging.
    Words(4, "", "manager.consoleUsername", "UserName", 1, 32),
    Words(4, "", "manager.consolePassword", "Tamarind", 1, 32),
    Flag(4, "", "manager.enableRemoteConsole", 1),
    Flag(4, "", "manager.enableRemoteAdmin", 0),
    Number(4, "game.serverNumReservedSlots", "", 0, 0, 64),
    Words(4, "game.serverReservedPassword", "", "", 0, 32),
    Number(4, "", "manager.monitorTimerPeriod", 30, 10, 60),
    Flag(4, "", "manager.autoKickPing", 0),
    Number(4, "", "manager.autoKickPingValue", 500, 100, 500),
    Flag(4, "", "manager.highPingWarnings", 0),
    Row(4, "", "admin.toggleGamePause", T::KeyOnly, nullptr, 0, 0, 0, 0),
    Flag(4, "", "manager.autoKickWord", 0),
    Number(4, "", "manager.autoKickWordWarnings", 3, 0, 5),
    Flag(4, "", "manager.autoAnnounce", 0),
    Number(4, "", "manager.autoAnnouncePeriod", 60, 10, 1800),
    Flag(4, "game.serverEventLogging", "", 0),
    Flag(4, "game.serverEventLogCompression", "", 0),
    Flag(4, "", "manager.statCollection", 0),
    Words(4, "", "manager.statFilePath", "statistics.csv", 1, kSettingTextMax),
}};

// The live table, constant-initialised from the built-in rows.
std::array<SettingEntry, kSettingCount> g_table = kBuiltIn;

// Fills a whole text buffer, so `target` must be kSettingTextSize bytes. A null source gives an
// empty text, a too long one is cut to kSettingTextMax.
void CopyText(char* target, const char* source) {
    std::size_t n = source ? std::strlen(source) : 0;
    if (n > static_cast<std::size_t>(kSettingTextMax)) {
        n = kSettingTextMax;
    }
    // The whole buffer is cleared: byte copies of the table compare equal when the values do.
    // The source may be the target itself.
    char copy[kSettingTextSize] = {};
    if (n > 0) {
        std::memcpy(copy, source, n);
    }
    std::memcpy(target, copy, kSettingTextSize);
}

// The range check for access by plain index. A null result makes the setters built on it do
// nothing.
SettingEntry* TableRow(int index) {
    if (index < 0 || index >= kSettingCount) {
        return nullptr;
    }
    return &g_table[index];
}

}  // namespace

// Points at the live rows, so later changes show through it. The array is never reallocated, and
// the pointer stays usable for the life of the program.
const SettingEntry* SettingsTable() {
    return g_table.data();
}

const SettingEntry* SettingAt(int index) {
    return TableRow(index);
}

int SettingIndex(const char* key) {
    // Many rows have an empty name or alias, and an empty key would match the first of them.
    if (!key || !*key) {
        return -1;
    }
    for (int i = 0; i < kSettingCount; ++i) {
        // Either spelling finds the row, in any case: "game.serverGameTime" and "admin.timeLimit"
        // give the same index. The first match in table order wins.
        if (strcasecmp(g_table[i].name, key) == 0 || strcasecmp(g_table[i].alias, key) == 0) {
            return i;
        }
    }
    return -1;
}

const SettingEntry* FindSetting(const char* key) {
    // An unknown key gives index -1, which SettingAt turns into null.
    return SettingAt(SettingIndex(key));
}

int SettingValue(Setting row) {
    // The enum value is the array index, without a range check, so the order of the enum and of
    // the built-in rows must stay in step. Inserting a row in one place alone would shift the rows
    // after it.
    return g_table[static_cast<int>(row)].value;
}

const char* SettingText(Setting row) {
    // Points into the live buffer: the characters change with the next store to this row, so keep
    // a copy when the old text is needed.
    return g_table[static_cast<int>(row)].text;
}

void SetSettingValue(Setting row, int value) {
    // Stored as given, without a look at the row's minimum and maximum.
    g_table[static_cast<int>(row)].value = value;
}

void SetSettingText(Setting row, const char* text) {
    CopyText(g_table[static_cast<int>(row)].text, text);
}

void SetSettingValueAt(int index, int value) {
    if (SettingEntry* row = TableRow(index)) {
        row->value = value;
    }
}

void SetSettingTextAt(int index, const char* text) {
    if (SettingEntry* row = TableRow(index)) {
        CopyText(row->text, text);
    }
}

// Takes over the value and the text and nothing else, so a changed key, type or limit in `source`
// does not reach the table. An index out of range is ignored.
void StoreSettingRow(int index, const SettingEntry& source) {
    if (SettingEntry* row = TableRow(index)) {
        row->value = source.value;
        CopyText(row->text, source.text);
    }
}

const SettingEntry& SettingRow(Setting row) {
    return g_table[static_cast<int>(row)];
}

// Gives the key that files and log lines use: the name when there is one, else the alias. It does
// not return null, so the result can go straight into a comparison or a format.
const char* SettingKey(int index) {
    const SettingEntry* row = SettingAt(index);
    if (!row) {
        return "[bad index]";
    }
    if (row->name[0]) {
        return row->name;
    }
    if (row->alias[0]) {
        return row->alias;
    }
    return "[unknown]";
}

const char* DefaultChoice(const SettingEntry& row) {
    if (row.type != SettingType::Choice) {
        return "";
    }
    // The default value of a Choice row is a position in its list. An empty string stands in when
    // the list yields no word there.
    const char* choice = OptionKeyAt(row.textDefault, row.defaultValue);
    return choice ? choice : "";
}

bool IsChoiceValue(const char* list, const char* word) {
    return OptionLabelFor(list, word) != nullptr;
}

// Works per type and differs from RestoreBuiltInSettings: Choice rows get their default word here,
// while KeyOnly rows keep their state.
void ResetSettings() {
    for (SettingEntry& row : g_table) {
        switch (row.type) {
            case SettingType::KeyOnly:
                break;
            case SettingType::Boolean:
            case SettingType::Integer:
            case SettingType::NegativeInteger:
            case SettingType::Hundredths:
            case SettingType::Tenths:
                row.value = row.defaultValue;
                std::memset(row.text, 0, sizeof row.text);
                break;
            case SettingType::Text:
            case SettingType::MultiLineText:
                // Required rows are emptied too. Their default text is filled in by
                // ParseSettingValue, once a line with an empty value is read.
                row.value = 0;
                std::memset(row.text, 0, sizeof row.text);
                break;
            case SettingType::Choice:
                row.value = 0;
                std::memset(row.text, 0, sizeof row.text);
                // DefaultChoice reads the list and position, not the text, so clearing the row
                // first does not affect it.
                CopyText(row.text, DefaultChoice(row));
                break;
            case SettingType::IPv4Address:
                row.value = 0;
                std::memset(row.text, 0, sizeof row.text);
                break;
        }
    }
}

void RestoreBuiltInSettings() {
    // Copies the rows as compiled in, which leaves every text empty, the Choice rows included, and
    // switches KeyOnly rows off.
    g_table = kBuiltIn;
}

// Turns a decimal text into the scaled integer a row stores. Text without a number gives 0, and
// characters after the number are ignored.
std::int32_t ScaledValue(const char* text, int factor) {
    if (!text) {
        return 0;
    }
    // Rounding is needed because many decimals are not exact in binary: "0.29" times 100 comes out
    // just under 29, and plain truncation would store 28. Finer input is rounded as well, so
    // "0.25" with factor 10 gives 3.
    const double scaled = std::round(std::strtod(text, nullptr) * factor);
    // strtod accepts "nan", which would slip through both comparisons below and make the cast
    // undefined.
    if (std::isnan(scaled)) {
        return 0;
    }
    // Clamping comes before the cast, since converting a double outside the 32-bit range is
    // undefined. Infinity and overflowing input end here too, and then fail a row's bounds like
    // other large numbers.
    if (scaled >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    if (scaled <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(scaled);
}

}  // namespace orvane
