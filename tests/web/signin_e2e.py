#!/usr/bin/env python3
"""End-to-end test of orvane-web's own sign-in guard, without a browser.

Starts orvaned with --penalty-exempt for the console's source address and orvane-web with
--daemon-source and --trusted-proxy, all on 127.0.0.1 ports (browsers and the proxy are
other addresses of 127/8, taken as the connections' source), and checks: a second console
on the same address ends with status 1; wrong sign-ins say only "Wrong name or password.";
the eleventh sign-in from one browser address is refused by the console before the daemon
is asked, while another address still signs in, orvanectl from 127.0.0.1 still logs in and
the daemon blocks nobody; the X-Forwarded-For header counts only from the trusted proxy; the
fail2ban filter of contrib finds the browsers' addresses in the console's lines.

    signin_e2e.py --web BIN --daemon BIN --gamesim BIN --orvanectl BIN --filter FILE
"""

import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webfixture as fx  # noqa: E402

ARGS = None
ADMIN = ("admin", "Adm1n-web-pass", 0xFFFFFFFF)
SOURCE = "127.0.0.2"  # the console's own address towards the daemon
PROXY = "127.0.0.5"   # the trusted reverse proxy


class SignInGuard(unittest.TestCase):
    """One console and one daemon for all steps (the steps run in the order of their names)."""

    @classmethod
    def setUpClass(cls):
        cls.procs = fx.Processes()
        cls.dir = fx.ServerDir(ARGS.gamesim, [ADMIN])
        fx.start_or_clean_up(cls)

    @classmethod
    def _start(cls):
        d = cls.dir
        cls.procs.start(
            "orvaned", [ARGS.daemon, "-path", d.path, "-port", str(d.ports["daemon"]),
                        "--penalty-exempt", SOURCE],
            d.path, os.path.join(d.temp, "orvaned.out"))
        fx.wait_for("the daemon to listen", lambda: "Listening on" in d.read(d.daemon_log))
        cls.listen = "127.0.0.1:%d" % d.ports["web"]
        cls.web_out = os.path.join(d.temp, "orvane-web.out")
        cls.web = cls.procs.start(
            "orvane-web", cls.web_argv(), d.path, cls.web_out)
        fx.wait_for("orvane-web to listen", lambda: "serving http://" in d.read(cls.web_out))

    @classmethod
    def web_argv(cls):
        return [ARGS.web, "--key", cls.dir.key_file, "--listen", cls.listen,
                "--daemon", "127.0.0.1:%d" % cls.dir.ports["daemon"],
                "--daemon-source", SOURCE, "--trusted-proxy", PROXY,
                "--state-dir", os.path.join(cls.dir.temp, "state")]

    @classmethod
    def _stop(cls):
        cls.procs.stop_all()
        cls.dir.remove()

    @classmethod
    def tearDownClass(cls):
        cls._stop()

    # ---- helpers ----

    def request(self, method, path, source, headers=None, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.dir.ports["web"], timeout=30,
                                       source_address=(source, 0))
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def wait_refusals(self, count):
        fx.wait_for("%d failed logins in the daemon's log" % count,
                    lambda: self.daemon_refusals() >= count)

    def sign_in(self, source, password, forwarded=None, user=ADMIN[0]):
        status, data = self.request("GET", "/api/login-token", source)
        self.assertEqual(status, 200, data)
        token = json.loads(data)["token"]
        headers = {"X-CSRF-Token": token, "Cookie": "orvane_login=" + token,
                   "Content-Type": "application/json"}
        if forwarded is not None:
            headers["X-Forwarded-For"] = forwarded
        status, data = self.request("POST", "/api/login", source, headers,
                                    json.dumps({"user": user, "password": password}))
        return status, json.loads(data)

    def daemon_log(self):
        return self.dir.read(self.dir.daemon_log)

    def daemon_refusals(self):
        """The daemon's failed logins of the console's source address."""
        return len(re.findall(r"SECURITY ALERT! Client at %s:\d+ failed to authenticate!"
                              % re.escape(SOURCE), self.daemon_log()))

    def web_failures(self, address):
        return len(re.findall(r"SECURITY ALERT! Web sign-in from %s failed!" % re.escape(address),
                              self.dir.read(self.web_out)))

    # ---- the steps ----

    def test_1_a_second_console_on_the_same_address_ends_with_status_1(self):
        out = os.path.join(self.dir.temp, "second.out")
        with open(out, "wb") as log:
            second = subprocess.run(self.web_argv(), stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertIn("orvane-web: couldn't listen on %s: Address already in use" % self.listen,
                      self.dir.read(out))
        # The first one still serves every request.
        for _ in range(5):
            self.assertEqual(self.request("GET", "/login", "127.0.0.1")[0], 200)

    def test_2_eleventh_wrong_sign_in_is_refused_by_the_console(self):
        browser = "127.0.0.3"
        for i in range(10):
            status, body = self.sign_in(browser, "wrong password %d" % i)
            self.assertEqual(status, 401, body)
            self.assertEqual(body["message"], "Wrong name or password.")
        self.wait_refusals(10)
        # An unknown account gets the same words.
        status, body = self.sign_in("127.0.0.9", "x", user="nobody")
        self.assertEqual((status, body["message"]), (401, "Wrong name or password."))
        self.wait_refusals(11)
        # The eleventh, even with the right password, never reaches the daemon: the next
        # failure from elsewhere is the daemon's twelfth.
        status, body = self.sign_in(browser, ADMIN[1])
        self.assertEqual(status, 429, body)
        self.assertEqual(body["result"], "blocked")
        self.assertIn("Too many failed sign-ins", body["message"])
        self.assertEqual(self.sign_in("127.0.0.10", "wrong")[0], 401)
        self.wait_refusals(12)
        self.assertEqual(self.daemon_refusals(), 12)
        self.assertIn("SECURITY ALERT! Browser at %s failed to sign in 10 times within 60 "
                      "seconds! Its sign-ins are refused for 60 seconds." % browser,
                      self.dir.read(self.web_out))
        self.assertEqual(self.web_failures(browser), 10)

    def test_3_others_still_get_in_and_the_daemon_blocks_nobody(self):
        status, body = self.sign_in("127.0.0.4", ADMIN[1])
        self.assertEqual(status, 200, body)
        fx.wait_for("the console's session from its source address", lambda: re.search(
            r"Client at %s:\d+ connected as user admin " % re.escape(SOURCE), self.daemon_log()))
        # orvanectl from 127.0.0.1, the console's old address, logs in as ever.
        password = os.path.join(self.dir.temp, "password")
        with open(password, "w") as f:
            f.write(ADMIN[1] + "\n")
        os.chmod(password, 0o600)
        ctl = subprocess.run(
            [ARGS.orvanectl, "--host", "127.0.0.1", "--port", str(self.dir.ports["daemon"]),
             "--user", ADMIN[0], "--key", self.dir.key_file, "--password-file", password,
             "status"],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
            env=dict(os.environ, HOME=self.dir.temp, XDG_CONFIG_HOME=self.dir.temp))
        self.assertIn(ctl.returncode, (0, 1), ctl.stderr)
        self.assertRegex(self.daemon_log(), r"Client at 127\.0\.0\.1:\d+ connected as user admin ")
        self.assertNotIn("failed to log in 10 times", self.daemon_log())

    def test_4_the_forwarded_address_counts_only_from_the_trusted_proxy(self):
        behind = "198.51.100.7"
        for i in range(10):
            status, _ = self.sign_in(PROXY, "wrong %d" % i, forwarded="10.1.1.1, " + behind)
            self.assertEqual(status, 401)
        self.assertEqual(self.sign_in(PROXY, ADMIN[1], forwarded=behind)[0], 429)
        # Another browser behind the same proxy is not the blocked one.
        status, body = self.sign_in(PROXY, ADMIN[1], forwarded="198.51.100.8")
        self.assertEqual(status, 200, body)
        # From an untrusted address the header is ignored: its own address counts.
        status, _ = self.sign_in("127.0.0.6", "wrong", forwarded=behind)
        self.assertEqual(status, 401)
        status, body = self.sign_in("127.0.0.6", ADMIN[1], forwarded=behind)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.web_failures(behind), 10)
        self.assertEqual(self.web_failures("127.0.0.6"), 1)
        self.assertEqual(self.web_failures(PROXY), 0)
        self.wait_refusals(23)
        self.assertNotIn("failed to log in 10 times", self.daemon_log())

    def test_5_the_fail2ban_filter_finds_the_browsers(self):
        if shutil.which("fail2ban-regex") is None:
            self.skipTest("fail2ban-regex is not installed (scripts/install-deps.sh installs it)")
        found = subprocess.run(["fail2ban-regex", "-o", "ip", self.web_out, ARGS.filter],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(found.returncode, 0, found.stderr)
        ips = found.stdout.split()
        self.assertEqual(ips.count("127.0.0.3"), 10, found.stdout)
        self.assertEqual(ips.count("198.51.100.7"), 10, found.stdout)
        self.assertEqual(ips.count("127.0.0.6"), 1, found.stdout)
        self.assertEqual(ips.count("127.0.0.9"), 1, found.stdout)
        self.assertEqual(ips.count("127.0.0.10"), 1, found.stdout)
        self.assertEqual(len(ips), 23, found.stdout)
        # The unknown account's line names it for the admin; the person was told less.
        self.assertIn('Web sign-in from 127.0.0.9 failed! Account "nobody": The specified '
                      'username is invalid', self.dir.read(self.web_out))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("web", "daemon", "gamesim", "orvanectl", "filter"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("web", "daemon", "gamesim", "orvanectl", "filter"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)


if __name__ == "__main__":
    main()
