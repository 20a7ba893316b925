/*
 * Replaces line breaks, and on request double quotes, with one space each, so the length stays the
 * same and other characters pass unchanged.
 */
#include "gamelink/console_text.h"

namespace orvane {

namespace {

std::string Clean(std::string_view text, bool quoted) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || (quoted && c == '"')) {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

std::string ConsoleText(std::string_view text) {
    return Clean(text, false);
}

std::string QuotedConsoleText(std::string_view text) {
    return Clean(text, true);
}

}  // namespace orvane
