/*
 * Turns the words of an orvanectl command line, or of one line typed in its shell, into a
 * CommandLine, and prints the help text. ParseCommandLine first lets getopt_long sort options from
 * operands, noting in a bit mask which command options were given. It then looks up the verb and
 * checks the operand count and the mask against what that verb accepts. VerbHelp and PrintHelp
 * build the help from the same kind of Verb entries, so parser and help share one description of a
 * command. The scan uses getopt's global variables, so two parses must not run at the same time.
 */
#include "orvanectl/cli.h"

#include <getopt.h>

#include <cstring>

namespace orvane::ctl {

namespace {

// Return values for options without a short letter. They start at 1000 to stay clear of the
// character codes that getopt_long returns for short options and for its errors, since one switch
// handles them together.
enum LongOnly : int {
    kOptionAddress = 1000,
    kOptionKeyHash,
    kOptionGuid,
    kOptionName,
    kOptionEnable,
    kOptionDisable,
    kOptionNewPasswordFile,
    kOptionNewPassword,
    kOptionClear,
    kOptionPassword,
    kOptionForce,
    kOptionStopOnError,
};

// The leading colon makes getopt_long return ':' for a missing value and '?' for other errors,
// which lets the parser word the two differently. A colon after a letter means that the option
// takes a value.
constexpr char kShortOptions[] = ":H:p:u:k:f:P:c:t:jqhVd:a:";

// With a null flag pointer, getopt_long returns the last field, so a long option that carries a
// letter there lands in the same case as its short form. The value of "password" is optional so
// that both --password and --password=X reach the case that refuses them. The entry of zeros ends
// the table and must stay last.
const option kLongOptions[] = {
    {"host", required_argument, nullptr, 'H'},
    {"port", required_argument, nullptr, 'p'},
    {"user", required_argument, nullptr, 'u'},
    {"key", required_argument, nullptr, 'k'},
    {"password-file", required_argument, nullptr, 'f'},
    {"profile", required_argument, nullptr, 'P'},
    {"config", required_argument, nullptr, 'c'},
    {"timeout", required_argument, nullptr, 't'},
    {"json", no_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"duration", required_argument, nullptr, 'd'},
    {"access", required_argument, nullptr, 'a'},
    {"address", required_argument, nullptr, kOptionAddress},
    {"keyhash", required_argument, nullptr, kOptionKeyHash},
    {"guid", required_argument, nullptr, kOptionGuid},
    {"name", required_argument, nullptr, kOptionName},
    {"enable", no_argument, nullptr, kOptionEnable},
    {"disable", no_argument, nullptr, kOptionDisable},
    {"new-password-file", required_argument, nullptr, kOptionNewPasswordFile},
    {"new-password", no_argument, nullptr, kOptionNewPassword},
    {"clear", no_argument, nullptr, kOptionClear},
    {"password", optional_argument, nullptr, kOptionPassword},
    {"force", no_argument, nullptr, kOptionForce},
    {"stop-on-error", no_argument, nullptr, kOptionStopOnError},
    {nullptr, 0, nullptr, 0},
};

// The connection options, which a shell line may not change.
bool IsConnectionOption(int c) {
    // strchr compares c as a char, so the long-only values 1000 to 1011 shrink to the bytes 0xE8
    // to 0xF3 and match none of these letters. A new value must keep clear of them too; one with a
    // zero low byte, such as 1024, would match the string's terminator.
    return std::strchr("HpukfPct", c) != nullptr;
}

}  // namespace

// Expects args without the program name. On failure it returns false with *error set and leaves
// *out untouched, because the result is built in a local CommandLine and moved out only on the two
// successful returns.
bool ParseCommandLine(const std::vector<std::string>& args, bool in_shell, CommandLine* out,
                      std::string* error) {
    CommandLine cl;
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.emplace_back("orvanectl");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    // With glibc, 0 rather than 1 also resets the hidden position inside a group of short options,
    // which an earlier parse may have left behind by returning in mid-scan.
    optind = 0;  // a fresh scan (the shell parses many lines)
    // Keeps getopt_long from printing its own messages; the caller gets the text through *error
    // instead.
    opterr = 0;
    // One kOpt bit for each kind of command option seen, compared with the verb's own mask once
    // the verb is known. Connection and output options set no bit and so go with every verb.
    unsigned given = 0;
    bool keyhash_given = false;
    for (;;) {
        int index = -1;
        // Operands are moved behind the options during the scan, unless POSIXLY_CORRECT is set, so
        // options may also follow the command. A bare -- ends the options.
        const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &index);
        if (c == -1) {
            break;
        }
        const std::string value = optarg != nullptr ? optarg : "";
        // Tested before the value is looked at, so in the shell even a malformed port gets this
        // message and not the one about ports.
        if (in_shell && IsConnectionOption(c)) {
            *error = "connection options have no effect inside the shell";
            return false;
        }
        VerbOptions& vo = cl.call.options;
        switch (c) {
            case 'H':
                cl.flags.host = value;
                break;
            case 'p': {
                int port = 0;
                // The flag is set only from a value that parsed. A repeated option overwrites the
                // earlier one, so the last one counts.
                if (!ParsePort(value, &port)) {
                    *error = "invalid port '" + value + "' (1 to 65535)";
                    return false;
                }
                cl.flags.port = port;
                break;
            }
            case 'u':
                cl.flags.user = value;
                break;
            case 'k':
                cl.flags.key_file = value;
                break;
            case 'f':
                cl.flags.password_file = value;
                break;
            case 'P':
                cl.flags.profile = value;
                break;
            case 'c':
                cl.flags.config_file = value;
                break;
            case 't': {
                double t = 0;
                if (!ParseTimeout(value, &t)) {
                    *error = "invalid timeout '" + value + "' (seconds, above 0)";
                    return false;
                }
                cl.flags.timeout = t;
                break;
            }
            case 'j':
                cl.mode.json = true;
                break;
            case 'q':
                cl.mode.quiet = true;
                break;
            // The scan goes on after a request for help or the version, so a bad option later on
            // the line still fails the parse.
            case 'h':
                cl.help = true;
                break;
            case 'V':
                cl.version = true;
                break;
            case 'd':
                vo.duration = value;
                given |= kOptDuration;
                break;
            case 'a':
                vo.access = value;
                given |= kOptAccess;
                break;
            case kOptionAddress:
                vo.address = value;
                // Address, guid and name share one bit, because a verb accepts ban identifiers as
                // a group.
                given |= kOptIdentifiers;
                break;
            case kOptionKeyHash:
                vo.keyhash = value;
                // No bit is set yet: the option has two meanings, and the verb that decides
                // between them is known only after the scan.
                keyhash_given = true;
                break;
            case kOptionGuid:
                vo.guid = value;
                given |= kOptIdentifiers;
                break;
            case kOptionName:
                vo.name = value;
                given |= kOptIdentifiers;
                break;
            case kOptionEnable:
            case kOptionDisable:
                // Repeating the same switch is harmless, but the opposite one is refused: after
                // --enable the stored true differs from the false that --disable would store.
                if (vo.enable && *vo.enable != (c == kOptionEnable)) {
                    *error = "--enable and --disable exclude each other";
                    return false;
                }
                vo.enable = c == kOptionEnable;
                given |= kOptEnable;
                break;
            case kOptionNewPasswordFile:
                vo.new_password_file = value;
                given |= kOptNewPassword;
                break;
            case kOptionNewPassword:
                vo.new_password_prompt = true;
                given |= kOptNewPassword;
                break;
            case kOptionClear:
                vo.clear = true;
                given |= kOptClear;
                break;
            case kOptionForce:
                vo.force = true;
                given |= kOptForce;
                break;
            case kOptionStopOnError:
                vo.stop_on_error = true;
                given |= kOptStopOnError;
                break;
            case kOptionPassword:
                *error =
                    "passwords are never taken from the command line (others can see it); use "
                    "--password-file FILE, --password-file - (standard input), "
                    "ORVANE_PASSWORD_FILE, a profile, or type it when asked";
                return false;
            // The missing value means the option stood last, so optind has already passed it and
            // argv[optind - 1] is that whole word; "-jt" is reported as written, not as "-t".
            case ':':
                *error = std::string("option ") + argv[optind - 1] + " needs a value";
                return false;
            // Besides unknown names, '?' also stands for an ambiguous abbreviation and for a value
            // given to an option that takes none, such as --json=1.
            default:
                *error = std::string("unknown option ") + argv[optind - 1];
                return false;
        }
    }
    std::vector<std::string> words;
    for (int i = optind; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    // Help and version win over whatever command was typed, even an unknown one. The verb is not
    // filled in on this path, so callers must test these two flags before using it.
    if (cl.help || cl.version) {
        *out = std::move(cl);
        return true;
    }
    if (words.empty()) {
        *error = "no command given";
        return false;
    }
    std::size_t used = 0;
    // FindVerb reports in `used` how many words the command name took; the operands start right
    // after them. With used at 2, the words user, add, bob leave bob as the only operand.
    const Verb* verb = FindVerb(words, &used);
    if (verb == nullptr) {
        *error = words[0] == "user" && words.size() >= 2
                     ? "unknown command user " + words[1] + " (user list, add, set, remove)"
                 : words[0] == "user" ? "user needs a command: list, add, set or remove"
                                      : "unknown command " + words[0];
        return false;
    }
    if (in_shell && !verb->in_shell) {
        *error = std::string(verb->name) +
                 " cannot be used inside the shell (events show "
                 "between the prompts anyway)";
        return false;
    }
    cl.call.verb = verb->name;
    cl.call.operands.assign(words.begin() + static_cast<long>(used), words.end());
    const int n = static_cast<int>(cl.call.operands.size());
    // A negative max_operands means that there is no upper limit.
    if (n < verb->min_operands || (verb->max_operands >= 0 && n > verb->max_operands)) {
        *error = std::string("usage: ") + verb->usage;
        return false;
    }
    // For a verb that takes identifiers the keyhash is one of them; for any other it counts as the
    // account's keyhash, which the loop below refuses if the verb does not take that either.
    if (keyhash_given) {
        given |= (verb->options & kOptIdentifiers) != 0 ? kOptIdentifiers : kOptKeyHash;
    }
    // Walks the bits from 1 up to kOptLast, which must therefore stay the highest option bit. The
    // test for 0 ends the loop should the shift push the bit out of the word.
    for (unsigned bit = 1; bit != 0 && bit <= kOptLast; bit <<= 1) {
        if ((given & bit) != 0 && (verb->options & bit) == 0) {
            *error = std::string(OptionNames(bit)) + " cannot be used with " + verb->name;
            return false;
        }
    }
    cl.call.options.given = given;
    // Copied so that the call carries its output mode along without the CommandLine around it.
    cl.call.mode = cl.mode;
    cl.verb = verb;
    *out = std::move(cl);
    return true;
}

// Returns the usage and the wrapped summary, without a final newline. The summary starts at column
// 34, which leaves 45 characters a line.
std::string VerbHelp(const Verb& verb) {
    constexpr std::size_t kIndent = 34;
    constexpr std::size_t kWidth = 79;
    std::string text = "  ";
    text += verb.usage;
    // At least two spaces must separate usage and summary. A usage of 30 characters makes 32 with
    // the indent and is padded by two; one of 31 sends the summary to the next line.
    if (text.size() < kIndent - 1) {
        text.append(kIndent - text.size(), ' ');
    } else {
        text += "\n" + std::string(kIndent, ' ');
    }
    // The summary, wrapped at word ends.
    std::size_t column = kIndent;
    const std::string summary = verb.summary;
    std::size_t pos = 0;
    bool first = true;
    while (pos < summary.size()) {
        std::size_t end = summary.find(' ', pos);
        if (end == std::string::npos) {
            end = summary.size();
        }
        const std::string word = summary.substr(pos, end - pos);
        // A line may be filled exactly: at column 70 a word of 8 letters ends at 79 and stays, one
        // of 9 wraps. The first word on a line is never wrapped, so an overlong word runs past the
        // edge instead of leaving an empty line.
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kIndent, ' ');
            column = kIndent;
            first = true;
        }
        if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
        // Skips the space; after the last word this passes the end of the summary and stops the
        // loop.
        pos = end + 1;
    }
    return text;
}

void PrintHelp(std::FILE* out) {
    // The literal is a printf format, so a percent sign added to it must be doubled. The defaults
    // it quotes are plain text and have to be changed by hand along with the code that applies
    // them.
    std::fprintf(
        out,
        "Usage: orvanectl [OPTION]... COMMAND [ARGUMENT]...\n"
        "The command-line admin client of orvaned.\n"
        "\n"
        "Connection (command-line flags win over the environment, which wins over the "
        "profile):\n"
        "  -H, --host=HOST            the daemon's address (ORVANE_HOST; default 127.0.0.1)\n"
        "  -p, --port=PORT            its port (ORVANE_PORT; default 14667)\n"
        "  -u, --user=NAME            the account (ORVANE_USER)\n"
        "  -k, --key=FILE             the installation's 1024-byte key file orvane.key "
        "(ORVANE_KEY)\n"
        "  -f, --password-file=FILE   a private file whose first line is the password; - reads\n"
        "                             it from standard input (ORVANE_PASSWORD_FILE). Without\n"
        "                             one, the profile's password or a prompt on the terminal.\n"
        "                             The password is never taken from the command line.\n"
        "  -P, --profile=NAME         a section of the profile file (ORVANE_PROFILE; default\n"
        "                             [default])\n"
        "  -c, --config=FILE          the profile file (default "
        "~/.config/orvane/orvanectl.conf);\n"
        "                             one readable or writable by others is refused\n"
        "  -t, --timeout=SECONDS      the longest wait for any answer (default 10)\n"
        "Output:\n"
        "  -j, --json                 one JSON object a line per result or event\n"
        "  -q, --quiet                no notes on standard error about transfers\n"
        "  -h, --help                 this text\n"
        "  -V, --version              the version\n");
    // Pairs the family key stored in a verb with its heading, in printing order. A verb whose
    // family is not in this list would not appear in the help.
    const char* families[][2] = {
        {"files", "Files"},       {"players", "Players and bans"}, {"maps", "Maps"},
        {"messages", "Messages"}, {"server", "Server control"},    {"accounts", "Accounts"}};
    for (const auto& family : families) {
        std::fprintf(out, "\n%s:\n", family[1]);
        for (const Verb& v : Verbs()) {
            if (std::strcmp(v.family, family[0]) == 0) {
                std::fprintf(out, "%s\n", VerbHelp(v).c_str());
            }
        }
    }
    std::fprintf(out, "\nFiles for get (G) and put (P):\n");
    for (const FileEntry& f : Files()) {
        // A code of 0 means that the file cannot be transferred in that direction and shows as a
        // dash.
        std::fprintf(out, "  %-15s %c%c  %s\n", f.name, f.get_code != 0 ? 'G' : '-',
                     f.put_code != 0 ? 'P' : '-', f.description);
    }
    std::fprintf(
        out,
        "\n"
        "Options of some commands:\n"
        "  -d, --duration=D           ban for D seconds, or 30m, 12h, 7d, 2w; 0 or perm:\n"
        "                             permanent (the default)\n"
        "  --address=A, --keyhash=K, --guid=G, --name=N\n"
        "                             the identifiers of a ban or unban without a player\n"
        "  -a, --access=RIGHTS        an account's rights (below)\n"
        "  --keyhash=K                the keyhash of the player who may use in-game commands\n"
        "  --enable, --disable        let the account log in, or not\n"
        "  --new-password-file=FILE   read the new password from a private file (else it is\n"
        "                             asked for twice); --new-password asks for one\n"
        "  --clear                    clear the idle map\n"
        "  --force                    send a map combo that is not installed, or store a map\n"
        "                             rotation with lines that fail the check\n"
        "  --stop-on-error            (shell) end at the first command that fails\n"
        "\n"
        "Rights (access masks) are shown as twelve letters, upper case when the account has\n"
        "the right, lower case when not (sgfiatMPbuhc: maps and players), followed by the\n"
        "names of further rights, or \"-- admin --\" for an administrator:\n"
        "  S G F I A   settings pages 0 to 4 (A also: announcements, banned words)\n"
        "  T           the status summary            M   maps, the rotation, map changes\n"
        "  P           players: list, kick, ban      B   bans: the ban list, ban, unban\n"
        "  U           the user accounts             H   the event schedule\n"
        "  C           the client list\n"
        "  control     start, stop, pause            log       the daemon's log\n"
        "  multi       log in from several clients   guarded   the guarded settings\n"
        "  console     free console commands         pbconfig  the PunkBuster configuration\n"
        "--access takes letters and names in any case (MPB, mpb+log, MP,console), the twelve\n"
        "letters as shown (sgfiatMPbuhc+control), a number (0x1C0), or admin.\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  the daemon reported a failure (a failure event, a refused download, a text it\n"
        "     cannot give, a change it did not take, ban lists out of step)\n"
        "  2  usage error: a bad command line, or an unusable profile, password or key file\n"
        "  3  connection or login failure, or the connection was lost (watch: the daemon\n"
        "     went away)\n"
        "  4  refused: the account lacks the right for the command (the daemon answers such\n"
        "     commands with silence, so orvanectl checks the rights it got at the login)\n"
        "  5  timed out: no answer within --timeout seconds\n");
}

}  // namespace orvane::ctl
