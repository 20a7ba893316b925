// Files: get, put, log.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "client/accounts.h"
#include "client/lists.h"
#include "orvanectl/verbs.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using namespace orvane::client;

// The bad lines of a map rotation named on the terminal (--json lists all).
constexpr std::size_t kShownProblems = 20;

std::string Bytes(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// An uploaded user list goes out enciphered: the daemon reads only enciphered fields.
std::string EncipherUserList(const std::string& data, const std::vector<std::uint8_t>& key,
                             int* changed) {
    std::string out;
    std::size_t pos = 0;
    *changed = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) {
            end = data.size();
        }
        const std::string line = data.substr(pos, end - pos);
        AccountLine a;
        // Only a line that parses and is still plain is rewritten. Enciphered lines and lines that
        // do not parse go out as they are, and empty ones are dropped: a plain line, an empty one
        // and an enciphered one give two lines and a count of 1.
        if (ParseAccountLine(line, key, &a) && !a.enciphered) {
            out += FormatAccountLine(a, key) + "\n";
            ++*changed;
        } else if (!line.empty()) {
            out += line + "\n";
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace

bool StartsAsLogLine(const std::string& line) {
    // "2026-12-21 14:05:09 : "
    static constexpr char kForm[] = "dddd-dd-dd dd:dd:dd : ";
    if (line.size() < sizeof kForm - 1) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < sizeof kForm; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (kForm[i] == 'd' ? !std::isdigit(c) : line[i] != kForm[i]) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> LogLines(const std::string& content, bool* cut) {
    const std::vector<std::string_view> views = TextLines(content);
    std::vector<std::string> lines(views.begin(), views.end());
    // A log larger than the tail arrives as its last bytes, which mostly begin inside a
    // line. A whole log of just that size begins with a time stamp, as does a tail cut at
    // a line's start: only a first line that does not is a piece.
    *cut = content.size() >= kLogTailBytes && !lines.empty() && !StartsAsLogLine(lines.front());
    if (*cut) {
        lines.erase(lines.begin());
    }
    return lines;
}

// Fetches a file either into memory, for standard output or the JSON, or straight to a path.
// Without a second operand the target is "-", standard output.
Outcome RunGet(Session& s, const Invocation& call) {
    const std::string& name = call.operands[0];
    const std::string target = call.operands.size() > 1 ? call.operands[1] : "-";
    const FileEntry* f = FindFile(name);
    // A code of 0 marks a file that has no download, so it is refused here before any login.
    if (f == nullptr || f->get_code == 0) {
        return Failure(kExitUsage, name + " cannot be downloaded (see --help for the files)");
    }
    if (Outcome o = Prepare(s, f->get_code, "getting " + name); !o.ok()) {
        return o;
    }
    Outcome failure;
    Json data = Json::object();
    data["file"] = name;
    data["path"] = target;
    if (target == "-") {
        std::string content;
        if (!s.Download(f->get_code, &content, name, &failure)) {
            return failure;
        }
        data["bytes"] = content.size();
        Outcome o;
        // In JSON mode the content travels inside the data; printing it as well would mix raw
        // bytes into the JSON.
        if (call.mode.json) {
            data["data"] = content;
        } else {
            // Written by length, so zero bytes in the file do not cut it short.
            std::fwrite(content.data(), 1, content.size(), stdout);
            std::fflush(stdout);
        }
        o.data = std::move(data);
        o.note = "get " + name + ": " + Bytes(content.size()) + " written to standard output";
        return o;
    }
    const int r = s.connection().GetFile(f->get_code, target, s.wait_ms());
    // GetFile returns 1 for success and -1 for a refusal by the daemon; any other value is a
    // failed transfer, sorted out below.
    if (r == -1) {
        return Failure(kExitFailed, "the daemon refused to send " + name +
                                        " (it cannot produce it, or does not serve it)");
    }
    if (r != 1) {
        // If the connection is still up, neither timed out nor ended, its own error text explains
        // the failure. Otherwise the session itself is lost and Broken reports that.
        if (s.connection().connected() && !s.connection().timed_out() && !s.connection().ended()) {
            return Failure(kExitConnection, s.connection().error());
        }
        return s.Broken(name);
    }
    struct stat st {};
    // Taken from the file on disk, as GetFile's result is only a status. If stat fails the size is
    // given as 0, but the verb still succeeds.
    const std::size_t size =
        stat(target.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    data["bytes"] = size;
    Outcome o;
    o.data = std::move(data);
    o.note = "get " + name + ": " + Bytes(size) + " written to " + target;
    return o;
}

Outcome RunPut(Session& s, const Invocation& call) {
    const std::string& name = call.operands[0];
    const std::string source = call.operands.size() > 1 ? call.operands[1] : "-";
    const FileEntry* f = FindFile(name);
    if (f == nullptr || f->put_code == 0) {
        return Failure(kExitUsage, name + " cannot be uploaded (see --help for the files)");
    }
    std::string content;
    if (source == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            return Failure(kExitUsage, "couldn't read " + source + ": " + std::strerror(errno));
        }
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (Outcome o = Prepare(s, f->put_code, "putting " + name); !o.ok()) {
        return o;
    }
    Json problems = Json::array();
    if (f->put_code == kCmdPutMapRotation) {
        // The daemon stores any text as the rotation; the game skips what it cannot read
        // and may be left with no map. The lines are checked against the installed maps.
        std::vector<InstalledMap> maps;
        Outcome failure;
        if (!InstalledMaps(s, &maps, &failure)) {
            if (!call.options.force) {
                return failure;
            }
        } else {
            std::string lines;
            const std::vector<RotationProblem> found = CheckMapRotation(content, maps);
            for (const RotationProblem& p : found) {
                Json j = Json::object();
                j["line"] = p.line;
                j["text"] = p.text;
                j["problem"] = p.why;
                problems.push_back(std::move(j));
                if (problems.size() > kShownProblems) {
                    continue;
                }
                lines += p.line == 0 ? "\n  " + p.why
                                     : "\n  line " + std::to_string(p.line) + ": " + p.text +
                                           "\n    " + p.why;
            }
            if (found.size() > kShownProblems) {
                lines += "\n  ... and " + std::to_string(found.size() - kShownProblems) +
                         " more lines (--json lists all)";
            }
            if (!problems.empty() && !call.options.force) {
                Outcome o =
                    Failure(kExitUsage, "refused the map rotation (nothing was stored):" + lines +
                                            "\ngive --force to store it anyway");
                o.data["file"] = name;
                o.data["problems"] = std::move(problems);
                return o;
            }
        }
    }
    int enciphered = 0;
    if (f->put_code == kCmdPutUserList) {
        content = EncipherUserList(content, s.key(), &enciphered);
    }
    Outcome failure;
    if (!s.Upload(f->put_code, content, name, &failure)) {
        return failure;
    }
    Outcome o;
    o.data["file"] = name;
    o.data["path"] = source;
    o.data["bytes"] = content.size();
    o.note = "put " + name + ": " + Bytes(content.size()) + " sent from " +
             (source == "-" ? std::string("standard input") : source);
    if (enciphered > 0) {
        o.note += " (" + std::to_string(enciphered) + " plain account line" +
                  (enciphered == 1 ? "" : "s") + " enciphered)";
    }
    if (f->put_code == kCmdPutMapRotation) {
        if (!problems.empty()) {
            o.note += " (stored with --force: " + std::to_string(problems.size()) + " line" +
                      (problems.size() == 1 ? "" : "s") + " failed the check)";
        }
        o.data["problems"] = std::move(problems);
    }
    return o;
}

Outcome RunLog(Session& s, const Invocation& call) {
    if (Outcome o = Prepare(s, kCmdGetLog, "reading the log"); !o.ok()) {
        return o;
    }
    std::string content;
    Outcome failure;
    if (!s.Download(kCmdGetLog, &content, "the log", &failure)) {
        return failure;
    }
    bool cut = false;
    const std::vector<std::string> lines = LogLines(content, &cut);
    Outcome o;
    o.data["bytes"] = content.size();
    o.data["tail"] = content.size() >= kLogTailBytes;
    o.data["partial_line_dropped"] = cut;
    if (call.mode.json) {
        o.data["lines"] = lines;
    } else {
        std::string text;
        for (const std::string& line : lines) {
            text += line;
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return o;
}

}  // namespace orvane::ctl
