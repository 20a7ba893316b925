// The fast paths of the accounts file: the chunked token and line reader against the stdio
// reading it replaces (fscanf "%1023s" and fgets with 1024 bytes), the test for enciphered
// fields, the ready key stream against the full cipher, and the login check over a long
// file where only the matching line's password is deciphered.
#include <ctype.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/util.h"
#include "clients/account_fields.h"
#include "clients/accounts.h"
#include "clients/shared_key.h"
#include "daemon/reset.h"
#include "support/state.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using test::ReadFile;
using test::TempDir;

// A stored field in the enciphered form, made with the full cipher: the text, its zero and
// filler, RC4 under the shared key, two upper-case digits a byte.
std::string Field(const std::string& text, std::size_t width) {
    std::uint8_t bytes[33];
    std::memset(bytes, 'f', sizeof bytes);
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    Rc4Crypt(bytes, width, SharedKey(), kSharedKeySize);
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < width; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

// Account n: "user%04d" with the password "pw%04d" and the mask n, without a line end.
std::string Line(int n) {
    char name[16];
    char password[16];
    std::snprintf(name, sizeof name, "user%04d", n);
    std::snprintf(password, sizeof password, "pw%04d", n);
    return Field(name, 32) + "," + Field(password, 32) + "," + Field("", 33) + "," +
           std::to_string(n) + ",1";
}

// The entries as the reader hands them on: the five fields joined with "|".
std::vector<std::string> ReadEntries(const std::string& path, TokenReader::Mode mode) {
    std::vector<std::string> out;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return out;
    }
    TokenReader reader(f, mode);
    AccountFields fields;
    while (reader.Next(&fields)) {
        out.push_back(std::string(fields.f[0]) + "|" + fields.f[1] + "|" + fields.f[2] + "|" +
                      fields.f[3] + "|" + fields.f[4]);
    }
    EXPECT_FALSE(reader.failed());
    std::fclose(f);
    return out;
}

// The same through stdio, as the reader did before it read chunks of its own.
std::vector<std::string> ReadEntriesWithStdio(const std::string& path, TokenReader::Mode mode) {
    std::vector<std::string> out;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return out;
    }
    char piece[1024];
    AccountFields fields;
    for (;;) {
        const bool got = mode == TokenReader::kTokens
                             ? std::fscanf(f, "%1023s", piece) == 1
                             : std::fgets(piece, sizeof piece, f) != nullptr;
        if (!got) {
            break;
        }
        if (SplitAccountFields(piece, &fields)) {
            out.push_back(std::string(fields.f[0]) + "|" + fields.f[1] + "|" + fields.f[2] + "|" +
                          fields.f[3] + "|" + fields.f[4]);
        }
    }
    std::fclose(f);
    return out;
}

class AccountReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetDaemonState();
        test::SetPath(&DaemonPaths::settings_dir, dir_.File("settings"));
        test::SetPath(&DaemonPaths::log_file, dir_.File("orvaned.log"));
        std::uint8_t key[kSharedKeySize];
        for (std::size_t i = 0; i < sizeof key; ++i) {
            key[i] = static_cast<std::uint8_t>(i * 13 + 5);
        }
        SetSharedKey(key, sizeof key);
    }
    void TearDown() override { ResetDaemonState(); }

    // Both readers agree on `content` in both modes.
    void ExpectSameAsStdio(const std::string& content, const std::string& what) {
        const std::string path = dir_.File("input.con");
        test::WriteFile(path, content);
        for (const auto mode : {TokenReader::kTokens, TokenReader::kLines}) {
            EXPECT_EQ(ReadEntries(path, mode), ReadEntriesWithStdio(path, mode))
                << what << (mode == TokenReader::kTokens ? " (tokens)" : " (lines)");
        }
    }

    TempDir dir_;
};

TEST_F(AccountReaderTest, ReadsTheSameEntriesAsStdio) {
    const std::string long_run(1500, 'x');
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"one line", "a,b,c,7,1\n"},
        {"no line feed at the end", "a,b,c,7,1"},
        {"every kind of white space", " \t a,b,c,1,1\v\fd,e,f,2,2\r\ng,h,i,3,3 \n"},
        {"runs of commas and a rest with commas", ",,a,,b,c,,4,1,extra,,\n"},
        {"too few pieces", "a,b,c,4\na,b,c,4,\n,,,,\n"},
        {"carriage return inside a line", "a,b,c,5,1\rrest\n"},
        {"zero bytes", std::string("a,b,c,6,1\0hidden,x,y,1,1\nq,r,s,7,0\n", 35)},
        {"token longer than a piece", "a,b,c,8," + long_run + "\n" + long_run + ",p,q,9,1\n"},
        {"piece boundary exactly", "a,b,c,9," + std::string(1023 - 8, 'y') + " z,z,z,1,1\n"},
    };
    for (const auto& c : cases) {
        ExpectSameAsStdio(c.content, c.what);
    }
}

TEST_F(AccountReaderTest, ChunkBoundariesAndRandomTextChangeNothing) {
    // Lines far beyond one chunk of the reader, with pieces straddling every boundary.
    std::string big;
    for (int n = 0; n < 600; ++n) {
        big += Line(n) + (n % 7 == 0 ? "  \t" : "") + "\n";
    }
    ExpectSameAsStdio(big, "600 lines");
    // Random text over a small alphabet of commas, white space, digits and zero bytes.
    std::mt19937 rng(1942);
    const char alphabet[] = {',', ',', ' ', '\n', '\t', '\r', '\v', 'a', '7', 'F', '\0', 'z'};
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const std::size_t length = rng() % 40000;
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(alphabet[rng() % sizeof alphabet]);
            if (rng() % 500 == 0) {
                text.append(rng() % 2000, 'q');  // long tokens and lines
            }
        }
        ExpectSameAsStdio(text, "random text " + std::to_string(round));
    }
}

TEST_F(AccountReaderTest, EncipheredFieldNeedsExactlyTheHexadecimalDigits) {
    // Every byte value at every position of a 64-digit field.
    for (int position = 0; position < 64; ++position) {
        for (int byte = 1; byte < 256; ++byte) {
            std::string field(64, '0');
            field[static_cast<std::size_t>(position)] = static_cast<char>(byte);
            const bool hex = std::isxdigit(byte) != 0 && byte < 128;
            ASSERT_EQ(IsEncipheredField(field.c_str(), 32), hex)
                << "byte " << byte << " at " << position;
        }
    }
    const struct {
        std::string field;
        std::size_t width;
        bool enciphered;
    } cases[] = {
        {std::string(64, 'a'), 32, true},           {std::string(64, 'F'), 32, true},
        {std::string(63, 'a'), 32, false},          {std::string(65, 'a'), 32, false},
        {std::string(66, '9'), 33, true},           {std::string(65, '9') + "g", 33, false},
        {std::string(64, '9'), 33, false},          {"", 32, false},
        {std::string(60, 'a') + "ab:c", 32, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsEncipheredField(c.field.c_str(), c.width), c.enciphered) << c.field;
    }
    EXPECT_FALSE(IsEncipheredField(nullptr, 32));
}

TEST_F(AccountReaderTest, ReadyKeyStreamEqualsTheFullCipher) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
        std::uint8_t key[kSharedKeySize];
        for (auto& b : key) {
            b = static_cast<std::uint8_t>(rng());
        }
        SetSharedKey(key, sizeof key);  // a new key: the stream is made again
        for (const std::size_t length : {0, 1, 31, 32, 33, 63, 64, 65, 100}) {
            std::vector<std::uint8_t> plain(length);
            for (auto& b : plain) {
                b = static_cast<std::uint8_t>(rng());
            }
            std::vector<std::uint8_t> fast = plain;
            std::vector<std::uint8_t> full = plain;
            CryptWithSharedKey(fast.data(), fast.size());
            Rc4Crypt(full.data(), full.size(), SharedKey(), kSharedKeySize);
            EXPECT_EQ(fast, full) << "length " << length;
        }
    }
    ResetSharedKey();  // the all-zero key has a stream of its own
    std::uint8_t fast[32] = {};
    std::uint8_t full[32] = {};
    CryptWithSharedKey(fast, sizeof fast);
    Rc4Crypt(full, sizeof full, SharedKey(), kSharedKeySize);
    EXPECT_EQ(0, std::memcmp(fast, full, sizeof fast));
}

TEST_F(AccountReaderTest, LoginOverAThousandLinesDecidesByTheFirstMatchingName) {
    std::string content;
    for (int n = 1; n <= 1000; ++n) {
        content += Line(n) + "\n";
    }
    test::WriteFile(dir_.File("settings/useraccess.con"), content);
    std::uint32_t access = 0;
    EXPECT_EQ(AuthenticateUser("USER1000", "PW1000", &access), kLoginResultAccepted);
    EXPECT_EQ(access, 1000u);
    EXPECT_EQ(AuthenticateUser("user0999", "pw1000", &access), kLoginResultBadPassword);
    EXPECT_EQ(AuthenticateUser("user1001", "pw1001", &access), kLoginResultNoSuchUser);
    // Nothing was plain, so nothing was rewritten.
    EXPECT_EQ(ReadFile(dir_.File("settings/useraccess.con")), content);
}

TEST_F(AccountReaderTest, PlainPasswordsBeforeTheMatchStillHaveTheFileRewritten) {
    // The first line's name does not match and its password is not deciphered, but its
    // plain password must still have the file rewritten enciphered.
    const std::string plain_password_line = Field("other", 32) + ",secret,0123,5,1\n";
    test::WriteFile(dir_.File("settings/useraccess.con"), plain_password_line + Line(2) + "\n");
    std::uint32_t access = 0;
    ASSERT_EQ(AuthenticateUser("user0002", "pw0002", &access), kLoginResultAccepted);
    const std::string rewritten = ReadFile(dir_.File("settings/useraccess.con"));
    EXPECT_EQ(rewritten.find(",secret,"), std::string::npos) << rewritten;
    EXPECT_EQ(AuthenticateUser("other", "secret", &access), kLoginResultAccepted);
    EXPECT_EQ(access, 5u);
}

}  // namespace
}  // namespace orvane
