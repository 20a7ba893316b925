// The command-line records: switches and values, the daemon's paths and the two
// pass-through buffers for the game server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

inline constexpr int kPathMax = 4095;
inline constexpr int kPassThroughMax = 1023;
inline constexpr int kDefaultListenPort = 14667;

struct DaemonOptions {
    bool daemon = false;
    bool start_server = false;
    bool stop_server = false;
    bool auto_restart = false;
    // -hangrestart: seconds a running game server may go without answering its console or
    // a status query before it is treated as crashed; 0 = never.
    int hang_restart = 0;
    bool priority_given = false;
    int priority = 0;
    bool syslog = false;
    int syslog_facility = -1;  // 0..7 = LOCAL0..LOCAL7
    bool reuse_address = false;
    bool stop_server_on_exit = false;
    bool quit_with_server = false;
    bool kill = false;
    bool pid_file_given = false;
    bool debug = false;
    bool admin_log = false;
    bool status_log = false;
    bool message_log = false;
    bool admin_as_server_messages = true;  // cleared by -noadmin
    bool kick_delay = true;                // cleared by -nodelay
    int status_monitor = 0;
    int listen_port = kDefaultListenPort;
    std::uint32_t command_line_address = 0;  // host byte order, 0 = none
    std::string system_description;
    bool punkbuster_installed = false;
    // --penalty-exempt: addresses (host byte order) whose failed logins are logged but never
    // start the per-address login penalty (a trusted front end such as the web console).
    std::vector<std::uint32_t> penalty_exempt;
};

struct DaemonPaths {
    std::string server_dir;    // never ends with "/"
    std::string overlay_dir;   // empty, or ends with "/"
    std::string settings_dir;  // overlay + "settings", or server + "/mods/bf1942/settings"
    std::string logs_dir;      // overlay + "logs", only with an overlay directory
    std::string log_file;      // logs_dir or server_dir, followed by "/orvaned.log"
    std::string pid_file;      // the -pid value
};

// The process-wide records, set by the command line at start-up.
const DaemonOptions& Options();
const DaemonPaths& Paths();
void SetOptions(const DaemonOptions& options);
void SetPaths(const DaemonPaths& paths);
// Pass-through buffers: " +name value" pairs for the game's command line, and
// "name value\n" lines appended to serversettings.con (each at most 1023 characters).
const std::string& ServerArgs();
const std::string& ServerCmds();
void AppendServerArgs(const std::string& text);
void AppendServerCmds(const std::string& text);
void ClearPassThrough();

// Derives settings_dir, logs_dir and log_file from server_dir and overlay_dir.
void DerivePaths();

// The path of a file in the settings directory.
std::string SettingsFile(const char* name);

// Test support: every record back to its initial state.
void ResetOptions();

}  // namespace orvane
