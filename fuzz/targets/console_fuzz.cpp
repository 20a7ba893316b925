// Replies of the game's remote console over a live connection to a stand-in game server
// in this process: the first byte picks a poll (with or without an event handler) or a
// command, the rest is the reply exactly as the server sends it. A reply that is complete
// keeps the connection (with the first byte's top bit set, the next reply must then still
// read as sent); one that breaks off is followed by the server closing it, and the next input
// connects again. A client is logged in so that game events reach a socket.
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/action_queue.h"
#include "base/log.h"
#include "clients/accounts.h"
#include "clients/sessions.h"
#include "gamelink/console.h"
#include "gamelink/console_events.h"
#include "support/fake_game.h"
#include "support/fuzz_support.h"

using namespace orvane;
using orvane::fuzz::Input;

namespace {

constexpr const char* kCommands[] = {"game.listPlayers", "admin.serverMessage \"hello\"",
                                     "pb_sv_plist", "admin.timeLimit\nadmin.scoreLimit\n"};

int g_client = -1;  // the client's end of the logged-in connection
std::size_t g_event_bytes = 0;

void OnEvent(const char* text) {
    g_event_bytes += std::strlen(text);
}

void Drain() {
    char buffer[4096];
    while (recv(g_client, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::FreshDaemonState();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        fuzz::Fail("socketpair failed");
    }
    g_client = sv[1];
    OccupySlot(1, sv[0], "watcher", "10.0.0.1:5000", kAccessAdmin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The connection and the logged-in client stay; what one input leaves behind does not.
    fuzz::ApplyFuzzPaths();
    ResetActionQueue();
    ForgetWaitingEvents();
    if (!ConsoleConnected()) {
        fuzz::ConnectConsole();
    }
    Input in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::string reply(in.Rest());
    const std::size_t complete = fuzz::CompleteConsoleReply(reply);
    fuzz::FakeGame& game = fuzz::FakeGame::Get();
    game.Clear();
    if (complete > 0) {
        game.ScriptConsole(reply.substr(0, complete), false);
    } else {
        game.ScriptConsole(reply, true);
    }
    g_event_bytes = 0;
    const char* text = nullptr;
    if ((choice & 1) != 0) {
        text = PollConsole((choice & 2) != 0 ? OnEvent : nullptr);
    } else {
        text = SendConsoleCommand(kCommands[(choice >> 1) % std::size(kCommands)]);
    }
    if (text != nullptr) {
        // What comes back is made of the reply's strings, each with one line feed in place
        // of its length word.
        FUZZ_CHECK(std::strlen(text) + g_event_bytes <= reply.size());
        FUZZ_CHECK(ConsoleConnected());
    } else {
        FUZZ_CHECK(!ConsoleConnected());
    }
    if (complete == 0) {
        // The server closed the connection after a broken reply.
        FUZZ_CHECK(text == nullptr);
    }
    if (ConsoleConnected() && (choice & 0x80) != 0) {
        // A kept connection is still in step: the next reply reads as sent.
        game.ScriptConsole(fuzz::ConsoleReply({">", "in step"}), false);
        const char* next = PollConsole(nullptr);
        FUZZ_CHECK(next != nullptr && std::strcmp(next, "in step\n") == 0);
    }
    Drain();
    return 0;
}
