// The settings table: kSettingCount fixed rows holding every setting of the game server
// and of the daemon, their names in the game's files and on its console, types, defaults and
// bounds. The rows themselves are listed in settings/rows.def.
#pragma once

#include <cstdint>

#include "settings/rows.h"

namespace orvane {

// Bytes of a row's text buffer (at most 324 characters and the terminating zero).
inline constexpr int kSettingTextSize = 325;
inline constexpr int kSettingTextMax = kSettingTextSize - 1;
// Pages scanned by a page mask (pages 5..11 hold no rows) and the bit that lets a
// loader read guarded rows.
inline constexpr int kSettingPages = 12;
inline constexpr std::uint32_t kPageMaskGuarded = 0x8000;
inline constexpr std::uint32_t kPageMaskAll = 0xFFFFFFFF;

// How a row's value is stored, written and validated.
enum class SettingType : std::int32_t {
    kKeyOnly = 0,          // value 0/1; written as the bare key while on
    kBoolean = 1,          // value 0/1
    kText = 2,             // text; default_value 1 = a value is required
    kMultiLineText = 3,    // text: up to 5 lines joined by CR LF
    kInteger = 4,          // value within minimum..maximum
    kNegativeInteger = 5,  // value holds the magnitude, written negated
    kHundredths = 6,       // value = number x 100
    kTenths = 7,           // value = number x 10
    kChoice = 8,           // text: one choice value of the list in text_default
    kIPv4Address = 9,      // value: host-order address
};

// One row of the table. The layout is fixed: the snapshot of the live synchronisation is a
// byte copy of the table.
struct SettingEntry {
    std::int32_t page;  // GUI page 0..4
    const char* name;   // key in serversettings.con ("" when none)
    const char* alias;  // key in serverautoexec.con / on the console, or manager. key
    SettingType type;
    char text[kSettingTextSize];  // current value of Text, MultiLineText, Choice rows
    const char* text_default;     // Text: default text; Choice: the choice list; else null
    std::int32_t value;           // current value of the number-valued rows
    std::int32_t default_value;   // default; Choice: 1-based default choice; Text: required
    std::int32_t minimum;
    std::int32_t maximum;  // Text: greatest number of characters kept
    std::int32_t guarded;  // 1: read from a file only with kPageMaskGuarded
};

// Choice lists of the two Choice rows.
inline constexpr const char* kBandwidthChokeChoices =
    "0/No Limit,8/64 Kbps,16/128 Kbps,32/256 Kbps,64/512 Kbps,128/1024 Kbps,256/2048 Kbps,"
    "1024/8192 Kbps";
inline constexpr const char* kConnectionTypeChoices =
    "CTModem56Kbps/Modem 56 Kbps,CTCable128Kbps/Cable 128 Kbps,CTCable256Kbps/Cable 256 "
    "Kbps,CTLanT1/Lan T1";

// The process-wide table of kSettingCount rows.
const SettingEntry* SettingsTable();
// Row `index`, or null outside 0..83.
const SettingEntry* SettingAt(int index);
// Position of the row whose name or alias equals `key` without regard to case, or -1.
int SettingIndex(const char* key);
// The row whose name or alias equals `key` without regard to case, or null.
const SettingEntry* FindSetting(const char* key);

// The current value of a number-valued row and the text of a text-valued row.
int SettingValue(Setting row);
const char* SettingText(Setting row);
// Writes a row's value; a row's text, cut to 324 characters.
void SetSettingValue(Setting row, int value);
void SetSettingText(Setting row, const char* text);
// The whole row.
const SettingEntry& SettingRow(Setting row);
// The same by position (0..83; others are ignored), for code that walks the table.
void SetSettingValueAt(int index, int value);
void SetSettingTextAt(int index, const char* text);
// Takes the value and text of `row` into row `index` (its fixed fields stay as they are).
void StoreSettingRow(int index, const SettingEntry& row);

// The row's key in the daemon's settings file and in messages: the name, else the alias,
// else "[unknown]"; "[bad index]" outside 0..83.
const char* SettingKey(int index);
// What the row is for, in one line for a person (the web console's settings form shows it);
// "" outside 0..83.
const char* SettingHelp(int index);

// The default choice value of a Choice row (the default_value-th entry of its list), or "".
const char* DefaultChoice(const SettingEntry& row);
// Whether `word` is one of the choice values of `list` (compared without case).
bool IsChoiceValue(const char* list, const char* word);

// Every row to its start-up state: numbers to their defaults, texts empty, choices to their
// default choice value; KeyOnly rows keep their value. Default texts are not copied here:
// a Text row gets its default when a settings file names it with an empty value.
void ResetSettings();

// Test support: the whole table back to its state at process start (every number at its
// default, KeyOnly rows off, every text empty).
void RestoreBuiltInSettings();

// The conversion of Hundredths and Tenths values: the text read as a double, multiplied by
// `factor` and rounded to the nearest unit ("0.29" x 100 gives 29), so that every value the
// daemon writes reads back unchanged. Results beyond the 32-bit range are clamped; a text
// that is no number gives 0.
std::int32_t ScaledValue(const char* text, int factor);

}  // namespace orvane
