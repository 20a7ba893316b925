// Where orvanectl finds its connection details: command-line flags, then the environment
// (ORVANE_HOST, ORVANE_PORT, ORVANE_USER, ORVANE_KEY, ORVANE_PASSWORD_FILE, ORVANE_PROFILE),
// then a section of the profile file (~/.config/orvane/orvanectl.conf, or --config FILE).
//
// Profile file:
//
//     # Keys before the first section apply to every profile.
//     timeout = 5
//     # The section used when no profile is named.
//     [default]
//     host = 127.0.0.1
//     port = 14667
//     user = admin
//     # Relative paths are relative to the folder of the profile file.
//     key = orvane.key
//     password-file = admin.pw
//     [backup]
//     host = 10.0.0.2
//     password = TEXT
//
// Lines beginning with # or ; are comments; a value is the rest of its line.
// The password is never taken from the command line. A profile, or a password file, that
// others may read or write is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ctl {

inline constexpr double kDefaultTimeoutSeconds = 10.0;

// What the command line gave (unset: not given).
struct Flags {
    std::optional<std::string> host;
    std::optional<int> port;
    std::optional<std::string> user;
    std::optional<std::string> key_file;
    std::optional<std::string> password_file;
    std::optional<std::string> profile;
    std::optional<std::string> config_file;
    std::optional<double> timeout;
};

// The resolved connection details.
struct Settings {
    std::string host = "127.0.0.1";
    int port = 14667;
    std::string user;
    std::string key_file;
    std::string password_file;            // "-" is standard input; "" when none was given
    std::optional<std::string> password;  // from the profile
    double timeout = kDefaultTimeoutSeconds;
    std::string profile_path;  // the profile file read, "" when none
    std::string profile_name;  // the section used, "" when none
};

// Combines flags, environment and profile. False with `error` for a bad value, a missing
// named profile, an unreadable or unsafe profile file.
bool ResolveSettings(const Flags& flags, Settings* settings, std::string* error);

// The profile file orvanectl reads when no --config is given.
std::string DefaultProfilePath();

// Parses a port ("1".."65535") and a time-out in seconds (greater than 0, at most a day).
bool ParsePort(const std::string& text, int* port);
bool ParseTimeout(const std::string& text, double* seconds);

// Fails with a clear message when the file at `path` may be read or written by its group
// or by others. `what` names it in the message ("profile", "password file").
bool CheckPrivateFile(const std::string& path, const char* what, std::string* error);

// Reads a password: the first line of a file ("-": of standard input), checked with
// CheckPrivateFile. False with `error`.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// Asks for a password on the terminal without echo. False when there is no terminal.
bool PromptPassword(const std::string& prompt, std::string* password);

// The password for the login: the password file, the profile's password, else a prompt on
// the terminal. False with `error` when there is none.
bool LoginPassword(const Settings& settings, std::string* password, std::string* error);

// Overwrites a secret before it is released.
void Scrub(std::string* secret);

}  // namespace orvane::ctl
