// The keep-alive round trip against a bare loopback echo server with the same message sizes
// (4 bytes out, 8 bytes back), and the login with 1, 100 and 1,000 account lines against
// the keep-alive round trip, all measured in interleaved rounds against one daemon. A login
// is timed from its first credential byte to the daemon's last answer: it is two round
// trips of the protocol, and the TCP connection set-up before it is the system's.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"

namespace orvane::bench {

namespace {

// A bare echo server in a child process: accepts one connection and answers every 4 bytes
// with the 8 bytes of the keep-alive answer, with blocking calls and nothing else.
class EchoServer {
  public:
    EchoServer() {
        const int listener = ListenLoopback(&port_);
        if (listener < 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = accept(listener, nullptr, nullptr);
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            static const std::uint8_t kAnswer[8] = {0x2E, 0x00, 0xEF, 0xBE, 0, 0, 0, 0};
            std::uint8_t command[4];
            while (ReceiveExactly(fd, command, sizeof command) &&
                   SendExactly(fd, kAnswer, sizeof kAnswer)) {
            }
            _exit(0);
        }
        close(listener);
        if (pid_ > 0) {
            fd_ = ConnectLoopback(port_);
        }
    }
    ~EchoServer() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return fd_ >= 0; }
    bool RoundTrip() {
        static const std::uint8_t kCommand[4] = {0x32, 0x00, 0xBE, 0xBA};
        std::uint8_t answer[8];
        return SendExactly(fd_, kCommand, sizeof kCommand) &&
               ReceiveExactly(fd_, answer, sizeof answer);
    }

  private:
    int port_ = 0;
    pid_t pid_ = -1;
    int fd_ = -1;
};

struct LoginCase {
    int accounts;
    std::string fields;
    std::vector<double> samples;
    int failures = 0;
};

}  // namespace

void RunNetworkFigures(const RunPlan& plan, const std::string& daemon, const std::string& gamesim) {
    SiteOptions options;
    options.daemon = daemon;
    options.gamesim = gamesim;  // present, not started: a quiet daemon
    const int cpu = plan.pin ? PickCpu() : -1;
    options.cpu = cpu;
    PinThread(cpu);  // the echo server, forked below, inherits it
    struct Unpin {
        ~Unpin() { UnpinThread(); }
    } unpin;
    Site site(options);
    std::string error;
    if (!site.Start(&error)) {
        AddNote("keep-alive and login figures skipped: " + error);
        return;
    }
    AdminClient client;
    if (client.Login(site.daemon_port(), site.key(), Site::AccountName(1),
                     Site::AccountPassword(1)) != 0) {
        AddNote("keep-alive and login figures skipped: the bench's login was refused");
        return;
    }
    EchoServer echo;
    if (!echo.ok()) {
        AddNote("keep-alive figure skipped: no echo server");
        return;
    }

    const int rounds = plan.full ? 20 : 5;
    std::vector<double> echo_samples;
    std::vector<double> keepalive_samples;
    int broken = 0;
    for (int i = 0; i < 100; ++i) {  // warm both paths up
        echo.RoundTrip();
        client.KeepAlive();
    }
    std::vector<LoginCase> logins = {{1, "", {}}, {100, "", {}}, {1000, "", {}}};
    for (LoginCase& c : logins) {
        c.fields = CredentialFields(site.key(), Site::AccountName(c.accounts),
                                    Site::AccountPassword(c.accounts));
        site.WriteAccounts(c.accounts);  // makes the lines once
    }
    for (int round = 0; round < rounds; ++round) {
        const int trips = plan.round_trips / rounds;
        for (int i = 0; i < trips; ++i) {
            const auto start = Clock::now();
            broken += echo.RoundTrip() ? 0 : 1;
            echo_samples.push_back(MicrosSince(start));
        }
        for (int i = 0; i < trips; ++i) {
            const auto start = Clock::now();
            broken += client.KeepAlive() ? 0 : 1;
            keepalive_samples.push_back(MicrosSince(start));
        }
        for (LoginCase& c : logins) {
            site.WriteAccounts(c.accounts);
            LoginOnce(site.daemon_port(), c.fields);  // the new file into the page cache
            for (int i = 0; i < plan.logins / rounds; ++i) {
                double micros = 0;
                const int result = LoginOnce(site.daemon_port(), c.fields, &micros);
                if (result == 0) {
                    c.samples.push_back(micros);
                } else {
                    ++c.failures;
                }
            }
        }
    }
    const double echo_rt = Median(echo_samples);
    const double keepalive = Median(keepalive_samples);
    const double ratio = keepalive / echo_rt;
    AddRow({"keep-alive round trip", Duration(keepalive), "echo server " + Duration(echo_rt),
            Format("%.2fx", ratio), "<= 1.20x", ratio <= 1.2 ? "yes" : "no"});
    if (broken > 0) {
        AddNote(Format("%d round trips broke off", broken));
    }
    double login_median[3] = {};
    for (std::size_t n = 0; n < logins.size(); ++n) {
        const LoginCase& c = logins[n];
        login_median[n] = Median(c.samples);
        const double r = login_median[n] / keepalive;
        // One account: the base of the growth figure, without a target of its own.
        const bool base = c.accounts == 1;
        AddRow({Format("login, %d account%s", c.accounts, base ? "" : "s"),
                Duration(login_median[n]), "keep-alive " + Duration(keepalive), Format("%.2fx", r),
                base ? "-" : "<= 2.00x", base ? "-" : (r <= 2.0 ? "yes" : "no")});
        if (c.failures > 0) {
            AddNote(Format("%d logins with %d accounts failed", c.failures, c.accounts));
        }
    }
    // Growth per account line: from 1 to 100 lines and from 100 to 1,000 lines. Linear
    // growth keeps the second slope at the first (noise allowed: 0.05 us per line).
    const double low = (login_median[1] - login_median[0]) / 99.0;
    const double high = (login_median[2] - login_median[1]) / 900.0;
    const bool linear = high <= 1.5 * std::max(low, 0.0) + 0.05;
    AddRow({"login growth per account line (100 -> 1,000)", Format("%.3f us", high),
            Format("1 -> 100: %.3f us", low), "-", "no worse than linear", linear ? "yes" : "no"});
}

}  // namespace orvane::bench
