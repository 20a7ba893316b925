/*
 * Turns the text of a configuration for several daemons into command-line arguments and a list of
 * server records, and reads password files. LoadConfigFile fetches the text under a size limit and
 * hands it to ParseConfigText, which goes through it line by line: keys before the first section
 * become arguments, later ones fill the newest server. A section is checked for completeness when
 * the next one begins or the text ends. Results are gathered in local variables and handed over at
 * the very end, so a failure leaves only a message in the error string.
 */
#include "web/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "web/options.h"

namespace orvane::web {

namespace {

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr std::size_t kMaxPasswordFile = 4096;
constexpr std::size_t kMaxPassword = 31;

// A carriage return is cut at the end only, so that files with \r\n line ends read like others: "
// key = v \r" becomes "key = v".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string* out,
                   std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string data;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
        // Tested after each block, so an oversized file is given up at most 4096 bytes past the
        // limit. A file of exactly the limit is accepted.
        if (data.size() > limit) {
            std::fclose(f);
            *error = path + ": larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    *out = std::move(data);
    return true;
}

// The console keys and the options they stand for; "flag" keys take yes or no.
struct ConsoleKey {
    const char* key;
    const char* option;
    bool flag;
};
// ParseConfigText accepts exactly these keys above the first section. The option of a new row must
// be one the option parser knows.
constexpr ConsoleKey kConsoleKeys[] = {
    {"listen", "--listen", false},
    {"metrics", "--metrics", false},
    {"daemon-source", "--daemon-source", false},
    {"trusted-proxy", "--trusted-proxy", false},
    {"idle-timeout", "--idle-timeout", false},
    {"monitor-interval", "--monitor-interval", false},
    {"secure-cookie", "--secure-cookie", true},
    {"state-dir", "--state-dir", false},
    {"history-max-mb", "--history-max-mb", false},
};

}  // namespace

bool ParseConfigText(const std::string& text, std::vector<std::string>* console_args,
                     std::vector<ServerConfig>* servers, std::string* error) {
    std::vector<std::string> args;
    std::vector<ServerConfig> found;
    std::set<std::string> names;
    std::set<std::string> keys_seen;  // of the current section
    // Counts blank lines and comments too, so the messages give the line an editor shows.
    int number = 0;
    std::size_t pos = 0;
    const auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    // A finished section needs its daemon and its key.
    const auto close_section = [&]() {
        if (found.empty()) {
            return true;
        }
        const ServerConfig& s = found.back();
        std::string missing;
        // The defaults of ServerConfig mean "not given" here: port 0 and empty strings. The first
        // gap found is reported, with the line of the section's header and not the line reached so
        // far, which is why fail is not used.
        if (s.daemon_port == 0) {
            missing = "daemon";
        } else if (s.key_file.empty()) {
            missing = "key";
        } else if (s.monitor_user.empty() != s.monitor_password_file.empty()) {
            missing = s.monitor_user.empty() ? "monitor-user" : "monitor-password-file";
        }
        if (!missing.empty()) {
            *error = "line " + std::to_string(s.line) + ": the section of server \"" + s.name +
                     "\" has no " + missing;
            return false;
        }
        return true;
    };
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        // Only a whole line can be a comment: in "listen = x # y" the value is "x # y".
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.find('\0') != std::string::npos) {
            return fail("holds a zero byte");
        }
        if (line[0] == '[') {
            // The character behind "[server" must be a blank, so "[servers a]" and "[server]" are
            // both refused.
            if (line.back() != ']' || line.compare(0, 7, "[server") != 0 ||
                (line.size() > 7 && line[7] != ' ' && line[7] != '\t')) {
                return fail("a section is written [server NAME]");
            }
            // Drops the 7 characters of "[server" and the closing bracket: "[server alpha]" has 14
            // characters, so the 6 from position 7 are taken and trimmed to "alpha".
            const std::string name = Trim(line.substr(7, line.size() - 8));
            if (!ValidServerName(name)) {
                return fail("a server's name is 1 to 32 letters, digits, - and _, not \"" + name +
                            "\"");
            }
            if (!names.insert(name).second) {
                return fail("the server \"" + name + "\" has a section already");
            }
            if (found.size() >= kMaxServers) {
                return fail("more than " + std::to_string(kMaxServers) + " servers");
            }
            // Checks the previous section, so it must run before the new one is appended and
            // becomes found.back().
            if (!close_section()) {
                return false;
            }
            ServerConfig s;
            s.name = name;
            s.line = number;
            found.push_back(s);
            keys_seen.clear();
            continue;
        }
        // The first equals sign divides the line, so a value may contain others: "key = /a=b"
        // gives "/a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            return fail("expected KEY = VALUE or [server NAME]");
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (value.empty()) {
            return fail("the key \"" + key + "\" has no value");
        }
        if (!keys_seen.insert(key).second) {
            return fail("the key \"" + key + "\" is given twice");
        }
        // The first section header ends the console part for good; from then on a console key is
        // looked up among the server keys.
        if (found.empty()) {
            const ConsoleKey* known = nullptr;
            for (const ConsoleKey& k : kConsoleKeys) {
                if (key == k.key) {
                    known = &k;
                }
            }
            if (known == nullptr) {
                return fail("unknown console key \"" + key +
                            "\" (server keys go below [server NAME])");
            }
            if (known->flag) {
                if (value != "yes" && value != "no") {
                    return fail("\"" + key + "\" wants yes or no");
                }
                // A "no" adds no argument and so has the same effect as leaving the key out.
                if (value == "yes") {
                    args.push_back(known->option);
                }
            } else {
                // Checked by the option parser, which names the option in its message.
                args.push_back(known->option);
                args.push_back(value);
            }
            continue;
        }
        ServerConfig& s = found.back();
        if (key == "daemon") {
            if (!ParseHostPort(value, &s.daemon_host, &s.daemon_port)) {
                return fail("daemon wants HOST:PORT, not \"" + value + "\"");
            }
        } else if (key == "key") {
            s.key_file = value;
        } else if (key == "monitor-user") {
            if (value.size() > 31) {
                return fail("monitor-user wants an account name of at most 31 characters");
            }
            s.monitor_user = value;
        } else if (key == "monitor-password-file") {
            s.monitor_password_file = value;
        } else if (key == "daemon-source") {
            // Runs the value through the option parser so that it follows the rules of the
            // command-line option. The probe is thrown away and only the text is kept.
            WebOptions probe;
            std::string why;
            if (!ParseWebOptions({"--daemon-source", value, "--key", "-"}, &probe, &why)) {
                return fail(why);
            }
            s.daemon_source = value;
        } else {
            return fail("unknown server key \"" + key + "\"");
        }
    }
    // No header follows the last section, so it is checked here. Without any section this passes
    // and the next test reports it.
    if (!close_section()) {
        return false;
    }
    if (found.empty()) {
        *error = "no [server NAME] section";
        return false;
    }
    *console_args = std::move(args);
    *servers = std::move(found);
    return true;
}

bool LoadConfigFile(const std::string& path, std::vector<std::string>* console_args,
                    std::vector<ServerConfig>* servers, std::string* error) {
    std::string text;
    if (!ReadSmallFile(path, kMaxConfigBytes, &text, error)) {
        return false;
    }
    if (!ParseConfigText(text, console_args, servers, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
    std::string text;
    if (!ReadSmallFile(path, kMaxPasswordFile, &text, error)) {
        return false;
    }
    // Only the line end is cut off; blanks stay, as they may belong to the password. The length is
    // tested afterwards, so further lines in the file do no harm.
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    if (text.empty() || text.size() > kMaxPassword || text.find('\0') != std::string::npos) {
        *error = path + ": the first line must hold the password, 1 to 31 characters";
        return false;
    }
    *password = std::move(text);
    return true;
}

}  // namespace orvane::web
