// The commands the web console sends, against the protocol table and the console's own
// code: what it lists is what its sources send, and every command a person would use is
// sent by it.
#include "web/console_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "proto/protocol.h"
#include "support/protocol_names.h"

namespace orvane::test {
namespace {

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

TEST(ConsoleCommands, EveryCommandAPersonUsesIsSent) {
    const auto listed = web::ConsoleCommands();
    const std::set<std::uint32_t> sent(listed.begin(), listed.end());
    for (const CommandInfo& c : Commands()) {
        SCOPED_TRACE(c.name);
        if (c.for_people) {
            EXPECT_EQ(sent.count(c.code), 1u);
        }
    }
}

}  // namespace
}  // namespace orvane::test
