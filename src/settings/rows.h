// Names of the rows of the settings table, by their position in it: code names a row
// with these, never with a key text, so a misspelt row is a compile error. The enumerators
// are made from the list of rows (settings/rows.def), so they always stand at the positions
// of their rows.
#pragma once

namespace orvane {

// The row at each position of the table: the key of each is in settings/rows.def.
enum class Setting : int {
#define SETTING_ROW(id, row, help) id,
#include "settings/rows.def"
#undef SETTING_ROW
};

// The number of rows of the table.
inline constexpr int kSettingCount = 0
#define SETTING_ROW(id, row, help) +1
#include "settings/rows.def"
#undef SETTING_ROW
    ;

}  // namespace orvane
