// The console's byte forms, the poll joining rule and the console text cleaner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_game.h"
#include "gamelink/console_text.h"
#include "gamelink/console_wire.h"

namespace orvane::test {
namespace {

TEST(ConsoleMessage, CountsHeaderLinesAndCrStringWithZeroBytesInTheLengths) {
    const std::string single = EncodeConsoleMessage("game.listPlayers");
    const std::string expected = Word(3) + Word(17) + std::string("ConsoleMessage 0\0", 17) +
                                 Word(17) + std::string("game.listPlayers\0", 17) + Word(2) +
                                 std::string("\r\0", 2);
    EXPECT_EQ(single, expected);

    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\nbc\n", {"a", "bc"}},  // a final line feed adds no empty line
        {"a\nbc", {"a", "bc"}},
        {"\n", {""}},  // only a line feed: one empty line of length 1
        {"a\n\nb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> strings = {"ConsoleMessage 0"};
        strings.insert(strings.end(), c.lines.begin(), c.lines.end());
        strings.push_back("\r");
        EXPECT_EQ(EncodeConsoleMessage(c.text), Strings(strings)) << c.text;
    }
}

TEST(ConsoleMessage, PollTypesTheCharacterZero) {
    EXPECT_EQ(EncodePollMessage(), Word(2) + Word(13) + std::string("ConsoleRun 0\0", 13) +
                                       Word(2) + std::string("\0\0", 2));
}

TEST(ConsoleMessage, LoginFieldXorsEachCharacterWithTheKeyByteOfItsPositionModTen) {
    const std::uint8_t* key = FakeGame::kKey;
    const std::string abc = EncodeLoginField("abc", key);
    ASSERT_EQ(abc.size(), 4u + 4u);
    EXPECT_EQ(abc.substr(0, 4), Word(4));
    EXPECT_EQ(static_cast<std::uint8_t>(abc[4]), 'a' ^ key[0]);
    EXPECT_EQ(static_cast<std::uint8_t>(abc[6]), 'c' ^ key[2]);
    EXPECT_EQ(abc[7], '\0');  // the zero byte is not XORed

    const std::string twelve = EncodeLoginField("abcdefghijkl", key);
    ASSERT_EQ(twelve.size(), 4u + 13u);
    EXPECT_EQ(static_cast<std::uint8_t>(twelve[4 + 10]), 'k' ^ key[0]);
    EXPECT_EQ(static_cast<std::uint8_t>(twelve[4 + 11]), 'l' ^ key[1]);
    EXPECT_EQ(EncodeLoginField("", key), Word(1) + std::string(1, '\0'));
}

TEST(PollJoining, FollowsThePromptSkipAndHashMarkRule) {
    struct Case {
        std::vector<std::string> reply;
        std::string text;
    };
    const Case cases[] = {
        {{"x", "#ab", " cd"}, "#abcd\n"},
        {{"x", ">"}, ""},
        {{">"}, ""},
        {{"x", "a", " b"}, "a\n b\n"},           // no "#" mark: no join
        {{"x", "#a", "#b"}, "#a\n#b\n"},         // a "#" string starts a line of its own
        {{"x", "#a", "bc", "de"}, "#ac\nde\n"},  // after a join the mark is the "a"
        {{"x", "#a", "", ">p", " b"}, "#ab\n"},  // empty and ">" strings are skipped
        {{"x", "first", "second"}, "first\nsecond\n"},
    };
    for (const Case& c : cases) {
        PollText text;
        for (std::size_t i = 0; i < c.reply.size(); ++i) {
            text.Add(static_cast<int>(i), c.reply[i].c_str());
        }
        EXPECT_EQ(text.text(), c.text) << c.reply[1 % c.reply.size()];
    }
}

TEST(PollJoining, TheSecondStringIsNeverJoined) {
    // A "#" first string (the prompt place) is skipped, so nothing marks the second.
    PollText text;
    text.Add(0, "#prompt");
    text.Add(1, "ab");
    EXPECT_EQ(text.text(), "ab\n");
}

TEST(ConsoleText, LineBreaksBecomeSpacesAndQuotesToWhenQuoted) {
    EXPECT_EQ(ConsoleText("kick\nquit\r\"x\""), "kick quit \"x\"");
    EXPECT_EQ(QuotedConsoleText("hi\" \nquit\r"), "hi   quit ");
    EXPECT_EQ(QuotedConsoleText(""), "");
}

}  // namespace
}  // namespace orvane::test
