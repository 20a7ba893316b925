// The daemon's start-up with the shared key file and the accounts file: the key is
// created when missing, a key of another size stops the start, and plain account lines
// are rewritten enciphered under the installation's key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <string>

#include "clients/accounts.h"
#include "clients/shared_key.h"
#include "support/server_fixture.h"

namespace orvane {
namespace {

using test::DaemonProcess;
using test::Exited;
using test::ServerDir;
using test::ServerDirOptions;

ServerDirOptions WithoutSimulator() {
    ServerDirOptions options;
    options.copy_simulator = false;
    return options;
}

// The daemon checks that a game server binary is there; these tests never start it.
void AddServerStub(const ServerDir& dir) {
    dir.Write("bf1942_lnxded", "#!/bin/sh\nexit 0\n");
    chmod(dir.binary().c_str(), 0755);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(AccountsStartUp, MissingKeyIsCreatedAndPlainAccountsEnciphered) {
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "alpha", .password = "beta", .access = 7}});
    DaemonProcess daemon(dir, dir.DaemonArgs());
    const std::string key_path = dir.SettingsFile("orvane.key");
    ASSERT_TRUE(daemon.WaitForLog("Created a new shared key in " + key_path)) << daemon.Log();
    const std::regex enciphered("[0-9A-F]{64},[0-9A-F]{64},[0-9A-F]{66},7,1\n");
    for (int i = 0; i < 200 && !std::regex_match(dir.ReadSettings("useraccess.con"), enciphered);
         ++i) {
        usleep(100000);
    }
    const std::string key = dir.ReadSettings("orvane.key");
    ASSERT_EQ(key.size(), kSharedKeySize);
    EXPECT_EQ(ModeOf(key_path), 0600u);
    const std::string users = dir.ReadSettings("useraccess.con");
    ASSERT_TRUE(std::regex_match(users, enciphered)) << users;
    EXPECT_EQ(ModeOf(dir.SettingsFile("useraccess.con")), 0600u);

    // The fields decode under the key in the file.
    SetSharedKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    char name[32];
    EXPECT_TRUE(DecodeField(users.substr(0, 64).c_str(), 32, name));
    EXPECT_STREQ(name, "alpha");
    ResetSharedKey();

    // The fixture stops the daemon by its pid.
}

TEST(AccountsStartUp, KeyOfAnotherSizeStopsTheStart) {
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    dir.WriteAccounts({{.name = "alpha", .password = "beta"}});
    dir.WriteSettings("orvane.key", std::string(10, 'k'));
    DaemonProcess daemon(dir, dir.DaemonArgs());
    const auto status = daemon.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, Exited(1));
    EXPECT_NE(daemon.Log().find("The shared key file " + dir.SettingsFile("orvane.key") +
                                " holds 10 bytes!"),
              std::string::npos)
        << daemon.Log();
    EXPECT_EQ(dir.ReadSettings("orvane.key"), std::string(10, 'k'));
}

TEST(AccountsStartUp, ExistingKeyIsUsedAsItIs) {
    ServerDir dir(WithoutSimulator());
    AddServerStub(dir);
    dir.WriteOrvaneCon();
    const std::string key(kSharedKeySize, '\x42');
    dir.WriteSettings("orvane.key", key);
    dir.WriteAccounts({{.name = "alpha", .password = "beta", .access = 7}});
    DaemonProcess daemon(dir, dir.DaemonArgs());
    const std::regex enciphered("[0-9A-F]{64},.*\n");
    for (int i = 0; i < 200 && !std::regex_match(dir.ReadSettings("useraccess.con"), enciphered);
         ++i) {
        usleep(100000);
    }
    const std::string users = dir.ReadSettings("useraccess.con");
    ASSERT_TRUE(std::regex_match(users, enciphered)) << daemon.Log();
    SetSharedKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    char name[32];
    EXPECT_TRUE(DecodeField(users.substr(0, 64).c_str(), 32, name));
    EXPECT_STREQ(name, "alpha");
    ResetSharedKey();
    EXPECT_EQ(dir.ReadSettings("orvane.key"), key);
    EXPECT_EQ(daemon.Log().find("Created a new shared key"), std::string::npos);
    // The fixture stops the daemon by its pid.
}

}  // namespace
}  // namespace orvane
