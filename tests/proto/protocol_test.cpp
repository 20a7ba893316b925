// The one table of the protocol against its users: the rows themselves, the access decision
// that the client tools and the daemon share (the daemon's CommandAllowed for a session or
// an in-game account gives the same answer as the client's check for every command and
// mask), and orvanectl's verbs, which send every command a person would use.
#include "proto/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "clients/accounts.h"
#include "orvanectl/commands.h"
#include "remote/dispatch.h"
#include "support/protocol_names.h"
#include "support/session_support.h"

namespace orvane::test {
namespace {

constexpr int kSlot = 5;

TEST(ProtocolTable, OneRowPerCodeAndOneRowPerEvent) {
    ASSERT_EQ(Commands().size(), kCmdLast - kCmdFirst + 1);
    for (const CommandInfo& c : Commands()) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        EXPECT_EQ(LookUpCommand(c.code), &c);
        EXPECT_NE(std::strlen(c.name), 0u);
        EXPECT_STREQ(RightName(c.code), c.right_name);
        // Only a right of some bits names bits; a command for people needs someone to send it.
        EXPECT_EQ(c.bits != 0, c.right == CommandRight::kAnyBit);
        if (c.for_people) {
            EXPECT_NE(c.right, CommandRight::kNobody);
        }
    }
    for (const std::uint32_t code : {kCmdReserved6, kCmdReserved7, kCmdKeepAlive}) {
        EXPECT_FALSE(LookUpCommand(code)->for_people) << std::hex << code;
    }
    for (const std::uint32_t code : {0u, kCmdFirst - 1, kCmdLast + 1, 0xBEEF0001u}) {
        EXPECT_EQ(LookUpCommand(code), nullptr) << std::hex << code;
        EXPECT_STREQ(RightName(code), "") << std::hex << code;
    }

    std::uint32_t previous = 0;
    std::set<std::string> event_names;
    for (const EventInfo& e : Events()) {
        EXPECT_GT(e.code, previous) << std::hex << e.code;  // rising, so never twice
        EXPECT_EQ(LookUpEvent(e.code), &e);
        EXPECT_TRUE(event_names.insert(e.name).second) << e.name;
        EXPECT_NE(std::strlen(e.name), 0u);
        previous = e.code;
    }
    EXPECT_EQ(Events().front().code, kEventActionFailed);
    EXPECT_EQ(Events().back().code, kEventKeepAlive);
    EXPECT_EQ(LookUpEvent(kEventConsoleLine)->data, EventData::kText);
    EXPECT_EQ(LookUpEvent(kEventKeepAlive)->data, EventData::kNone);
    for (const std::uint32_t code : {0xBEEF0007u, 0xBEEF0000u, 0xBEEF002Fu, 0xBABE0032u}) {
        EXPECT_EQ(LookUpEvent(code), nullptr) << std::hex << code;
    }
}

// Masks that a right may or may not reach: none, each bit alone, the letters together,
// bits without a right of their own, everything but one bit, and the administrator.
std::set<std::uint32_t> Masks() {
    std::set<std::uint32_t> masks = {0,          0x1C0,      0x90,       0xFFF,      0x1FFF,
                                     0x31100,    0x40000,    0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF,
                                     0x80000000, 0x0000FFFF, 0xFFFF0000};
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        masks.insert(bit);
        masks.insert(~bit);
    }
    return masks;
}

TEST(ProtocolRights, TheClientsAndTheDaemonDecideAlike) {
    SessionState state;
    UserAccount account{};
    std::strcpy(account.user_name, "ingame");
    account.active = 1;
    std::set<std::uint32_t> codes = {0, kCmdFirst - 1, kCmdLast + 1, 0xBEEF002E, 0xB00B0014};
    for (const CommandInfo& c : Commands()) {
        codes.insert(c.code);
    }
    for (const std::uint32_t access : Masks()) {
        OccupySlot(kSlot, 50, "alice", "10.0.0.5:5000", access);
        account.access = access;
        StoreUserRecord(3, account);
        for (const std::uint32_t code : codes) {
            SCOPED_TRACE(::testing::Message()
                         << std::hex << "command " << code << " mask " << access);
            const int client = AccessAllowsCommand(access, code) ? 1 : 0;
            EXPECT_EQ(CommandAllowed(kSlot, code), client);
            EXPECT_EQ(CommandAllowed(kActorAccountBase + 3, code), client);
            if (access == 0 || LookUpCommand(code) == nullptr) {
                EXPECT_EQ(client, 0);
            }
        }
    }
}

TEST(ProtocolRights, WhatSomeAccountsMaySend) {
    struct Case {
        std::uint32_t command;
        std::uint32_t access;
        bool may;
    } cases[] = {
        {kCmdKeepAlive, 0x1, true},
        {kCmdKickPlayer, 0x40, false},
        {kCmdKickPlayer, 0x80, true},
        {kCmdBanPlayer, 0x100, true},
        {kCmdBanPlayer, 0x80, true},
        {kCmdBanPlayer, 0x40, false},
        {kCmdGetBannedWords, 0x10, true},
        {kCmdDisconnectClient, 0x7FFFFFFF, false},
        {kCmdDisconnectClient, 0xFFFFFFFE, false},
        {kCmdDisconnectClient, 0xFFFFFFFF, true},
        {kCmdStartServer, 0x1000, true},
        {kCmdGetLog, 0x1FFF, false},
        {kCmdGetPunkBusterConfig, 0x20000, true},
        {kCmdConsoleCommand, 0xFFFF, false},
        {0xBABE0006, 0xFFFFFFFF, false},
        {0xBABE0033, 0xFFFFFFFF, false},
        {kCmdChatMessage, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccessAllowsCommand(c.access, c.command), c.may)
            << std::hex << c.command << " " << c.access;
    }
    struct Name {
        std::uint32_t command;
        const char* right;
    } names[] = {
        {kCmdBanPlayer, "P or B"},
        {kCmdChatMessage, "any account"},
        {kCmdSyncToServerBans, "administrator"},
        {kCmdPause, "bit 12 (start, stop, pause)"},
        {kCmdGetBannedWords, "P or A"},
        {kCmdReserved7, "nobody"},
        {0xBABE0033, ""},
    };
    for (const Name& n : names) {
        EXPECT_STREQ(RightName(n.command), n.right) << std::hex << n.command;
    }
}

// What orvanectl's tables say its verbs send: each verb's commands, and the files of `get`
// and `put`.
std::set<std::uint32_t> OrvanectlSends() {
    std::set<std::uint32_t> codes;
    for (const ctl::Verb& verb : ctl::Verbs()) {
        for (const std::uint32_t code : verb.sends) {
            if (code != 0) {
                codes.insert(code);
            }
        }
    }
    for (const ctl::FileEntry& file : ctl::Files()) {
        for (const std::uint32_t code : {file.get_code, file.put_code}) {
            if (code != 0) {
                codes.insert(code);
            }
        }
    }
    return codes;
}

// The letters the daemon logs for a mask, and the client shows (client::AccessLetters).
TEST(ProtocolAccess, LettersOfAMask) {
    const struct {
        std::uint32_t mask;
        const char* letters;
    } cases[] = {
        {0, "sgfiatmpbuhc"},         {0xFFF, "SGFIATMPBUHC"},      {0xC0, "sgfiatMPbuhc"},
        {0xFFFFFFFF, "-- admin --"}, {0xFFFFFFFE, "sGFIATMPBUHC"}, {0x3F000, "sgfiatmpbuhc"},
        {0x201, "SgfiatmpbUhc"},
    };
    for (const auto& c : cases) {
        char out[kAccessLettersSize];
        EXPECT_STREQ(AccessLetters(c.mask, out), c.letters) << std::hex << c.mask;
    }
}

TEST(ProtocolUsers, OrvanectlHasAVerbForEveryCommandAPersonUses) {
    const std::set<std::uint32_t> sent = OrvanectlSends();
    for (const CommandInfo& c : Commands()) {
        if (c.for_people) {
            EXPECT_EQ(sent.count(c.code), 1u) << "no verb sends " << c.name;
        }
    }
    for (const std::uint32_t code : sent) {
        ASSERT_NE(LookUpCommand(code), nullptr) << std::hex << code;
        EXPECT_NE(LookUpCommand(code)->right, CommandRight::kNobody) << std::hex << code;
    }
    // The tables hold every command orvanectl's code sends.
    std::set<std::string> unknown;
    for (const std::uint32_t code : CommandCodesNamedIn(SOURCE_DIR, "tools/orvanectl", &unknown)) {
        EXPECT_EQ(sent.count(code), 1u)
            << "orvanectl sends " << LookUpCommand(code)->name << " outside its verb table";
    }
    EXPECT_TRUE(unknown.empty()) << *unknown.begin();
}

}  // namespace
}  // namespace orvane::test
