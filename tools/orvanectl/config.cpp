/*
 * Works out the connection settings in layers: built-in defaults, the profile's common keys, its
 * chosen section, the environment and then the command line, each overriding the one before.
 * ResolveSettings runs the layers, using ReadProfile to parse the file and ApplyProfileValue to
 * convert each merged value. LoginPassword later takes the finished Settings and gets the password
 * from a file, the profile or the terminal. Profile and password files pass CheckPrivateFile
 * before their contents are read. Failures come back as false, mostly with a message in `error`.
 */
#include "orvanectl/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

namespace orvane::ctl {

namespace {

using Section = std::map<std::string, std::string>;

// ReadProfile accepts just these keys and ApplyProfileValue has a branch for each. A new key needs
// both, since one listed here without a branch would be silently ignored; the "unknown key"
// message repeats the list by hand.
constexpr const char* kProfileKeys[] = {"host",          "port",     "user",   "key",
                                        "password-file", "password", "timeout"};

// Strips "\r" too, so files with CRLF line ends parse the same. In "  a b " the first kept index
// is 2 and the last is 4, giving 3 characters, "a b".
std::string Trim(const std::string& text) {
    const std::size_t a = text.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep, and substr would throw on npos.
    if (a == std::string::npos) {
        return "";
    }
    const std::size_t b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

// Unset and empty variables look the same, so an empty ORVANE_* variable overrides nothing.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? "" : v;
}

std::string Home() {
    return Env("HOME");
}

// "~/x" and paths relative to `base_dir` (a folder with a trailing "/", or "").
std::string ExpandPath(const std::string& path, const std::string& base_dir) {
    // substr(1) keeps the slash: "~/k" with HOME=/home/u becomes /home/u/k. The form "~name/"
    // isn't expanded, and without HOME a "~/" path is treated as relative.
    if (path.rfind("~/", 0) == 0 && !Home().empty()) {
        return Home() + path.substr(1);
    }
    if (!path.empty() && path[0] != '/' && !base_dir.empty()) {
        return base_dir + path;
    }
    return path;
}

// Keeps the trailing slash so that ExpandPath can simply append: "/etc/o.conf" gives "/etc/". A
// bare file name gives "", which leaves relative paths relative to the working directory.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

struct ProfileFile {
    Section common;
    std::map<std::string, Section> sections;
};

// Parses the whole file, so a malformed line or unknown key is an error even in a section that
// isn't used. Values are not checked here. On failure `out` may be partly filled.
bool ReadProfile(const std::string& path, ProfileFile* out, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "couldn't read profile " + path + ": " + std::strerror(errno);
        return false;
    }
    // Where the next key goes: the common keys until the first section line, then the latest
    // section. A repeated key replaces the earlier value.
    Section* current = &out->common;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines and comments are skipped, so messages give the real line
        // number.
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') {
            continue;
        }
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (t[0] == '[') {
            if (t.back() != ']' || t.size() < 3) {
                *error = where + "a section line is [NAME]";
                return false;
            }
            // Drops the brackets and inner padding: "[ backup ]" gives "backup". Indexing creates
            // the section even if no keys follow, and a repeated header continues the earlier
            // section.
            current = &out->sections[Trim(t.substr(1, t.size() - 2))];
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them.
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) {
            *error = where + "expected KEY = VALUE";
            return false;
        }
        const std::string key = Trim(t.substr(0, eq));
        bool known = false;
        for (const char* k : kProfileKeys) {
            known = known || key == k;
        }
        if (!known) {
            *error = where + "unknown key '" + key +
                     "' (host, port, user, key, password-file, password, timeout)";
            return false;
        }
        (*current)[key] = Trim(t.substr(eq + 1));
    }
    return true;
}

// Applies one profile value; false with `error` for a bad one.
bool ApplyProfileValue(const std::string& key, const std::string& value, const std::string& dir,
                       Settings* s, std::string* error) {
    if (key == "host") {
        s->host = value;
    } else if (key == "port") {
        if (!ParsePort(value, &s->port)) {
            *error = "bad port '" + value + "'";
            return false;
        }
    } else if (key == "user") {
        s->user = value;
    } else if (key == "key") {
        s->key_file = ExpandPath(value, dir);
    } else if (key == "password-file") {
        // "-" means standard input and must stay as it is; ExpandPath would make it a file in the
        // profile's folder.
        s->password_file = value == "-" ? value : ExpandPath(value, dir);
    } else if (key == "password") {
        s->password = value;
    } else if (key == "timeout") {
        if (!ParseTimeout(value, &s->timeout)) {
            *error = "bad timeout '" + value + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

// A relative XDG_CONFIG_HOME is ignored. With no HOME either, the result is "", which
// ResolveSettings takes as no profile file.
std::string DefaultProfilePath() {
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + "/orvane/orvanectl.conf";
    }
    return Home().empty() ? "" : Home() + "/.config/orvane/orvanectl.conf";
}

bool ParsePort(const std::string& text, int* port) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // *end catches trailing text such as "80x". A number too large for long is clamped by strtol
    // and fails the range test. `port` is written only on success, so a caller's default survives
    // a bad value.
    if (text.empty() || *end != '\0' || v < 1 || v > 65535) {
        return false;
    }
    *port = static_cast<int>(v);
    return true;
}

bool ParseTimeout(const std::string& text, double* seconds) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Written as !(v > 0) so that NaN is refused too; infinity fails the upper limit. 0.5 and
    // 86400 are both accepted.
    if (text.empty() || *end != '\0' || !(v > 0) || v > 86400) {
        return false;
    }
    *seconds = v;
    return true;
}

bool CheckPrivateFile(const std::string& path, const char* what, std::string* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = std::string("couldn't read ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    // Mode 0600 or 0400 passes, while 0640 fails on the group read bit. stat follows symbolic
    // links, so the target's mode counts.
    if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = std::string("refusing the ") + what + " " + path +
                 ": others may read or change it (mode " + mode +
                 "); make it private with: chmod 600 " + path;
        return false;
    }
    return true;
}

bool ResolveSettings(const Flags& flags, Settings* settings, std::string* error) {
    // Everything is gathered in a local and moved out at the end, so `settings` is unchanged on
    // failure.
    Settings s;
    // The profile.
    std::string name = flags.profile.value_or(Env("ORVANE_PROFILE"));
    // Separates a profile that was asked for from the fallback "default". A missing file or
    // section is an error for the first and is passed over for the second, unless --config named
    // the file.
    const bool named = !name.empty();
    if (!named) {
        name = "default";
    }
    const std::string path = flags.config_file.value_or(DefaultProfilePath());
    struct stat st {};
    const bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
    if (!exists && (flags.config_file.has_value() || named)) {
        *error = "no profile file " + (path.empty() ? std::string("(HOME is not set)") : path) +
                 (named ? " for the profile " + name : std::string());
        return false;
    }
    if (exists) {
        if (!CheckPrivateFile(path, "profile", error)) {
            return false;
        }
        ProfileFile file;
        if (!ReadProfile(path, &file, error)) {
            return false;
        }
        const auto section = file.sections.find(name);
        if (section == file.sections.end() && named) {
            *error = "no profile [" + name + "] in " + path;
            return false;
        }
        // Sections are merged before any value is converted, so a bad common value that the
        // section overrides causes no error.
        Section values = file.common;
        if (section != file.sections.end()) {
            for (const auto& [k, v] : section->second) {
                values[k] = v;
            }
            s.profile_name = name;
        }
        for (const auto& [k, v] : values) {
            if (!ApplyProfileValue(k, v, FolderOf(path), &s, error)) {
                *error = path + ": " + *error;
                return false;
            }
        }
        s.profile_path = path;
    }
    // The environment.
    if (const std::string v = Env("ORVANE_HOST"); !v.empty()) {
        s.host = v;
    }
    // ParsePort stores the port as part of the condition, so the body handles only the bad value.
    if (const std::string v = Env("ORVANE_PORT"); !v.empty() && !ParsePort(v, &s.port)) {
        *error = "bad port '" + v + "' in ORVANE_PORT";
        return false;
    }
    if (const std::string v = Env("ORVANE_USER"); !v.empty()) {
        s.user = v;
    }
    if (const std::string v = Env("ORVANE_KEY"); !v.empty()) {
        // Paths from the environment and the flags are taken as given, without the "~/" and
        // profile-folder handling of ExpandPath.
        s.key_file = v;
    }
    if (const std::string v = Env("ORVANE_PASSWORD_FILE"); !v.empty()) {
        s.password_file = v;
        // A password file from a later layer replaces the profile's password.
        s.password.reset();
    }
    // The command line.
    if (flags.host) {
        s.host = *flags.host;
    }
    if (flags.port) {
        s.port = *flags.port;
    }
    if (flags.user) {
        s.user = *flags.user;
    }
    if (flags.key_file) {
        s.key_file = *flags.key_file;
    }
    if (flags.password_file) {
        s.password_file = *flags.password_file;
        s.password.reset();
    }
    if (flags.timeout) {
        s.timeout = *flags.timeout;
    }
    *settings = std::move(s);
    return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
    std::string line;
    if (path == "-") {
        // Fails only when input ends before any character. An empty first line counts as an empty
        // password.
        if (!std::getline(std::cin, line) && line.empty()) {
            *error = "no password on standard input";
            return false;
        }
    } else {
        if (!CheckPrivateFile(path, "password file", error)) {
            return false;
        }
        std::ifstream in(path);
        if (!in) {
            *error = "couldn't read password file " + path + ": " + std::strerror(errno);
            return false;
        }
        std::getline(in, line);
    }
    // getline removes "\n" but leaves the "\r" of a CRLF line, which would otherwise become part
    // of the password.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    *password = std::move(line);
    Scrub(&line);
    return true;
}

bool PromptPassword(const std::string& prompt, std::string* password) {
    // Talks to the controlling terminal directly, so the prompt and the input don't mix with
    // redirected standard streams.
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    termios saved{};
    const bool have_tty = tcgetattr(fd, &saved) == 0;
    if (have_tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ICANON lets the terminal handle the erase keys before read returns the line.
        quiet.c_lflag |= ICANON;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    if (write(fd, prompt.data(), prompt.size()) < 0) {
        // The prompt is a courtesy; reading goes on.
    }
    std::string line;
    char c = 0;
    // Tells a bare Enter, an empty password with a true result, from end of input with nothing
    // typed, which returns false.
    bool got = false;
    for (;;) {
        const ssize_t k = read(fd, &c, 1);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            break;
        }
        got = true;
        if (c == '\n' || c == '\r') {
            break;
        }
        line += c;
    }
    if (have_tty) {
        // Both ways out of the loop lead here, so echo comes back after an error or end of input
        // too.
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    if (write(fd, "\n", 1) < 0) {
        // Only the line end after the hidden input.
    }
    close(fd);
    *password = std::move(line);
    Scrub(&line);
    return got;
}

// The first source that is set decides. A password file that can't be read is an error and doesn't
// fall back to the profile's password or the prompt.
bool LoginPassword(const Settings& settings, std::string* password, std::string* error) {
    if (!settings.password_file.empty()) {
        return ReadPasswordFile(settings.password_file, password, error);
    }
    if (settings.password) {
        *password = *settings.password;
        return true;
    }
    // isatty is tested first, so a script with redirected input gets the error below instead of
    // waiting at a prompt.
    if (isatty(STDIN_FILENO) &&
        PromptPassword("Password for " + settings.user + "@" + settings.host + ": ", password)) {
        return true;
    }
    *error =
        "no password: give --password-file FILE (or -, standard input), ORVANE_PASSWORD_FILE or "
        "a password in the profile";
    return false;
}

void Scrub(std::string* secret) {
    // The volatile writes keep the compiler from dropping the overwrite as useless. It must come
    // before clear(), after which size() is 0.
    volatile char* p = secret->data();
    for (std::size_t i = 0; i < secret->size(); ++i) {
        p[i] = '\0';
    }
    secret->clear();
}

}  // namespace orvane::ctl
