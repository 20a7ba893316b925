// Calls from the supervision into modules that plug into it: the game console client, the
// status query client, the player list, the map rotation, the scheduler and the automatic
// administration. Each module installs its entries at start-up; an entry left null means
// the module is not part of this build, and the supervision then behaves as if the game
// console were not connected, no status were known and no event were scheduled.
#pragma once

#include <cstdint>

namespace orvane {

struct SupervisionLinks {
    // Game console client.
    bool (*console_connected)() = nullptr;
    int (*send_console_command)(const char* command) = nullptr;  // 1 = the game answered
    void (*console_disconnect)() = nullptr;                      // logs "Disconnected"
    void (*poll_console)() = nullptr;
    int (*console_socket)() = nullptr;  // the open console socket, -1 when none
    // Called when a server has just been started (status port unknown, console not
    // connected) and when it is being stopped (team summaries "??", status port unknown).
    void (*server_started)() = nullptr;
    void (*server_stopping)() = nullptr;

    // Status query client: 1, or 0 with LastError; the value of a key of the last reply.
    int (*query_status)() = nullptr;
    const char* (*status_value)(const char* key) = nullptr;
    // Player statistics: 1, or 0 with LastError (0 when there was nothing to log).
    int (*log_player_stats)(const char* path) = nullptr;

    // Map rotation: the combo being played ("-..." when unknown), and the next-map override.
    const char* (*current_map_combo)() = nullptr;
    const char* (*next_map_override)() = nullptr;
    void (*set_next_map_override)(const char* combo) = nullptr;

    // Scheduler: 1 when an event fired; the pending end-of-round event (id 0 = none).
    int (*check_schedule)() = nullptr;
    int (*pending_event_id)() = nullptr;
    std::int32_t (*pending_event_pid)() = nullptr;
    void (*fire_scheduled_event)(int id) = nullptr;
    void (*clear_pending_event)() = nullptr;

    // While the console is connected, every supervision period.
    int (*get_player_list)() = nullptr;  // 1 when the list was rebuilt
    void (*expire_timed_bans)() = nullptr;
    void (*auto_announce)() = nullptr;
    void (*apply_auto_kick_rules)() = nullptr;
};

SupervisionLinks& Links();
void ResetLinks();

}  // namespace orvane
