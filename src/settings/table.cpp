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

constexpr SettingEntry Row(int page, const char* name, const char* alias, SettingType type,
                           const char* text_default, int default_value, int minimum, int maximum,
                           int guarded) {
    SettingEntry row{};
    row.page = page;
    row.name = name;
    row.alias = alias;
    row.type = type;
    row.text_default = text_default;
    row.value = type == T::kKeyOnly ? 0 : default_value;
    row.default_value = default_value;
    row.minimum = minimum;
    row.maximum = maximum;
    row.guarded = guarded;
    return row;
}

constexpr SettingEntry Flag(int page, const char* name, const char* alias, int def,
                            int guarded = 0) {
    return Row(page, name, alias, T::kBoolean, nullptr, def, 0, 1, guarded);
}

constexpr SettingEntry Number(int page, const char* name, const char* alias, int def, int min,
                              int max, int guarded = 0) {
    return Row(page, name, alias, T::kInteger, nullptr, def, min, max, guarded);
}

// Text rows: `required` 1 replaces an empty value by the default text.
constexpr SettingEntry Words(int page, const char* name, const char* alias, const char* def,
                             int required, int max) {
    return Row(page, name, alias, T::kText, def, required, 0, max, 0);
}

// The rows in their fixed order (settings/rows.def); files are written in this order and the
// live synchronisation pairs console answers with rows by it.
constexpr std::array<SettingEntry, kSettingCount> kBuiltIn = {{
#define SETTING_ROW(id, row, help) row,
#include "settings/rows.def"
#undef SETTING_ROW
}};

// The enumerator each row is listed under, as written.
constexpr std::array<const char*, kSettingCount> kRowIds = {{
#define SETTING_ROW(id, row, help) #id,
#include "settings/rows.def"
#undef SETTING_ROW
}};

// The help line of each row.
constexpr std::array<const char*, kSettingCount> kRowHelp = {{
#define SETTING_ROW(id, row, help) help,
#include "settings/rows.def"
#undef SETTING_ROW
}};

constexpr char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `id` is "k" and `key` with its dots dropped and each part capitalised
// ("game.serverName" stands for kGameServerName).
constexpr bool StandsFor(const char* id, const char* key) {
    if (*id != 'k') {
        return false;
    }
    ++id;
    bool part_start = true;
    for (; *key != '\0'; ++key) {
        if (*key == '.') {
            part_start = true;
            continue;
        }
        if (*id != (part_start ? Upper(*key) : *key)) {
            return false;
        }
        part_start = false;
        ++id;
    }
    return *id == '\0';
}

// The first row whose enumerator does not stand for its key (its name, else its alias), or
// -1: a row listed under another row's enumerator fails the build with its position.
constexpr int FirstMisnamedRow() {
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& row = kBuiltIn[i];
        const char* key = row.name[0] != '\0' ? row.name : row.alias;
        if (!StandsFor(kRowIds[i], key)) {
            return i;
        }
    }
    return -1;
}
static_assert(FirstMisnamedRow() == -1, "a row's enumerator does not stand for its key");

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

const char* SettingHelp(int index) {
    return index >= 0 && index < kSettingCount ? kRowHelp[index] : "";
}

const char* DefaultChoice(const SettingEntry& row) {
    if (row.type != SettingType::kChoice) {
        return "";
    }
    const char* choice = OptionKeyAt(row.text_default, row.default_value);
    return choice ? choice : "";
}

bool IsChoiceValue(const char* list, const char* word) {
    return OptionLabelFor(list, word) != nullptr;
}

void ResetSettings() {
    for (SettingEntry& row : g_table) {
        switch (row.type) {
            case SettingType::kKeyOnly:
                break;
            case SettingType::kBoolean:
            case SettingType::kInteger:
            case SettingType::kNegativeInteger:
            case SettingType::kHundredths:
            case SettingType::kTenths:
                row.value = row.default_value;
                std::memset(row.text, 0, sizeof row.text);
                break;
            case SettingType::kText:
            case SettingType::kMultiLineText:
                row.value = 0;
                std::memset(row.text, 0, sizeof row.text);
                break;
            case SettingType::kChoice:
                row.value = 0;
                std::memset(row.text, 0, sizeof row.text);
                CopyText(row.text, DefaultChoice(row));
                break;
            case SettingType::kIPv4Address:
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
