// orvanectl: the command-line admin client of orvaned.
//
//   orvanectl --host H --port P --key FILE --user U --password-file F COMMAND ...
//
// The password is read from a file (its first line) or, with "--password-file -", from
// standard input; it is never taken from the command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/options.h"
#include "client/client.h"
#include "orvanectl/commands.h"

namespace {

using orvane::client::Connection;
using orvane::client::Event;

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitLogin = 2,
    kExitCommand = 3,
};

struct Arguments {
    std::string host = "127.0.0.1";
    int port = orvane::kDefaultListenPort;
    std::string key_file;
    std::string user;
    std::string password_file;
    std::vector<std::string> command;
    bool help = false;
};

void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: orvanectl [--host H] [--port P] --key FILE --user U --password-file F "
                 "COMMAND ...\n"
                 "\n"
                 "Options:\n"
                 "  --host H            address of the daemon (default 127.0.0.1)\n"
                 "  --port P            its port (default %d)\n"
                 "  --key FILE          the installation's 1024-byte key file (orvane.key)\n"
                 "  --user U            the account name\n"
                 "  --password-file F   a file whose first line is the password; - reads it\n"
                 "                      from standard input\n"
                 "  --help              this text\n"
                 "\n"
                 "Commands:\n",
                 orvane::kDefaultListenPort);
    std::size_t count = 0;
    const orvane::ctl::VerbEntry* verbs = orvane::ctl::VerbTable(&count);
    for (std::size_t i = 0; i < count; ++i) {
        std::fprintf(out, "  %-20s%s\n", verbs[i].usage, verbs[i].description);
    }
    std::fprintf(out, "\nFiles for get (G) and put (P):\n");
    const orvane::ctl::FileEntry* files = orvane::ctl::FileTable(&count);
    for (std::size_t i = 0; i < count; ++i) {
        std::fprintf(out, "  %-15s %c%c  %s\n", files[i].name, files[i].get_code ? 'G' : '-',
                     files[i].put_code ? 'P' : '-', files[i].description);
    }
    std::fprintf(out,
                 "\nExit status: 0 done, 1 usage error, 2 connection or login failed, 3 the "
                 "command failed.\n");
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "orvanectl: %s\n(try orvanectl --help)\n", message.c_str());
    return kExitUsage;
}

// Parses the command line; returns -1 when it is valid, else the exit status.
int Parse(int argc, char** argv, Arguments* args) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            args->help = true;
            return -1;
        }
        if (a.rfind("--", 0) != 0) {
            break;
        }
        if (a == "--password") {
            return UsageError(
                "passwords are never taken from the command line; use "
                "--password-file");
        }
        if (i + 1 >= argc) {
            return UsageError("option " + a + " needs a value");
        }
        const std::string v = argv[++i];
        if (a == "--host") {
            args->host = v;
        } else if (a == "--port") {
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || port < 1 || port > 65535) {
                return UsageError("invalid port " + v);
            }
            args->port = static_cast<int>(port);
        } else if (a == "--key") {
            args->key_file = v;
        } else if (a == "--user") {
            args->user = v;
        } else if (a == "--password-file") {
            args->password_file = v;
        } else {
            return UsageError("unknown option " + a);
        }
    }
    for (; i < argc; ++i) {
        args->command.emplace_back(argv[i]);
    }
    if (args->command.empty()) {
        return UsageError("no command given");
    }
    const orvane::ctl::VerbEntry* verb = orvane::ctl::FindVerb(args->command[0]);
    if (verb == nullptr) {
        return UsageError("unknown command " + args->command[0]);
    }
    if (static_cast<int>(args->command.size()) - 1 != verb->operands) {
        return UsageError(std::string("usage: ") + verb->usage);
    }
    if (args->key_file.empty() || args->user.empty() || args->password_file.empty()) {
        return UsageError("--key, --user and --password-file are required");
    }
    return -1;
}

bool ReadPassword(const std::string& source, std::string* password) {
    std::string line;
    if (source == "-") {
        if (!std::getline(std::cin, line) && line.empty()) {
            std::fprintf(stderr, "orvanectl: no password on standard input\n");
            return false;
        }
    } else {
        std::ifstream in(source);
        if (!in) {
            std::fprintf(stderr, "orvanectl: couldn't read password file %s: %s\n", source.c_str(),
                         std::strerror(errno));
            return false;
        }
        std::getline(in, line);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    *password = line;
    return true;
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

void PrintEvent(const Event& e) {
    const char* name = orvane::client::EventName(e.code);
    const std::string text = OneLine(e.Text());
    std::printf("%s (0x%08X)%s%s\n", name[0] != '\0' ? name : "unknown-event", e.code,
                text.empty() ? "" : ": ", text.c_str());
    std::fflush(stdout);
}

int Ping(Connection& c) {
    Event e;
    if (!c.SendCommand(0xBABE0032) || !c.WaitForEvent(0xBEEF002E, &e, 20000)) {
        std::fprintf(stderr, "orvanectl: no answer to the keep-alive: %s\n", c.error().c_str());
        return kExitCommand;
    }
    std::printf("pong\n");
    return kExitOk;
}

int Watch(Connection& c) {
    for (;;) {
        Event e;
        if (!c.NextEvent(&e, -1)) {
            if (c.ended()) {
                std::fprintf(stderr, "orvanectl: the server closed the connection\n");
                return kExitOk;
            }
            std::fprintf(stderr, "orvanectl: %s\n", c.error().c_str());
            return kExitCommand;
        }
        PrintEvent(e);
        if (e.code == 0xBEEF0003) {
            return kExitOk;
        }
    }
}

int Get(Connection& c, const std::string& name, const std::string& path) {
    const orvane::ctl::FileEntry* f = orvane::ctl::FindFile(name);
    if (f == nullptr || f->get_code == 0) {
        std::fprintf(stderr, "orvanectl: %s cannot be downloaded (see --help)\n", name.c_str());
        return kExitUsage;
    }
    if (!orvane::ctl::MayUse(*f, c.access())) {
        std::fprintf(stderr, "orvanectl: your account has no right to get %s\n", name.c_str());
        return kExitCommand;
    }
    const int r = c.GetFile(f->get_code, path);
    if (r != 1) {
        std::fprintf(stderr, "orvanectl: get %s: %s\n", name.c_str(), c.error().c_str());
        return kExitCommand;
    }
    return kExitOk;
}

int Put(Connection& c, const std::string& name, const std::string& path) {
    const orvane::ctl::FileEntry* f = orvane::ctl::FindFile(name);
    if (f == nullptr || f->put_code == 0) {
        std::fprintf(stderr, "orvanectl: %s cannot be uploaded (see --help)\n", name.c_str());
        return kExitUsage;
    }
    if (!orvane::ctl::MayUse(*f, c.access())) {
        std::fprintf(stderr, "orvanectl: your account has no right to put %s\n", name.c_str());
        return kExitCommand;
    }
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "orvanectl: couldn't read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return kExitCommand;
    }
    if (!c.PutFile(f->put_code, path)) {
        std::fprintf(stderr, "orvanectl: put %s: %s\n", name.c_str(), c.error().c_str());
        return kExitCommand;
    }
    // An upload has no reply; a keep-alive round trip shows that the daemon has taken it
    // and reports a refusal that came back meanwhile.
    Event e;
    if (!c.SendCommand(0xBABE0032) || !c.WaitForEvent(0xBEEF002E, &e, 20000)) {
        std::fprintf(stderr, "orvanectl: put %s: no confirmation: %s\n", name.c_str(),
                     c.error().c_str());
        return kExitCommand;
    }
    for (const Event& pending : c.PendingEvents()) {
        if (pending.code == 0xBEEF0001) {
            std::fprintf(stderr, "orvanectl: put %s: the server could not take the file\n",
                         name.c_str());
            return kExitCommand;
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // The transfer code logs through the daemon's logger: keep it off the terminal; this
    // program prints its own messages.
    orvane::DaemonOptions options = orvane::Options();
    options.daemon = true;
    orvane::SetOptions(options);

    Arguments args;
    if (const int status = Parse(argc, argv, &args); status >= 0) {
        return status;
    }
    if (args.help) {
        PrintHelp(stdout);
        return kExitOk;
    }
    std::vector<std::uint8_t> key;
    std::string error;
    if (!orvane::client::LoadKeyFile(args.key_file, &key, &error)) {
        std::fprintf(stderr, "orvanectl: %s\n", error.c_str());
        return kExitUsage;
    }
    std::string password;
    if (!ReadPassword(args.password_file, &password)) {
        return kExitUsage;
    }

    Connection c;
    if (!c.Connect(args.host, args.port, &error)) {
        std::fprintf(stderr, "orvanectl: %s\n", error.c_str());
        return kExitLogin;
    }
    const int login = c.Login(key, args.user, password);
    password.assign(password.size(), '\0');
    if (login != orvane::client::kLoginOk) {
        std::fprintf(stderr, "orvanectl: login refused: %s\n",
                     orvane::client::LoginMessage(login).c_str());
        return kExitLogin;
    }

    const std::string& verb = args.command[0];
    if (verb == "ping") {
        return Ping(c);
    }
    if (verb == "watch") {
        return Watch(c);
    }
    if (verb == "get") {
        return Get(c, args.command[1], args.command[2]);
    }
    if (verb == "put") {
        return Put(c, args.command[1], args.command[2]);
    }
    return UsageError("unknown command " + verb);
}
