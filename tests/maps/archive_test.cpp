// Game types read from the table of contents of a map archive, and archives that lie.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/log.h"
#include "maps/maps.h"
#include "maps_fixture.h"

namespace orvane::test {
namespace {

// Builds map archives in memory, writes them to disk and checks the game type mask that
// DetectGameTypes reads from their table of contents. Sound and damaged archives go through
// Detect, while the last test passes paths that are no regular files. A mask of 0 can mean an
// archive without game types or one that could not be read, so the tests also look at the log and
// LastError to tell the two apart.
class ArchiveTest : public MapsTest {
  protected:
    // Each call uses the same file name, so an archive replaces the one of the case before.
    unsigned Detect(const std::string& bytes) {
        const std::string path = dir_.File("test.rfa");
        WriteFile(path, bytes);
        return DetectGameTypes(path.c_str());
    }
};

struct MemberCase {
    const char* what;
    std::vector<std::string> members;
    unsigned mask;
};

TEST_F(ArchiveTest, MembersThatDefineGameModes) {
    // The ending has 18 characters, which makes 1066 in all, beyond the 1047 that are still read.
    // The case with 1047 - 18 filler characters lands exactly on that limit.
    const std::string long_name = std::string(1048, 'x') + "/GameTypes/CTF.con";
    // The masks of all defining members are combined, and 31 has all five bits set. In the case of
    // the repeated ending, the first hit is followed by more text, so the member does not count
    // even though its name also ends correctly.
    const MemberCase cases[] = {
        {"conquest", {"bf1942/levels/berlin/GameTypes/Conquest.con"}, kGameTypeConquest},
        {"a backup copy is no definition", {"GameTypes/Conquest.con.bak"}, 0},
        {"the ending needs its leading slash", {"GameTypes/Conquest.con"}, 0},
        {"any letter case",
         {"bf1942/levels/x/gametypes/tdm.con", "X/GAMETYPES/COOP.CON"},
         kGameTypeTdm | kGameTypeCoop},
        {"all five", DefinitionMembers("wake", 31), 31},
        {"first occurrence not at the end", {"a/GameTypes/TDM.con/GameTypes/TDM.con"}, 0},
        {"an overlong name is skipped, the next member still read",
         {long_name, "w/GameTypes/ObjectiveMode.con"},
         kGameTypeObjectiveMode},
        {"1047 characters are still read",
         {std::string(1047 - 18, 'y') + "/GameTypes/CTF.con"},
         kGameTypeCtf},
        {"no members", {}, 0},
    };
    for (const MemberCase& c : cases) {
        // The header moves the table's place in the file but must not change the result.
        for (bool header : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (header ? " (flat archive header)" : ""));
            LastError = 0;
            EXPECT_EQ(Detect(BuildArchive(c.members, header).bytes), c.mask);
        }
    }
    // Skipped names and an empty table are normal input, not damage.
    EXPECT_FALSE(log_.Has("damaged"));
}

// Each case damages a sound archive that defines conquest and team deathmatch.
struct DamageCase {
    const char* what;
    // Runs on a freshly built archive and finds its targets through the positions recorded in
    // ArchiveBytes, since the header shifts them.
    void (*damage)(ArchiveBytes&);
};

TEST_F(ArchiveTest, DamagedTablesAreSkippedWithALogLine) {
    const DamageCase cases[] = {
        {"empty file", [](ArchiveBytes& a) { a.bytes.clear(); }},
        {"three bytes", [](ArchiveBytes& a) { a.bytes.resize(3); }},
        {"table position past the end",
         [](ArchiveBytes& a) { a.SetLe32(a.position_field, 0xFFFFFFF0u); }},
        {"table position on the last two bytes",
         [](ArchiveBytes& a) {
             // Leaves two bytes where the member count needs four.
             a.SetLe32(a.position_field, static_cast<std::uint32_t>(a.bytes.size() - 2));
         }},
        {"huge member count", [](ArchiveBytes& a) { a.SetLe32(a.table, 0xFFFFFFFFu); }},
        {"one member more than there are", [](ArchiveBytes& a) { a.SetLe32(a.table, 5); }},
        {"name length past the end",
         [](ArchiveBytes& a) { a.SetLe32(a.name_length_fields[1], 1000); }},
        {"overlong name length past the end",
         [](ArchiveBytes& a) { a.SetLe32(a.name_length_fields[2], 0xFFFFFFF0u); }},
        {"last member cut short", [](ArchiveBytes& a) { a.bytes.resize(a.bytes.size() - 10); }},
    };
    const std::vector<std::string> members =
        DefinitionMembers("berlin", kGameTypeConquest | kGameTypeTdm);
    // The case with one member too many writes a count of 5 and relies on there being exactly 4
    // here.
    ASSERT_EQ(members.size(), 4u);
    for (const DamageCase& c : cases) {
        for (bool header : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (header ? " (flat archive header)" : ""));
            ArchiveBytes archive = BuildArchive(members, header);
            // The undamaged archive must give both types first, so that the 0 below can only come
            // from the damage.
            ASSERT_EQ(Detect(archive.bytes), kGameTypeConquest | kGameTypeTdm);
            c.damage(archive);
            // The log grows over all cases, so a plain search would find an earlier case's line.
            // Comparing counts shows that this case added exactly one.
            const int before = log_.Count("WARNING: Skipped damaged map archive ");
            LastError = 0;
            // Nothing found before the damage is kept: with the last member cut short, the members
            // before it are intact, and the mask is still 0.
            EXPECT_EQ(Detect(archive.bytes), 0u);
            EXPECT_EQ(log_.Count("WARNING: Skipped damaged map archive "), before + 1);
            EXPECT_NE(LastError, 0);
        }
    }
}

TEST_F(ArchiveTest, OnlyRegularFilesAreOpenedAndNeverWaitedFor) {
    const std::string fifo = dir_.File("fifo.rfa");
    // A blocking open of a fifo for reading waits until a writer comes. None does here, so the
    // test would hang if the file type were not dealt with.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(DetectGameTypes(fifo.c_str()), 0u);
    EXPECT_EQ(LastError, EINVAL);
    EXPECT_TRUE(log_.Has("Couldn't open " + fifo + " file! "));

    const std::string folder = dir_.File("folder.rfa");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(DetectGameTypes(folder.c_str()), 0u);
    EXPECT_EQ(LastError, EISDIR);

    const std::string missing = dir_.File("missing.rfa");
    EXPECT_EQ(DetectGameTypes(missing.c_str()), 0u);
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_TRUE(log_.Has("Couldn't open " + missing + " file! " + ErrorText(ENOENT)));
}

}  // namespace
}  // namespace orvane::test
