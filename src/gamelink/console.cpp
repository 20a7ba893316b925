// The console connection: credentials, connecting and logging in, and disconnecting.
#include "gamelink/console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/action_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/options.h"
#include "gamelink/console_events.h"
#include "gamelink/console_internal.h"
#include "gamelink/console_wire.h"
#include "gamelink/game_state.h"
#include "gamelink/live_settings.h"
#include "gamelink/players.h"
#include "gamelink/status.h"
#include "proto/wire.h"
#include "settings/table.h"

namespace orvane {

namespace {

int g_socket = -1;
bool g_connected = false;
char g_user[kConsoleCredentialBytes] = {};
char g_password[kConsoleCredentialBytes] = {};
std::int64_t g_answered_ms = 0;
bool g_silent_in_pass = false;

void CloseSocket() {
    if (g_socket >= 0) {
        close(g_socket);
    }
    g_socket = -1;
}

// Clearing the whole buffer first leaves nothing of a longer earlier credential, and copying at
// most 31 characters keeps the last byte zero. `text` must not point into `target`, which is wiped
// before the copy.
void CopyCredential(char (&target)[kConsoleCredentialBytes], const char* text) {
    std::memset(target, 0, sizeof target);
    if (text != nullptr) {
        std::strncpy(target, text, sizeof target - 1);
    }
}

// Waits up to 2 seconds for a non-blocking connect to finish. 1, or 0 with LastError.
int WaitConnected(int fd) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLOUT;
    int ready = 0;
    do {
        ready = poll(&p, 1, kWireWaitMillis);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        LastError = ETIMEDOUT;
        return 0;
    }
    if (ready < 0) {
        LastError = errno;
        return 0;
    }
    // A finished poll only says that the connect has ended, not that it worked. SO_ERROR holds the
    // outcome: 0 for success, otherwise the error number, such as ECONNREFUSED.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
    }
    if (error != 0) {
        LastError = error;
        return 0;
    }
    return 1;
}

// The login exchange: the key, the enciphered user name and password, the answer byte.
int Login(int fd) {
    std::uint8_t key[kConsoleKeySize];
    if (!WireDone(ReceiveAll(fd, key, sizeof key))) {
        return 0;
    }
    const std::string fields = EncodeLoginField(g_user, key) + EncodeLoginField(g_password, key);
    std::uint8_t answer = 0;
    if (!WireDone(SendAll(fd, fields.data(), fields.size())) ||
        !WireDone(ReceiveByte(fd, &answer))) {
        return 0;
    }
    NoteGameAnswered();  // a refusal is an answer too
    if (answer == 0) {
        LastError = kErrConsoleLogin;
        return 0;
    }
    return 1;
}

// Opens the connection and logs in. 1 with g_socket open, else 0 with LastError.
int OpenConsole() {
    const auto address = static_cast<std::uint32_t>(SettingValue(Setting::kGameServerIP));
    const int port = SettingValue(Setting::kManagerConsolePort);
    if (address == 0) {
        LogMessage(kLogError, "Couldn't connect to console, IP address is zero!");
        LastError = 0;
        return 0;
    }
    if (port == 0) {
        LogMessage(kLogError, "Couldn't connect to console, port address is zero!");
        LastError = 0;
        return 0;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LastError = errno;
        return 0;
    }
    g_socket = fd;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(address);
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        LastError = errno;
        CloseSocket();
        return 0;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN) {
        LastError = errno;
        CloseSocket();
        return 0;
    }
    if (!WaitConnected(fd) || !Login(fd)) {
        if (LastError == ETIMEDOUT) {
            NoteGameSilent();
        }
        CloseSocket();
        return 0;
    }
    return 1;
}

// Ends a connection attempt that failed after the login, with its reason.
int FailSync(int code, const char* debug_message) {
    if (Options().debug) {
        LogMessage(kLogDebug, "%s", debug_message);
    }
    ConsoleDisconnect();
    LastError = code;
    return 0;
}

}  // namespace

void SetConsoleCredentials(const char* user, const char* password) {
    CopyCredential(g_user, user);
    CopyCredential(g_password, password);
}

const char* ConsoleUser() {
    return g_user;
}

const char* ConsolePassword() {
    return g_password;
}

bool ConsoleConnected() {
    return g_connected;
}

int ConsoleSocket() {
    return g_socket;
}

int ConsoleConnect() {
    if (g_connected) {
        return 1;
    }
    if (g_silent_in_pass) {
        LastError = ETIMEDOUT;  // this pass has waited on the game once already
        return 0;
    }
    if (!OpenConsole()) {
        return 0;
    }
    g_connected = true;
    if (StatusPort() == 0 && !IdentifyStatusPort()) {
        return FailSync(kErrStatusPort, "DEBUG: Couldn't identify server status port!");
    }
    if (!SyncSettingsFromServer()) {
        return FailSync(kErrConsoleSettings, "DEBUG: Couldn't sync current settings!");
    }
    const int listed = GetPlayerList();
    if (listed == 0) {
        return FailSync(kErrConsolePlayers, "DEBUG: Couldn't sync player list!");
    }
    if (listed == kPlayerListAwaitsGuids) {
        // The GUIDs follow with PunkBuster's answer; the link stands without them.
        PostContinuation(kActionReadPlayerGuids, nullptr, kPunkBusterAnswerMillis);
    }
    LogMessage(kLogInfo, "Connected");
    return 1;
}

void ConsoleDisconnect() {
    if (!g_connected) {
        return;
    }
    CloseSocket();
    SetPunkBusterVersionText(nullptr);
    SetDetectedServerVersion(0.0f);
    SetStatusPort(0);
    ResetSmartBalance();
    g_connected = false;
    ClearPlayerList();
    ForgetWaitingEvents();
    LogMessage(kLogInfo, "Disconnected");
}

void ConsoleTransferFailed() {
    const int error = LastError;
    if (error == ETIMEDOUT) {
        NoteGameSilent();
    }
    if (error == ECONNABORTED || error == ECONNRESET || error == EPIPE) {
        LogMessage(kLogWarning, "Connection reset");
    } else if (error != 0) {
        LogMessage(kLogError, "Couldn't send message to console! %s", ErrorText(error));
    }
    ConsoleDisconnect();
    LastError = error;
}

std::int64_t GameAnsweredAtMillis() {
    return g_answered_ms;
}

void NoteGameAnswered() {
    g_answered_ms = MonotonicMillis();
    g_silent_in_pass = false;
}

void BeginGamePass() {
    g_silent_in_pass = false;
}

bool GameSilentInThisPass() {
    return g_silent_in_pass;
}

void NoteGameSilent() {
    g_silent_in_pass = true;
}

void ResetConsole() {
    g_answered_ms = 0;
    g_silent_in_pass = false;
    CloseSocket();
    g_connected = false;
    CopyCredential(g_user, nullptr);
    CopyCredential(g_password, nullptr);
    ForgetWaitingEvents();
}

}  // namespace orvane
