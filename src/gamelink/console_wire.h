// The byte forms of the remote console protocol and the rule that joins poll output into
// lines; used by the console client and by its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// Length of the key the game sends at the start of a connection.
inline constexpr int kConsoleKeySize = 10;
// What a reply may announce: strings per reply, and bytes of one string and of a whole
// reply. More is taken as a broken stream.
inline constexpr std::uint32_t kMaxConsoleStrings = 65536;
inline constexpr std::uint32_t kMaxConsoleBytes = 1u << 20;
// A reply string that starts with this is a game event; its text starts at kEventTextAt.
inline constexpr const char* kEventMark = "##--";
inline constexpr std::size_t kEventTextAt = 5;
// Most characters of the joined batches of setting names and commands.
inline constexpr std::size_t kConsoleBatchMax = 2047;

// A command message: count (lines + 2), "ConsoleMessage 0", one string per line of `text`
// (a final line feed adds no empty line), and the string "\r". Each string as a
// little-endian int32 length that counts its zero byte, the characters and the zero byte.
std::string EncodeConsoleMessage(const char* text);

// The poll message: count 2, "ConsoleRun 0" and the typed character 0 (two zero bytes).
std::string EncodePollMessage();

// A login field: length (characters + 1), the characters XORed with key[i % 10], a zero.
std::string EncodeLoginField(const char* text, const std::uint8_t key[kConsoleKeySize]);

// Whether a reply string is a game event.
bool IsGameEvent(const char* text);

// Collects the strings of a poll reply into text. `index` is the string's position in the
// reply (counted from 0, game events included; events themselves are not added here). The
// first string (the prompt) is skipped, and so are empty strings and those beginning ">";
// from the third string on, one that does not begin with "#" continues the line before it
// when that line's mark is "#" (the line feed before and the string's first character are
// dropped). Every added piece ends with a line feed.
class PollText {
  public:
    void Add(int index, const char* text);
    const std::string& text() const { return text_; }
    std::string& text() { return text_; }

  private:
    std::string text_;
    std::size_t mark_ = std::string::npos;
};

}  // namespace orvane
