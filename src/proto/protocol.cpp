#include "proto/protocol.h"

#include <cstring>

namespace orvane {

const CommandInfo* LookUpCommand(std::uint32_t code) {
    if (code < kCmdFirst || code > kCmdLast) {
        return nullptr;
    }
    return &Commands()[code - kCmdFirst];
}

const EventInfo* LookUpEvent(std::uint32_t code) {
    for (const EventInfo& event : Events()) {
        if (event.code == code) {
            return &event;
        }
    }
    return nullptr;
}

bool AccessAllowsCommand(std::uint32_t access, std::uint32_t code) {
    const CommandInfo* command = LookUpCommand(code);
    if (command == nullptr || access == 0) {
        return false;
    }
    switch (command->right) {
        case CommandRight::kAnyAccount:
            return true;
        case CommandRight::kAnyBit:
            return (access & command->bits) != 0;
        case CommandRight::kAdministrator:
            return access == kAccessAdmin;
        case CommandRight::kNobody:
            return false;
    }
    return false;
}

const char* AccessLetters(std::uint32_t mask, char* out) {
    if (mask == kAccessAdmin) {
        std::memcpy(out, kAdminAccessText, sizeof kAdminAccessText);
        return out;
    }
    for (int bit = 0; bit < kLetteredAccessBits; ++bit) {
        const char letter = kAccessLetters[bit];
        out[bit] = (mask & (1u << bit)) != 0 ? letter : static_cast<char>(letter - 'A' + 'a');
    }
    out[kLetteredAccessBits] = '\0';
    return out;
}

const char* RightName(std::uint32_t code) {
    const CommandInfo* command = LookUpCommand(code);
    return command == nullptr ? "" : command->right_name;
}

}  // namespace orvane
