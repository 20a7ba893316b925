/*
 * Logs one version line and returns 0, ignoring its arguments.
 */
#include "core/startup.h"

#include "core/log.h"

namespace orvane {

int RunDaemon(int, char**) {
    LogMessage(6, "Orvane v2.0 (final)");
    return 0;
}

}  // namespace orvane
