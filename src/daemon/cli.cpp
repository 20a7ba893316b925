#include "daemon/cli.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/alerts.h"
#include "base/log.h"
#include "base/options.h"
#include "base/util.h"
#include "settings/rows.h"
#include "settings/table.h"

namespace orvane {
namespace {

bool Is(const char* arg, const char* name) {
    return strcasecmp(arg, name) == 0;
}

bool IsOptionLike(const char* text) {
    return text[0] == '-' || text[0] == '+' || text[0] == '@';
}

std::string CurrentDirectory() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string() : cwd;
}

// A relative value becomes absolute against the current directory ("./x" and "../x"
// are resolved lexically); an absolute value is kept as it is.
std::string Absolute(const std::string& value) {
    if (value.empty() || value[0] == '/') {
        return value;
    }
    std::string joined = (std::filesystem::path(CurrentDirectory()) / value).lexically_normal();
    while (joined.size() > 1 && joined.back() == '/') {
        joined.pop_back();
    }
    return joined;
}

std::string Cut(const char* text, std::size_t max) {
    return std::string(text, strnlen(text, max));
}

std::string Format(const char* format, const char* argument) {
    char buffer[4096 + 128];
    std::snprintf(buffer, sizeof buffer, format, argument);
    return buffer;
}

CliOutcome Fail(std::string message) {
    return CliOutcome{CliOutcome::kExitFailure, std::move(message)};
}

CliOutcome MissingArgument(const char* name) {
    return Fail(Format(">>> Error: %s requires an argument!\n", name));
}

// Reads a decimal number as the C library's atoi does, without its overflow: the value is
// clamped to the int range.
long long DecimalValue(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    return v;
}

int ClampedInt(const char* text) {
    const long long v = DecimalValue(text);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

constexpr const char* kTooManyArgs =
    "Too many server arguments were specified on the command-line, not all arguments will be "
    "processed.";
constexpr const char* kTooManyCmds =
    "Too many custom server commands were specified on the command-line, not all commands will "
    "be processed.";

// A message while parsing goes to the log file of the server and overlay directories known
// so far (the logs directory of an overlay already exists).
void LogTooMany(const DaemonPaths& paths, const char* message) {
    SetPaths(paths);
    DerivePaths();
    LogMessage(kLogWarning, "%s", message);
}

// Whether `pid` runs the daemon's program (orvaned or its static build; also when that
// binary has since been replaced on disk).
bool IsRunningDaemon(int pid) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    std::string exe(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) {
        exe.resize(exe.size() - deleted.size());
    }
    const std::string name = exe.substr(exe.rfind('/') + 1);
    return name == "orvaned" || name == "orvaned-static";
}

// The long options, listed by --help and -h after the usage text (which -? prints alone).
const std::string& LongOptionsText() {
    static const std::string text =
        "Long options:\n"
        "     \t--help, -h\tprints this text\n"
        "     \t--version\tprints the version line\n"
        "     \t--alert-command <program>\n"
        "     \t\t\truns <program> on server and orvaned events (see orvaned(8))\n"
        "     \t--penalty-exempt <ip>[,<ip>...]\n"
        "     \t\t\tnever blocks these addresses after failed logins (still logged)\n"
        "\n";
    return text;
}

// How long -kill waits for the signalled daemon to end, in steps of 100 ms.
constexpr int kKillWaitSeconds = 60;
constexpr int kKillWaitSteps = kKillWaitSeconds * 10;

// Waits until `pid` no longer runs the daemon (also when it is left as a zombie). This is the
// `-kill` invocation, a process of its own that serves nobody, so it may sleep.
bool AwaitDaemonEnd(int pid) {
    for (int step = 0; step < kKillWaitSteps; ++step) {
        if (!IsRunningDaemon(pid)) {
            return true;
        }
        usleep(100 * 1000);
    }
    return !IsRunningDaemon(pid);
}

// Adds the dotted IPv4 addresses of a comma-separated list (strictly written, at most 16
// in all); false for anything else.
bool AddPenaltyExempt(const char* list, std::vector<std::uint32_t>* out) {
    constexpr std::size_t kMaxExempt = 16;
    const std::string text = list;
    std::vector<std::uint32_t> added = *out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = text.find(',', pos);
        const std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        in_addr address{};
        if (item.empty() || inet_pton(AF_INET, item.c_str(), &address) != 1 ||
            added.size() >= kMaxExempt) {
            return false;
        }
        added.push_back(ntohl(address.s_addr));
        if (comma == std::string::npos) {
            *out = added;
            return true;
        }
        pos = comma + 1;
    }
}

void AppendServerArg(const char* name, const char* value) {
    AppendServerArgs(std::string(" ") + name + " " + value);
}

// The records a parse fills: copies, stored whichever way the parse ends.
struct CommandLine {
    DaemonOptions options;
    DaemonPaths paths;
    std::string ignored;  // the unknown "-" options, for one warning line
};

struct StoreOnExit {
    CommandLine& line;
    ~StoreOnExit() {
        SetOptions(line.options);
        SetPaths(line.paths);
    }
};

// An outcome ends the parse; none lets it go on.
using Ending = std::optional<CliOutcome>;

// How an option takes the argument after it.
enum class Takes : std::uint8_t {
    kNothing,   // a switch, or an option that ends the parse
    kValue,     // a value: not empty and not starting like an option
    kAnyValue,  // any argument that is not empty, also one starting with "-" (a negative number)
    kOwnValue,  // a value as kValue, whose absence the option refuses in its own words
};

struct Option {
    const char* name;  // matched regardless of case; written so in "requires an argument"
    Takes takes;
    bool DaemonOptions::*flag;  // a switch: the field it sets, to `flag_value`
    bool flag_value;
    // The option's work with its value (null for a missing kOwnValue one), its refusals
    // included.
    Ending (*apply)(CommandLine& line, const char* value);
};

constexpr Option Switch(const char* name, bool DaemonOptions::*flag, bool value = true) {
    return Option{name, Takes::kNothing, flag, value, nullptr};
}

constexpr Option Action(const char* name, Takes takes, Ending (*apply)(CommandLine&, const char*)) {
    return Option{name, takes, nullptr, false, apply};
}

Ending PrintUsage(CommandLine&, const char*) {
    return CliOutcome{CliOutcome::kExitSuccess, UsageText()};
}

Ending PrintHelp(CommandLine&, const char*) {
    return CliOutcome{CliOutcome::kExitSuccess, UsageText() + LongOptionsText()};
}

Ending PrintVersion(CommandLine&, const char*) {
    return CliOutcome{CliOutcome::kExitSuccess, std::string(kBanner) + "\n"};
}

Ending PrintLicense(CommandLine&, const char*) {
    return CliOutcome{CliOutcome::kExitSuccess, LicenseText() + "\n"};
}

Ending SetAlertCommand(CommandLine&, const char* value) {
    // A bare name is looked up in PATH when it runs; a path is made absolute, since a
    // detached daemon changes its working directory.
    const std::string program = Cut(value, kPathMax);
    SetAlertProgram(program.find('/') == std::string::npos ? program : Absolute(program));
    return std::nullopt;
}

Ending AddPenaltyExemptions(CommandLine& line, const char* value) {
    if (value == nullptr || !AddPenaltyExempt(value, &line.options.penalty_exempt)) {
        return Fail(">>> Error: --penalty-exempt requires IPv4 addresses separated by commas!\n");
    }
    return std::nullopt;
}

Ending SetServerDirectory(CommandLine& line, const char* value) {
    if (std::strcmp(value, ".") == 0) {
        return MissingArgument("-path");
    }
    std::string dir = Cut(value, kPathMax);
    if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    line.paths.server_dir = dir.empty() ? dir : Cut(Absolute(dir).c_str(), kPathMax);
    return std::nullopt;
}

Ending SetAddress(CommandLine& line, const char* value) {
    line.options.command_line_address = ParseIPv4(value);
    return std::nullopt;
}

Ending SetListenPort(CommandLine& line, const char* value) {
    const long long port = DecimalValue(value);
    if (port < 0 || port > 65535) {
        return MissingArgument("-port");
    }
    line.options.listen_port = static_cast<int>(port);
    return std::nullopt;
}

Ending SetPidFile(CommandLine& line, const char* value) {
    if (std::strcmp(value, ".") == 0) {
        return MissingArgument("-pid");
    }
    line.options.pid_file_given = true;
    line.paths.pid_file = Cut(Absolute(Cut(value, kPathMax)).c_str(), kPathMax);
    return std::nullopt;
}

Ending SetHangRestart(CommandLine& line, const char* value) {
    // 0 turns it off; a limit under two status passes would take a slow answer for a hang.
    // Only plain digits: a typo must not turn it off unseen.
    constexpr long long kHangMinimum = 6;
    constexpr long long kHangMaximum = 86400;
    const bool digits = value != nullptr && std::strspn(value, "0123456789") == std::strlen(value);
    const long long seconds = digits && std::strlen(value) <= 6 ? DecimalValue(value) : -1;
    if (seconds != 0 && (seconds < kHangMinimum || seconds > kHangMaximum)) {
        return Fail(">>> Error: -hangrestart requires 0 or 6 to 86400 seconds!\n");
    }
    line.options.hang_restart = static_cast<int>(seconds);
    return std::nullopt;
}

Ending SetPriority(CommandLine& line, const char* value) {
    line.options.priority_given = true;
    line.options.priority = ClampedInt(value);
    return std::nullopt;
}

Ending SetSystemLog(CommandLine& line, const char* value) {
    char two[3] = {};
    std::strncpy(two, value, 2);
    const int facility = std::atoi(two);
    if (facility < 0 || facility > 7) {
        return Fail(">>> Error: Syslog local facility number must be between 0 and 7.\n");
    }
    line.options.syslog = true;
    line.options.syslog_facility = facility;
    OpenSystemLog(facility);
    return std::nullopt;
}

Ending SetStatusMonitor(CommandLine& line, const char* value) {
    line.options.status_monitor = ClampedInt(value);
    return std::nullopt;
}

Ending SetOverlayDirectory(CommandLine& line, const char* value) {
    std::string dir = Absolute(Cut(value, kPathMax));
    if (dir.empty() || dir.back() != '/') {
        dir = Cut(dir.c_str(), kPathMax - 1) + "/";
    }
    line.paths.overlay_dir = dir;
    // The logs directory (with a new overlay directory above it) must exist before the first
    // message of the start-up is logged; a failure shows up later.
    EnsureFile((dir + "logs/orvaned.log").c_str(), kEnsureDirectoriesOnly);
    return std::nullopt;
}

// The daemon's own options. Any other "-" argument is ignored (and named in one warning
// line), any other "+" argument is passed to the game server with its value, and an "@"
// argument with its value is a line for serversettings.con.
constexpr Option kOptions[] = {
    Action("-?", Takes::kNothing, PrintUsage),
    Action("-h", Takes::kNothing, PrintHelp),
    Action("--help", Takes::kNothing, PrintHelp),
    Action("--version", Takes::kNothing, PrintVersion),
    Action("--alert-command", Takes::kValue, SetAlertCommand),
    Action("--penalty-exempt", Takes::kOwnValue, AddPenaltyExemptions),
    Action("-path", Takes::kValue, SetServerDirectory),
    Action("-ip", Takes::kValue, SetAddress),
    Action("-port", Takes::kValue, SetListenPort),
    Action("-pid", Takes::kValue, SetPidFile),
    Switch("-daemon", &DaemonOptions::daemon),
    Switch("-start", &DaemonOptions::start_server),
    Switch("-stop", &DaemonOptions::stop_server),
    Switch("-restart", &DaemonOptions::auto_restart),
    Action("-hangrestart", Takes::kOwnValue, SetHangRestart),
    // Only the presence of the value is checked: "-5" is a valid priority.
    Action("-priority", Takes::kAnyValue, SetPriority),
    Action("-syslog", Takes::kValue, SetSystemLog),
    Switch("-reuseaddr", &DaemonOptions::reuse_address),
    Switch("-exit", &DaemonOptions::stop_server_on_exit),
    Switch("-quit", &DaemonOptions::quit_with_server),
    Switch("-kill", &DaemonOptions::kill),
    Switch("-noadmin", &DaemonOptions::admin_as_server_messages, false),
    Switch("-nodelay", &DaemonOptions::kick_delay, false),
    Action("-license", Takes::kNothing, PrintLicense),
    Switch("-debug", &DaemonOptions::debug),
    Switch("-adminlog", &DaemonOptions::admin_log),
    Switch("-statuslog", &DaemonOptions::status_log),
    Switch("-messagelog", &DaemonOptions::message_log),
    Action("+statusMonitor", Takes::kValue, SetStatusMonitor),
    Action("+overlayPath", Takes::kValue, SetOverlayDirectory),
    // Dropped: the daemon chooses the mod itself. Its value is passed over as a word that is
    // no option.
    Option{"+game", Takes::kNothing, nullptr, false, nullptr},
};

const Option* FindOption(const char* arg) {
    for (const Option& option : kOptions) {
        if (Is(arg, option.name)) {
            return &option;
        }
    }
    return nullptr;
}

// The argument after an option as the value it takes: null when there is none, it is empty,
// or it starts like an option (unless any value will do).
const char* ValueFor(Takes takes, const char* next) {
    if (next == nullptr || next[0] == '\0') {
        return nullptr;
    }
    return takes == Takes::kAnyValue || !IsOptionLike(next) ? next : nullptr;
}

// What one argument did: ended the parse, or let it go on, having taken the argument after
// it as its value or not.
struct Step {
    Ending end;
    bool took_value = false;
};

Step ApplyOption(CommandLine& line, const Option& option, const char* next) {
    if (option.takes == Takes::kNothing) {
        if (option.flag != nullptr) {
            line.options.*option.flag = option.flag_value;
        }
        return Step{option.apply != nullptr ? option.apply(line, nullptr) : std::nullopt};
    }
    const char* value = ValueFor(option.takes, next);
    if (value == nullptr && option.takes != Takes::kOwnValue) {
        return Step{MissingArgument(option.name)};
    }
    return Step{option.apply(line, value), value != nullptr};
}

Step IgnoreOption(CommandLine& line, const char* arg) {
    line.ignored += std::string(line.ignored.empty() ? "" : " ") + Cut(arg, 64);
    return Step{};
}

// A "+" argument for the game server. One that would not fit is left out, with its value,
// and logged.
Step PassServerArg(CommandLine& line, const char* arg, const char* next) {
    const std::size_t name_length = std::strlen(arg);
    if (ServerArgs().size() + name_length > kPassThroughMax) {
        LogTooMany(line.paths, kTooManyArgs);
        return Step{};
    }
    const char* value = ValueFor(Takes::kValue, next);
    if (value == nullptr) {
        return Step{MissingArgument(arg)};
    }
    if (ServerArgs().size() + 1 + name_length + 1 + std::strlen(value) > kPassThroughMax) {
        LogTooMany(line.paths, kTooManyArgs);
        return Step{};
    }
    AppendServerArg(arg, value);
    return Step{std::nullopt, true};
}

// An "@" command: a line appended to serversettings.con. One that would not fit is left
// out, with its value, and logged.
Step PassServerCmd(CommandLine& line, const char* arg, const char* next) {
    const char* name = arg + 1;
    const std::size_t name_length = std::strlen(arg);  // with its "@"
    if (ServerCmds().size() + name_length > kPassThroughMax) {
        LogTooMany(line.paths, kTooManyCmds);
        return Step{};
    }
    const char* value = ValueFor(Takes::kValue, next);
    if (value == nullptr) {
        return Step{MissingArgument(name)};
    }
    if (ServerCmds().size() + (name_length - 1) + 1 + std::strlen(value) + 1 > kPassThroughMax) {
        LogTooMany(line.paths, kTooManyCmds);
        return Step{};
    }
    AppendServerCmds(std::string(name) + " " + value + "\n");
    if (Is(name, "game.gameSpyPort")) {
        SetSettingValue(Setting::kGameGameSpyPort, ClampedInt(value));
    } else if (Is(name, "game.gameSpyLANPort")) {
        SetSettingValue(Setting::kGameGameSpyLANPort, ClampedInt(value));
    }
    return Step{std::nullopt, true};
}

// One argument that starts like an option: one of the table, or one passed on.
Step ApplyArgument(CommandLine& line, const char* arg, const char* next) {
    if (const Option* option = FindOption(arg)) {
        return ApplyOption(line, *option, next);
    }
    if (arg[0] == '-') {
        return IgnoreOption(line, arg);
    }
    if (arg[0] == '+') {
        return PassServerArg(line, arg, next);
    }
    return PassServerCmd(line, arg, next);
}

}  // namespace

void OpenSystemLog(int facility) {
    openlog("orvaned", LOG_PID, LOG_LOCAL0 + (facility << 3));
}

void SetDefaultPaths() {
    DaemonPaths paths = Paths();
    paths.server_dir = Cut(CurrentDirectory().c_str(), kPathMax);
    paths.overlay_dir.clear();
    SetPaths(paths);
    ClearPassThrough();
}

CliOutcome ParseCommandLine(int argc, char** argv) {
    CommandLine line{Options(), Paths(), {}};
    const StoreOnExit store{line};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || !IsOptionLike(arg)) {
            continue;  // not an option (also the value of a left-out or dropped argument)
        }
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        const Step step = ApplyArgument(line, arg, next);
        if (step.end) {
            return *step.end;
        }
        if (step.took_value) {
            ++i;
        }
    }
    if (line.options.daemon) {
        line.options.status_monitor = 0;
    }
    if (!line.ignored.empty() && !line.options.kill) {
        SetOptions(line.options);
        LogTooMany(line.paths,
                   ("WARNING: Ignored unknown command-line options: " + line.ignored).c_str());
    }
    return CliOutcome{};
}

CliOutcome KillFromPidFile() {
    const DaemonOptions& options = Options();
    const std::string& path = Paths().pid_file;
    if (!options.pid_file_given) {
        return Fail(">>> Error: -kill requires -pid!\n");
    }
    std::FILE* file = OpenRegularFile(path.c_str());
    if (file == nullptr) {
        // A directory opens but cannot be read: that is how it was always reported.
        return Fail(Format(errno == EISDIR ? ">>> Error: Couldn't read pid file: %s!\n"
                                           : ">>> Error: Couldn't open pid file: %s!\n",
                           path.c_str()));
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) {
        return Fail(Format(">>> Error: Couldn't read pid file: %s!\n", path.c_str()));
    }
    const int pid = ClampedInt(line);
    // Zero and negative numbers would signal a process group or every process we may
    // reach: never a single daemon.
    if (pid <= 0) {
        char message[96];
        std::snprintf(message, sizeof message,
                      ">>> Error: Pid file contains an invalid pid! (%i)\n", pid);
        return Fail(message);
    }
    // The pid file stays after a crash or a reboot, and its pid may now belong to any other
    // process: only a running orvaned is signalled.
    if (!IsRunningDaemon(pid)) {
        char refusal[96];
        std::snprintf(refusal, sizeof refusal,
                      ">>> Error: Pid file does not name a running orvaned! (%i)\n", pid);
        return Fail(refusal);
    }
    char message[1200];
    if (kill(pid, SIGTERM) != 0) {
        const int error = errno;
        std::snprintf(message, sizeof message, ">>> Error: Couldn't send SIGTERM to pid %i! %s\n",
                      pid, ErrorText(error));
        return Fail(message);
    }
    std::snprintf(message, sizeof message, "Sent SIGTERM to pid %i.\n", pid);
    // Said at once; the outcome then tells whether the daemon has ended.
    std::fputs(message, stdout);
    std::fflush(stdout);
    if (!AwaitDaemonEnd(pid)) {
        std::snprintf(message, sizeof message,
                      ">>> Error: Pid %i is still running after %i seconds!\n", pid,
                      kKillWaitSeconds);
        return Fail(message);
    }
    std::snprintf(message, sizeof message, "Pid %i has ended.\n", pid);
    return CliOutcome{CliOutcome::kExitSuccess, message};
}

const std::string& UsageText() {
    static const std::string text =
        std::string(kBanner) +
        "\n"
        "\n"
        "\n"
        "Usage: orvaned [-path <path>] [-ip <ip>] [-port <port>] [-pid <file>] [-daemon] [-start] "
        "[-stop]\n"
        "       [-restart] [-priority <#>] [-syslog <#>] [-reuseaddr] [-exit] [-quit] [-kill] "
        "[-adminlog]\n"
        "       [-noadmin] [-nodelay] [-license] [+server args] [@server cmds]\n"
        "\n"
        "where\t-path <path>\tis the /path/to/server/directory (no trailing slash)\n"
        "     \t-ip <ip>\tsets the server and orvaned TCP/IP address (cannot be 0.0.0.0)\n"
        "     \t-port <port>\tsets the TCP port address of the orvaned listen server (default "
        "14667)\n"
        "     \t-pid <file>\tcreates /path/to/pid/filename containing the orvaned instance pid\n"
        "     \t-daemon\t\tdaemonizes the orvaned process\n"
        "     \t-start\t\tstarts the server when orvaned starts\n"
        "     \t-stop\t\tstops the server when orvaned starts\n"
        "     \t-restart\trestarts the server process automatically after a crash\n"
        "     \t-priority <#>\twill renice the server to the given priority\n"
        "     \t-syslog <#>\tlogs to specified syslog local facility 0-7 instead of orvaned.log\n"
        "     \t-reuseaddr\twill bind orvaned listen socket when already in use (use with "
        "caution!)\n"
        "     \t-exit\t\tstops the server when orvaned exits\n"
        "     \t-quit\t\tterminates orvaned when the server process terminates unexpectedly\n"
        "     \t-kill\t\tterminates the instance of orvaned referenced by the pid file given with "
        "-pid\n"
        "     \t-adminlog\tlogs all admin kick/ban actions to adminlog.csv\n"
        "     \t-noadmin\tsends admin messages as gray chat messages instead of yellow server "
        "messages\n"
        "     \t-nodelay\tkicks/bans players without a delay\n"
        "     \n"
        "     \t[+server args]\twill be passed to the server process e.g. +game BF1942\n"
        "     \t[@server cmds]\twill be appended to serversettings.con e.g. @game.gameSpyPort "
        "23000\n"
        "\n";
    return text;
}

const std::string& LicenseText() {
    static const std::string text =
        std::string(kBanner) +
        "\n"
        "\n"
        "This program is free software; you can redistribute it and/or modify it under the\n"
        "terms of the GNU General Public License as published by the Free Software\n"
        "Foundation; either version 2 of the License, or (at your option) any later version.\n"
        "\n"
        "This program is distributed in the hope that it will be useful, but WITHOUT ANY\n"
        "WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A\n"
        "PARTICULAR PURPOSE. See the GNU General Public License for more details.\n"
        "\n"
        "You should have received a copy of the GNU General Public License along with this\n"
        "program; if not, write to the Free Software Foundation, Inc., 51 Franklin Street,\n"
        "Fifth Floor, Boston, MA 02110-1301 USA.";
    return text;
}

}  // namespace orvane
