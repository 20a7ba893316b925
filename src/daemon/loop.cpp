#include "daemon/loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/action_queue.h"
#include "base/alerts.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/notify.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/util.h"
#include "clients/sessions.h"
#include "daemon/executor.h"
#include "daemon/passes.h"
#include "gamelink/console.h"
#include "gamelink/players.h"
#include "proto/transfer.h"
#include "remote/dispatch.h"
#include "remote/login.h"
#include "settings/rows.h"
#include "settings/table.h"
#include "supervisor/process.h"
#include "supervisor/start.h"

namespace orvane {
namespace {

constexpr int kWatchLimit = 1024;  // select() watches descriptors 0..1023 only
constexpr int kPassSeconds = 3;
constexpr int kStatusPeriod = 3;
constexpr int kDrainQuietSeconds = 5;
constexpr int kBacklog = 5;
constexpr int kChunk = 1024;
constexpr char kSupportContact[] = "orvane-support@example.org";

int g_listen = -1;

// Bytes waiting on a descriptor; -1 when that cannot be asked.
int BytesWaiting(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

// Reads and discards what waits on a descriptor, in 1024-byte chunks.
void Discard(int fd) {
    char chunk[kChunk];
    while (BytesWaiting(fd) > 0) {
        if (read(fd, chunk, sizeof chunk) <= 0) {
            return;
        }
    }
}

void CloseClient(int fd) {
    ReleaseSlot(FindSlotBySocket(fd));
    close(fd);
}

// The watched set: the listen socket and every client's socket. Built afresh for each wait
// from the slot table, so a session that ends anywhere (a broadcast that finds it dead, a
// disconnect action) is simply no longer watched.
fd_set WatchedSet(bool with_listen) {
    fd_set set;
    FD_ZERO(&set);
    if (with_listen && g_listen >= 0) {
        FD_SET(g_listen, &set);
    }
    for (int slot = 1; slot < kClientSlots; ++slot) {
        const int fd = ClientSlot(slot)->socket;
        if (fd > 0 && fd < kWatchLimit) {
            FD_SET(fd, &set);
        }
    }
    return set;
}

// Accepts one connection; the new client's descriptor, or -1.
int AcceptClient() {
    const int fd = accept(g_listen, nullptr, nullptr);
    if (fd < 0) {
        return -1;
    }
    if (fd >= kWatchLimit) {
        // It could never be watched: select() only covers descriptors below 1024.
        close(fd);
        LogMessage(6, "Couldn't accept client! Connection descriptor %i is out of range.", fd);
        return -1;
    }
    // Answers are small and go out at once; no waiting to fill a segment.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (HandleLogin(fd) == 1) {
        return fd;
    }
    close(fd);
    if (LastError != 0) {
        LogMessage(6, "Couldn't authenticate client! %s", ErrorText(LastError));
    }
    return -1;
}

void ServeClient(int fd) {
    const int waiting = BytesWaiting(fd);
    if (waiting > 0) {
        const int slot = FindSlotBySocket(fd);
        if (slot > 0) {
            DispatchCommand(slot);
        }
    } else if (waiting == 0) {
        CloseClient(fd);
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

void Shutdown() {
    NotifyStopping();
    for (int slot = 1; slot < kClientSlots; ++slot) {
        if (ClientSlot(slot)->socket != 0) {
            NotifyClient(slot, kEventDisconnect, nullptr, 0);
        }
    }
    // Drain the client connections until they stay quiet. The listen socket stays out of
    // this wait: a connection waiting to be accepted would keep it readable for ever.
    for (;;) {
        fd_set ready = WatchedSet(false);
        timeval timeout{kDrainQuietSeconds, 0};
        if (select(kWatchLimit, &ready, nullptr, nullptr, &timeout) <= 0) {
            break;
        }
        for (int fd = 0; fd < kWatchLimit; ++fd) {
            if (!FD_ISSET(fd, &ready) || fd == g_listen) {
                continue;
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
    }
    if (Options().stop_server_on_exit) {
        StopServer();
    }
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
    // The last alert, and every run still going gets its time to end.
    AlertDetails exiting;
    exiting.exit_code = ExitStatusCell() & 0xFF;
    RaiseAlert(AlertEvent::Exiting, exiting);
    FinishAlerts();
    LogMessage(6, "Exited");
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
        LogMessage(6, "Couldn't create a server socket! %s", ErrorText(LastError));
        return -1;
    }
    if (fd <= 2) {
        LogMessage(6, "Invalid server file descriptor! Please report this error to %s.",
                   kSupportContact);
        close(fd);
        return -1;
    }
    if (fd >= kWatchLimit) {
        LogMessage(6, "Couldn't create a server socket! Descriptor %i is out of range.", fd);
        close(fd);
        return -1;
    }
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        LastError = errno;
        LogMessage(6, "Couldn't change server socket mode to non-blocking! %s",
                   ErrorText(LastError));
        close(fd);
        return -1;
    }
    if (Options().reuse_address && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        LastError = errno;
        LogMessage(6, "Couldn't set socket reuse-address option! %s", ErrorText(LastError));
        close(fd);
        return -1;
    }
    linger off{0, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
        LastError = errno;
        LogMessage(6, "Couldn't set socket linger option! %s", ErrorText(LastError));
        close(fd);
        return kListenLingerFailed;
    }
    const auto address = static_cast<std::uint32_t>(SettingValue(Setting::GameServerIP));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(static_cast<std::uint16_t>(Options().listen_port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        LastError = errno;
        LogMessage(6, "Couldn't bind server socket! %s", ErrorText(LastError));
        close(fd);
        return -1;
    }
    if (listen(fd, kBacklog) != 0) {
        LastError = errno;
        LogMessage(6, "Couldn't create a connection queue! %s", ErrorText(LastError));
        close(fd);
        return -1;
    }
    LogMessage(6, "Listening on %s:%i.", FormatIPv4(address), Options().listen_port);
    g_listen = fd;
    return fd;
}

int RunMainLoop() {
    std::int64_t last_status_tick = 0;
    std::int64_t last_supervision_tick = 0;
    for (;;) {
        fd_set ready = WatchedSet(true);
        timeval timeout{kPassSeconds, 0};
        const int count = select(kWatchLimit, &ready, nullptr, nullptr, &timeout);
        if (count == 0) {
            // A quiet pass: the buffers of the last transfer go back to the system.
            ReleaseTransferBuffers();
        }
        LogCaughtSignals();
        TendServiceAndAlerts();
        if (count < 0) {
            LastError = errno;
            if (LastError == EINTR) {
                // A signal: its record is handled at the top of the next pass.
                if (PendingSignal() == 0 && ExitStatusCell() == -1) {
                    continue;
                }
                FD_ZERO(&ready);
            } else {
                LogMessage(6, "Select() returned an error! %s", ErrorText(LastError));
                break;
            }
        }

        const int status = TakeExitStatus();
        if (status != -1) {
            LogMessage(6, "Server terminated with exit code %i.", status);
            last_supervision_tick = 0;
            if (Options().quit_with_server) {
                LogMessage(6, "Exiting due to -quit.");
                break;
            }
        }

        const int signo = TakeSignal();
        if (signo == 1) {
            PostAction(kActionReloadAccounts, nullptr, 0, 0);
            PostAction(kActionReloadSchedule, nullptr, 0, 0);
        } else if (signo != 0) {
            LogMessage(6, "Exiting due to signal (%i).", signo);
            SetExitStatusCell(signo);
            break;
        }

        const std::int64_t now = Now();
        if (now >= last_status_tick + kStatusPeriod) {
            StatusMonitorTick();
            last_status_tick = now;
        }
        if (now >= last_supervision_tick + SettingValue(Setting::ManagerMonitorTimerPeriod)) {
            SupervisionTick();
            last_supervision_tick = now;
        }
        RunDueActions(ExecuteAction);

        if (count > 0) {
            // A client accepted in this pass may have the descriptor of one that ended
            // earlier in it; what select() found ready was the old one's.
            fd_set accepted;
            FD_ZERO(&accepted);
            for (int fd = 0; fd < kWatchLimit; ++fd) {
                if (!FD_ISSET(fd, &ready)) {
                    continue;
                }
                if (fd == g_listen) {
                    const int client = AcceptClient();
                    if (client >= 0) {
                        FD_SET(client, &accepted);
                    }
                } else if (!FD_ISSET(fd, &accepted) && FindSlotBySocket(fd) > 0) {
                    // (A session that ended earlier in this pass is skipped.)
                    ServeClient(fd);
                }
            }
        }
        RunDueActions(ExecuteAction);
    }
    Shutdown();
    return ExitStatusCell() & 0xFF;
}

}  // namespace orvane
