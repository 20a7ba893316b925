/*
 * Builds the console's outgoing messages as byte strings and interprets the strings of its
 * replies. A message is a count followed by length-prefixed strings, while a login field has no
 * count and its characters are XORed. Nothing here touches a socket: the callers send the results,
 * and PollConsole passes strings that are not events to PollText in reply order.
 */
#include "gamelink/console_wire.h"

#include <cstring>

#include "proto/wire.h"

namespace orvane {

namespace {

void PutWord(std::string& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    EncodeWord(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void PutString(std::string& out, const char* text, std::size_t length) {
    PutWord(out, static_cast<std::uint32_t>(length + 1));
    out.append(text, length);
    out.push_back('\0');
}

}  // namespace

std::string EncodeConsoleMessage(const char* text) {
    std::string body;
    std::uint32_t lines = 0;
    const char* at = text;
    const char* end = text + std::strlen(text);
    while (at < end) {
        // An empty line in the middle still becomes a string: "a\n\nb" gives "a", "" and "b", so
        // the count is 5.
        const char* feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* stop = feed != nullptr ? feed : end;
        PutString(body, at, static_cast<std::size_t>(stop - at));
        ++lines;
        at = feed != nullptr ? feed + 1 : end;
    }
    std::string out;
    // The count comes first but is known only after the loop, hence the separate body.
    PutWord(out, lines + 2);
    PutString(out, "ConsoleMessage 0", 16);
    out += body;
    PutString(out, "\r", 1);
    return out;
}

std::string EncodePollMessage() {
    std::string out;
    PutWord(out, 2);
    PutString(out, "ConsoleRun 0", 12);
    PutString(out, "", 1);  // the character 0 and the zero byte
    return out;
}

std::string EncodeLoginField(const char* text, const std::uint8_t key[kConsoleKeySize]) {
    const std::size_t length = std::strlen(text);
    std::string out;
    PutWord(out, static_cast<std::uint32_t>(length + 1));
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(static_cast<char>(text[i] ^ key[i % kConsoleKeySize]));
    }
    out.push_back('\0');
    return out;
}

bool IsGameEvent(const char* text) {
    return std::strncmp(text, kEventMark, std::strlen(kEventMark)) == 0;
}

void PollText::Add(int index, const char* text) {
    if (index == 0 || text[0] == '\0' || text[0] == '>') {
        return;
    }
    if (index >= 2 && text[0] != '#' && mark_ != std::string::npos && text_[mark_] == '#') {
        // Continues the line before: its line feed and this string's first character go.
        text_.pop_back();
        // With "#one" stored and " two" arriving at index 2, the text becomes "#onetwo" and mark_
        // becomes 3, the "e". A further string without "#" therefore starts a line of its own.
        mark_ = text_.size() - 1;
        text_ += text + 1;
        text_.push_back('\n');
        return;
    }
    mark_ = text_.size();
    text_ += text;
    text_.push_back('\n');
}

}  // namespace orvane
