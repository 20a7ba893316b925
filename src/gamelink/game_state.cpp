/*
 * Keeps the facts learned about the game server in plain variables without a lock.
 * ConsoleDisconnect returns the version, the PunkBuster version text and the status port to
 * unknown, and ConsoleConnect looks for the port again when it is 0.
 */
#include "gamelink/game_state.h"

#include <cstring>

namespace orvane {

namespace {

float g_version = 0.0f;
bool g_punkbuster = false;
bool g_paused = false;
char g_punkbuster_version[kPunkBusterVersionSize] = {};
int g_status_port = 0;

}  // namespace

float DetectedServerVersion() {
    return g_version;
}

void SetDetectedServerVersion(float version) {
    g_version = version;
}

bool PunkBusterOnServer() {
    return g_punkbuster;
}

void SetPunkBusterOnServer(bool enabled) {
    g_punkbuster = enabled;
}

bool GamePaused() {
    return g_paused;
}

void SetGamePaused(bool paused) {
    g_paused = paused;
}

const char* PunkBusterVersionText() {
    // Points to the live buffer, so the next SetPunkBusterVersionText changes what the caller
    // sees.
    return g_punkbuster_version;
}

void SetPunkBusterVersionText(const char* text) {
    // The buffer is wiped before the copy, so `text` must not point into it.
    std::memset(g_punkbuster_version, 0, sizeof g_punkbuster_version);
    if (text != nullptr) {
        std::strncpy(g_punkbuster_version, text, sizeof g_punkbuster_version - 1);
    }
}

int StatusPort() {
    return g_status_port;
}

void SetStatusPort(int port) {
    g_status_port = port;
}

void ResetGameState() {
    g_version = 0.0f;
    g_punkbuster = false;
    g_paused = false;
    SetPunkBusterVersionText(nullptr);
    g_status_port = 0;
}

}  // namespace orvane
