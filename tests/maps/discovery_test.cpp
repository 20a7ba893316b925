// mods.con, the unpure mods list and maps.con of a small server directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "maps/maps.h"
#include "maps_fixture.h"

namespace orvane::test {
namespace {

using Lines = std::vector<std::string>;

// One scan by WriteModsFile has two results: the file mods.con and the list behind UnpureMods and
// UnpureModsLine. The tests check both, since a failed scan must leave both as they were.
class ModsFileTest : public MapsTest {
  protected:
    ModsFileTest() {
        // bf1942 (from the fixture: init.con, no checksum file), a pure mod, a mod folder
        // without init.con, a plain file and a link to a mod folder.
        dir_.AddMod("xpack1", true, true);
        // The two flags stand for init.con and the checksum file. This folder has neither, so it
        // is left out of mods.con but still counts as unpure.
        dir_.AddMod("noinit", false, false);
        dir_.Write("mods/readme.txt", "not a mod\n");
        // The link leads to a valid, pure mod, yet linked must not turn up in mods.con: only real
        // folders count.
        EXPECT_EQ(symlink(dir_.File("mods/xpack1").c_str(), dir_.File("mods/linked").c_str()), 0);
    }
    std::string mods_con_ = dir_.SettingsFile("mods.con");
};

TEST_F(ModsFileTest, ListsModFoldersWithInitConAndTheUnpureOnes) {
    SetOption(&DaemonOptions::debug, true);
    ASSERT_EQ(WriteModsFile(mods_con_.c_str()), 1);
    // Folders are read in no fixed order, so lists are sorted before they are compared.
    EXPECT_EQ(SortedLines(ReadFile(mods_con_)), (Lines{"bf1942", "xpack1"}));
    // Being unpure depends on the checksum file alone: bf1942 is in both lists, noinit only in
    // this one.
    EXPECT_EQ(SortedCommaList(UnpureMods()), (Lines{"bf1942", "noinit"}));
    EXPECT_EQ(UnpureModsLine(), "game.serverUnpureMods " + UnpureMods() + "\r\n");
    EXPECT_TRUE(log_.Has("DEBUG: Couldn't detect init.con for mod noinit!"));

    // Once every mod carries its checksum file, the list and its line are empty.
    dir_.Write("mods/bf1942/contentcrc32.con", "0\n");
    dir_.Write("mods/noinit/contentcrc32.con", "0\n");
    // The list is built anew by each scan, so the checksum files added above take effect only
    // after this call.
    ASSERT_EQ(WriteModsFile(mods_con_.c_str()), 1);
    EXPECT_EQ(UnpureMods(), "");
    EXPECT_EQ(UnpureModsLine(), "");
}

TEST_F(ModsFileTest, AFailedScanKeepsTheFileAndTheListAndNamesTheFolder) {
    ASSERT_EQ(WriteModsFile(mods_con_.c_str()), 1);
    const std::string before = ReadFile(mods_con_);
    const std::string unpure = UnpureMods();

    // The name is put in lower case before the folder is opened, and mods/xpack2 does not exist.
    // This one folder makes the whole scan fail, although bf1942 and xpack1 are in order.
    dir_.AddMod("XPack2");  // looked for as xpack2
    EXPECT_EQ(WriteModsFile(mods_con_.c_str()), 0);
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_TRUE(log_.Has(std::string("Couldn't detect available mods! ") + ErrorText(ENOENT)));
    EXPECT_TRUE(log_.Has("Verify all directory names in " + dir_.File("mods/xpack2") +
                         " exist and are lowercase."));
    EXPECT_EQ(ReadFile(mods_con_), before);
    EXPECT_EQ(UnpureMods(), unpure);

    // A server directory without a mods folder.
    const std::string bare = dir_.scratch() + "/bare";
    ASSERT_EQ(mkdir(bare.c_str(), 0755), 0);
    // Now the mods folder itself is missing, so the message names it, with its closing slash,
    // instead of a single mod. mods_con_ still points into the first directory, where the earlier
    // file must survive.
    SetPath(&DaemonPaths::server_dir, bare);
    EXPECT_EQ(WriteModsFile(mods_con_.c_str()), 0);
    EXPECT_TRUE(
        log_.Has("Verify all directory names in " + bare + "/mods/" + " exist and are lowercase."));
    EXPECT_EQ(ReadFile(mods_con_), before);
}

TEST_F(ModsFileTest, TargetThatCannotBeOpened) {
    // A plain file in the place of a folder makes the open fail with ENOTDIR for any user, even
    // root, whom file permissions would not stop.
    dir_.Write("plain", "x");
    const std::string target = dir_.File("plain/mods.con");
    EXPECT_EQ(WriteModsFile(target.c_str()), 0);
    EXPECT_EQ(LastError, ENOTDIR);
    EXPECT_TRUE(log_.Has(std::string("Couldn't open mods file! ") + ErrorText(ENOTDIR)));
}

TEST_F(ModsFileTest, AFolderNameWithALineBreakNeverReachesTheFiles) {
    // The folder has init.con and no checksum file, so it would qualify for both lists. Written
    // out, its name would break into two lines, the second reading as a server setting of its own.
    dir_.AddMod("evil\ngame.serverPassword x", true, false);
    ASSERT_EQ(WriteModsFile(mods_con_.c_str()), 1);
    EXPECT_EQ(SortedLines(ReadFile(mods_con_)), (Lines{"bf1942", "xpack1"}));
    EXPECT_EQ(SortedCommaList(UnpureMods()), (Lines{"bf1942", "noinit"}));
    EXPECT_TRUE(log_.Has("WARNING: Skipped a mod directory with a line break in its name"));
}

// WriteMapsFile reads mods.con and writes one line for each map, in the form mod,map,mask. The
// tests therefore set up mods.con before each call.
class MapsFileTest : public MapsTest {
  protected:
    std::string maps_con_ = dir_.SettingsFile("maps.con");
    // Writes the given text as mods.con, runs the scan and returns the new maps.con. It uses
    // EXPECT because ASSERT works only in functions that return nothing.
    std::string WriteMaps(const std::string& mods) {
        dir_.WriteSettings("mods.con", mods);
        EXPECT_EQ(WriteMapsFile(maps_con_.c_str()), 1);
        return ReadFile(maps_con_);
    }
};

TEST_F(MapsFileTest, MapsOfEveryModWithInheritedGameTypes) {
    // The mask in the file is a sum of bits: conquest 1 and team deathmatch 8 give the 9 expected
    // for berlin, conquest 1 and CTF 4 the 5 for wake.
    AddMap("bf1942", "berlin.rfa", kGameTypeConquest | kGameTypeTdm);
    AddMap("bf1942", "wake.rfa", kGameTypeConquest | kGameTypeCtf);
    AddMap("bf1942", "berlin_001.rfa", kGameTypeCoop);   // a part, no map of its own
    AddMap("bf1942", "Kharkov.RFA", kGameTypeConquest);  // looked for as kharkov.rfa
    AddMap("bf1942", "tobruk.rfa", kGameTypeCtf);
    AddMap("bf1942", "guadalcanal.rfa", 0);  // no game types
    dir_.Write(Levels("bf1942") + "notes.txt", "not an archive\n");
    AddMap("xpack1", "berlin.rfa", kGameTypeConquest);  // inherits TDM: 9
    // The archive is looked for as tobruk.rfa and not found, so its conquest bit is lost and only
    // the 4 of the bf1942 map remains. Kharkov above has no such map to inherit from and gets no
    // line.
    AddMap("xpack1", "Tobruk.RFA", kGameTypeConquest);  // own archive not found: 4
    AddMap("xpack1", "coral_sea.rfa", kGameTypeObjectiveMode);
    ArchiveBytes damaged = BuildArchive(DefinitionMembers("midway", kGameTypeConquest));
    // The count is far beyond the members present, so the archive yields no types. No bf1942 map
    // of that name exists either, which leaves midway out of the list.
    damaged.SetLe32(damaged.table, 0x7FFFFFFF);
    AddArchive("xpack1", "midway.rfa", damaged.bytes);

    const std::string maps = WriteMaps("bf1942\nxpack1\n");
    // Sorting hides the order of the lines; the grouping by mod is checked separately on the
    // unsorted text.
    EXPECT_EQ(SortedLines(maps),
              (Lines{"bf1942,berlin,9", "bf1942,tobruk,4", "bf1942,wake,5", "xpack1,berlin,9",
                     "xpack1,coral_sea,16", "xpack1,tobruk,4"}));
    // Grouped by mod in the order of mods.con.
    EXPECT_LT(maps.rfind("bf1942,"), maps.find("xpack1,"));
    EXPECT_TRUE(
        log_.Has("Couldn't open " + dir_.File(Levels("bf1942") + "kharkov.rfa") + " file! "));
    EXPECT_TRUE(log_.Has("WARNING: Skipped damaged map archive " +
                         dir_.File(Levels("xpack1") + "midway.rfa")));
}

TEST_F(MapsFileTest, FormsOfModsCon) {
    AddMap("bf1942", "berlin.rfa", kGameTypeConquest);
    AddMap("xpack1", "wake.rfa", kGameTypeCtf);
    // One character over the limit of 30.
    const std::string long_mod(31, 'm');
    struct Case {
        const char* what;
        std::string mods;
        Lines maps;
    };
    // An empty line stops the reading, so xpack1 after it is not listed, whereas a name that is
    // too long costs only its own maps. The carriage return must not become part of the mod name,
    // or its folder would not be found. An empty mods.con is no error and gives an empty maps.con.
    const Case cases[] = {
        {"an empty line ends the list", "bf1942\n\nxpack1\n", {"bf1942,berlin,1"}},
        {"CR LF lines", "bf1942\r\nxpack1\r\n", {"bf1942,berlin,1", "xpack1,wake,4"}},
        {"no final line feed", "bf1942\nxpack1", {"bf1942,berlin,1", "xpack1,wake,4"}},
        {"a mod name too long is skipped",
         "bf1942\n" + long_mod + "\nxpack1\n",
         {"bf1942,berlin,1", "xpack1,wake,4"}},
        {"empty mods.con", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases write to the same maps.con, so the exact comparison also shows that nothing of
        // the case before is left.
        EXPECT_EQ(SortedLines(WriteMaps(c.mods)), c.maps);
    }
    EXPECT_TRUE(log_.Has("WARNING: Mod name " + long_mod + " in " + dir_.SettingsFile("mods.con") +
                         " is longer than 30 characters, its maps are not listed."));
}

TEST_F(MapsFileTest, FailuresKeepTheEarlierFile) {
    AddMap("bf1942", "berlin.rfa", kGameTypeConquest);
    ASSERT_EQ(WriteMaps("bf1942\n"), "bf1942,berlin,1\n");

    // The first mod can be read and the second cannot. One missing folder fails the whole run, and
    // the maps.con from before stays.
    dir_.WriteSettings("mods.con", "bf1942\nmissing\n");
    EXPECT_EQ(WriteMapsFile(maps_con_.c_str()), 0);
    EXPECT_TRUE(log_.Has(std::string("Couldn't detect available maps! ") + ErrorText(ENOENT)));
    EXPECT_TRUE(log_.Has("Verify all directory names in " + dir_.File(Levels("missing")) +
                         " exist and are lowercase."));
    EXPECT_EQ(ReadFile(maps_con_), "bf1942,berlin,1\n");

    // mkfifo fails when the name is taken, so the regular file has to go first.
    unlink(dir_.SettingsFile("mods.con").c_str());
    ASSERT_EQ(mkfifo(dir_.SettingsFile("mods.con").c_str(), 0644), 0);  // never waited for
    EXPECT_EQ(WriteMapsFile(maps_con_.c_str()), 0);
    EXPECT_TRUE(log_.Has("Couldn't open " + dir_.SettingsFile("mods.con") + " file! "));
    EXPECT_EQ(ReadFile(maps_con_), "bf1942,berlin,1\n");
}

}  // namespace
}  // namespace orvane::test
