#include "daemon/passes.h"

#include <sys/resource.h>

#include <cerrno>

#include "base/action_queue.h"
#include "base/log.h"
#include "base/options.h"
#include "supervisor/process.h"
#include "supervisor/watch.h"

namespace orvane {
namespace {

void ApplyPriority() {
    const DaemonOptions& options = Options();
    if (!options.priority_given) {
        return;
    }
    const id_t pid = static_cast<id_t>(Server().pid);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, pid);
    if (current == -1 || current == options.priority) {
        return;
    }
    if (setpriority(PRIO_PROCESS, pid, options.priority) == 0) {
        LogMessage(6, "Changed server process priority to %i.", options.priority);
    } else {
        LastError = errno;
        LogMessage(6, "Couldn't set server priority! %s", ErrorText(LastError));
    }
}

}  // namespace

void ResetPassState() {}

void SupervisionTick() {
    if (!Server().running) {
        return;
    }
    const ServerState state = CheckServerState();
    if (state == ServerState::NotRunning) {
        HandleCrash();
    } else if (state == ServerState::Running) {
        ApplyPriority();
    }
}

void StatusMonitorTick() {
    const ServerProcess& server = Server();
    if (server.console_user[0] != '\0' && server.running) {
        PostActionOnce(kActionConnectConsole, nullptr, 0, 0);
    }
}

}  // namespace orvane
