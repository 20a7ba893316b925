/*
 * Puts the daemon's process-wide state back by calling each module's own reset in one fixed
 * sequence, from the main loop down to the options.
 */
#include "daemon/reset.h"

#include "admin/actions.h"
#include "base/action_queue.h"
#include "base/alerts.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/log_summary.h"
#include "base/notify.h"
#include "base/options.h"
#include "base/signals.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "clients/shared_key.h"
#include "daemon/loop.h"
#include "daemon/passes.h"
#include "gamelink/reset.h"
#include "maps/maps.h"
#include "remote/dispatch.h"
#include "remote/login.h"
#include "remote/penalty.h"
#include "schedule/schedule.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"
#include "supervisor/watch.h"

namespace orvane {

void ResetDaemonState() {
    // Closes the listen socket, which would otherwise stay open into the next test.
    ResetMainLoop();
    ResetLogins();
    ResetDispatch();
    ResetPenalties();
    ResetAlerts();
    ResetServiceNotifier();
    ResetReadiness();
    // An idle count of 99 left behind would make the next status pass without players the 100th,
    // enough to post the idle map change.
    ResetPassState();
    ResetAdmin();
    ResetSchedule();
    ResetMaps();
    ResetGameLink();
    ResetSupervisionMemory();
    ResetServerEnd();
    ResetServerProcess();
    RestoreBuiltInSettings();
    ResetSettings();
    ResetSharedKey();
    ResetUserTable();
    ResetClientTable();
    ResetActionQueue();
    ResetSignalState();
    ClearClock();
    ResetLog();
    ResetLogSummaries();
    // Runs after the other module resets, so one that reads Options() still sees the values in
    // force.
    ResetOptions();
    // Comes last to drop an error code that a reset above may have left.
    LastError = 0;
}

}  // namespace orvane
