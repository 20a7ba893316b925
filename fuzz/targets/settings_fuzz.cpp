// orvane.con and the settings files of the same form that clients upload: loaded with the
// page mask and the session the first byte picks. Every row ends up valid, and the table a
// file gives reaches a fixed point after one save and load (the cut lengths of the welcome
// message shorten a line once, never again).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "settings/settings_file.h"
#include "settings/table.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

struct RowValue {
    std::int32_t value;
    std::string text;
    bool operator==(const RowValue&) const = default;
};

std::vector<RowValue> Values() {
    std::vector<RowValue> out;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& row = *SettingAt(i);
        out.push_back(RowValue{row.value, row.text});
    }
    return out;
}

bool IsNumber(SettingType type) {
    return type == SettingType::kBoolean || type == SettingType::kInteger ||
           type == SettingType::kNegativeInteger || type == SettingType::kHundredths ||
           type == SettingType::kTenths;
}

void CheckRows() {
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingEntry& row = *SettingAt(i);
        FUZZ_CHECK(strnlen(row.text, sizeof row.text) < sizeof row.text);
        if (IsNumber(row.type)) {
            FUZZ_CHECK((row.value >= row.minimum && row.value <= row.maximum) ||
                       row.value == row.default_value);
        } else if (row.type == SettingType::kKeyOnly) {
            FUZZ_CHECK(row.value == 0 || row.value == 1);
        } else if (row.type == SettingType::kChoice) {
            FUZZ_CHECK(IsChoiceValue(row.text_default, row.text));
        } else if (row.type == SettingType::kText && row.maximum > 0) {
            FUZZ_CHECK(
                std::strlen(row.text) <= static_cast<std::size_t>(row.maximum) ||
                (row.text_default != nullptr && std::strcmp(row.text, row.text_default) == 0));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FreshDaemonState();
    Input in(data, size);
    const std::uint8_t choice = in.Byte();
    std::uint32_t mask = kPageMaskAll;
    switch (choice & 3) {
        case 1:
            mask = 0x1F;  // every page, no guarded rows
            break;
        case 2:
            mask = in.Byte() | kPageMaskGuarded;
            break;
        default:
            break;
    }
    int session = kNoSession;
    if ((choice & 4) != 0) {
        session = 0;
    } else if ((choice & 8) != 0) {
        OccupySlot(3, 903, "uploader", "10.0.0.3:5000", kAccessAdmin);
        session = 3;
    }
    const std::string path = fuzz::TempPath("orvane.con");
    const std::string_view content = in.Rest();
    fuzz::WriteBytes(path, content);
    const int ok = LoadSettingsFile(path.c_str(), mask, session);
    if (!ok) {
        FUZZ_CHECK(content.empty());
        return 0;
    }
    CheckRows();
    if ((choice & 16) == 0) {
        return 0;  // the round trip reads whole files row by row: only every other input
    }

    const std::string first = fuzz::TempPath("first.con");
    const std::string second = fuzz::TempPath("second.con");
    FUZZ_CHECK(SaveSettingsFile(first.c_str(), kPageMaskAll) == 1);
    ResetSettings();
    FUZZ_CHECK(LoadSettingsFile(first.c_str(), kPageMaskAll, kNoSession) == 1);
    CheckRows();
    const std::vector<RowValue> once = Values();
    FUZZ_CHECK(SaveSettingsFile(second.c_str(), kPageMaskAll) == 1);
    ResetSettings();
    FUZZ_CHECK(LoadSettingsFile(second.c_str(), kPageMaskAll, kNoSession) == 1);
    const std::vector<RowValue> twice = Values();
    for (int i = 0; i < kSettingCount; ++i) {
        if (!(once[i] == twice[i])) {
            std::fprintf(stderr, "row %s: %d [%s] then %d [%s]\n", SettingKey(i), once[i].value,
                         once[i].text.c_str(), twice[i].value, twice[i].text.c_str());
        }
    }
    FUZZ_CHECK(once == twice);
    // And so does the file.
    const std::string third = fuzz::TempPath("third.con");
    FUZZ_CHECK(SaveSettingsFile(third.c_str(), kPageMaskAll) == 1);
    FUZZ_CHECK(fuzz::ReadBytes(second) == fuzz::ReadBytes(third));
    return 0;
}
