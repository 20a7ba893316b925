// Single lines of game.listPlayers and of PunkBuster's player list, one per line of the
// input, and the poll output joining rule over the same lines.
#include <cstdint>
#include <cstring>
#include <string>

#include "gamelink/console_wire.h"
#include "gamelink/player_parse.h"
#include "support/fuzz_support.h"

using namespace orvane;

namespace {

// Splits the input at line feeds and gives each piece to the two parsers and to one PollText. The
// parsers see each line afresh, while the PollText gathers over the whole input and depends on the
// order of the lines. Its size is compared before and after each line.
template <std::size_t N>
bool Ends(const char (&text)[N]) {
    return strnlen(text, N) < N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    PollText joined;
    std::size_t pieces = 0;
    std::size_t at = 0;
    int index = 0;
    while (at <= input.size()) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        const char* text = line.c_str();  // cut at a zero byte, as the console keeps it

        PlayerRecord record;
        // The filler holds no zero byte, so a text the parser leaves unended fails Ends instead of
        // passing on cleared memory.
        std::memset(&record, 0x5A, sizeof record);
        if (ParsePlayerLine(text, &record) == PlayerLine::kPlayer) {
            FUZZ_CHECK(record.name[0] != '\0');
            FUZZ_CHECK(Ends(record.name) && Ends(record.address) && Ends(record.key_hash));
            FUZZ_CHECK(Ends(record.team) && Ends(record.score) && Ends(record.guid));
            FUZZ_CHECK(std::strstr(text, record.name) != nullptr);
        }
        const PunkBusterLine pb = ParsePunkBusterLine(text);
        FUZZ_CHECK(pb.guid.size() <= 32);
        FUZZ_CHECK(pb.name.size() <= std::strlen(text));

        // The rule is worked out here independently of PollText: the lines "x", "a", ">b" and ""
        // must join to "a\n".
        const bool kept = index > 0 && text[0] != '\0' && text[0] != '>';
        const std::size_t before = joined.text().size();
        joined.Add(index++, text);
        FUZZ_CHECK(joined.text().size() <= before + std::strlen(text) + 1);
        pieces += kept ? 1 : 0;
        FUZZ_CHECK(kept ? joined.text().back() == '\n' : joined.text().size() == before);
    }
    // Each line adds at most its length and a line feed: "a\nb" is 3 bytes and two pieces, so at
    // most 4.
    FUZZ_CHECK(joined.text().size() <= input.size() + 1);
    (void)pieces;
    return 0;
}
