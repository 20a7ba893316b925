// The cutting of chat and server messages into the pieces the game takes.
#include "daemon/actions_server.h"

namespace orvane {

std::vector<std::string> CutMessage(std::string_view text, char break_byte) {
    std::vector<std::string> pieces;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text.size() - position <= kMessagePieceMax) {
            pieces.emplace_back(text.substr(position));
            break;
        }
        // Searches backwards from the limit, where the break byte itself may stand because it is
        // dropped. With a limit of 5, "ab cd efg" breaks at index 5 and gives "ab cd" and "efg".
        // Without a break byte the piece is cut at the limit and nothing is dropped.
        std::size_t k = kMessagePieceMax;
        while (k >= 1 && text[position + k] != break_byte) {
            --k;
        }
        if (k >= 1) {
            pieces.emplace_back(text.substr(position, k));
            position += k + 1;
        } else {
            pieces.emplace_back(text.substr(position, kMessagePieceMax));
            position += kMessagePieceMax;
        }
    }
    return pieces;
}

}  // namespace orvane
