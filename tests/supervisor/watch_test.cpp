// What the supervision remembers between passes: the idle map combo of the rotation file.
#include "supervisor/watch.h"

#include <gtest/gtest.h>

#include <string>

#include "base/options.h"
#include "support/settings_fixture.h"
#include "support/state.h"

namespace orvane::test {
namespace {

// Checks the two map combos the supervision remembers: the idle one, read from the map list file,
// and the last one seen. The fixture points the settings path at a temporary directory and clears
// the memory, so both start without earlier values.
class WatchTest : public SettingsTest {
  protected:
    WatchTest() {
        SetPath(&DaemonPaths::settings_dir, dir_.File("settings"));
        ResetSupervisionMemory();
    }
};

TEST_F(WatchTest, IdleMapComboComesFromTheServerMapList) {
    RefreshIdleMapCombo();  // no file: unchanged, no harm
    EXPECT_STREQ(IdleMapCombo(), "");
    dir_.Write("settings/servermaplist.con",
               "game.addLevel berlin GPM_CQ bf1942\ngame.setIdleLevel wake GPM_CTF bf1942\r\n");
    RefreshIdleMapCombo();
    EXPECT_STREQ(IdleMapCombo(), "wake GPM_CTF bf1942");
    // The combo is cut to 127 characters, so an overlong line is shortened, not refused.
    dir_.Write("settings/servermaplist.con", "game.setIdleLevel " + std::string(500, 'w') + "\n");
    RefreshIdleMapCombo();
    EXPECT_EQ(std::string(IdleMapCombo()), std::string(127, 'w'));
}

TEST_F(WatchTest, OnlyAKnownMapComboIsRemembered) {
    RememberMapCombo("berlin GPM_CQ bf1942");
    // These three stand for no known map and must not replace the remembered one.
    RememberMapCombo("-");
    RememberMapCombo("");
    RememberMapCombo(nullptr);
    EXPECT_STREQ(LastSeenMapCombo(), "berlin GPM_CQ bf1942");
}

}  // namespace
}  // namespace orvane::test
