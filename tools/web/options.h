// The command line of orvane-web.
#pragma once

#include <string>
#include <vector>

namespace orvane::web {

inline constexpr const char* kDefaultStateDir = "/var/lib/orvane-web";

struct WebOptions {
    std::string listen_host = "127.0.0.1";
    int listen_port = 8080;
    std::string daemon_host = "127.0.0.1";
    int daemon_port = 14667;
    std::string key_file;
    // The local IPv4 address the admin sessions with the daemon come from (empty: the
    // system's choice); orvaned --penalty-exempt names it.
    std::string daemon_source;
    // Reverse proxies (canonical addresses) whose X-Forwarded-For names the browser.
    std::vector<std::string> trusted_proxies;
    // Seconds without a request from the person before the sign-in ends.
    int idle_timeout = 900;
    // Mark the session cookie Secure (behind a TLS reverse proxy).
    bool secure_cookie = false;
    // --config FILE: the servers come from that file (see web/config.h), not --daemon/--key.
    std::string config_file;
    // Metrics at /metrics: on the console's own address unless metrics_host is set.
    bool metrics = true;
    std::string metrics_host;
    int metrics_port = 0;
    // The monitoring account of the single --daemon (empty: no monitoring link).
    std::string monitor_user;
    std::string monitor_password_file;
    // The single daemon's short name in the metrics (label server).
    std::string server_name = "default";
    // Seconds between two status summaries a monitoring link asks for.
    int monitor_interval = 2;
    // Where the history file lies (empty: $STATE_DIRECTORY, else kDefaultStateDir), and
    // its bound in MiB (0: no history).
    std::string state_dir;
    int history_max_mb = 64;
    bool help = false;
    bool version = false;
};

// A server's short name: 1 to 32 letters, digits, '-' and '_' (it goes into URLs and
// metric labels as it is).
bool ValidServerName(const std::string& name);

// "ADDR:PORT" ("[ADDR]:PORT" for an IPv6 address) with a port of 1 to 65535.
bool ParseHostPort(const std::string& text, std::string* host, int* port);

// Reads argv[1..]. False with a message in `error` for an unknown option, a missing or bad
// value, a missing --key (unless --help, --version or --config), or --config together with
// --daemon, --key or the single daemon's monitoring options.
bool ParseWebOptions(const std::vector<std::string>& args, WebOptions* options, std::string* error);

// The state directory the options name: --state-dir, else the environment's
// STATE_DIRECTORY (set by systemd's StateDirectory=; its first entry), else kDefaultStateDir.
std::string StateDirectory(const WebOptions& options);

// The --help text.
std::string UsageText();

}  // namespace orvane::web
