// The configuration file of a console for several daemons (orvane-web --config FILE).
//
//     # a comment
//     listen = 127.0.0.1:8080          console keys first: listen, metrics, daemon-source,
//     metrics = 127.0.0.1:9108         trusted-proxy, idle-timeout, secure-cookie (yes/no),
//                                      monitor-interval; each as its command-line option
//     [server NAME]
//     daemon = HOST:PORT
//     key = /path/to/orvane.key
//     monitor-user = NAME              optional, with monitor-password-file
//     monitor-password-file = /path/to/file
//     daemon-source = ADDR             optional: this server's own source address
//
// NAME is the server's short name (ValidServerName); each section needs daemon and key.
// Command-line options given beside --config override the file's console keys.
#pragma once

#include <string>
#include <vector>

namespace orvane::web {

inline constexpr std::size_t kMaxServers = 64;

struct ServerConfig {
    std::string name;
    std::string daemon_host;
    int daemon_port = 0;
    std::string key_file;
    std::string monitor_user;
    std::string monitor_password_file;
    std::string daemon_source;  // empty: the console's --daemon-source
    int line = 0;               // the line of its section header, for messages
};

// Reads the text of a configuration file: the console keys as command-line arguments
// ("--listen", "127.0.0.1:8080", ...) and the servers in their order. False with a message
// naming the line for anything it does not take (nothing is half-read: the outputs are
// only written on success).
bool ParseConfigText(const std::string& text, std::vector<std::string>* console_args,
                     std::vector<ServerConfig>* servers, std::string* error);
// The same for a file (at most 1 MiB); messages begin with the file's name.
bool LoadConfigFile(const std::string& path, std::vector<std::string>* console_args,
                    std::vector<ServerConfig>* servers, std::string* error);

// A password file: its first line without the line end, 1 to 31 characters (the file at
// most 4096 bytes). False with a message that names the file, never its content.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

}  // namespace orvane::web
