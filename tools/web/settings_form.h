// What the settings form needs to know of the daemon's settings table: for every row its
// key, page, type, bounds, cut length, choices and default, and one line that says what
// the row does. The rows come from the daemon's own table (settings/table.h), so the form
// and the daemon can never disagree about a bound.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane::web {

// {"pages": [{"page", "title"}...], "rows": [{"index", "key", "page", "type", "min", "max",
//  "default", "choices", "guarded", "help", ...}]}; the help line of a row is
// SettingHelp (settings/table.h). Bounds of Hundredths and Tenths rows
// are given in stored units and with their "scale" (100 or 10).
nlohmann::json SettingsFormJson();

}  // namespace orvane::web
