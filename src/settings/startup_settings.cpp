#include "settings/startup_settings.h"

#include <cerrno>
#include <string>

#include "base/log.h"
#include "base/options.h"
#include "settings/game_config.h"
#include "settings/rows.h"
#include "settings/settings_file.h"
#include "settings/table.h"

namespace orvane {

void ResetSettingsAtStartUp() {
    ResetSettings();
}

int LoadSettingsAtStartUp() {
    const std::string path = SettingsFile("orvane.con");
    if (LoadSettingsFile(path.c_str(), kPageMaskAll, kNoSession)) {
        return 1;
    }
    if (LastError != ENOENT) {
        return 0;
    }
    // The first start: write the file from the table (a failure is logged by the saver).
    SetSettingValue(Setting::kGameServerIP, static_cast<int>(Options().command_line_address));
    SaveSettingsFile(path.c_str(), kPageMaskAll);
    return 1;
}

void ApplyCommandLineAddress() {
    const std::uint32_t address = Options().command_line_address;
    if (address == 0) {
        return;
    }
    SetSettingValue(Setting::kGameServerIP, static_cast<int>(address));
    SaveSettingsFile(SettingsFile("orvane.con").c_str(), kPageMaskAll);
}

}  // namespace orvane
