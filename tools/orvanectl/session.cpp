/*
 * Sends the verbs' commands and files to the daemon over one connection and turns the way each
 * wait ends into an Outcome with an exit status. Open() has to succeed first; its result is stored
 * for later calls. Ask(), Text(), Download() and Upload() then send and wait under the time-out
 * from the settings. Events that answer nothing collect in unrelated_, which the caller has to
 * empty. When a wait fails, Broken() reads the connection's flags to tell a time-out from a lost
 * connection.
 */
#include "orvanectl/session.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "base/clock.h"
#include "client/accounts.h"
#include "proto/protocol.h"

namespace orvane::ctl {

namespace {

using orvane::client::Event;
namespace proto = orvane::client;

// How long an event that follows an answer in the same breath may take.
constexpr int kFollowWaitMillis = 500;

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// Open() handles kLoginOk and kLoginNoAnswer itself, so neither gets here; a status without its
// own case falls to the default text.
std::string LoginRefusal(int status, const std::string& user) {
    switch (status) {
        // One answer for both: telling them apart would tell a stranger which account
        // names exist. The daemon's log keeps which of the two it was.
        case proto::kLoginBadUser:
        case proto::kLoginBadPassword:
            return "login refused: wrong name or password, or a key file that differs from "
                   "the daemon's";
        case proto::kLoginDisabled:
            return "login refused: the account " + user + " is disabled";
        case proto::kLoginNoRights:
            return "login refused: the account " + user + " has no rights";
        case proto::kLoginNoAccounts:
            return "login refused: the daemon permits no remote access (it has no usable "
                   "accounts)";
        case proto::kLoginAlreadyConnected:
            return "login refused: the account " + user +
                   " is logged in from another client already and may not log in twice";
        case proto::kLoginServerFull:
            return "login refused: the daemon has its 16 clients connected already; try "
                   "later";
        case proto::kLoginVersionMismatch:
            return "login failed: the daemon speaks another protocol version";
        case proto::kLoginBadResult:
            return "login failed: unexpected answer (is this the daemon's port?)";
        default:
            return "login failed: the daemon broke off the login";
    }
}

}  // namespace

// Rounds instead of truncating, so a product just below a whole number loses no millisecond: 2.5 s
// gives 2500.
int Session::wait_ms() const {
    return static_cast<int>(std::lround(settings_.timeout * 1000.0));
}

std::string Session::TimedOutText() const {
    return "timed out after " + Seconds(settings_.timeout) + " s";
}

// tried_ stays set, so an Open() after this returns the stored outcome and does not connect again.
void Session::Close() {
    conn_.Close();
    open_ = false;
}

// Settles what is local (key file, user name, password) before touching the network, so a mistake
// there ends with kExitUsage and no connection. `o` refers to open_outcome_, and tried_ is set
// before the first step that can fail, so a failed attempt is remembered too and not repeated.
Outcome Session::Open() {
    if (tried_) {
        return open_outcome_;
    }
    tried_ = true;
    Outcome& o = open_outcome_;
    if (settings_.key_file.empty()) {
        o = Failure(kExitUsage,
                    "no key file: give --key FILE, ORVANE_KEY or key = in the profile (the "
                    "daemon's orvane.key)");
        return o;
    }
    if (settings_.user.empty()) {
        o = Failure(kExitUsage,
                    "no user name: give --user NAME, ORVANE_USER or user = in the "
                    "profile");
        return o;
    }
    std::string error;
    if (!proto::LoadKeyFile(settings_.key_file, &key_, &error)) {
        o = Failure(kExitUsage, error);
        return o;
    }
    std::string password;
    if (!LoginPassword(settings_, &password, &error)) {
        o = Failure(kExitUsage, error);
        return o;
    }
    const std::string where = settings_.host + ":" + std::to_string(settings_.port);
    if (!conn_.Connect(settings_.host, settings_.port, &error, wait_ms())) {
        Scrub(&password);
        o = conn_.timed_out() ? Failure(kExitTimeout, TimedOutText() + " connecting to " + where)
                              : Failure(kExitConnection, error);
        return o;
    }
    const int login = conn_.Login(key_, settings_.user, password, kProtocolVersion, wait_ms());
    Scrub(&password);
    if (login != proto::kLoginOk) {
        conn_.Close();
        // No answer has two causes with different exit statuses: the wait ran out, or the daemon
        // hung up. timed_out() is read after Close(), so Close() has to leave that flag as it was.
        if (login == proto::kLoginNoAnswer && conn_.timed_out()) {
            o = Failure(kExitTimeout, TimedOutText() + " waiting for the login answer of " + where);
        } else if (login == proto::kLoginNoAnswer) {
            o = Failure(kExitConnection,
                        "login failed: " + where + " closed the connection without an answer");
        } else {
            o = Failure(kExitConnection, LoginRefusal(login, settings_.user));
        }
        return o;
    }
    open_ = true;
    o = Done("");
    return o;
}

bool Session::May(std::uint32_t command) const {
    return AccessAllowsCommand(access(), command);
}

Outcome Session::NoRight(std::uint32_t command, const std::string& what) const {
    return Failure(kExitNoRight, "refused: " + what + " needs the right " + RightName(command) +
                                     ", which the account " + settings_.user + " (" +
                                     proto::AccessDescription(access()) + ") lacks");
}

// Call it right after the wait that failed, because it judges by the flags that wait left in
// conn_. A time-out is tested first and leaves the connection open for further commands; the other
// two cases close it, so the caller has to check connection().connected() before going on.
Outcome Session::Broken(const std::string& waiting_for) {
    if (conn_.timed_out()) {
        return Failure(kExitTimeout, TimedOutText() + " waiting for " + waiting_for);
    }
    if (conn_.ended() || !conn_.connected()) {
        conn_.Close();
        return Failure(kExitConnection,
                       "the daemon closed the connection while waiting for " + waiting_for);
    }
    // The stream is out of step: nothing more can be read from it.
    const std::string why = conn_.error();
    conn_.Close();
    return Failure(kExitConnection, why + " (waiting for " + waiting_for + ")");
}

// `when` is the time of this move, so the sooner it runs after a read, the closer the stamp is to
// the arrival.
void Session::TakePending() {
    auto& pending = conn_.PendingEvents();
    while (!pending.empty()) {
        unrelated_.push_back({std::move(pending.front()), Now()});
        pending.pop_front();
    }
}

bool Session::NextEvent(Event* event, int wait) {
    return conn_.NextEvent(event, wait);
}

bool Session::Poll() {
    TakePending();
    if (!conn_.connected()) {
        return false;
    }
    for (;;) {
        Event e;
        if (!conn_.NextEvent(&e, 0)) {
            // A wait of 0 that finds nothing counts as a time-out while the connection lives, so
            // timed_out() is the normal way out of this loop; anything else means the connection
            // is finished.
            return !conn_.ended() && conn_.connected() && conn_.timed_out();
        }
        unrelated_.push_back({std::move(e), Now()});
    }
}

Session::Reply Session::Ask(std::uint32_t command, const std::optional<std::string>& text,
                            const std::vector<std::uint32_t>& answers, const std::string& what,
                            const std::optional<std::string>& expect) {
    Reply r;
    // Moves older events out of the way before sending, so that one with a matching code is not
    // taken for the answer to this command.
    TakePending();
    const bool sent = text ? conn_.SendCommandText(command, *text) : conn_.SendCommand(command);
    if (!sent) {
        r.failure = Failure(kExitConnection, "couldn't send the command: " + conn_.error());
        return r;
    }
    // One deadline for the whole wait: unrelated events use up the time and do not renew it. With
    // a time-out of 10 s and such an event after 4 s, the next read waits at most 6000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms());
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        Event e;
        if (!NextEvent(&e, static_cast<int>(left < 0 ? 0 : left))) {
            r.failure = Broken("the answer to " + what);
            return r;
        }
        bool answer = false;
        for (std::uint32_t code : answers) {
            answer = answer || e.code == code;
        }
        // A fitting code with another text than `expect` is not the answer. This test precedes the
        // one for kEventActionFailed, so a caller that lists that code in `answers` gets it as a
        // success.
        if (answer && (!expect || e.Text() == *expect)) {
            r.ok = true;
            r.event = std::move(e);
            return r;
        }
        if (e.code == kEventActionFailed) {
            r.failure = Failure(kExitFailed,
                                "the daemon reported that " + what + " failed (its log tells why)");
            r.event = std::move(e);
            return r;
        }
        unrelated_.push_back({std::move(e), Now()});
    }
}

// A missing event is a plain false here, not a failure: no outcome is built, and a lost connection
// looks the same as silence. A failure event is set aside like any other.
bool Session::Follow(std::uint32_t code) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFollowWaitMillis);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        Event e;
        if (left <= 0 || !NextEvent(&e, static_cast<int>(left))) {
            return false;
        }
        if (e.code == code) {
            return true;
        }
        unrelated_.push_back({std::move(e), Now()});
    }
}

bool Session::Download(std::uint32_t command, std::string* data, const std::string& what,
                       Outcome* failure) {
    TakePending();
    // Events can be set aside while the data is read, hence the second TakePending(). 1 is success
    // and -1 a refusal, which leaves the connection open; other values go to Broken().
    const int r = conn_.GetFileData(command, data, wait_ms());
    TakePending();
    if (r == 1) {
        return true;
    }
    if (r == -1) {
        *failure = Failure(kExitFailed, "the daemon refused to send " + what +
                                            " (it cannot produce it, or does not serve it)");
        return false;
    }
    *failure = Broken(what);
    return false;
}

bool Session::Text(std::uint32_t command, std::string* text, const std::string& what,
                   Outcome* failure) {
    TakePending();
    if (!conn_.SendCommand(command)) {
        *failure = Failure(kExitConnection, "couldn't send the command: " + conn_.error());
        return false;
    }
    const bool got = conn_.ReadTextReply(text, wait_ms());
    TakePending();
    if (got) {
        return true;
    }
    // This refusal is recognised by the connection's error text alone, so the string must match
    // the one set there letter for letter. Otherwise the refusal falls through to Broken(), which
    // closes the connection.
    if (!conn_.timed_out() && conn_.connected() && !conn_.ended() &&
        conn_.error() == "the server cannot provide that text") {
        *failure = Failure(kExitFailed, "the daemon cannot provide " + what +
                                            " (it has no answer, or does not serve it)");
        return false;
    }
    *failure = Broken(what);
    return false;
}

// Relies on the daemon answering in order: once the keep-alive answer is here, a failure event of
// the command before it has been seen too. The result can be true with *failed set, so callers
// check both.
bool Session::RoundTrip(bool* failed, Outcome* failure) {
    *failed = false;
    if (!conn_.SendCommand(kCmdKeepAlive)) {
        *failure = Failure(kExitConnection, "couldn't send the command: " + conn_.error());
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms());
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        Event e;
        if (!NextEvent(&e, static_cast<int>(left < 0 ? 0 : left))) {
            *failure = Broken("the daemon's confirmation");
            return false;
        }
        if (e.code == kEventKeepAlive) {
            return true;
        }
        if (e.code == kEventActionFailed) {
            *failed = true;
            // Reads on until the keep-alive answer comes; returning now would leave that answer in
            // the stream for the next command to meet.
            continue;
        }
        unrelated_.push_back({std::move(e), Now()});
    }
}

bool Session::Upload(std::uint32_t command, const std::string& data, const std::string& what,
                     Outcome* failure) {
    TakePending();
    if (!conn_.PutFileData(command, data)) {
        *failure = Failure(kExitConnection, "couldn't send " + what + ": " + conn_.error());
        return false;
    }
    bool failed = false;
    if (!RoundTrip(&failed, failure)) {
        return false;
    }
    if (failed) {
        *failure = Failure(kExitFailed, "the daemon could not take " + what +
                                            " (its log tells why, or it does not serve it)");
        return false;
    }
    return true;
}

bool Session::UploadFile(std::uint32_t command, const std::string& path, const std::string& what,
                         Outcome* failure) {
    // The file is read whole before anything is sent, so a path that cannot be opened causes no
    // traffic. An empty file goes out as empty data.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *failure = Failure(kExitUsage, "couldn't read " + path);
        return false;
    }
    // The extra parentheses keep this line from being parsed as a function declaration.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Upload(command, data, what, failure);
}

}  // namespace orvane::ctl
