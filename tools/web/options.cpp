/*
 * Turns the command line into a WebOptions and words the error for a bad one. ParseWebOptions
 * walks the arguments once, checking each value as it is read, and after the loop tests the rules
 * that involve several options, because those may come in any order. ParseHostPort and
 * ValidServerName hold the syntax of addresses and names and are open to other callers.
 * StateDirectory is meant for the parsed result: it settles where the history lives from the
 * option, the environment or the default.
 */
#include "web/options.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "web/signin_guard.h"

namespace orvane::web {

namespace {

// Accepts plain digits only, so signs, spaces and units are refused. Despite the name, zero passes
// when low allows it. On failure *out keeps its old value, which is how a default survives a bad
// argument.
bool ParsePositive(const std::string& text, int low, int high, int* out) {
    // Nine digits are at most 999999999, which fits an int, so atoi cannot overflow.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const int value = std::atoi(text.c_str());
    if (value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

// Spells out the ranges instead of using isalnum, so the locale has no say and bytes outside ASCII
// are refused.
bool ValidServerName(const std::string& name) {
    if (name.empty() || name.size() > 32) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Splits the text without looking the host up, so a host name passes as well as an address. Both
// outputs are written only after every check, and a failed call leaves them as they were.
bool ParseHostPort(const std::string& text, std::string* host, int* port) {
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        // The length is tested before the character after the bracket is read: "[::1]" without a
        // port stops here.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        // In "[::1]:8080" the bracket closes at 4, so the host is the three characters from 1,
        // "::1", and the port starts at 6.
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // More than one colon without brackets is refused, because in "::1:80" the port cannot be
        // told from the address.
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    int value = 0;
    // Port 0 is refused here, so no parsed address can hold it.
    if (h.empty() || !ParsePositive(p, 1, 65535, &value)) {
        return false;
    }
    *host = h;
    *port = value;
    return true;
}

// Stops at the first error with a message in *error; by then *options may hold the values of
// earlier arguments and should not be used. A repeated option replaces its earlier value, except
// --trusted-proxy, which adds to the list.
bool ParseWebOptions(const std::vector<std::string>& args, WebOptions* options,
                     std::string* error) {
    bool single = false;  // an option that only the single --daemon takes
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like and moves i onto it, so the loop does not
        // read the value as an option. An empty argument counts as a value; options that cannot
        // use one check for it themselves.
        const auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a later unknown option is still an error. What the
            // flag lifts is the need for a key file at the end.
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else if (arg == "--listen") {
            if (!value(&v)) {
                return false;
            }
            if (!ParseHostPort(v, &options->listen_host, &options->listen_port)) {
                *error = "--listen wants ADDR:PORT, not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--daemon") {
            if (!value(&v)) {
                return false;
            }
            if (!ParseHostPort(v, &options->daemon_host, &options->daemon_port)) {
                *error = "--daemon wants HOST:PORT, not \"" + v + "\"";
                return false;
            }
            // Marks an option that describes one daemon, which a --config file would contradict.
            // --listen, --metrics and --monitor-interval, for instance, do not set it and can go
            // with --config.
            single = true;
        } else if (arg == "--key") {
            if (!value(&options->key_file)) {
                return false;
            }
            single = true;
        } else if (arg == "--config") {
            if (!value(&options->config_file)) {
                return false;
            }
        } else if (arg == "--metrics") {
            if (!value(&v)) {
                return false;
            }
            if (v == "off") {
                // An address from an earlier --metrics may stay behind, so users of the options
                // must test this flag first.
                options->metrics = false;
            } else if (v == "on") {
                options->metrics = true;
                // Drops the address of an earlier --metrics ADDR:PORT. An empty host with port 0
                // stands for serving on the console's own address; it cannot clash with a parsed
                // one, which has a host and a port of at least 1.
                options->metrics_host.clear();
                options->metrics_port = 0;
            } else if (ParseHostPort(v, &options->metrics_host, &options->metrics_port)) {
                options->metrics = true;
            } else {
                *error = "--metrics wants on, off or ADDR:PORT, not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--monitor-user") {
            if (!value(&options->monitor_user)) {
                return false;
            }
            // Checked after the option is stored, which does no harm because a failure ends the
            // parsing. An empty name must be refused here, since later code reads it as "no
            // monitoring account".
            if (options->monitor_user.empty() || options->monitor_user.size() > 31) {
                *error = "--monitor-user wants an account name of 1 to 31 characters";
                return false;
            }
            single = true;
        } else if (arg == "--monitor-password-file") {
            if (!value(&options->monitor_password_file)) {
                return false;
            }
            single = true;
        } else if (arg == "--server-name") {
            if (!value(&v)) {
                return false;
            }
            if (!ValidServerName(v)) {
                *error =
                    "--server-name wants letters, digits, - and _ (at most 32), not \"" + v + "\"";
                return false;
            }
            options->server_name = v;
            single = true;
        } else if (arg == "--monitor-interval") {
            if (!value(&v)) {
                return false;
            }
            if (!ParsePositive(v, 1, 60, &options->monitor_interval)) {
                *error = "--monitor-interval wants seconds from 1 to 60, not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--idle-timeout") {
            if (!value(&v)) {
                return false;
            }
            if (!ParsePositive(v, 10, 86400, &options->idle_timeout)) {
                *error = "--idle-timeout wants seconds from 10 to 86400, not \"" + v + "\"";
                return false;
            }
        } else if (arg == "--daemon-source") {
            if (!value(&v)) {
                return false;
            }
            in_addr address{};
            // inet_pton with AF_INET takes four dotted numbers only, so host names and IPv6
            // addresses are refused. The binary result is just the test; the text is what gets
            // stored.
            if (inet_pton(AF_INET, v.c_str(), &address) != 1) {
                *error = "--daemon-source wants an IPv4 address of this machine, not \"" + v + "\"";
                return false;
            }
            options->daemon_source = v;
        } else if (arg == "--trusted-proxy") {
            if (!value(&v)) {
                return false;
            }
            std::size_t pos = 0;
            for (;;) {
                const auto comma = v.find(',', pos);
                const std::string item =
                    v.substr(pos, comma == std::string::npos ? comma : comma - pos);
                const std::string address = CanonicalAddress(item);
                if (address.empty()) {
                    *error =
                        "--trusted-proxy wants IP addresses separated by commas, not \"" + v + "\"";
                    return false;
                }
                // Stored in the form CanonicalAddress returns, not as typed, so an address
                // compared with this list needs the same form.
                options->trusted_proxies.push_back(address);
                if (comma == std::string::npos) {
                    break;
                }
                pos = comma + 1;
            }
        } else if (arg == "--secure-cookie") {
            options->secure_cookie = true;
        } else if (arg == "--state-dir") {
            if (!value(&v)) {
                return false;
            }
            // A relative path would depend on the directory the console was started in.
            if (v.empty() || v[0] != '/') {
                *error = "--state-dir wants an absolute directory, not \"" + v + "\"";
                return false;
            }
            options->state_dir = v;
        } else if (arg == "--history-max-mb") {
            if (!value(&v)) {
                return false;
            }
            // The low bound is 0 because that value is the switch for keeping no history.
            if (!ParsePositive(v, 0, 100000, &options->history_max_mb)) {
                *error =
                    "--history-max-mb wants MiB from 0 (no history) to 100000, not \"" + v + "\"";
                return false;
            }
        } else {
            *error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        }
    }
    // Tested after the loop so that the order of --config and the single-daemon options does not
    // matter.
    if (!options->config_file.empty() && single) {
        *error =
            "--config names the daemons in its file: it does not go with --daemon, --key, "
            "--server-name or the --monitor options";
        return false;
    }
    // The two sides differ when just one of the options was given: a name without a password
    // cannot log in, and a password without a name has no use.
    if (options->monitor_user.empty() != options->monitor_password_file.empty()) {
        *error = "--monitor-user and --monitor-password-file go together";
        return false;
    }
    // --help and --version work without a key, and with --config the single key option is not
    // asked for. The two checks above apply even with --help.
    if (!options->help && !options->version && options->config_file.empty() &&
        options->key_file.empty()) {
        *error = "--key FILE is required: the installation's orvane.key";
        return false;
    }
    return true;
}

// The option wins over the environment, and the environment over the default. The path is only
// chosen here, neither created nor tested.
std::string StateDirectory(const WebOptions& options) {
    if (!options.state_dir.empty()) {
        return options.state_dir;
    }
    const char* env = std::getenv("STATE_DIRECTORY");
    // An unset, empty or relative value is passed over in favour of the default.
    if (env != nullptr && env[0] == '/') {
        const std::string all = env;
        // systemd separates several state directories with colons, and the first is used:
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a". Without a colon find returns npos and the
        // whole text is kept.
        return all.substr(0, all.find(':'));
    }
    return kDefaultStateDir;
}

// Defaults and limits are written out as plain text, so a change to an option's default or range
// has to be repeated here. The adjacent literals join into one string, and each line needs its own
// \n.
std::string UsageText() {
    return "Usage: orvane-web --key FILE [--listen ADDR:PORT] [--daemon HOST:PORT]\n"
           "                  [--daemon-source ADDR] [--trusted-proxy ADDR[,ADDR...]]\n"
           "                  [--idle-timeout SECONDS] [--secure-cookie]\n"
           "                  [--monitor-user NAME --monitor-password-file FILE]\n"
           "                  [--server-name NAME] [--metrics on|off|ADDR:PORT]\n"
           "                  [--state-dir DIR] [--history-max-mb MIB]\n"
           "       orvane-web --config FILE [--listen ADDR:PORT] [--metrics on|off|ADDR:PORT] ...\n"
           "\n"
           "The web console for the admins of orvaned. Each person signs in with their own\n"
           "daemon account; the console holds one admin session with the daemon per browser.\n"
           "\n"
           "  --config FILE           serve several daemons, one [server NAME] section each\n"
           "                          (see man orvane-web)\n"
           "  --key FILE              the installation's 1024-byte key (orvane.key)\n"
           "  --listen ADDR:PORT      where to serve HTTP (default 127.0.0.1:8080)\n"
           "  --daemon HOST:PORT      the daemon's admin port (default 127.0.0.1:14667)\n"
           "  --daemon-source ADDR    connect to the daemon from this local IPv4 address (give\n"
           "                          it to orvaned --penalty-exempt, e.g. 127.0.0.2)\n"
           "  --trusted-proxy ADDR    a reverse proxy whose X-Forwarded-For header names the\n"
           "                          browser's address (repeatable, or a comma list)\n"
           "  --idle-timeout SECONDS  sign a person out after this long without a request\n"
           "                          (default 900)\n"
           "  --secure-cookie         send the session cookie only over HTTPS (behind a TLS\n"
           "                          reverse proxy)\n"
           "  --monitor-user NAME     the daemon's monitoring account (status right only),\n"
           "  --monitor-password-file FILE  and the file holding its password: the\n"
           "                          overview, the metrics and the history come from\n"
           "                          this link\n"
           "  --server-name NAME      the daemon's name in the metrics and the history\n"
           "                          (default \"default\")\n"
           "  --monitor-interval S    seconds between two status summaries (default 2)\n"
           "  --metrics on|off|ADDR:PORT  serve /metrics (Prometheus) on the console's\n"
           "                          address (on, the default), not at all, or elsewhere\n"
           "  --state-dir DIR         where the history (history.sqlite) is kept (default\n"
           "                          $STATE_DIRECTORY, else /var/lib/orvane-web)\n"
           "  --history-max-mb MIB    the history's bound: older rows are pruned to stay\n"
           "                          under it (default 64; 0 keeps no history)\n"
           "  --help, --version\n";
}

}  // namespace orvane::web
