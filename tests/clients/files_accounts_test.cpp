// The accounts file is never rewritten with fewer accounts than it holds, its active field
// is read by one rule at login and in the table, and it is never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/options.h"
#include "clients/accounts.h"
#include "clients/shared_key.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ReadFile;
using test::TempDir;

constexpr int kOverfullCount = 121;

class FilesAccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetPath(&DaemonPaths::settings_dir, dir_.File("settings"));
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
        std::uint8_t key[kSharedKeySize];
        for (std::size_t i = 0; i < sizeof key; ++i) {
            key[i] = static_cast<std::uint8_t>(i * 11 + 5);
        }
        SetSharedKey(key, sizeof key);
    }
    void TearDown() override { ResetDaemonState(); }

    std::string UserFile() const { return dir_.File("settings/useraccess.con"); }
    bool Logged(const std::string& line) const {
        return ReadFile(dir_.File("orvaned.log")).find(line) != std::string::npos;
    }
    // The fixture: 121 accounts in the plain form (which asks for an enciphered rewrite).
    std::string WriteOverfullFile() const {
        std::string content;
        char line[128];
        for (int n = 0; n < kOverfullCount; ++n) {
            std::snprintf(line, sizeof line,
                          "user%03d,pw%03d,00000000000000000000000000000000,7,1\n", n, n);
            content += line;
        }
        dir_.Write("settings/useraccess.con", content);
        return content;
    }

    TempDir dir_;
};

TEST_F(FilesAccountsTest, OverfullFileIsNeverRewrittenWithFewerAccounts) {
    const std::string original = WriteOverfullFile();

    // The load keeps the first 100 and refuses the enciphering rewrite.
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    EXPECT_EQ(UserCount(), kUserAccountCount);
    EXPECT_EQ(ReadFile(UserFile()), original);
    EXPECT_TRUE(
        Logged("holds 121 accounts, more than the 100 the daemon keeps! It is not "
               "rewritten, so that no account is lost."));

    // A direct save and a login (which reloads after meeting plain fields) keep it too; an
    // account beyond the table still logs in, as logins read the file.
    EXPECT_EQ(SaveUserTable(UserFile().c_str()), 0);
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("user120", "pw120", &access), kLoginResultAccepted);
    EXPECT_EQ(access, 7u);
    EXPECT_EQ(ReadFile(UserFile()), original);

    // An uploaded list is merged into the table but never saved over the file.
    dir_.Write("upload.con", "newcomer,pw,00000000000000000000000000000000,7,1\n");
    EXPECT_EQ(MergeUserList(dir_.File("upload.con").c_str(), 0), 0);
    EXPECT_EQ(ReadFile(UserFile()), original);
}

TEST_F(FilesAccountsTest, FullButNotOverfullFileIsStillRewritten) {
    std::string content;
    for (int n = 0; n < kUserAccountCount; ++n) {
        content += "user" + std::to_string(n) + ",pw,00000000000000000000000000000000,7,1\n";
    }
    dir_.Write("settings/useraccess.con", content);
    ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
    const std::string rewritten = ReadFile(UserFile());
    EXPECT_NE(rewritten, content);  // enciphered now
    int lines = 0;
    for (char c : rewritten) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lines, kUserAccountCount);
}

struct ActiveCase {
    const char* field;
    bool active;
};

TEST_F(FilesAccountsTest, ActiveFieldHasOneRuleAtLoginAndInTheTable) {
    const ActiveCase cases[] = {
        {"1", true},  {"01", true},  {"-1", true}, {"2", true},
        {"0", false}, {"00", false}, {"x", false},
    };
    for (const ActiveCase& c : cases) {
        SCOPED_TRACE(c.field);
        dir_.Write("settings/useraccess.con",
                   std::string("alpha,pw,00000000000000000000000000000000,7,") + c.field + "\n");
        std::uint32_t access = 0;
        EXPECT_EQ(AuthenticateUser("alpha", "pw", &access),
                  c.active ? kLoginResultAccepted : kLoginResultDisabled);
        // The login met the plain form: the table was loaded and the file rewritten.
        ASSERT_EQ(LoadUserTable(UserFile().c_str()), 1);
        EXPECT_EQ(UserRecord(0)->active != 0, c.active);
        // And the rewritten file logs in the same way.
        EXPECT_EQ(AuthenticateUser("alpha", "pw", &access),
                  c.active ? kLoginResultAccepted : kLoginResultDisabled);
    }
}

TEST_F(FilesAccountsTest, EveryRewriteLeavesTheFileTheOwnersAlone) {
    struct RewriteCase {
        const char* name;
        int (*rewrite)(const std::string& path);
    };
    const RewriteCase cases[] = {
        {"enciphering load", [](const std::string& path) { return LoadUserTable(path.c_str()); }},
        // The table holds what the load before it read.
        {"save", [](const std::string& path) { return SaveUserTable(path.c_str()); }},
        {"own password", [](const std::string&) { return ChangeOwnPassword("alpha", "n3w"); }},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("settings/useraccess.con", "alpha,pw,00000000000000000000000000000000,7,1\n");
        chmod(UserFile().c_str(), 0644);
        ASSERT_EQ(c.rewrite(UserFile()), 1);
        struct stat st {};
        ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(test::ReadFile(UserFile()).empty(), false);
    }
    // No temporary file stays beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("settings"))) {
        EXPECT_EQ(entry.path().filename().string(), "useraccess.con");
    }
}

TEST_F(FilesAccountsTest, FifoAsAccountsFileIsNotWaitedOn) {
    mkdir(dir_.File("settings").c_str(), 0755);
    ASSERT_EQ(mkfifo(UserFile().c_str(), 0600), 0);
    EXPECT_EQ(LoadUserTable(UserFile().c_str()), 0);
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("alpha", "pw", &access), kLoginResultNoAccounts);
    EXPECT_TRUE(Logged("is not a regular file"));
}

}  // namespace
}  // namespace orvane
