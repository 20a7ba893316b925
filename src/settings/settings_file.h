// The daemon's settings file (orvane.con) and the files of the same format that clients
// download and upload and that scheduled starts name: one line per row, the row's key, a
// space and the value in the row type's written form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "settings/table.h"

namespace orvane {

// Session argument meaning "nobody": nothing is logged about changes.
inline constexpr int kNoSession = -1;
// What change log lines show instead of a password value.
inline constexpr const char* kPasswordMask = "********";
// Characters of one line read at a time; longer lines are read in pieces.
inline constexpr int kSettingLineMax = 1023;
// Cut lengths of the welcome message lines: the first line, and each further line.
inline constexpr int kWelcomeFirstLineMax = 62;
inline constexpr int kWelcomeLineMax = 63;

// Reads the rows of the pages selected by `page_mask` (bit n = page n, n 0..11) from the
// file into the table; guarded rows only when the mask has kPageMaskGuarded. Invalid values
// are replaced by defaults with a message. With `session` a client slot (0..16) every change
// is logged as done by that slot's user (password values masked). Afterwards auto-balance is
// switched off when smart-balance is on too. 1 on success; 0 with LastError: 2 for a missing
// or empty file (an empty file is not logged), else the system error.
int LoadSettingsFile(const char* path, std::uint32_t page_mask, int session);

// Writes the rows of the selected pages, page by page, to the file, replacing it as a whole
// (the old file stays when writing fails). The file gets mode 0600 (it holds passwords);
// `write_options` adds options of WriteFileAtomically (kAtomicNoFollow for a transfer file).
// 1, or 0 with LastError and a log line.
int SaveSettingsFile(const char* path, std::uint32_t page_mask, unsigned write_options = 0);

// Appends the written form of `row` under `key` to `out` (nothing for a KeyOnly row that
// is off or an empty welcome message). Integer rows under an "admin" key take the game's
// forms: rounds 0 as -1, the time limit in seconds, ratios as fractions of 1.
void WriteSettingLine(std::string& out, const char* key, const SettingEntry& row);

// Searches the whole file for the first line whose first word is `key` (any case) and
// parses its value into the row; MultiLineText rows take every matching line. KeyOnly rows
// not found are switched off, MultiLineText rows not found emptied. 1 when found, 0 when
// not found or on a read error (logged, LastError set, the row keeps its value).
int ReadSettingLine(std::FILE* file, const char* key, SettingEntry& row);

// Parses the text after the key (`rest`, without the separating space) into the row,
// replacing a missing or invalid value by the row's default with a message naming `key`.
void ParseSettingValue(SettingEntry& row, const char* key, const char* rest);

// Whether the row holds a password (its values never reach the log).
bool IsPasswordSetting(const SettingEntry& row);

}  // namespace orvane
