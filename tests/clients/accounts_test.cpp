// User accounts: the enciphered and plain file forms, the login check, the merge of an
// uploaded list within the uploader's rights, the visible list, the own password change,
// the access letters and the shared key file.
#include "clients/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::PathExists;
using test::ReadFile;
using test::TempDir;

// Gives the nine permission bits alone. A path that cannot be examined gives 0, so a test
// expecting 0600 fails for a missing file instead of passing.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// One stored line in the enciphered form.
std::string Line(const char* name, const char* password, std::uint32_t access,
                 const char* active = "1", const char* key_hash = "") {
    // Each byte of a field becomes two digits and the text ends with a zero: 32 bytes need 65
    // characters, and the 33 bytes of the key hash need 67.
    char n[65];
    char p[65];
    char k[67];
    EncipherField(name, 32, n);
    EncipherField(password, 32, p);
    EncipherField(key_hash, 33, k);
    // The mask goes out in decimal because the reader takes it so: 0x40 is written as 64, and a
    // text such as "0xFF" would be read back as 0.
    return std::string(n) + "," + p + "," + k + "," + std::to_string(access) + "," + active + "\n";
}

// Splits at line feeds and drops them. "a\nb\n" gives two entries, since a closing line feed
// starts no further one, while a blank line in the middle gives an empty entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further line feed `end` is npos and the count is huge; substr then stops at
        // the end of the text, so an unfinished last line is kept whole.
        out.push_back(text.substr(start, end - start));
        // The loop must end here: npos + 1 wraps to 0, and the scan would begin again at the start
        // of the text.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// Gives each test its own settings directory, log and known key. Line() and the code under test
// encipher with the same shared key, so a line made before a SetSharedKey() call can no longer be
// read after it.
class AccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset stands before the paths and the key, so that nothing it clears can undo them.
        ResetDaemonState();
        test::SetPath(&DaemonPaths::settings_dir, dir_.File("settings"));
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
        std::uint8_t key[kSharedKeySize];
        for (std::size_t i = 0; i < sizeof key; ++i) {
            // A fixed pattern keeps the stored digits readable from run to run. The cast keeps the
            // low eight bits: index 0 gives 3, index 37 gives 262 and so 6.
            key[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        SetSharedKey(key, sizeof key);
    }
    void TearDown() override { ResetDaemonState(); }

    std::string UserFile() const { return dir_.File("settings/useraccess.con"); }
    // Changes the file only; the table in memory stays as it was. Tests of the table therefore
    // call LoadUserTable() next, while AuthenticateUser() goes to the file by itself.
    void WriteUsers(const std::string& content) const {
        dir_.Write("settings/useraccess.con", content);
    }
    std::string Log() const { return ReadFile(dir_.File("orvaned.log")); }
    // Searches the log from the start of the test, so a line from an earlier step matches too. A
    // test that means one step only notes the log's size first and looks behind it.
    bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

    // A logged-in client in `slot`.
    void Client(int slot, const char* name, std::uint32_t access, const char* address) {
        OccupySlot(slot, 100 + slot, name, address, access);
    }

    // A new fixture object is made for each test, so the accounts file is missing until the test
    // writes it.
    TempDir dir_;
};

// ---- field forms ----

TEST_F(AccountsTest, FieldsEncipherAndDecodeBack) {
    // The last value has 31 characters, the longest that fits a 32-byte field together with its
    // closing zero.
    const char* values[] = {"", "a", "alpha", "exactly31characterslongusername"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        char hex[67];
        EncipherField(v, 32, hex);
        // regex_match covers the whole text, so this checks the length as well as the upper-case
        // digits.
        EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9A-F]{64}")));
        // 33 bytes serve both widths: a field of 33 can hold 32 characters and the zero.
        char back[33];
        EXPECT_TRUE(DecodeField(hex, 32, back));
        EXPECT_STREQ(back, v);
        EncipherField(v, 33, hex);
        EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9A-F]{66}")));
        EXPECT_TRUE(DecodeField(hex, 33, back));
        EXPECT_STREQ(back, v);
    }
    // A longer value is cut to the field.
    char hex[67];
    char back[33];
    // The 39 characters are cut to 31, because the last of the 32 bytes belongs to the closing
    // zero.
    EncipherField("this-name-is-far-longer-than-thirty-one", 32, hex);
    DecodeField(hex, 32, back);
    EXPECT_STREQ(back, "this-name-is-far-longer-than-th");
}

// The form of a field is decided by its text alone: exactly twice the width in hexadecimal digits
// means enciphered, anything else is plain. The result of DecodeField() tells which form was
// found; false is no failure, and the plain text is still handed out, cut to one character less
// than the width.
TEST_F(AccountsTest, PlainFieldsAreTakenAsTheyAreAnd64DigitsAlwaysDeciphered) {
    char out[33];
    EXPECT_FALSE(DecodeField("alpha", 32, out));
    EXPECT_STREQ(out, "alpha");
    // All hexadecimal, but one digit short of 64, hence plain.
    EXPECT_FALSE(DecodeField(std::string(63, 'A').c_str(), 32, out));
    EXPECT_FALSE(DecodeField(std::string(40, 'q').c_str(), 32, out));
    EXPECT_EQ(std::strlen(out), 31u);
    // 64 hexadecimal digits are enciphered by definition, even if a plain name was meant.
    const std::string digits(64, '0');
    // Read as hexadecimal these are 32 zero bytes, and RC4 turns zero bytes into its bare key
    // stream, so the digits do not come back.
    EXPECT_TRUE(DecodeField(digits.c_str(), 32, out));
    EXPECT_STRNE(out, digits.c_str());
    // The keyhash field is enciphered at 66 digits, plain at 64.
    EXPECT_FALSE(DecodeField(digits.c_str(), 33, out));
    // The same 64 digits are two short of the 66 for width 33, so they count as plain and are cut
    // to 32 characters.
    EXPECT_STREQ(out, std::string(32, '0').c_str());
}

TEST_F(AccountsTest, FillerTextLengthsAndAlphabet) {
    // The length follows the request up to 32 and stops there: 33 and 100 both give 32 characters.
    const struct {
        int n;
        std::size_t length;
    } cases[] = {{0, 0}, {5, 5}, {32, 32}, {33, 32}, {100, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string text = FillerText(c.n);
        EXPECT_EQ(text.size(), c.length);
        for (char ch : text) {
            EXPECT_GE(ch, '0');
            EXPECT_LE(ch, 'y');
        }
    }
    // Two calls in a row with the same length must give different texts.
    EXPECT_STRNE(std::string(FillerText(32)).c_str(), std::string(FillerText(32)).c_str());
}

// ---- the file ----

TEST_F(AccountsTest, PlainLineIsRewrittenEnciphered) {
    WriteUsers("alpha,beta,gamma,7,1\n");
    // The 1 means success and is no count of accounts: a file with two of them gives 1 as well.
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    const std::string stored = ReadFile(UserFile());
    // Only the name, the password and the key hash are enciphered; the mask and the active flag
    // stay readable. The third field has 66 digits because it is one byte wider.
    EXPECT_TRUE(
        std::regex_match(stored, std::regex("[0-9A-F]{64},[0-9A-F]{64},[0-9A-F]{66},7,1\n")))
        << stored;
    // The fixture wrote the file without asking for a mode, so the private mode has to come from
    // the rewrite.
    EXPECT_EQ(ModeOf(UserFile()), 0600u);
    EXPECT_EQ(UserCount(), 1);
    EXPECT_STREQ(UserRecord(0)->user_name, "alpha");
    EXPECT_STREQ(UserRecord(0)->password, "beta");
    EXPECT_STREQ(UserRecord(0)->key_hash, "gamma");
    EXPECT_EQ(UserRecord(0)->access, 7u);
    EXPECT_EQ(UserRecord(0)->active, 1);

    std::uint32_t access = 0;
    // Logging in against the rewritten file shows that the new digits still decode to the plain
    // name and password.
    EXPECT_EQ(AuthenticateUser("alpha", "beta", &access), kLoginResultAccepted);
    EXPECT_EQ(access, 7u);
}

TEST_F(AccountsTest, LoadingSkipsIncompleteTokensAndKeepsEncipheredFiles) {
    const std::string content =
        Line("one", "pw1", 0x40) + "broken,line\n" +
        Line("two", "pw2", 0xFFFFFFFF, "0", "0123456789abcdef0123456789abcdef");
    WriteUsers(content);
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    EXPECT_EQ(ReadFile(UserFile()), content);  // nothing plain: not rewritten
    ASSERT_EQ(UserCount(), 2);
    EXPECT_STREQ(UserRecord(1)->user_name, "two");
    // Written as 4294967295, the largest 32-bit mask; reading it must not cut it off at the signed
    // limit.
    EXPECT_EQ(UserRecord(1)->access, 0xFFFFFFFFu);
    EXPECT_EQ(UserRecord(1)->active, 0);
    EXPECT_STREQ(UserRecord(1)->key_hash, "0123456789abcdef0123456789abcdef");
}

// A warning gives the line number, counted with blank lines included, and the first piece as the
// account name. Only that name may reach the log, since the other pieces can hold a plain
// password.
TEST_F(AccountsTest, ASkippedLineIsLoggedByNumberAndNameAndKeptByARewrite) {
    // The common end of the warnings. In the stray-piece case it is joined directly to "file",
    // which proves that no account name is put between them.
    const char* kWhy = ": an account line needs five fields; write * for no key hash";
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> logged;  // the warnings of one load, in order
        // Accounts in the table after the load; skipped lines do not count.
        int accounts;
    };
    // White space ends a token, commas part its fields, and empty pieces are not counted.
    // "alice,hunter2,,32,1" thus has four fields. "carol, hunter2, *, 32, 1" falls into five
    // tokens of one field each, yet gives one warning because they share a line. In "erin,pw,*,1,1
    // hunter2" the first token is a full account and loads, and only the stray piece is reported.
    const Case cases[] = {
        {"an empty key hash",
         "zulu,s3cret,*,7,1\nalice,hunter2,,32,1\n",
         {"Skipped line 2 of the user access file (account alice)"},
         1},
        {"an enciphered name",
         Line("one", "pw1", 0x40) + "broken,line\n" + Line("bob", "x", 1),
         {"Skipped line 2 of the user access file (account broken)"},
         2},
        {"a line broken at white space is one line",
         "carol, hunter2, *, 32, 1\n\n  dave,pw,*,1\r\n",
         {"Skipped line 1 of the user access file (account carol)",
          "Skipped line 3 of the user access file (account dave)"},
         0},
        {"a stray piece after an account has no name",
         "erin,pw,*,1,1 hunter2\n",
         {"Skipped line 1 of the user access file" + std::string(kWhy)},
         1},
        {"commas alone are no line", ",,,,\n" + Line("one", "pw1", 1), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteUsers(c.file);
        // The log grows from case to case; only what follows this position belongs to the load
        // below.
        const std::size_t log_before = Log().size();
        ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
        EXPECT_EQ(UserCount(), c.accounts);
        std::vector<std::string> warnings;
        for (const std::string& line : Lines(Log().substr(log_before))) {
            if (line.find("WARNING: Skipped") != std::string::npos) {
                // Drops whatever the log puts before the message, so that the expected texts can
                // be compared from their first character.
                warnings.push_back(line.substr(line.find("Skipped")));
            }
        }
        ASSERT_EQ(warnings.size(), c.logged.size()) << Log();
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            // rfind with position 0 can match only at the very start, which makes this a test for
            // a prefix.
            EXPECT_EQ(warnings[i].rfind(c.logged[i], 0), 0u) << warnings[i];
            EXPECT_NE(warnings[i].find(kWhy), std::string::npos) << warnings[i];
        }
        EXPECT_EQ(Log().find("hunter2"), std::string::npos);  // never a password
        EXPECT_EQ(Log().find("s3cret"), std::string::npos);
    }

    // A rewrite (here the one that enciphers a plain account) keeps the skipped line as it
    // is, so that its owner can mend it; the next load names it again.
    WriteUsers("alice,hunter2,,32,1\nzulu,s3cret,*,7,1\n");
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    // The order changes in a rewrite: the accounts come first and the kept lines follow. Alice's
    // line was first in the file and is now second.
    const std::vector<std::string> stored = Lines(ReadFile(UserFile()));
    ASSERT_EQ(stored.size(), 2u) << ReadFile(UserFile());
    EXPECT_TRUE(
        std::regex_match(stored[0], std::regex("[0-9A-F]{64},[0-9A-F]{64},[0-9A-F]{66},7,1")))
        << stored[0];
    EXPECT_EQ(stored[1], "alice,hunter2,,32,1");
    // Saves from the table with no load in between; the skipped line must be carried along here
    // too, although it is no record of the table.
    ASSERT_EQ(SaveUserTable(UserFile().c_str()), 1);  // the filler differs each time
    const std::vector<std::string> saved = Lines(ReadFile(UserFile()));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], "alice,hunter2,,32,1");
    // The first case above logged the very same warning, so the search must begin behind it. The
    // number is 2 because the rewrite moved the line.
    const std::size_t log_before = Log().size();
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    EXPECT_NE(Log().find("Skipped line 2 of the user access file (account alice)", log_before),
              std::string::npos);
    // Mended with * for no key hash, the account loads.
    WriteUsers("alice,hunter2,*,32,1\n");
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    // A caller that does not need the mask may pass a null pointer for it.
    EXPECT_EQ(AuthenticateUser("alice", "hunter2", nullptr), kLoginResultAccepted);
}

TEST_F(AccountsTest, SavedTableReloadsTheSameAndStaysPrivate) {
    WriteUsers("alpha,beta,,7,1\nx,y,z,0xFF,1\n");
    // "alpha,beta,,7,1": the empty piece does not count, so the line has four fields.
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    ASSERT_EQ(UserCount(), 1);
    EXPECT_STREQ(UserRecord(0)->user_name, "x");
    EXPECT_EQ(UserRecord(0)->access, 0u);  // "0xFF" read as a decimal number

    // Opens the file to others first, so that 0600 afterwards can only come from the save.
    chmod(UserFile().c_str(), 0644);
    ASSERT_EQ(SaveUserTable(UserFile().c_str()), 1);
    EXPECT_EQ(ModeOf(UserFile()), 0600u);
    // A copy, because the reset and the new load work on the record itself. memcmp looks at the
    // whole record, so the bytes behind the end of each text must come out the same as well.
    const UserAccount before = *UserRecord(0);
    ResetUserTable();
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    EXPECT_EQ(std::memcmp(UserRecord(0), &before, sizeof before), 0);
}

TEST_F(AccountsTest, LoadOfAMissingFileFailsAndLogs) {
    EXPECT_EQ(LoadUserTable(UserFile().c_str()), 0);
    // LastError keeps the cause of the failed open, and the log line ends with its text and
    // number.
    EXPECT_EQ(LastError, ENOENT);
    EXPECT_TRUE(Logged("Couldn't open user access file! No such file or directory (2)"));
}

TEST_F(AccountsTest, StartUpCreatesTheKeyAndLoadsTheAccounts) {
    ResetSharedKey();
    // The line has to be plain: one from Line() would be enciphered under the key just dropped,
    // and the key created at start-up is not known beforehand.
    WriteUsers("alpha,beta,gamma,7,1\n");
    ASSERT_EQ(LoadAccountsAtStartUp(), 1);
    const std::string key = dir_.File("settings/orvane.key");
    EXPECT_EQ(ReadFile(key).size(), kSharedKeySize);
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(UserCount(), 1);

    // The key file exists by now, so the second start fails on the accounts alone.
    std::remove(UserFile().c_str());
    EXPECT_EQ(LoadAccountsAtStartUp(), 0);
    // Start-up adds a message of its own about the "user file", beside the one about the "user
    // access file" that a failed load logs.
    EXPECT_TRUE(Logged("Couldn't load user file! No such file or directory (2)"));
}

// ---- logins ----

struct LoginCase {
    const char* name;
    const char* user;
    const char* password;
    int result;
    // The mask expected after the call, which is 0 in the refused cases.
    std::uint32_t access;
};

// The checks run in a fixed order: name, password, active flag, rights. "sleeper" with a bad
// password is therefore told "bad password", and learns that the account is disabled only with the
// right one. Names and passwords ignore letter case, and the first line with a matching name
// decides, so the password of the second "alpha" is no use.
TEST_F(AccountsTest, LoginResults) {
    WriteUsers(Line("alpha", "Secret", 0x7) + Line("sleeper", "pw", 0x7, "0") +
               Line("sleeper2", "pw", 0x7, "01") + Line("nobody", "pw", 0) +
               Line("alpha", "other", 0xFF));
    const LoginCase cases[] = {
        {"accepted", "alpha", "Secret", kLoginResultAccepted, 0x7},
        {"other letter case", "ALPHA", "sECRET", kLoginResultAccepted, 0x7},
        {"wrong password", "alpha", "nope", kLoginResultBadPassword, 0},
        {"later line never consulted", "alpha", "other", kLoginResultBadPassword, 0},
        {"unknown name", "zed", "Secret", kLoginResultNoSuchUser, 0},
        {"disabled", "sleeper", "pw", kLoginResultDisabled, 0},
        {"disabled, wrong password", "sleeper", "bad", kLoginResultBadPassword, 0},
        {"active as 01, as in the table", "sleeper2", "pw", kLoginResultAccepted, 0x7},
        {"no rights", "nobody", "pw", kLoginResultNoRights, 0},
        {"empty name", "", "", kLoginResultNoSuchUser, 0},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no case expects, so a refusal that left the caller's mask untouched would show.
        std::uint32_t access = 12345;
        EXPECT_EQ(AuthenticateUser(c.user, c.password, &access), c.result);
        EXPECT_EQ(access, c.access);
    }
    // The table holds "01" as active.
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    EXPECT_EQ(UserRecord(2)->active, 1);
}

TEST_F(AccountsTest, NoAccountsMeansNoRemoteAccess) {
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("alpha", "beta", &access), kLoginResultNoAccounts);  // missing
    // A file that can be read but holds no complete account line gives the same result as a
    // missing one, not "no such user".
    const char* contents[] = {"", "\n\n", "only,three,fields\n"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        WriteUsers(content);
        EXPECT_EQ(AuthenticateUser("alpha", "beta", &access), kLoginResultNoAccounts);
    }
}

TEST_F(AccountsTest, SecondLoginNeedsTheMultipleLoginRight) {
    // The right to a second login is taken from the account's line and not from the open session:
    // the session of "multi" in slot 6 has only 0x7. The session's name is compared without letter
    // case, so "SINGLE" blocks "single".
    WriteUsers(Line("single", "pw", 0x7) + Line("multi", "pw", 0x7 | kAccessMultiLogin));
    Client(5, "SINGLE", 0x7, "10.0.0.5:3344");
    Client(6, "multi", 0x7, "10.0.0.6:3344");
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("single", "pw", &access), kLoginResultAlreadyLoggedIn);
    EXPECT_EQ(AuthenticateUser("multi", "pw", &access), kLoginResultAccepted);
    // Slot 0 ("operator") is no client.
    WriteUsers(Line("operator", "pw", 0x7));
    EXPECT_EQ(AuthenticateUser("operator", "pw", &access), kLoginResultAccepted);
}

TEST_F(AccountsTest, LoginWithPlainLinesRewritesTheFile) {
    WriteUsers("alpha,beta,gamma,7,1\n");
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("alpha", "beta", &access), kLoginResultAccepted);
    EXPECT_TRUE(std::regex_match(ReadFile(UserFile()),
                                 std::regex("[0-9A-F]{64},[0-9A-F]{64},[0-9A-F]{66},7,1\n")));
    // The test never loads the table; the login itself filled it in the course of the rewrite.
    EXPECT_EQ(UserCount(), 1);
}

// What a login keeps of the file lasts only while the file and the key stay the same.
TEST_F(AccountsTest, LoginsSeeEveryChangeOfTheFileAndOfTheKey) {
    WriteUsers(Line("alpha", "first", 0x7));
    std::uint32_t access = 0;
    ASSERT_EQ(AuthenticateUser("alpha", "first", &access), kLoginResultAccepted);
    // The steps build on each other: an empty content leaves the file of the step before, which is
    // why "emptied" writes a single space.
    struct Step {
        const char* label;
        std::string content;  // "" keeps the file
        const char* user;
        const char* password;
        int result;
    } steps[] = {
        // The same size, written at once: only the times and the content differ.
        {"password of the same length", Line("alpha", "secnd", 0x7), "alpha", "secnd",
         kLoginResultAccepted},
        {"the old one no longer", "", "alpha", "first", kLoginResultBadPassword},
        {"disabled", Line("alpha", "secnd", 0x7, "0"), "alpha", "secnd", kLoginResultDisabled},
        {"renamed", Line("bravo", "secnd", 0x7), "alpha", "secnd", kLoginResultNoSuchUser},
        {"emptied", " ", "bravo", "secnd", kLoginResultNoAccounts},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        if (!step.content.empty()) {
            WriteUsers(step.content);
        }
        EXPECT_EQ(AuthenticateUser(step.user, step.password, &access), step.result);
    }
    // A new key deciphers the same file into other names.
    WriteUsers(Line("alpha", "first", 0x7));
    // This login must succeed first, so that anything kept under the old key is in place when the
    // key changes.
    ASSERT_EQ(AuthenticateUser("alpha", "first", &access), kLoginResultAccepted);
    std::uint8_t other[kSharedKeySize] = {42};
    SetSharedKey(other, sizeof other);
    EXPECT_EQ(AuthenticateUser("alpha", "first", &access), kLoginResultNoSuchUser);
    // A file taken away is missed at once.
    unlink(UserFile().c_str());
    EXPECT_EQ(AuthenticateUser("alpha", "first", &access), kLoginResultNoAccounts);
}

// ---- masks ----

TEST_F(AccountsTest, MaskWithin) {
    // The first mask is what somebody holds, the second what is asked for; the answer is 1 if no
    // asked bit lies outside the held ones. 0x3C0 is 0x200 + 0x100 + 0x80 + 0x40, so it covers
    // 0x40 but not 0x1. An empty mask is always covered.
    EXPECT_EQ(MaskWithin(0x3C0, 0x40), 1);
    EXPECT_EQ(MaskWithin(0x3C0, 0x1), 0);
    EXPECT_EQ(MaskWithin(0x3C0, 0), 1);
    // Twelve bits, 0xFFF00000, are left over, and a partial match is not enough.
    EXPECT_EQ(MaskWithin(0x000FFFFF, 0xFFFFFFFF), 0);
    EXPECT_EQ(MaskWithin(0xFFFFFFFF, 0xFFFFFFFF), 1);
    // The highest bit counts like the others and must not be lost as a sign.
    EXPECT_EQ(MaskWithin(0, 0x80000000), 0);
}

// ---- merging an uploaded list ----

class MergeTest : public AccountsTest {
  protected:
    // A failed ASSERT leaves its function with a bare return, so this helper has to return void.
    void Start(const std::string& stored) {
        WriteUsers(stored);
        ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    }
    // The rights are those of the session in slot 3, whatever the accounts file says; some tests
    // have no account "carol" at all. The name and address given here are the ones the expected
    // log lines quote.
    int Upload(const std::string& list, std::uint32_t rights) {
        Client(3, "carol", rights, "10.0.0.5:3344");
        dir_.Write("upload.tmp", list);
        return MergeUserList(dir_.File("upload.tmp").c_str(), 3);
    }
    // In table order, so comparisons also check where additions and deletions leave the records.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (int n = 0; n < UserCount(); ++n) {
            out.push_back(UserRecord(n)->user_name);
        }
        return out;
    }
};

TEST_F(MergeTest, GrantsOnlyRightsTheUploaderHas) {
    Start(Line("carol", "pw", 0x3C0));
    // 0x1 lies outside 0x3C0 and 0x40 inside it, so "newbie" is refused and "mapper" added. The
    // merge still returns 1: a refused line does not stop the rest of the list.
    ASSERT_EQ(
        Upload(Line("carol", "pw", 0x3C0) + Line("newbie", "pw", 0x1) + Line("mapper", "pw", 0x40),
               0x3C0),
        1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"carol", "mapper"}));
    EXPECT_TRUE(
        Logged("SECURITY ALERT! User carol at 10.0.0.5:3344 attempted to grant access "
               "they don't have to account newbie!"));
    EXPECT_TRUE(Logged("User carol at 10.0.0.5:3344 added user account mapper."));
    EXPECT_EQ(ModeOf(UserFile()), 0600u);
    // What was saved is what the table holds.
    ResetUserTable();
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"carol", "mapper"}));
}

TEST_F(MergeTest, AdministratorAccountIsOutOfReachOfLesserRights) {
    Start(Line("root", "pw", 0xFFFFFFFF) + Line("carol", "pw", 0x000FFFFF));
    // Change it: refused as an update of greater access.
    ASSERT_EQ(Upload(Line("root", "changed", 0x1) + Line("carol", "pw", 0x000FFFFF), 0x000FFFFF),
              1);
    EXPECT_TRUE(
        Logged("SECURITY ALERT! User carol at 10.0.0.5:3344 attempted to update a user "
               "account root that has greater access!"));
    EXPECT_STREQ(UserRecord(0)->password, "pw");
    EXPECT_EQ(UserRecord(0)->access, 0xFFFFFFFFu);
    // Add one: refused as a grant.
    ASSERT_EQ(Upload(Line("root", "pw", 0xFFFFFFFF) + Line("carol", "pw", 0x000FFFFF) +
                         Line("root2", "pw", 0xFFFFFFFF),
                     0x000FFFFF),
              1);
    EXPECT_TRUE(Logged("attempted to grant access they don't have to account root2!"));
    // Delete it by leaving it out: it stays, without a line.
    const std::string before = Log();
    ASSERT_EQ(Upload(Line("carol", "pw", 0x000FFFFF), 0x000FFFFF), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"root", "carol"}));
    EXPECT_EQ(Log().find("deleted user account root"), std::string::npos);
    // The two uploads before have already logged "root", so only the part added by this one is
    // searched.
    EXPECT_EQ(Log().substr(before.size()).find("root"), std::string::npos);
}

TEST_F(MergeTest, UpdatesWithinRightsAndDeletesWhatTheListOmits) {
    Start(Line("a", "pw", 0x40) + Line("b", "pw", 0x80) + Line("c", "pw", 0x40) +
          Line("boss", "pw", 0x1000) + Line("d", "pw", 0x80));
    // Both masks of "a" lie within 0xC0 (0x80 + 0x40): the stored 0x40 and the new 0xC0. The
    // update is therefore allowed and replaces all the fields behind the name.
    ASSERT_EQ(Upload(Line("a", "newpw", 0xC0, "0", "feedfeedfeedfeedfeedfeedfeedfeed"), 0xC0), 1);
    // b and c are deleted (c moved into b's place and is examined next), boss is beyond the
    // rights and stays, d is deleted.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "boss"}));
    EXPECT_TRUE(Logged("User carol at 10.0.0.5:3344 deleted user account b."));
    EXPECT_TRUE(Logged("User carol at 10.0.0.5:3344 deleted user account c."));
    EXPECT_TRUE(Logged("User carol at 10.0.0.5:3344 deleted user account d."));
    EXPECT_FALSE(Logged("deleted user account boss"));
    // An existing account is updated in place and must not be reported as new.
    EXPECT_FALSE(Logged("added user account a"));
    EXPECT_STREQ(UserRecord(0)->password, "newpw");
    EXPECT_STREQ(UserRecord(0)->key_hash, "feedfeedfeedfeedfeedfeedfeedfeed");
    EXPECT_EQ(UserRecord(0)->access, 0xC0u);
    EXPECT_EQ(UserRecord(0)->active, 0);
    // Two accounts are left, so record 2 is the first one behind the end; deletions must blank it
    // instead of leaving an old account there.
    EXPECT_EQ(UserRecord(2)->user_name[0], '\0');
}

TEST_F(MergeTest, NamesCompareExactlyForUpdatesButNotForDeletions) {
    Start(Line("bob", "pw", 0x40));
    // "Bob" is not exactly "bob", so it is added as a new account. The search for deletions
    // ignores case and finds "Bob" in the list, so "bob" stays.
    ASSERT_EQ(Upload(Line("Bob", "pw2", 0x40), 0x40), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"bob", "Bob"}));
    EXPECT_TRUE(Logged("added user account Bob."));
    EXPECT_FALSE(Logged("deleted user account bob"));
}

TEST_F(MergeTest, LinesThatAreNotEncipheredAreIgnored) {
    Start(Line("a", "pw", 0x40));
    // The plain line has five fields and the mask 64, which is 0x40 and within the rights, so its
    // form is the only reason to ignore it.
    ASSERT_EQ(Upload("plain,line,here,64,1\n" + Line("a", "pw", 0x40), 0x40), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
}

TEST_F(MergeTest, InGameActorUsesTheAccountsRights) {
    Start(Line("a", "pw", 0x40) + Line("b", "pw", 0x80));
    dir_.Write("upload.tmp", Line("a", "pw", 0x40) + Line("b", "pw", 0x80) + Line("z", "pw", 1));
    // An actor from kActorAccountBase upwards stands for a table record: + 1 is record 1, "b" with
    // 0x80. The table must be loaded before, since name and rights come from it, and the log has
    // "game" in place of an address.
    ASSERT_EQ(MergeUserList(dir_.File("upload.tmp").c_str(), kActorAccountBase + 1), 1);
    EXPECT_TRUE(
        Logged("SECURITY ALERT! User b at game attempted to grant access they don't "
               "have to account z!"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(MergeTest, MissingUploadFailsAndKeepsTheTable) {
    Start(Line("a", "pw", 0x40));
    // A list that cannot be opened must not pass for an empty one, which would delete the accounts
    // within the uploader's rights.
    EXPECT_EQ(MergeUserList(dir_.File("nothing.tmp").c_str(), 0), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(Logged("Couldn't open user access file! No such file or directory (2)"));
}

// ---- the visible list ----

TEST_F(AccountsTest, VisibleListFollowsTheRights) {
    // An account is shown if its mask is covered by the viewer's. For 0x200 that leaves "users"
    // and also "none", whose mask 0 is covered by any; "admin" and "maps" (0x40) stay hidden. The
    // lines are copied unchanged and in order, without the incomplete one.
    const std::string a = Line("admin", "pw", 0xFFFFFFFF);
    const std::string b = Line("users", "pw", 0x200);
    const std::string c = Line("maps", "pw", 0x40);
    const std::string d = Line("none", "pw", 0);
    WriteUsers(a + b + c + "short,line\n" + d);
    const std::string out = dir_.File("download/users.tmp");

    Client(1, "admin", 0xFFFFFFFF, "10.0.0.1:1");
    ASSERT_EQ(WriteVisibleUserList(out.c_str(), 1), 1);
    EXPECT_EQ(ReadFile(out), a + b + c + d);

    Client(2, "users", 0x200, "10.0.0.2:2");
    // Writes to the same path as before, so the longer list of the first viewer must be replaced
    // completely.
    ASSERT_EQ(WriteVisibleUserList(out.c_str(), 2), 1);
    EXPECT_EQ(ReadFile(out), b + d);
    EXPECT_EQ(ModeOf(out), 0600u);
}

TEST_F(AccountsTest, VisibleListNeverOverwritesTheAccountsFile) {
    const std::string content = Line("admin", "pw", 0xFFFFFFFF) + Line("x", "pw", 0x40);
    WriteUsers(content);
    // The viewer may see only its own line, so a list written over the accounts file would lose
    // "admin".
    Client(1, "x", 0x40, "10.0.0.1:1");
    std::string upper = UserFile();
    // "useraccess.con" is the last 14 characters of the path; a different letter case must be
    // refused as well.
    upper.replace(upper.size() - 14, 14, "UserAccess.CON");
    EXPECT_EQ(WriteVisibleUserList(UserFile().c_str(), 1), 0);
    EXPECT_EQ(WriteVisibleUserList(upper.c_str(), 1), 0);
    EXPECT_EQ(ReadFile(UserFile()), content);
}

// ---- the own password ----

TEST_F(AccountsTest, OwnPasswordChange) {
    // "alice" is the beginning of "Alice2" apart from case, so a comparison of the first letters
    // only would reach the wrong account.
    WriteUsers(Line("alice", "old", 0x40) + Line("Alice2", "keep", 0x80));
    chmod(UserFile().c_str(), 0600);
    char fresh[65];
    EncipherField("n3w", 32, fresh);
    // The new password is handed over in its enciphered form of 64 digits, as it will stand in the
    // file.
    ASSERT_EQ(ChangeOwnPassword("alice", fresh), 1);
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("alice", "n3w", &access), kLoginResultAccepted);
    EXPECT_EQ(AuthenticateUser("alice", "old", &access), kLoginResultBadPassword);
    EXPECT_EQ(AuthenticateUser("Alice2", "keep", &access), kLoginResultAccepted);
    EXPECT_EQ(ModeOf(UserFile()), 0600u);
    // The working file of the change must not be left beside the accounts.
    EXPECT_FALSE(PathExists(dir_.File("settings/UserAccess.tmp")));
    EXPECT_EQ(Lines(ReadFile(UserFile())).size(), 2u);
}

TEST_F(AccountsTest, OwnPasswordChangeHitsTheAccountTheLoginUses) {
    // Names may differ in case only; a login under any case uses the first such line, and
    // the session keeps the name as it was typed.
    WriteUsers(Line("bob", "one", 0x40) + Line("Bob", "two", 0x80));
    std::uint32_t access = 0;
    ASSERT_EQ(AuthenticateUser("BOB", "one", &access), kLoginResultAccepted);
    char fresh[65];
    EncipherField("n3w", 32, fresh);
    ASSERT_EQ(ChangeOwnPassword("BOB", fresh), 1);
    EXPECT_EQ(AuthenticateUser("BOB", "n3w", &access), kLoginResultAccepted);
    EXPECT_EQ(access, 0x40u);
    const std::vector<std::string> lines = Lines(ReadFile(UserFile()));
    ASSERT_EQ(lines.size(), 2u);
    char second[33];
    // The name takes 64 digits and the comma one more, so the password field begins at 65.
    DecodeField(lines[1].substr(65, 64).c_str(), 32, second);
    EXPECT_STREQ(second, "two") << "only the first matching account changes";

    // No account of that name: nothing changes and the change is not reported as done.
    const std::string before = ReadFile(UserFile());
    EXPECT_EQ(ChangeOwnPassword("carol", fresh), 0);
    EXPECT_EQ(ReadFile(UserFile()), before);
    EXPECT_FALSE(PathExists(dir_.File("settings/UserAccess.tmp")));
}

TEST_F(AccountsTest, OwnPasswordChangeRefusesTextsThatWouldSplitTheLine) {
    const std::string content = Line("alice", "old", 0x40);
    WriteUsers(content);
    // The password is put into the line as it is. A comma would start another field, white space
    // another token, and an empty text would leave four counted fields, so the account would be
    // skipped at the next load. A missing or empty name or password is refused too, and the file
    // stays as it was.
    const struct {
        const char* user;
        const char* password;
    } cases[] = {
        {"alice", "a,b"},  {"alice", "a\nb"}, {"alice", "a b"},   {"alice", "a\tb"},
        {"alice", "a\rb"}, {"alice", "a\vb"}, {"alice", "a\fb"},  {"alice", ""},
        {"", "pw"},        {nullptr, "pw"},   {"alice", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChangeOwnPassword(c.user, c.password), 0);
        EXPECT_EQ(ReadFile(UserFile()), content);
    }
}

// ---- the shared key ----

TEST_F(AccountsTest, SharedKeyFile) {
    const std::string path = dir_.File("settings/orvane.key");
    ResetSharedKey();
    ASSERT_EQ(LoadOrCreateSharedKey(path), 1);
    EXPECT_TRUE(Logged("Created a new shared key in " + path));
    const std::string created = ReadFile(path);
    ASSERT_EQ(created.size(), kSharedKeySize);
    EXPECT_EQ(ModeOf(path), 0600u);
    // The key in use is the one just written, so fields enciphered from now on can be read after a
    // restart.
    EXPECT_EQ(std::memcmp(SharedKey(), created.data(), kSharedKeySize), 0);

    // An existing key is read as it is.
    std::string other(kSharedKeySize, '\x5a');
    dir_.Write("settings/orvane.key", other);
    ASSERT_EQ(LoadOrCreateSharedKey(path), 1);
    EXPECT_EQ(std::memcmp(SharedKey(), other.data(), kSharedKeySize), 0);

    // Another size is refused and the loaded key stays.
    for (std::size_t size : {std::size_t{0}, std::size_t{1023}, std::size_t{1025}}) {
        // One byte less and one more than the 1024 needed, and none at all: an empty file is
        // refused and not taken for a missing one, which would have a new key created over it.
        SCOPED_TRACE(size);
        dir_.Write("settings/orvane.key", std::string(size, 'k'));
        EXPECT_EQ(LoadOrCreateSharedKey(path), 0);
        EXPECT_TRUE(
            Logged("The shared key file " + path + " holds " + std::to_string(size) + " bytes!"));
        EXPECT_EQ(std::memcmp(SharedKey(), other.data(), kSharedKeySize), 0);
        EXPECT_EQ(ReadFile(path).size(), size);  // left for the administrator
    }
}

TEST_F(AccountsTest, StoredFieldsDependOnTheKey) {
    const std::string line = Line("alpha", "beta", 7);
    WriteUsers(line);
    std::uint8_t other[kSharedKeySize] = {1};
    SetSharedKey(other, sizeof other);
    std::uint32_t access = 0;
    // 64 digits count as enciphered under any key, so the line is still an account; its name
    // merely decodes to something else. Hence "no such user" and not "no accounts".
    EXPECT_EQ(AuthenticateUser("alpha", "beta", &access), kLoginResultNoSuchUser);
}

}  // namespace
}  // namespace orvane
