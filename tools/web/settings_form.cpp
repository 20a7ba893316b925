// The settings table as the form shows it.
#include "web/settings_form.h"

#include <string>

#include "settings/table.h"

namespace orvane::web {

using nlohmann::json;

namespace {

// Indexed by a row's page number. SettingsFormJson counts to 5 by itself, so a new title needs
// that bound raised too.
constexpr const char* kPageTitles[] = {
    "Server and network",
    "Rounds, tickets and spawns",
    "Friendly fire and score rules",
    "Votes, balance and cameras",
    "Remote console, monitoring and announcements",
};

// The switch has no default, so compilers that check enum switches can point out a type added
// without a name.
const char* TypeName(SettingType type) {
    switch (type) {
        case SettingType::kKeyOnly:
            return "keyonly";
        case SettingType::kBoolean:
            return "boolean";
        case SettingType::kText:
            return "text";
        case SettingType::kMultiLineText:
            return "multiline";
        case SettingType::kInteger:
            return "integer";
        case SettingType::kNegativeInteger:
            return "negative";
        case SettingType::kHundredths:
            return "hundredths";
        case SettingType::kTenths:
            return "tenths";
        case SettingType::kChoice:
            return "choice";
        case SettingType::kIPv4Address:
            return "ipv4";
    }
    return "unknown";
}

// "0/No Limit,8/64 Kbps" as [{"value": "0", "label": "No Limit"}, ...].
json Choices(const char* list) {
    json out = json::array();
    const std::string text = list == nullptr ? "" : list;
    std::size_t at = 0;
    // In the example above, the first comma is at 10, so the first entry is characters 0 to 9 and
    // `at` becomes 11. No comma follows, `end` becomes the size 20, and `at` = 21 ends the loop. A
    // null or empty list gives an empty array.
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string entry = text.substr(at, end - at);
        const std::size_t slash = entry.find('/');
        // An entry without a slash serves as both value and label. Only the first slash divides,
        // so a label may contain others.
        out.push_back({{"value", entry.substr(0, slash)},
                       {"label", slash == std::string::npos ? entry : entry.substr(slash + 1)}});
        at = end + 1;
    }
    return out;
}

}  // namespace

json SettingsFormJson() {
    json pages = json::array();
    for (int p = 0; p < 5; ++p) {
        pages.push_back({{"page", p}, {"title", kPageTitles[p]}});
    }
    json rows = json::array();
    const SettingEntry* table = SettingsTable();
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& r = table[i];
        // The index is the row's position in the daemon's table, and SettingKey and SettingHelp
        // are asked with the same one.
        json row = {{"index", i},
                    {"key", SettingKey(i)},
                    {"page", r.page},
                    {"type", TypeName(r.type)},
                    {"guarded", r.guarded != 0},
                    {"help", SettingHelp(i)}};
        switch (r.type) {
            case SettingType::kText:
                row["max"] = r.maximum < kSettingTextMax ? r.maximum : kSettingTextMax;
                // In a text row default_value is no default but a flag, where 1 means the text
                // must not be left out; the default itself is in text_default.
                row["required"] = r.default_value == 1;
                row["default"] = r.text_default == nullptr ? "" : r.text_default;
                break;
            case SettingType::kMultiLineText:
                row["lines"] = 5;
                // These limits are fixed here, not read from the row; the first line's is one less
                // than that of the others.
                row["line_max"] = 63;
                row["first_line_max"] = 62;
                row["default"] = "";
                break;
            case SettingType::kChoice:
                // A choice row keeps its list of choices in text_default, so its default has to
                // come from DefaultChoice.
                row["choices"] = Choices(r.text_default);
                row["default"] = DefaultChoice(r);
                break;
            case SettingType::kIPv4Address:
                row["default"] = "0.0.0.0";
                break;
            case SettingType::kKeyOnly:
                row["default"] = 0;
                break;
            // Booleans and all the numeric types end here. Values stay in stored units: with scale
            // 100, a stored 150 stands for 1.5.
            default:
                row["min"] = r.minimum;
                row["max"] = r.maximum;
                row["default"] = r.default_value;
                row["scale"] = r.type == SettingType::kHundredths ? 100
                               : r.type == SettingType::kTenths   ? 10
                                                                  : 1;
                break;
        }
        rows.push_back(std::move(row));
    }
    return {{"pages", pages}, {"rows", rows}};
}

}  // namespace orvane::web
