#include "remote/dispatch.h"

namespace orvane {

int CommandAllowed(ActorId actor, std::uint32_t code) {
    (void)code;
    return ActorAccess(actor) == 0xFFFFFFFFu ? 1 : 0;
}

int DispatchCommand(int slot) {
    (void)slot;
    return 0;
}

}  // namespace orvane
