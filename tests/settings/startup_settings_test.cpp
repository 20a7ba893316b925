// The settings steps of the start-up, run in-process against a settings directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/options.h"
#include "settings/startup_settings.h"
#include "support/settings_fixture.h"
#include "support/state.h"

namespace orvane::test {
namespace {

// The constructor only sets the path and creates nothing, so a test starts with no settings
// directory until it writes or makes one. A test that writes nothing therefore exercises the
// missing-file case.
class StartupSettingsTest : public SettingsTest {
  protected:
    StartupSettingsTest() { test::SetPath(&DaemonPaths::settings_dir, dir_.File("settings")); }
    std::string OrvaneCon() const { return ReadFile(dir_.File("settings/orvane.con")); }
};

TEST_F(StartupSettingsTest, MissingOrEmptyFileIsWrittenWithTheCommandLineAddress) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty file" : "missing file");
        if (empty) {
            dir_.Write("settings/orvane.con", "");
        }
        test::SetOption(&DaemonOptions::command_line_address, 0x7F000001);
        ResetSettingsAtStartUp();
        ASSERT_EQ(LoadSettingsAtStartUp(), 1);
        EXPECT_EQ(SettingValue(Setting::kGameServerIP), 0x7F000001);
        const std::string expected =
            Golden("orvane.con.first")
                .replace(Golden("orvane.con.first").find("game.serverIP 0.0.0.0"),
                         std::strlen("game.serverIP 0.0.0.0"), "game.serverIP 127.0.0.1");
        EXPECT_EQ(OrvaneCon(), expected);
    }
}

TEST_F(StartupSettingsTest, ExistingFileIsLoadedAndOnlyRewrittenForAnAddress) {
    const std::string file = "game.serverPort 2000\ngame.serverIP 10.0.0.9\n";
    dir_.Write("settings/orvane.con", file);
    ASSERT_EQ(LoadSettingsAtStartUp(), 1);
    EXPECT_EQ(SettingValue(Setting::kGameServerPort), 2000);
    ApplyCommandLineAddress();  // no address: nothing saved
    EXPECT_EQ(OrvaneCon(), file);
    EXPECT_EQ(SettingValue(Setting::kGameServerIP), 0x0A000009);

    test::SetOption(&DaemonOptions::command_line_address, 0x7F000001);
    ApplyCommandLineAddress();
    EXPECT_EQ(SettingValue(Setting::kGameServerIP), 0x7F000001);
    const std::string saved = OrvaneCon();
    EXPECT_NE(saved.find("\ngame.serverIP 127.0.0.1\n"), std::string::npos);
    EXPECT_NE(saved.find("\ngame.serverPort 2000\n"), std::string::npos);
}

TEST_F(StartupSettingsTest, UnloadableFileStopsTheStart) {
    ASSERT_EQ(mkdir(dir_.File("settings").c_str(), 0755), 0);
    // A directory in the file's place fails with EISDIR even for root, which a permission bit
    // would not stop.
    ASSERT_EQ(mkdir(dir_.File("settings/orvane.con").c_str(), 0755), 0);
    EXPECT_EQ(LoadSettingsAtStartUp(), 0);
    EXPECT_EQ(LastError, EISDIR);
}

}  // namespace
}  // namespace orvane::test
