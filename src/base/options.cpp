/*
 * Keeps the process-wide option and path records and the two text buffers meant for the game
 * server. The getters return references to these globals, so a later setter or append shows
 * through a reference taken earlier. DerivePaths fills in the dependent paths from the record
 * SetPaths stored, so it has to run after SetPaths and before SettingsFile is used.
 */
#include "base/options.h"

namespace orvane {
namespace {
DaemonOptions g_options;
DaemonPaths g_paths;
std::string g_server_args;
std::string g_server_cmds;
}  // namespace

const DaemonOptions& Options() {
    return g_options;
}
const DaemonPaths& Paths() {
    return g_paths;
}
void SetOptions(const DaemonOptions& options) {
    g_options = options;
}
void SetPaths(const DaemonPaths& paths) {
    g_paths = paths;
}
const std::string& ServerArgs() {
    return g_server_args;
}
const std::string& ServerCmds() {
    return g_server_cmds;
}
void AppendServerArgs(const std::string& text) {
    g_server_args += text;
}
void AppendServerCmds(const std::string& text) {
    g_server_cmds += text;
}
void ClearPassThrough() {
    g_server_args.clear();
    g_server_cmds.clear();
}

void DerivePaths() {
    DaemonPaths& p = g_paths;
    // The overlay directory brings its own final "/": "/srv/o/" gives "/srv/o/settings" and
    // "/srv/o/logs/orvaned.log". Without one, "/srv/g" gives "/srv/g/orvaned.log".
    if (!p.overlay_dir.empty()) {
        p.settings_dir = p.overlay_dir + "settings";
        p.logs_dir = p.overlay_dir + "logs";
        p.log_file = p.logs_dir + "/orvaned.log";
    } else {
        p.settings_dir = p.server_dir + "/mods/bf1942/settings";
        p.logs_dir.clear();
        p.log_file = p.server_dir + "/orvaned.log";
    }
}

std::string SettingsFile(const char* name) {
    return g_paths.settings_dir + "/" + name;
}

void ResetOptions() {
    g_options = DaemonOptions{};
    g_paths = DaemonPaths{};
    g_server_args.clear();
    g_server_cmds.clear();
}

}  // namespace orvane
