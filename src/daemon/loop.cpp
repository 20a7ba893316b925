#include "daemon/loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/action_queue.h"
#include "base/alerts.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/log_summary.h"
#include "base/notify.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/util.h"
#include "clients/session_io.h"
#include "clients/sessions.h"
#include "daemon/executor.h"
#include "daemon/passes.h"
#include "gamelink/console.h"
#include "gamelink/players.h"
#include "proto/transfer.h"
#include "remote/dispatch.h"
#include "remote/login.h"
#include "remote/penalty.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"

namespace orvane {
namespace {

constexpr int kPassMillis = 3000;
constexpr int kStatusPeriod = 3;
constexpr int kDrainQuietMillis = 5000;
// However busy the clients keep it, the shutdown drain ends after this long.
constexpr int kDrainTotalMillis = 15000;
// Connections taken from the listen queue in one pass; the rest wait for the next pass.
constexpr int kAcceptsPerPass = 64;
// Chunks read and dropped from one descriptor at a time while draining.
constexpr int kDiscardChunks = 64;
constexpr int kChunk = 1024;
constexpr char kSupportContact[] = "orvane-support@example.org";
// Closing sockets watched at a time (cut-off sessions finishing their last message).
constexpr int kMaxClosing = 64;

int g_listen = -1;

// Bytes waiting on a descriptor; -1 when that cannot be asked.
int BytesWaiting(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

// Reads and discards what waits on a descriptor, in 1024-byte chunks (at most
// kDiscardChunks of them, so that a peer that never stops sending cannot hold the caller).
void Discard(int fd) {
    char chunk[kChunk];
    for (int n = 0; n < kDiscardChunks && BytesWaiting(fd) > 0; ++n) {
        if (read(fd, chunk, sizeof chunk) <= 0) {
            return;
        }
    }
}

void CloseClient(int fd) {
    ReleaseSlot(FindSlotBySocket(fd));
    close(fd);
}

enum class Watched : std::uint8_t { kListen, kClient, kLogin, kClosing };

// The watched set of one wait: the listen socket, every client's socket and every login
// in progress. Built afresh for each wait from the slot table and the pending logins, so a
// session that ends anywhere (a broadcast that finds it dead, a disconnect action) is
// simply no longer watched.
struct WatchedSet {
    static constexpr int kCapacity = 1 + kMaxClients + kMaxPendingLogins + kMaxClosing;
    pollfd fds[kCapacity];
    Watched kinds[kCapacity];
    int count = 0;

    void Add(int fd, short events, Watched kind) {
        fds[count] = pollfd{fd, events, 0};
        kinds[count] = kind;
        ++count;
    }
};

// A client's socket is watched for its requests (and its closing) unless it waits for a
// reply still being prepared or a whole request of it waits for its pass, and for room to
// write while its output waits.
short ClientEvents(int slot, bool reading) {
    short events = 0;
    if (reading && !ClientWaiting(slot) && !ClientRequestReady(slot)) {
        // A client's closing shows apart from its data.
        events |= POLLIN | POLLRDHUP;
    }
    if (PendingClientOutput(slot) > 0) {
        events |= POLLOUT;
    }
    return events;
}

void BuildWatchedSet(WatchedSet& set, bool with_listen) {
    set.count = 0;
    if (with_listen && g_listen >= 0) {
        set.Add(g_listen, POLLIN, Watched::kListen);
    }
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        const int fd = ClientSlot(slot)->socket;
        const short events = ClientEvents(slot, true);
        if (fd > 0 && events != 0) {
            set.Add(fd, events, Watched::kClient);
        }
    }
    if (with_listen) {
        for (int i = 0; i < PendingLoginCount(); ++i) {
            set.Add(PendingLoginSocket(i), POLLIN, Watched::kLogin);
        }
        for (int i = 0; i < ClosingSocketCount() && i < kMaxClosing; ++i) {
            set.Add(ClosingSocket(i), POLLOUT, Watched::kClosing);
        }
    }
}

// The wait of one pass: the pass period, or less when a login's deadline or a prepared
// reply comes first.
int PassWaitMillis() {
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        if (ClientRequestReady(slot)) {
            return 0;  // a whole request waits for its pass
        }
    }
    std::int64_t deadline = NextLoginDeadline();
    const std::int64_t prepared = NextPreparedReply();
    if (prepared >= 0 && (deadline < 0 || prepared < deadline)) {
        deadline = prepared;
    }
    // A continuation of the daemon's own work (a PunkBuster answer awaited, the start of a
    // scheduled restart) is run when due, not at the next 3-second step.
    const std::int64_t due_in = ContinuationDueIn();
    if (due_in >= 0) {
        const std::int64_t continuation = MonotonicMillis() + due_in;
        if (deadline < 0 || continuation < deadline) {
            deadline = continuation;
        }
    }
    if (deadline < 0) {
        return kPassMillis;
    }
    const std::int64_t left = deadline - MonotonicMillis();
    if (left <= 0) {
        return 0;
    }
    return left < kPassMillis ? static_cast<int>(left) + 1 : kPassMillis;
}

// Takes the waiting connections from the listen queue and starts their logins.
void AcceptClients() {
    for (int n = 0; n < kAcceptsPerPass; ++n) {
        const int fd = accept4(g_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // Answers are small and go out at once; no waiting to fill a segment.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        BeginLogin(fd);
    }
}

void ServeClient(int slot, int fd, short revents) {
    if ((revents & POLLOUT) != 0) {
        FlushClientOutput(slot);
        if (ClientSlot(slot)->socket != fd) {
            return;  // its output failed on a dead socket
        }
    }
    if ((revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        ServeClientConnection(slot, (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
        // The reply goes out at once, as far as the socket takes it.
        if (PendingClientOutput(slot) > 0) {
            FlushClientOutput(slot);
        }
    }
}

// Every pass: the service manager's watchdog and status line, and the alert runs collected
// (or killed when their time is up).
void TendServiceAndAlerts() {
    NotifyWatchdog();
    int admins = 0;
    for (int slot = 1; slot < kClientSlots; ++slot) {
        admins += ClientSlot(slot)->socket > 0 ? 1 : 0;
    }
    NotifyStatus(ServiceStatusLine(Server().running, PlayerCount(), admins));
    TendAlerts();
}

// One client's event while draining: its output goes out, and what it sends is read and
// dropped; a client that closed (or whose socket cannot be asked any more) is let go.
void DrainClient(int fd, short revents) {
    if (revents == 0 || FindSlotBySocket(fd) <= 0) {
        return;
    }
    if ((revents & POLLOUT) != 0 && FlushClientOutput(FindSlotBySocket(fd)) < 0) {
        return;
    }
    if ((revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == 0) {
        return;
    }
    const int waiting = BytesWaiting(fd);
    if (waiting == 0) {
        CloseClient(fd);
    } else if (waiting > 0) {
        Discard(fd);
    } else {
        ReleaseSlot(FindSlotBySocket(fd));  // no longer a descriptor that can be asked
    }
}

// Drains the client connections until they stay quiet, or at most kDrainTotalMillis. The
// listen socket stays out of this wait: a connection waiting to be accepted would keep it
// readable for ever.
void DrainClientConnections() {
    const std::int64_t drain_end = MonotonicMillis() + kDrainTotalMillis;
    for (;;) {
        const std::int64_t left = drain_end - MonotonicMillis();
        WatchedSet set;
        BuildWatchedSet(set, false);
        const int wait = left < kDrainQuietMillis ? static_cast<int>(left) : kDrainQuietMillis;
        if (set.count == 0 || wait <= 0 ||
            poll(set.fds, static_cast<nfds_t>(set.count), wait) <= 0) {
            if (set.count > 0 && wait < kDrainQuietMillis) {
                // The total time ran out before the connections went quiet.
                LogMessage(kLogInfo, "Stopped draining client connections after %i seconds.",
                           kDrainTotalMillis / 1000);
            }
            return;
        }
        for (int i = 0; i < set.count; ++i) {
            DrainClient(set.fds[i].fd, set.fds[i].revents);
        }
    }
}

// The game server's console link and the listen socket, emptied and closed.
void CloseDaemonSockets() {
    const int console = ConsoleSocket();
    if (console >= 0) {
        Discard(console);
        ConsoleDisconnect();
    }
    if (g_listen >= 0) {
        Discard(g_listen);
        close(g_listen);
        g_listen = -1;
    }
}

void Shutdown() {
    NotifyStopping();
    for (int slot = 1; slot < kClientSlots; ++slot) {
        if (ClientSlot(slot)->socket != 0) {
            NotifyClient(slot, kEventDisconnect, nullptr, 0);
        }
    }
    // Logins still in progress are simply closed, and so are cut-off sessions.
    ResetLogins();
    CloseClosingSockets();
    // The goodbyes and whatever else waits go out as the clients take them, within the
    // drain's bound.
    FlushAllClientOutput();
    DrainClientConnections();
    if (Options().stop_server_on_exit) {
        StopServer();
    }
    AwaitServerEnd();  // a stop under way is finished here: the loop has ended
    CloseDaemonSockets();
    // The last alert, and every run still going gets its time to end.
    AlertDetails exiting;
    exiting.exit_code = ExitStatusCell() & 0xFF;
    RaiseAlert(AlertEvent::kExiting, exiting);
    FinishAlerts();
    FlushAllLogSummaries();
    LogMessage(kLogInfo, "Exited");
}

// The Now() seconds of the last status and supervision passes.
struct PassTimes {
    std::int64_t status = 0;
    std::int64_t supervision = 0;
};

enum class AfterWait : std::uint8_t { kServe, kWaitAgain, kEnd };

// A wait that failed with `error`. Interrupted by a signal, the pass goes on as a quiet one
// when there is a signal's record or a game server's end to handle (else the loop waits
// again); any other failure ends the loop.
AfterWait AfterFailedWait(int error) {
    LastError = error;
    if (LastError == EINTR) {
        // A signal: its record is handled at the top of the next pass.
        if (PendingSignal() == 0 && ExitStatusCell() == -1) {
            return AfterWait::kWaitAgain;
        }
        return AfterWait::kServe;
    }
    LogMessage(kLogError, "Select() returned an error! %s", ErrorText(LastError));
    return AfterWait::kEnd;
}

// The end of the game server, when one was seen: logged, and the supervision pass comes at
// once. True when the daemon ends with it (-quit).
bool ServerEndEndsLoop(PassTimes& times) {
    const int status = TakeExitStatus();
    if (status == -1) {
        return false;
    }
    LogMessage(kLogInfo, "Server terminated with exit code %i.", status);
    times.supervision = 0;
    if (Options().quit_with_server) {
        LogMessage(kLogInfo, "Exiting due to -quit.");
        return true;
    }
    return false;
}

// The signal caught, if any: SIGHUP reads the accounts and the schedule again, any other
// ends the loop.
bool SignalEndsLoop() {
    const int signo = TakeSignal();
    if (signo == 1) {
        PostAction(kActionReloadAccounts, nullptr, 0, 0);
        PostAction(kActionReloadSchedule, nullptr, 0, 0);
    } else if (signo != 0) {
        LogMessage(kLogInfo, "Exiting due to signal (%i).", signo);
        SetExitStatusCell(signo);
        return true;
    }
    return false;
}

// The status pass every kStatusPeriod seconds, the supervision pass every
// manager.monitorTimerPeriod seconds.
void RunDuePasses(PassTimes& times) {
    const std::int64_t now = Now();
    if (now >= times.status + kStatusPeriod) {
        StatusMonitorTick();
        times.status = now;
    }
    if (now >= times.supervision + SettingValue(Setting::kManagerMonitorTimerPeriod)) {
        SupervisionTick();
        times.supervision = now;
    }
}

// The daemon's own work of every pass, before the clients are served.
void TendDaemonWork() {
    RunDueActions(ExecuteAction);
    ExpireLogins();
    TendPenalties();
    FlushLogSummaries();
}

// Serves what the wait found ready; `served` marks the clients whose socket had more than
// room to write. Clients and logins first, new connections last: a descriptor that ended
// earlier in this pass can be taken by a new connection only after its old entry was seen.
void ServeReadyDescriptors(const WatchedSet& set, bool (&served)[kClientSlots]) {
    bool listen_ready = false;
    for (int i = 0; i < set.count; ++i) {
        if (set.fds[i].revents == 0) {
            continue;
        }
        const int fd = set.fds[i].fd;
        switch (set.kinds[i]) {
            case Watched::kListen:
                listen_ready = true;
                break;
            case Watched::kClient: {
                // (A session that ended earlier in this pass is skipped.)
                const int slot = FindSlotBySocket(fd);
                if (slot > 0) {
                    ServeClient(slot, fd, set.fds[i].revents);
                    served[slot] = (set.fds[i].revents & ~POLLOUT) != 0;
                }
                break;
            }
            case Watched::kLogin:
                ContinueLogin(fd);
                break;
            case Watched::kClosing:
                FlushClosingSocket(fd);
                break;
        }
    }
    if (listen_ready) {
        AcceptClients();
    }
}

// Requests that arrived together are served one a pass, in the order they came.
void ServeWaitingRequests(const bool (&served)[kClientSlots]) {
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        if (!served[slot] && ClientRequestReady(slot)) {
            ServeClientRequest(slot);
        }
    }
}

// The end of every pass: the actions and replies the clients' requests made due, the
// sessions past their deadlines, and what this pass queued goes out now, as far as each
// socket takes it (the rest when the socket has room again).
void FinishClientWork() {
    RunDueActions(ExecuteAction);
    RunPreparedReplies();
    ExpireClientSessions();
    FlushAllClientOutput();
}

}  // namespace

int ListenSocket() {
    return g_listen;
}

void ResetMainLoop() {
    if (g_listen >= 0) {
        close(g_listen);
        g_listen = -1;
    }
}

int OpenListenSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't create a server socket! %s", ErrorText(LastError));
        return -1;
    }
    if (fd <= 2) {
        LogMessage(kLogError, "Invalid server file descriptor! Please report this error to %s.",
                   kSupportContact);
        close(fd);
        return -1;
    }
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't change server socket mode to non-blocking! %s",
                   ErrorText(LastError));
        close(fd);
        return -1;
    }
    if (Options().reuse_address && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't set socket reuse-address option! %s", ErrorText(LastError));
        close(fd);
        return -1;
    }
    linger off{0, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't set socket linger option! %s", ErrorText(LastError));
        close(fd);
        return kListenLingerFailed;
    }
    const auto address = static_cast<std::uint32_t>(SettingValue(Setting::kGameServerIP));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(static_cast<std::uint16_t>(Options().listen_port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't bind server socket! %s", ErrorText(LastError));
        close(fd);
        return -1;
    }
    if (listen(fd, SOMAXCONN) != 0) {
        LastError = errno;
        LogMessage(kLogError, "Couldn't create a connection queue! %s", ErrorText(LastError));
        close(fd);
        return -1;
    }
    LogMessage(kLogInfo, "Listening on %s:%i.", FormatIPv4(address), Options().listen_port);
    g_listen = fd;
    return fd;
}

int RunMainLoop() {
    PassTimes times;
    WatchedSet set;
    for (;;) {
        BuildWatchedSet(set, true);
        int ready = poll(set.fds, static_cast<nfds_t>(set.count), PassWaitMillis());
        const int wait_error = errno;  // taken before the work below can change it
        if (ready == 0) {
            // A quiet pass: the buffers of the last transfer go back to the system.
            ReleaseTransferBuffers();
        }
        LogCaughtSignals();
        TendServiceAndAlerts();
        if (ready < 0) {
            const AfterWait after = AfterFailedWait(wait_error);
            if (after == AfterWait::kWaitAgain) {
                continue;
            }
            if (after == AfterWait::kEnd) {
                break;
            }
            ready = 0;
        }
        if (ServerEndEndsLoop(times) || SignalEndsLoop()) {
            break;
        }
        RunDuePasses(times);
        TendDaemonWork();
        bool served[kClientSlots] = {};
        if (ready > 0) {
            ServeReadyDescriptors(set, served);
        }
        ServeWaitingRequests(served);
        FinishClientWork();
    }
    Shutdown();
    return ExitStatusCell() & 0xFF;
}

}  // namespace orvane
