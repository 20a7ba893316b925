// The queue of server actions: every subsystem that acts on the running game posts an
// action here, and the main loop hands the due ones to the daemon's executor twice per
// pass. Posting works from every layer; what an action does is known only at the top. The
// queue is for work that waits (a delay, the game's answer) and for what a client or the
// game asks of the layers above the asker. An event for the clients is no action: it is
// sent with BroadcastEvent (clients/sessions.h) where it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr int kActionQueueSize = 32;
inline constexpr int kActionTextMax = 255;

// Action codes (the 0xB00B family). The gaps are codes that nothing posts any more; they
// stay free so that a code in a log line always means the same action.
enum ActionCode : std::uint32_t {
    kActionConnectConsole = 0xB00B0000,
    kActionDisconnectClient = 0xB00B0003,
    kActionPause = 0xB00B0006,
    kActionChangeMap = 0xB00B0007,
    kActionRunNextMap = 0xB00B0008,
    kActionSetNextMap = 0xB00B0009,
    kActionSetIdleMap = 0xB00B000A,
    kActionRestartMap = 0xB00B000B,
    kActionKickPlayer = 0xB00B000C,
    kActionBanPlayer = 0xB00B000D,
    kActionRemoveBan = 0xB00B000E,
    kActionClearBans = 0xB00B000F,
    kActionBanName = 0xB00B0010,
    kActionVerifyBanSync = 0xB00B0011,
    kActionSyncToServerBans = 0xB00B0012,
    kActionSyncFromServerBans = 0xB00B0013,
    kActionSayChat = 0xB00B0014,
    kActionServerMessage = 0xB00B0015,
    kActionConsoleCommand = 0xB00B0016,
    kActionChangeOwnPassword = 0xB00B0017,
    kActionScreenshot = 0xB00B0018,
    kActionSavePunkBuster = 0xB00B001B,
    kActionLoadPunkBuster = 0xB00B001C,
    kActionReloadAccounts = 0xB00B001D,
    kActionReloadSchedule = 0xB00B001E,
    // Continuations of the daemon's own work (never posted for a client's command).
    kActionReadPlayerGuids = 0xB00B0040,        // the GUIDs of a player list rebuilt at connection
    kActionFinishSupervision = 0xB00B0041,      // the GUIDs, then the rest of a supervision pass
    kActionReadPunkBusterVersion = 0xB00B0042,  // PunkBuster's answer to pb_sv_ver
    kActionScheduledStart = 0xB00B0043,         // the start that ends a scheduled restart
};

// One queue entry; code 0 marks a free entry.
struct QueuedAction {
    std::uint32_t code;
    char text[kActionTextMax + 1];
    std::int32_t actor;
    std::int32_t due;  // seconds since 1970 from which the action may run
};

// The fields of an action text, cut at `separator` (the texts use ',' or 0xFF). Runs of
// separators count as one and leading or trailing ones are dropped, so no field is empty:
// "5,,bad words," gives "5" and "bad words". With `count` 0 every field is returned; with a
// count exactly that many: missing fields are "" and fields past the count are dropped, so
// a caller may index every field it expects.
std::vector<std::string> SplitActionText(std::string_view text, char separator,
                                         std::size_t count = 0);

// The action that says the daemon's own texts (its rules, menu and schedule warnings) to the
// players: the server message, or the chat with -noadmin.
ActionCode PlayerMessageAction();

// Carries out one action; the main loop passes the daemon's executor to RunDueActions.
using ActionExecutor = void (*)(const QueuedAction& action);

// Queues an action (text may be null; cut to 255 characters) to run `delay` seconds from
// now, also when an equal one waits. A full queue drops it with a log line. Returns 1.
int PostAction(std::uint32_t code, const char* text, std::int32_t actor, int delay);
// Like PostAction, but does nothing while an action with the same code waits.
int PostActionOnce(std::uint32_t code, const char* text, std::int32_t actor, int delay);
// Hands every due action once to `execute`, in queue order, and removes it; a waiting
// continuation comes first, and holds every action back while it is not due (also one
// that an action of this scan posts: the scan ends there). Returns 1.
int RunDueActions(ActionExecutor execute);

// A continuation is the rest of a piece of work that waits for the game: the reading of
// PunkBuster's answer, which comes only with a later poll, or the start after the pause that
// follows a scheduled stop. The loop goes on serving meanwhile. One continuation waits at a
// time. While it waits, RunDueActions runs no queued action at all; once it is due, it runs
// first and the due actions after it. So the game receives the commands of the work and of
// the queue in the order it would if the work had waited in place.
//
// Posts the continuation `code` (text may be null; cut to 255 characters), to run as the
// daemon's own slot 0 once `delay_millis` have passed on the monotonic clock. 0 (with a log
// line) when another continuation waits already; the caller then gives up its work.
int PostContinuation(std::uint32_t code, const char* text, int delay_millis);
// Drops the waiting continuation when it has this code (a later decision overrides it).
// 1 when one was dropped.
int CancelContinuation(std::uint32_t code);
// Whether a continuation waits, and its code (0 when none).
bool ContinuationWaiting();
std::uint32_t WaitingContinuation();
// Milliseconds until the waiting continuation is due (0 when it is due, -1 when none waits).
std::int64_t ContinuationDueIn();

// Inspection (tests, diagnostics).
int QueuedActionCount();
const QueuedAction* QueuedActionAt(int index);

// Test support: empties the queue.
void ResetActionQueue();

}  // namespace orvane
