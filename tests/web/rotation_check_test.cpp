// The checks before a map change or a rotation upload: combos against the installed maps
// (from a maps.con fixture), and a rotation file's lines, bad ones named by number.
#include "web/rotation_check.h"

#include <gtest/gtest.h>

namespace orvane::web {
namespace {

// maps.con of the base mod: berlin (CQ, TDM), el_alamein (CQ), wake (CQ, CTF).
const std::vector<client::InstalledMap>& Installed() {
    static const std::vector<client::InstalledMap> maps =
        client::ParseMapsList("bf1942,berlin,9\r\nbf1942,el_alamein,1\r\nbf1942,wake,5\r\n");
    return maps;
}

TEST(InstalledCombo, OnlyTheModesOfAnInstalledMap) {
    EXPECT_EQ(Installed().size(), 3u);
    struct Case {
        const char* combo;
        bool installed;
    } cases[] = {
        {"berlin GPM_CQ bf1942", true},
        {"berlin GPM_TDM bf1942", true},
        {"wake GPM_CTF bf1942", true},
        {"Berlin gpm_cq BF1942", true},
        {"berlin  GPM_CQ  bf1942", true},
        {"berlin GPM_CTF bf1942", false},
        {"stalingrad GPM_CQ bf1942", false},
        {"berlin GPM_CQ xpack1", false},
        {"berlin GPM_CQ", false},
        {"berlin GPM_CQ bf1942 extra", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInstalledCombo(c.combo, Installed()), c.installed) << c.combo;
    }
}

TEST(CheckRotation, AGoodFileHasNoProblems) {
    const std::string text =
        "game.setCurrentLevel berlin GPM_CQ bf1942\r\n"
        "\r\n"
        "rem the usual three\n"
        "game.addLevel berlin GPM_CQ bf1942\n"
        "GAME.ADDLEVEL wake GPM_CTF bf1942\n"
        "game.addLevel el_alamein GPM_CQ bf1942\n"
        "game.setIdleLevel wake GPM_CQ bf1942";
    EXPECT_TRUE(CheckRotation(text, &Installed()).empty());
}

TEST(CheckRotation, GarbageIsNamedLineByLine) {
    const std::string text =
        "game.addLevel berlin GPM_CQ bf1942\n"
        "hello world\n"
        "game.addLevel stalingrad GPM_CQ bf1942\n"
        "game.addLevel berlin GPM_CQ\n"
        "\xff\xfe garbage\n";
    const auto problems = CheckRotation(text, &Installed());
    ASSERT_EQ(problems.size(), 4u);
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[0].text, "hello world");
    EXPECT_NE(problems[0].why.find("Not a rotation line"), std::string::npos);
    EXPECT_EQ(problems[1].line, 3);
    EXPECT_EQ(problems[1].why, "The map stalingrad GPM_CQ bf1942 is not installed.");
    EXPECT_EQ(problems[2].line, 4);
    EXPECT_EQ(problems[2].why, "A map is given as three words: map, game mode and mod.");
    EXPECT_EQ(problems[3].line, 5);
    EXPECT_EQ(problems[3].text, "\xc3\xbf\xc3\xbe garbage");  // shown as Latin-1
}

TEST(CheckRotation, AFileWithoutAMapToPlayIsAProblemOfItsOwn) {
    for (const char* text :
         {"", "random bytes without lines", "game.setCurrentLevel berlin GPM_CQ bf1942\n"}) {
        const auto problems = CheckRotation(text, &Installed());
        ASSERT_FALSE(problems.empty()) << text;
        EXPECT_EQ(problems.back().line, 0) << text;
        EXPECT_EQ(problems.back().why, "The rotation has no game.addLevel line: no map to play.");
    }
}

TEST(CheckRotation, WithoutTheMapsListOnlyTheLinesAreChecked) {
    const auto problems =
        CheckRotation("game.addLevel stalingrad GPM_CQ bf1942\nnonsense\n", nullptr);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 2);
}

// The daemon writes "game.setIdleLevel " when the idle map is cleared: its own file is right.
TEST(CheckRotation, AnEmptyIdleLevelIsNoIdleMap) {
    for (const auto* maps :
         {&Installed(), static_cast<const std::vector<client::InstalledMap>*>(nullptr)}) {
        EXPECT_TRUE(CheckRotation("game.addLevel berlin GPM_CQ bf1942\ngame.setIdleLevel \n", maps)
                        .empty());
    }
}

TEST(CheckRotation, ALineWithANulByteIsNamed) {
    const std::string text =
        "game.addLevel berlin GPM_CQ bf1942\ngame.addLevel wake GPM_CQ bf1942" +
        std::string(1, '\0') + "\n";
    for (const auto* maps :
         {&Installed(), static_cast<const std::vector<client::InstalledMap>*>(nullptr)}) {
        const auto problems = CheckRotation(text, maps);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].line, 2);
        EXPECT_NE(problems[0].why.find("NUL byte"), std::string::npos);
    }
}

// A map folder named in Latin-1 is listed as the daemon found it, and a combo naming it in
// the same bytes is installed.
TEST(InstalledCombo, NamesInOtherBytesThanAscii) {
    const auto maps = client::ParseMapsList("bf1942,k\xf6ln,1\n");
    EXPECT_TRUE(IsInstalledCombo("k\xf6ln GPM_CQ bf1942", maps));
    EXPECT_TRUE(CheckRotation("game.addLevel K\xf6ln gpm_cq BF1942\n", &maps).empty());
}

}  // namespace
}  // namespace orvane::web
