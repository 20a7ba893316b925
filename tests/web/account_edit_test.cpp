// Changes of the accounts list before its upload: other accounts' lines stay byte for byte
// as the daemon sent them, and a change beyond the person's rights, or one that would lock
// the person out, leaves the list as it was.
#include "web/account_edit.h"

#include <gtest/gtest.h>

namespace orvane::web {
namespace {

using client::AccountLine;

// Applies add, set and remove to a four-account list as the signed-in account manager, whose
// rights are 0x3FF, and compares the list's text before and after. The lists come from
// Downloaded(), and the text made with no changed flags is the reference. ApplyAccountChange then
// alters the list and the changed flags together, and AccountListText needs both to tell which
// lines to encipher again. One key serves for writing and reading, so a line can be compared as a
// string and also read back field by field.
const std::vector<std::uint8_t> kKey = {0x4f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x21, 0x07};

// The password follows from the name (root gets root-pass), so a line read back can be told from
// another. The active flag is text, not a bool.
AccountLine Account(const std::string& name, std::uint32_t access,
                    const std::string& active = "1") {
    AccountLine a;
    a.name = name;
    a.password = name + "-pass";
    a.keyhash = "";
    a.access = access;
    a.active = active;
    return a;
}

// The list as the daemon sends it: enciphered lines, read back as the console reads them.
std::vector<AccountLine> Downloaded() {
    std::vector<AccountLine> out;
    // The order matters, since the tests index lines by it: 0 root, 1 manager, 2 Mapper, 3 idle.
    // Root holds more than 0x3FF, Mapper has a capital for the lookups in other case, and idle is
    // the one that is not active.
    for (const AccountLine& a : {Account("root", 0xFFFFFFFF), Account("manager", 0x3FF),
                                 Account("Mapper", 0x40), Account("idle", 0x20, "0")}) {
        AccountLine read;
        // The trip through text and back gives entries as the parser fills them. Entries straight
        // from Account() would have no received line behind them to be kept.
        EXPECT_TRUE(client::ParseAccountLine(client::FormatAccountLine(a, kKey), kKey, &read));
        out.push_back(read);
    }
    return out;
}

// The newline ends a line and is not part of it: "a\nb\n" gives "a" and "b", with no empty third
// entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(AccountEdit, ARefusedChangeLeavesTheListAsItWas) {
    // A change is written as op, name, password, key hash, access, active. Empty braces leave a
    // field unset, which differs from a given value: access {} in a set asks for no change of
    // rights, while 0u asks for none at all and is refused. 0x1000 lies outside 0x3FF and gives
    // 403; a request that is wrong in itself gives 400.
    const struct {
        const char* why;
        AccountChange change;
        int status;
        const char* says;
    } cases[] = {
        {"a grant beyond one's rights", {"add", "new", "pw", {}, 0x1000, {}}, 403, "beyond"},
        {"an account with more rights", {"set", "root", "", {}, 0x20, {}}, 403, "beyond yours"},
        {"one's own removal", {"remove", "MANAGER", "", {}, {}, {}}, 400, "signed in with"},
        {"one's own deactivation", {"set", "manager", "", {}, {}, false}, 400, "deactivate"},
        {"a name taken in other case", {"add", "mapper", "pw", {}, 0x40, {}}, 400, "exists"},
        {"an unknown account", {"set", "nobody", "", {}, 0x40, {}}, 400, "no account"},
        {"no rights at all", {"set", "Mapper", "", {}, 0u, {}}, 400, "at least one right"},
        {"a new account without password", {"add", "new", "", {}, 0x40, {}}, 400, "password"},
        {"a new account without rights", {"add", "new", "pw", {}, {}, {}}, 400, "right"},
        {"a comma in the name", {"add", "a,b", "pw", {}, 0x40, {}}, 400, "commas"},
        {"a space in the password", {"add", "new", "p w", {}, 0x40, {}}, 400, "spaces"},
        {"a name of 32 characters",
         {"add", std::string(32, 'n'), "pw", {}, 0x40, {}},
         400,
         "1 to 31"},
        {"a key hash that is no hash",
         {"set", "Mapper", "", std::string("12ab"), {}, {}},
         400,
         "32 hexadecimal"},
        {"an unknown op", {"rename", "Mapper", "", {}, {}, {}}, 400, "add, set or remove"},
    };
    for (const auto& c : cases) {
        // A new list for each case, so that one case's damage can't show up in the next.
        std::vector<AccountLine> accounts = Downloaded();
        const std::string before = AccountListText(accounts, {}, kKey);
        std::vector<bool> changed;
        const AccountEdit edit =
            ApplyAccountChange(c.change, "manager", 0x3FF, &accounts, &changed);
        EXPECT_EQ(edit.status, c.status) << c.why << ": " << edit.message;
        EXPECT_NE(edit.message.find(c.says), std::string::npos) << c.why << ": " << edit.message;
        // The flags go in along with the list: a refused change must leave neither an altered
        // field nor a flag that changes the text.
        EXPECT_EQ(AccountListText(accounts, changed, kKey), before) << c.why;
    }
}

TEST(AccountEdit, AChangeReenciphersOnlyItsOwnLine) {
    std::vector<AccountLine> accounts = Downloaded();
    const std::vector<std::string> before = Lines(AccountListText(accounts, {}, kKey));
    std::vector<bool> changed;
    const AccountEdit edit =
        ApplyAccountChange({"set", "mapper", "n3w-pass",
                            std::string("0123456789abcdef0123456789ABCDEF"), 0x1C0, false},
                           "manager", 0x3FF, &accounts, &changed);
    ASSERT_EQ(edit.status, 200) << edit.message;
    EXPECT_EQ(edit.message, "The account Mapper was changed.");
    const std::vector<std::string> after = Lines(AccountListText(accounts, changed, kKey));
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    AccountLine read;
    ASSERT_TRUE(client::ParseAccountLine(after[2], kKey, &read));
    EXPECT_EQ(read.name, "Mapper");
    EXPECT_EQ(read.password, "n3w-pass");
    // The key hash keeps the case of its letters as given.
    EXPECT_EQ(read.keyhash, "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(read.access, 0x1C0u);
    EXPECT_FALSE(read.Enabled());
    EXPECT_TRUE(read.enciphered);
}

TEST(AccountEdit, AddAndRemoveKeepTheOtherLines) {
    std::vector<AccountLine> accounts = Downloaded();
    const std::vector<std::string> before = Lines(AccountListText(accounts, {}, kKey));
    std::vector<bool> changed;
    // 0x141 is 0x100 + 0x40 + 0x1, within 0x3FF. The new account goes to the end, so indexes 0 to
    // 3 still name the old lines.
    AccountEdit edit = ApplyAccountChange({"add", "trio", "Tr1o", {}, 0x141, {}}, "manager", 0x3FF,
                                          &accounts, &changed);
    ASSERT_EQ(edit.status, 200) << edit.message;
    std::vector<std::string> lines = Lines(AccountListText(accounts, changed, kKey));
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i], before[i]);
    }
    AccountLine read;
    ASSERT_TRUE(client::ParseAccountLine(lines[4], kKey, &read));
    EXPECT_EQ(read.name, "trio");
    EXPECT_EQ(read.password, "Tr1o");
    EXPECT_EQ(read.access, 0x141u);
    // The add left active unset, and a new account is enabled then.
    EXPECT_TRUE(read.Enabled());

    // The same list and flags go into a second change. Removing idle at index 3 moves trio from 4
    // to 3, so the flags have to move with the accounts or they would point at the wrong lines.
    edit = ApplyAccountChange({"remove", "IDLE", "", {}, {}, {}}, "manager", 0x3FF, &accounts,
                              &changed);
    ASSERT_EQ(edit.status, 200) << edit.message;
    EXPECT_EQ(edit.message, "The account idle was removed.");
    lines = Lines(AccountListText(accounts, changed, kKey));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], before[0]);
    EXPECT_EQ(lines[2], before[2]);
    EXPECT_TRUE(MatchingAccounts(accounts, "idle").empty());
}

}  // namespace
}  // namespace orvane::web
