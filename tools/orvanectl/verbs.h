// Helpers shared by the verbs (verbs_*.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/lists.h"
#include "client/maps.h"
#include "orvanectl/commands.h"
#include "orvanectl/session.h"

namespace orvane::ctl {

// The daemon keeps at most this many bytes of a command's text.
inline constexpr std::size_t kMaxCommandText = 255;

// Logs in (once) and checks the right for `command`; an outcome that is not ok ends the
// verb.
Outcome Prepare(Session& s, std::uint32_t command, const std::string& what);

// A command whose action answers with events: Prepare, send, wait for one of `answers`.
// On success `got` (when given) holds the answering event.
Outcome Act(Session& s, std::uint32_t command, const std::optional<std::string>& text,
            const std::vector<std::uint32_t>& answers, const std::string& what,
            orvane::client::Event* got = nullptr,
            const std::optional<std::string>& expect = std::nullopt);

// The installed maps, as the daemon lists them (it scans the game's folders anew for each
// download). False with the failure outcome.
bool InstalledMaps(Session& s, std::vector<orvane::client::InstalledMap>* maps, Outcome* failure);

// The operands joined with single spaces.
std::string Joined(const std::vector<std::string>& words);

// A text for a command: at most 255 bytes, no line breaks or other control characters
// (which would end the game's console command). False with `error`.
bool CheckText(const std::string& text, const char* what, std::string* error);

// A map combo: exactly three words (map, game mode, mod), from one operand or three.
bool MapCombo(const std::vector<std::string>& operands, std::string* combo, std::string* error);

// A ban duration: seconds, or a number with s, m, h, d or w; 0, "perm" or "permanent" is
// a permanent ban (0).
bool ParseDuration(const std::string& text, std::uint64_t* seconds);
// "permanently" or "for 2h 30m".
std::string DurationText(std::uint64_t seconds);

// Finds a player of the live list by id (all digits) or by name (exact, then without
// regard to case when that is unique). Null with `error` when none or several match.
const orvane::client::PlayerEntry* FindPlayer(const std::vector<orvane::client::PlayerEntry>& list,
                                              const std::string& who, std::string* error);

// A number in a text, or null for JSON ("" and "*" are null).
Json NumberOrNull(const std::string& text);

// Columns for the listing verbs.
class Table {
  public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string Text() const;

  private:
    std::vector<std::vector<std::string>> rows_;
};

// The daemon sends a log larger than this as its last this many bytes.
inline constexpr std::size_t kLogTailBytes = 32768;
// Whether a line begins as the daemon's log lines do ("2026-12-21 14:05:09 : ").
bool StartsAsLogLine(const std::string& line);
// The lines of a downloaded log without their line ends (LF or CR LF); `cut` tells whether
// the first line of a tail was a piece and was left out.
std::vector<std::string> LogLines(const std::string& content, bool* cut);

// A time in seconds since 1970 as local "%F %T".
std::string LocalStamp(std::uint64_t seconds);

}  // namespace orvane::ctl
