/*
 * Helpers shared by the action handlers: they cut texts, look up who asked, and pass on events and
 * console commands. A handler usually takes the requester from ActorOf, sends its command through
 * Console, and then reports with FailAction, NotifyRequester or a broadcast.
 */
#include <cstring>

#include "daemon/actions_server.h"
#include "gamelink/console.h"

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

ActionActor ActorOf(const QueuedAction& action) {
    return ActionActor{action.actor, ActorName(action.actor), ActorAddress(action.actor)};
}

void NotifyRequester(ActorId actor, std::uint32_t event) {
    // An account actor lies outside the slots, so nothing is sent for it.
    NotifyClient(actor, event, nullptr, 0);
}

void FailAction(ActorId actor) {
    NotifyRequester(actor, kEventActionFailed);
}

void BroadcastText(std::uint32_t event, const std::string& text) {
    // The ending zero byte is sent too: "abc" goes out as 4 bytes.
    BroadcastEvent(event, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), 0);
}

bool Console(const std::string& command) {
    return SendConsoleCommand(command.c_str()) != nullptr;
}

std::vector<std::string> SplitFields(std::string_view text, char separator) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(separator, at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        // Empty fields are dropped: "7,,x" gives "7" and "x".
        if (stop > at) {
            fields.emplace_back(text.substr(at, stop - at));
        }
        at = stop + 1;
    }
    return fields;
}

}  // namespace orvane
