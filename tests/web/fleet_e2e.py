#!/usr/bin/env python3
"""End-to-end test of one orvane-web over two daemons (orvane-web --config).

Starts two orvaned, each with the simulator as its game server in a server directory of its
own, and one orvane-web whose configuration file names both, with a monitoring account on
each (the status right only on "a"; also the client list on "b"). Checks, in this order: the
overview shows both servers with their players, in headless Chromium too (screenshots at
desktop and phone width); signing in to one server opens no other; /metrics passes
`promtool check metrics`; the real Prometheus scrapes the console and its query API gives
orvane_players{server="a"} equal to the simulator's player count, and orvane_crashes_total
one more after a crash of a's game server; b's daemon hanging, then stopped, shows b
unreachable on the overview while a's pages keep answering at once.

    fleet_e2e.py --web BIN --daemon BIN --gamesim BIN --artifacts DIR --example FILE
                 [--prometheus BIN --promtool BIN]
"""

import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webfixture as fx  # noqa: E402

ARGS = None
ADMIN_A = ("alice", "Al1ce-a-pass", 0xFFFFFFFF)
ADMIN_B = ("bob", "B0b-b-pass", 0xFFFFFFFF)
MONITOR_A = ("monitor", "M0n-a-pass", 0x20)           # T: the status summary
MONITOR_B = ("monitor", "M0n-b-pass", 0x20 | 0x800)   # T and C: also the client list
# An account is logged in once at a time: a second console has an account of its own.
MONITOR_A2 = ("monitor2", "M0n-a2-pass", 0x20)


class Http:
    """Plain HTTP to the console, with the cookies a browser would keep (by path)."""

    def __init__(self, port):
        self.port = port
        self.cookies = {}  # (name, path) -> value

    def request(self, method, path, body=None, headers=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        h = dict(headers or {})
        sent = [(n, v) for (n, p), v in self.cookies.items()
                if path == p.rstrip("/") or path.startswith(p)]
        if sent:
            h["Cookie"] = "; ".join("%s=%s" % c for c in sent)
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=h)
        res = conn.getresponse()
        raw = res.read()
        for name, value in res.getheaders():
            if name.lower() != "set-cookie":
                continue
            parts = [p.strip() for p in value.split(";")]
            cname, cvalue = parts[0].split("=", 1)
            cpath = "/"
            max_age = None
            for p in parts[1:]:
                if p.lower().startswith("path="):
                    cpath = p[5:]
                if p.lower().startswith("max-age="):
                    max_age = int(p[8:])
            if max_age == 0:
                self.cookies.pop((cname, cpath), None)
            else:
                self.cookies[(cname, cpath)] = cvalue
        conn.close()
        text = raw.decode("utf-8", "replace")
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None
        return res.status, dict((k.lower(), v) for k, v in res.getheaders()), text, parsed

    def sign_in(self, base, user, password):
        status, _, _, token = self.request("GET", base + "/api/login-token")
        assert status == 200, status
        return self.request("POST", base + "/api/login", {"user": user, "password": password},
                            {"X-CSRF-Token": token["token"]})


class Fleet(unittest.TestCase):
    """Two daemons and one console for all steps (the steps run in the order of their names)."""

    driver = None

    @classmethod
    def setUpClass(cls):
        cls.procs = fx.Processes()
        cls.dirs = {"a": fx.ServerDir(ARGS.gamesim, [ADMIN_A, MONITOR_A, MONITOR_A2]),
                    "b": fx.ServerDir(ARGS.gamesim, [ADMIN_B, MONITOR_B])}
        cls.prometheus = None
        cls.prom_dir = None
        fx.start_or_clean_up(cls)

    @classmethod
    def _start(cls):
        cls.daemons = {}
        for name, d in cls.dirs.items():
            cls.daemons[name] = cls.procs.start(
                "orvaned " + name,
                [ARGS.daemon, "-path", d.path, "-port", str(d.ports["daemon"]), "-start",
                 "-restart", "-exit"],
                d.path, os.path.join(d.temp, "orvaned.out"))
        cls.sims = {}
        for name, d in cls.dirs.items():
            fx.wait_for("daemon %s's key file" % name, lambda: os.path.exists(d.key_file))
            fx.wait_for("daemon %s's console connection to the simulator" % name,
                        lambda: " : Connected\r" in d.read(d.daemon_log), timeout=60)
            cls.sims[name] = fx.SimControl(d)
        cls.sims["a"].add_player("Alpha One", ip="10.0.0.31", team=1)
        cls.sims["a"].add_player("Alpha Two", ip="10.0.0.32", team=2)
        cls.sims["b"].add_player("Bravo One", ip="10.0.0.41", team=1)

        cls.work = tempfile.mkdtemp(prefix="orvane-fleet.")
        monitors = {"a": MONITOR_A, "b": MONITOR_B}
        sections = []
        for name, d in cls.dirs.items():
            secret = os.path.join(cls.work, name + ".monitor")
            with open(secret, "w") as f:
                f.write(monitors[name][1] + "\n")
            sections.append("[server %s]\ndaemon = 127.0.0.1:%d\nkey = %s\n"
                            "monitor-user = %s\nmonitor-password-file = %s\n"
                            % (name, d.ports["daemon"], d.key_file, monitors[name][0], secret))
        cls.web_port = fx.free_port()
        cls.config = os.path.join(cls.work, "orvane-web.conf")
        with open(cls.config, "w") as f:
            f.write("# two daemons, one console\nlisten = 127.0.0.1:%d\nmonitor-interval = 1\n"
                    "state-dir = %s\n\n" % (cls.web_port, os.path.join(cls.work, "state")) +
                    "\n".join(sections))
        cls.web_out = os.path.join(cls.work, "orvane-web.out")
        cls.web = cls.procs.start("orvane-web", [ARGS.web, "--config", cls.config],
                                  cls.work, cls.web_out)
        fx.wait_for("orvane-web to listen",
                    lambda: "serving http://" in cls.dirs["a"].read(cls.web_out))
        cls.http = Http(cls.web_port)

    @classmethod
    def _stop(cls):
        if cls.driver is not None:
            fx.stop_browser(cls.driver, getattr(cls, "driver_pid", 0), cls.profile)
        if cls.prometheus is not None and cls.prometheus.poll() is None:
            cls.prometheus.terminate()
            try:
                cls.prometheus.wait(timeout=15)
            except subprocess.TimeoutExpired:
                cls.prometheus.kill()
                cls.prometheus.wait(timeout=10)
        cls.procs.stop_all()
        for name, d in cls.dirs.items():
            sim = d.simulator_pid()
            if sim:
                fx.Processes.stop_pid(sim)
            for log, path in (("orvaned.log", d.daemon_log),):
                if os.path.exists(path):
                    shutil.copyfile(path, os.path.join(ARGS.artifacts, "fleet-%s-%s" % (name, log)))
            d.remove()
        work = getattr(cls, "work", None)
        if work:
            if os.path.exists(os.path.join(work, "orvane-web.out")):
                shutil.copyfile(os.path.join(work, "orvane-web.out"),
                                os.path.join(ARGS.artifacts, "fleet-orvane-web.out"))
            shutil.rmtree(work, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls._stop()

    # ---- helpers ----

    def overview(self):
        status, _, _, body = self.http.request("GET", "/api/overview")
        self.assertEqual(status, 200)
        return {s["name"]: s for s in body["servers"]}

    def metrics(self):
        status, headers, text, _ = self.http.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
        return text

    def sample(self, text, series):
        for line in text.splitlines():
            if line.startswith(series + " "):
                return float(line.split(" ", 1)[1])
        return None

    def prom_query(self, query):
        conn = http.client.HTTPConnection("127.0.0.1", self.prom_port, timeout=10)
        try:
            conn.request("GET", "/api/v1/query?query=" + urllib.parse.quote(query))
            body = json.loads(conn.getresponse().read())
        except (OSError, ValueError):  # not listening yet
            return None
        finally:
            conn.close()
        if body.get("status") != "success" or not body["data"]["result"]:
            return None
        return float(body["data"]["result"][0]["value"][1])

    # ---- the steps ----

    def test_0_a_configuration_it_cannot_use_stops_it_with_a_clear_message(self):
        bad = os.path.join(self.work, "bad.conf")
        with open(bad, "w") as f:
            f.write("[server a]\ndaemon = 127.0.0.1:1\n")
        cases = [
            ([bad], 1, bad + ": line 1: the section of server \"a\" has no key"),
            # The example of contrib is read through; here its key files are missing.
            ([ARGS.example], 1, "orvane-web: server conquest: Couldn't read key file "
             "/var/lib/orvane/conquest/mods/bf1942/settings/orvane.key"),
            ([self.config, "--daemon", "127.0.0.1:1"], 2, "--config names the daemons"),
        ]
        for args, status, message in cases:
            run = subprocess.run([ARGS.web, "--config"] + args, capture_output=True,
                                 timeout=30, stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, status, run.stderr)
            self.assertIn(message, run.stderr.decode())

    def test_1_the_overview_shows_both_servers_with_their_players(self):
        cards = fx.wait_for("both servers with their players on the overview", lambda: (
            lambda o: o if o["a"].get("players") == 2 and o["b"].get("players") == 1 else None)(
                self.overview()), timeout=30)
        for name in ("a", "b"):
            self.assertTrue(cards[name]["up"], cards[name])
            self.assertEqual(cards[name]["state"], "Running")
            self.assertEqual(cards[name]["href"], "/s/%s/" % name)
            self.assertEqual(cards[name]["map"], "berlin GPM_CQ bf1942")
        status, _, html, _ = self.http.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn('data-page="overview"', html)
        # Each card leads to its server's pages.
        status, headers, _, _ = self.http.request("GET", "/s/a/")
        self.assertEqual((status, headers.get("location")), (303, "/s/a/login"))

    def test_2_the_overview_in_a_browser(self):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
            from selenium.webdriver.common.by import By
        except ImportError:
            self.skipTest("python3-selenium is not installed")
        driver_bin = shutil.which("chromedriver")
        if driver_bin is None or shutil.which("chromium") is None:
            self.skipTest("chromium and chromium-driver are not installed")
        cls = type(self)
        cls.profile = tempfile.mkdtemp(prefix="orvane-fleet-chromium.")
        service = Service(executable_path=driver_bin,
                          log_path=os.path.join(cls.work, "chromedriver.log"))
        cls.driver = webdriver.Chrome(service=service,
                                      options=fx.chromium_options(webdriver, cls.profile))
        cls.driver_pid = service.process.pid
        d = cls.driver
        os.makedirs(ARGS.artifacts, exist_ok=True)
        for label, width, height in (("desktop", 1280, 800), ("phone", 390, 844)):
            d.set_window_size(width, height)
            d.get("http://127.0.0.1:%d/" % self.web_port)
            fx.wait_for("the overview's cards", lambda: len(d.find_elements(
                By.CSS_SELECTOR, "body[data-ready='1'] section.server")) == 2)
            players = {c.get_attribute("data-server"): c.find_element(
                By.CSS_SELECTOR, "[data-field='players']").text
                for c in d.find_elements(By.CSS_SELECTOR, "section.server")}
            self.assertTrue(players["a"].startswith("2 of "), players)
            self.assertTrue(players["b"].startswith("1 of "), players)
            states = [c.text for c in d.find_elements(By.CSS_SELECTOR, "section.server .state")]
            self.assertEqual(states, ["Running", "Running"])
            d.save_screenshot(os.path.join(ARGS.artifacts, "overview-%s.png" % label))
        # A card leads to that server's sign-in page.
        d.find_element(By.CSS_SELECTOR, "section.server[data-server='b'] h2 a").click()
        fx.wait_for("b's sign-in page", lambda: d.current_url.endswith("/s/b/login"))
        fx.wait_for("the server's name on its sign-in page", lambda: "b" in [
            e.text for e in d.find_elements(By.CSS_SELECTOR, ".server-name")])
        # Signed in to b, its pages work under /s/b/; a's pages still want a sign-in.
        fx.wait_for("the sign-in form", lambda: d.find_elements(
            By.CSS_SELECTOR, "body[data-page='login'][data-ready='1']"))
        d.find_element(By.CSS_SELECTOR, "#login-user").send_keys(ADMIN_B[0])
        d.find_element(By.CSS_SELECTOR, "#login-password").send_keys(ADMIN_B[1])
        d.find_element(By.CSS_SELECTOR, "#login-submit").click()
        fx.wait_for("b's dashboard", lambda: d.current_url.endswith("/s/b/dashboard") and
                    d.find_elements(By.CSS_SELECTOR, "body[data-ready='1']"))
        fx.wait_for("b's player on its dashboard", lambda: d.find_element(
            By.CSS_SELECTOR, "#status-players").text.startswith("1 of "))
        nav = [a.get_attribute("href") for a in d.find_elements(By.CSS_SELECTOR, "nav a")]
        self.assertTrue(nav and all("/s/b/" in h for h in nav), nav)
        d.get("http://127.0.0.1:%d/s/a/dashboard" % self.web_port)
        fx.wait_for("a's sign-in page", lambda: d.current_url.endswith("/s/a/login"))
        d.get("http://127.0.0.1:%d/s/b/dashboard" % self.web_port)
        fx.wait_for("b's dashboard again", lambda: d.find_elements(
            By.CSS_SELECTOR, "body[data-ready='1'] #sign-out"))
        d.find_element(By.CSS_SELECTOR, "#sign-out").click()
        fx.wait_for("b's sign-in page after signing out",
                    lambda: "/s/b/login" in d.current_url)

    def test_3_signing_in_to_one_server_opens_no_other(self):
        status, _, _, body = self.http.sign_in("/s/a", *ADMIN_A[:2])
        self.assertEqual(status, 200, body)
        paths = [p for (n, p) in self.http.cookies if n == "orvane_session"]
        self.assertEqual(paths, ["/s/a/"])
        status, _, _, me = self.http.request("GET", "/s/a/api/me")
        self.assertEqual((status, me["user"], me["server"]), (200, "alice", "a"))
        # The same cookie sent to b (as a client that ignores the path would) is no sign-in.
        session = self.http.cookies[("orvane_session", "/s/a/")]
        for path in ("/s/b/api/me", "/s/b/api/status", "/api/me"):
            status, _, _, body = self.http.request(
                "GET", path, headers={"Cookie": "orvane_session=" + session})
            self.assertIn(status, (401, 404), path)
        status, headers, _, _ = self.http.request(
            "GET", "/s/b/dashboard", headers={"Cookie": "orvane_session=" + session})
        self.assertEqual((status, headers.get("location")), (303, "/s/b/login"))
        # a's account is not b's: the daemon of b refuses it.
        status, _, _, body = Http(self.web_port).sign_in("/s/b", *ADMIN_A[:2])
        self.assertEqual(status, 401, body)
        type(self).http_b = Http(self.web_port)
        status, _, _, body = self.http_b.sign_in("/s/b", *ADMIN_B[:2])
        self.assertEqual(status, 200, body)

    def test_3b_the_admin_pages_of_one_server_take_no_other_servers_sign_in(self):
        # The sign-ins of the step before: alice's to a, bob's to b.
        a = self.http
        b = self.http_b
        _, _, _, me = a.request("GET", "/s/a/api/me")
        csrf = {"X-CSRF-Token": me["csrf"]}
        # a's accounts come from a's daemon, read with a's key.
        status, _, _, users = a.request("GET", "/s/a/api/users")
        self.assertEqual(status, 200, users)
        self.assertIn("alice", [u["name"] for u in users["accounts"]])
        self.assertNotIn("bob", [u["name"] for u in users["accounts"]])
        status, _, _, form = a.request("GET", "/s/a/api/settings/form")
        self.assertEqual(status, 200, form)

        def b_state():
            users = b.request("GET", "/s/b/api/users")[3]
            words = b.request("GET", "/s/b/api/lists/bannedwords")[3]
            bans = b.request("GET", "/s/b/api/bans")[2]
            return (sorted(u["name"] for u in users["accounts"]), words["text"], bans)

        before = b_state()
        self.assertIn("bob", before[0])
        # a's cookie and token, sent to b's pages and requests as a client that ignores
        # the cookie's path would: nothing is read or changed on b.
        cookie = {"Cookie": "orvane_session=" + a.cookies[("orvane_session", "/s/a/")]}
        for path in ("/s/b/accounts", "/s/b/schedule", "/s/b/words"):
            status, headers, _, _ = a.request("GET", path, headers=cookie)
            self.assertEqual((status, headers.get("location")), (303, "/s/b/login"), path)
        reads = ("/s/b/api/users", "/s/b/api/settings/form", "/s/b/api/players/menu",
                 "/s/b/api/lists/schedule", "/s/b/api/lists/bannedwords")
        for path in reads:
            status, _, _, _ = a.request("GET", path, headers=cookie)
            self.assertIn(status, (401, 403), path)
        changes = (
            ("/s/b/api/users", {"op": "add", "name": "mallory", "password": "Mall0ry-pass",
                                "access": 0xFFFF}),
            ("/s/b/api/password", {"password": "N3w-b-pass-x"}),
            ("/s/b/api/bans/add", {"address": "10.9.8.7", "duration": 0, "reason": "x"}),
            ("/s/b/api/bans/add-name", {"name": "Bravo One"}),
            ("/s/b/api/lists/bannedwords", {"text": "mallory\n"}),
            ("/s/b/api/schedule/preview", {"events": []}),
        )
        for path, body in changes:
            status, _, _, _ = a.request("POST", path, body, dict(cookie, **csrf))
            self.assertIn(status, (401, 403), path)
        self.assertEqual(b_state(), before)
        # The same requests under a's base reach a.
        status, _, _, body = a.request("POST", "/s/a/api/lists/bannedwords",
                                       {"text": "only-on-a\n"}, csrf)
        self.assertEqual(status, 200, body)
        self.assertEqual(a.request("GET", "/s/a/api/lists/bannedwords")[3]["text"],
                         "only-on-a\n")
        self.assertEqual(b_state(), before)

    def test_4_the_metrics_pass_promtool(self):
        # The teams come from the daemon's player list, refreshed at its supervision pass.
        text = fx.wait_for("the players of both in the metrics", lambda: (
            lambda t: t if self.sample(t, 'orvane_players{server="a"}') == 2 and
            self.sample(t, 'orvane_players{server="b"}') == 1 and
            self.sample(t, 'orvane_team_players{server="a",team="2"}') == 1 else None)(
                self.metrics()), timeout=30)
        for series, value in (('orvane_up{server="a"}', 1), ('orvane_up{server="b"}', 1),
                              ('orvane_game_server_running{server="a"}', 1),
                              ('orvane_console_connected{server="a"}', 1),
                              ('orvane_team_players{server="a",team="1"}', 1),
                              ('orvane_team_players{server="a",team="2"}', 1),
                              ('orvane_restart_loop{server="a"}', 0)):
            self.assertEqual(self.sample(text, series), value, series)
        self.assertIsNotNone(self.sample(text, 'orvane_max_players{server="a"}'))
        self.assertIn('orvane_game_info{server="a",map="berlin",mode="GPM_CQ",mod="bf1942"', text)
        # The client list needs the right C: only b's monitoring account has it; the admin
        # signed in to b is counted, the monitoring link itself is not.
        self.assertIsNone(self.sample(text, 'orvane_remote_admins{server="a"}'))
        fx.wait_for("bob as the one admin of b", lambda: self.sample(
            self.metrics(), 'orvane_remote_admins{server="b"}') == 1)
        if not ARGS.promtool:
            self.skipTest("promtool is not installed")
        check = subprocess.run([ARGS.promtool, "check", "metrics"], input=text.encode(),
                               capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_4b_a_single_daemon_has_its_metrics_too(self):
        d = self.dirs["a"]
        port = fx.free_port()
        metrics_port = fx.free_port()
        out = os.path.join(self.work, "single.out")
        secret = os.path.join(self.work, "a2.monitor")
        with open(secret, "w") as f:
            f.write(MONITOR_A2[1])
        proc = self.procs.start("orvane-web single", [
            ARGS.web, "--key", d.key_file, "--daemon", "127.0.0.1:%d" % d.ports["daemon"],
            "--listen", "127.0.0.1:%d" % port, "--monitor-user", MONITOR_A2[0],
            "--monitor-password-file", secret,
            "--server-name", "main", "--monitor-interval", "1",
            "--state-dir", os.path.join(self.work, "single-state"),
            "--metrics", "127.0.0.1:%d" % metrics_port], self.work, out)
        try:
            single = Http(port)
            # The metrics on an address of their own, and not on the console's.
            fx.wait_for("the single daemon's players in its metrics", lambda: (
                lambda s: s is not None and s == 2)(self.sample(
                    _get_or_empty(Http(metrics_port), "/metrics"),
                    'orvane_players{server="main"}')))
            self.assertEqual(single.request("GET", "/metrics")[0], 404)
            # Its pages stay where they were: / leads to the sign-in.
            status, headers, _, _ = single.request("GET", "/")
            self.assertEqual((status, headers.get("location")), (303, "/login"))
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(timeout=30), 0)

    def test_5_prometheus_scrapes_players_and_crashes(self):
        if not ARGS.prometheus:
            self.skipTest("prometheus is not installed")
        cls = type(self)
        cls.prom_port = fx.free_port()
        cls.prom_dir = os.path.join(cls.work, "prometheus")
        os.makedirs(cls.prom_dir)
        config = os.path.join(cls.prom_dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: orvane\n    metrics_path: /metrics\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % self.web_port)
        log = open(os.path.join(ARGS.artifacts, "fleet-prometheus.log"), "wb")
        cls.prometheus = subprocess.Popen(
            [ARGS.prometheus, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(cls.prom_dir, "data"),
             "--web.listen-address=127.0.0.1:%d" % cls.prom_port],
            cwd=cls.prom_dir, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        _, state = self.sims["a"].must("state")
        players = [int(l.split("=", 1)[1]) for l in state if l.startswith("players=")]
        self.assertEqual(players, [2])
        count = fx.wait_for("orvane_players of a in Prometheus",
                            lambda: self.prom_query('orvane_players{server="a"}'), timeout=30)
        self.assertEqual(count, players[0])
        before = self.prom_query('orvane_crashes_total{server="a"}')
        self.assertEqual(before, 0)
        try:
            self.sims["a"].command("crash exit 3")
        except OSError:  # the simulator may end before it answers
            pass
        fx.wait_for("one more crash of a in Prometheus", lambda: self.prom_query(
            'orvane_crashes_total{server="a"}') == before + 1, timeout=30)
        self.assertEqual(self.prom_query('orvane_crashes_total{server="b"}'), 0)
        fx.wait_for("a's restart in Prometheus", lambda: (
            self.prom_query('orvane_restarts_total{server="a"}') or 0) >= 1, timeout=30)
        fx.wait_for("a crash known to the metrics", lambda: self.prom_query(
            'orvane_seconds_since_last_crash{server="a"}') is not None, timeout=15)

    def test_6_a_daemon_that_is_gone_holds_up_nobody(self):
        a_sim = self.dirs["a"].simulator_pid()
        fx.wait_for("a's game server back", lambda: self.overview()["a"].get("state") == "Running",
                    timeout=30)
        self.assertTrue(a_sim or self.dirs["a"].simulator_pid())
        b = self.daemons["b"]
        # First b hangs: its monitoring link's request runs out of time and its new login
        # goes unanswered, while a's pages that ask a's daemon answer at once.
        b.send_signal(signal.SIGSTOP)
        try:
            slowest = 0.0
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                for path in ("/s/a/api/players", "/s/a/api/status", "/api/overview"):
                    t0 = time.monotonic()
                    status, _, _, _ = self.http.request("GET", path, timeout=30)
                    slowest = max(slowest, time.monotonic() - t0)
                    self.assertEqual(status, 200, path)
                time.sleep(0.1)
            self.assertLess(slowest, 2.0)
            fx.wait_for("b not up while it hangs",
                        lambda: not self.overview()["b"]["up"], timeout=20)
        finally:
            b.send_signal(signal.SIGCONT)
        b.send_signal(signal.SIGTERM)
        b.wait(timeout=30)
        card = fx.wait_for("b unreachable on the overview",
                           lambda: (lambda c: c if not c["up"] else None)(self.overview()["b"]),
                           timeout=20)
        self.assertTrue(card["problem"])
        self.assertFalse(card["reachable"])
        self.assertNotIn("players", card)
        # A sign-in to b is refused at once, not after the login's time runs out.
        t0 = time.monotonic()
        status, _, _, body = Http(self.web_port).sign_in("/s/b", *ADMIN_B[:2])
        self.assertEqual((status, body["result"]), (503, "unreachable"), body)
        self.assertLess(time.monotonic() - t0, 2.0)
        self.assertEqual(self.sample(self.metrics(), 'orvane_up{server="b"}'), 0)
        # While the console tries b again in the background, a's pages, the overview and
        # the metrics answer at once (a generous bound: they never wait on a daemon).
        slowest = 0.0
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            for path in ("/s/a/api/status", "/s/a/dashboard", "/api/overview", "/metrics"):
                t0 = time.monotonic()
                status, _, _, _ = self.http.request("GET", path, timeout=10)
                slowest = max(slowest, time.monotonic() - t0)
                self.assertEqual(status, 200, path)
            time.sleep(0.2)
        self.assertLess(slowest, 2.0)
        self.assertTrue(self.overview()["a"]["up"])
        if self.driver is not None:
            from selenium.webdriver.common.by import By
            d = self.driver
            d.set_window_size(1280, 800)
            d.get("http://127.0.0.1:%d/" % self.web_port)
            fx.wait_for("b shown unreachable in the browser", lambda: d.find_elements(
                By.CSS_SELECTOR, "body[data-ready='1'] section.server.unreachable[data-server='b']"))
            self.assertTrue(d.find_elements(By.CSS_SELECTOR,
                                            "section.server.running[data-server='a']"))
            d.save_screenshot(os.path.join(ARGS.artifacts, "overview-one-unreachable.png"))


def _get_or_empty(client, path):
    try:
        status, _, text, _ = client.request("GET", path, timeout=5)
    except OSError:  # not listening yet
        return ""
    return text if status == 200 else ""


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--gamesim", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--prometheus", default="")
    parser.add_argument("--promtool", default="")
    ARGS, rest = parser.parse_known_args()
    for name in ("web", "daemon", "gamesim", "artifacts", "example"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    os.makedirs(ARGS.artifacts, exist_ok=True)
    for path in (ARGS.web, ARGS.daemon, ARGS.gamesim):
        if not fx.is_executable(path):
            parser.error("not an executable: " + path)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)


if __name__ == "__main__":
    main()
