// The commands the web console sends, against the protocol table and the console's own
// code: what it lists is what its sources send, and every command a person would use is
// either sent by it or one it leaves to orvanectl, by the list below.
#include "web/console_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "proto/protocol.h"
#include "support/protocol_names.h"

namespace orvane::test {
namespace {

// Commands a person uses through orvanectl only; a command moves from here to the
// console's list when a page of the console comes to send it.
constexpr std::uint32_t kLeftToOrvanectl[] = {
    kCmdGetPunkBusterConfig,
    kCmdPutPunkBusterConfig,
    kCmdSavePunkBuster,
    kCmdLoadPunkBuster,
    kCmdGetMods,
    kCmdPutBanList,
    kCmdPause,
    kCmdGetGameAddress,
    kCmdDisconnectClient,
    kCmdClearBanList,
    kCmdCheckBanSync,
    kCmdSyncToServerBans,
    kCmdSyncFromServerBans,
    kCmdConsoleCommand,
    kCmdScreenshot,
};

TEST(ConsoleCommands, TheListIsWhatTheSourcesSend) {
    const auto listed = web::ConsoleCommands();
    const std::set<std::uint32_t> sent(listed.begin(), listed.end());
    EXPECT_EQ(sent.size(), listed.size()) << "a command listed twice";
    std::set<std::string> unknown;
    EXPECT_EQ(CommandCodesNamedIn(SOURCE_DIR, "tools/web", &unknown), sent);
    EXPECT_TRUE(unknown.empty()) << *unknown.begin();
    for (const std::uint32_t code : sent) {
        ASSERT_NE(LookUpCommand(code), nullptr) << std::hex << code;
        EXPECT_NE(LookUpCommand(code)->right, CommandRight::kNobody) << std::hex << code;
    }
}

TEST(ConsoleCommands, EveryCommandAPersonUsesIsSentOrLeftToOrvanectl) {
    const auto listed = web::ConsoleCommands();
    const std::set<std::uint32_t> sent(listed.begin(), listed.end());
    const std::set<std::uint32_t> left(std::begin(kLeftToOrvanectl), std::end(kLeftToOrvanectl));
    for (const CommandInfo& c : Commands()) {
        SCOPED_TRACE(c.name);
        if (c.for_people) {
            EXPECT_EQ(sent.count(c.code) + left.count(c.code), 1u);
        } else {
            EXPECT_EQ(left.count(c.code), 0u);
        }
    }
}

}  // namespace
}  // namespace orvane::test
