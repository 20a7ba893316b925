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
    // Where the history file lies (empty: $STATE_DIRECTORY, else kDefaultStateDir), and
    // its bound in MiB (0: no history).
    std::string state_dir;
    int history_max_mb = 64;
    bool help = false;
    bool version = false;
};

// "ADDR:PORT" ("[ADDR]:PORT" for an IPv6 address) with a port of 1 to 65535.
bool ParseHostPort(const std::string& text, std::string* host, int* port);

// Reads argv[1..]. False with a message in `error` for an unknown option, a missing or bad
// value, or a missing --key (unless --help or --version).
bool ParseWebOptions(const std::vector<std::string>& args, WebOptions* options, std::string* error);

// The state directory the options name: --state-dir, else the environment's
// STATE_DIRECTORY (set by systemd's StateDirectory=; its first entry), else kDefaultStateDir.
std::string StateDirectory(const WebOptions& options);

// The --help text.
std::string UsageText();

}  // namespace orvane::web
