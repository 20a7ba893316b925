// The client side of the daemon's user accounts: the enciphered fields of the accounts
// file, its lines, and access masks as letters.
//
// A line of the accounts file (as the user-list download delivers it and the upload
// expects it) is "NAME,PASSWORD,KEYHASH,ACCESS,ACTIVE": the name and the password are
// 32-byte fields, the keyhash a 33-byte field, each written as twice as many upper-case
// hexadecimal digits of the RC4-enciphered bytes (the value, its terminating zero, then
// filler); ACCESS is the mask in decimal, ACTIVE a signed decimal (a leading 0 disables
// the account). The daemon ignores plain fields in an upload, so the client enciphers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/protocol.h"

namespace orvane::client {

inline constexpr std::size_t kNameFieldWidth = 32;     // also the password's
inline constexpr std::size_t kKeyHashFieldWidth = 33;  // 32 characters and the zero

// The enciphered form of `value` (at most width - 1 characters are kept): 2 * width
// upper-case hexadecimal digits.
std::string EncipherField(const std::string& value, std::size_t width,
                          const std::vector<std::uint8_t>& key);
// The value of a stored field: exactly 2 * width hexadecimal digits are deciphered (the
// text up to the first zero byte); anything else is a plain value, cut to width - 1
// characters. `enciphered` tells which form it was.
std::string DecipherField(const std::string& field, std::size_t width,
                          const std::vector<std::uint8_t>& key, bool* enciphered = nullptr);

// The mask's letters as the daemon shows them (orvane::AccessLetters, proto/protocol.h):
// "-- admin --" for kAccessAdmin, else the twelve letters of bits 0..11 (kAccessLetters),
// upper case for a set bit: 0xC0 gives "sgfiatMPbuhc".
std::string AccessLetters(std::uint32_t mask);
// AccessLetters followed by "+NAME" for each of bits 12..17 that is set (control, log,
// multi, guarded, console, pbconfig) and "+0x..." for higher bits: "sgfiatMPbuhc+log".
std::string AccessDescription(std::uint32_t mask);
// The names of the rights set in a mask: the letters, then the names of bits 12..17.
std::vector<std::string> AccessRights(std::uint32_t mask);

// Reads an access mask given by a person:
//   "admin" (or "-- admin --")    every right;
//   a number                      "0x1C0" or "448";
//   letters and names             "MPB", "mpb+log", "MP,control,console": each letter is
//                                 a right whatever its case, each name a bit of 12..17,
//                                 each number further bits ("M+0x40000");
//   the twelve letters in order   "sgfiatMPbuhc" (as AccessLetters shows them): upper case
//                                 sets the bit, lower case leaves it clear; names may follow.
// False with `error` for anything else, and for a mask of 0 (no one can log in with it).
bool ParseAccess(const std::string& text, std::uint32_t* mask, std::string* error);

// One account line.
struct AccountLine {
    std::string name;
    std::string password;
    std::string keyhash;
    std::uint32_t access = 0;
    std::string active = "1";  // as stored; a leading "0" disables the account
    bool enciphered = true;    // all three text fields were in enciphered form
    std::string raw;           // the line as read, without its line end

    bool Enabled() const { return active.empty() || active[0] != '0'; }
};

// Splits a line as the daemon does (commas; empty pieces do not count; the fifth field
// is the rest of the line) and deciphers its fields. False for lines of fewer than five
// pieces.
bool ParseAccountLine(const std::string& line, const std::vector<std::uint8_t>& key,
                      AccountLine* out);
// The enciphered line, without a line end.
std::string FormatAccountLine(const AccountLine& account, const std::vector<std::uint8_t>& key);

// The list as uploaded: unchanged lines byte for byte as the daemon sent them, changed
// ones (`changed`, one flag a line; missing flags are false), plain ones and ones without
// their text enciphered afresh; one line each, ending in a line feed.
std::string AccountListText(const std::vector<AccountLine>& accounts,
                            const std::vector<bool>& changed, const std::vector<std::uint8_t>& key);

// The positions of the accounts whose name matches without regard to case (as logins do).
std::vector<std::size_t> MatchingAccounts(const std::vector<AccountLine>& accounts,
                                          const std::string& name);

}  // namespace orvane::client
