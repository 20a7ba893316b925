#!/usr/bin/env python3
"""End-to-end smoke test of orvane-web in a real browser.

Sets up its own server directory, starts orvaned (which starts the simulator as its game
server) and orvane-web on free 127.0.0.1 ports, and drives headless Chromium through
Selenium: sign-in, the dashboard, live chat, a kick, a POST without the CSRF token, the
maps (only installed ones offered, a rotation checked before it is stored), the dashboard
following the server's stop and start, the history pages (a chat line found by its text and
player, the chat page's recent lines not shown twice; a line and the players of the
simulator's scripted players recorded by the monitoring link before anyone signed in), the
sign-out, and an account without the Players right. Screenshots of the dashboard and the history pages (also at phone size)
and of the players page are saved in the artifacts directory.

    browser_e2e.py --web BIN --daemon BIN --gamesim BIN --artifacts DIR
"""

import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webfixture as fx  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

ARGS = None

ADMIN = ("admin", "Adm1n-web-pass", 0xFFFFFFFF)
# Status, maps and settings page 0, but not P (players) nor B (bans).
VIEWER = ("viewer", "V1ewer-web-pass", 0x20 | 0x40 | 0x01)
# The monitoring account: the status summary (T) only.
MONITOR = ("monitor", "M0nitor-web-pass", 0x20)
SCRIPTED = ("Alpha Bravo", "Charlie Delta", "Echo Foxtrot", "Golf Hotel")


class BrowserTest(unittest.TestCase):
    """One sign-in flow, step by step (the steps run in the order of their names)."""

    @classmethod
    def setUpClass(cls):
        cls.procs = fx.Processes()
        cls.driver = None
        cls.dir = fx.ServerDir(ARGS.gamesim, [ADMIN, VIEWER, MONITOR])
        os.makedirs(ARGS.artifacts, exist_ok=True)
        fx.start_or_clean_up(cls)

    @classmethod
    def _start(cls):
        d = cls.dir
        cls.daemon = cls.procs.start(
            "orvaned",
            [ARGS.daemon, "-path", d.path, "-port", str(d.ports["daemon"]), "-start", "-exit"],
            d.path, os.path.join(d.temp, "orvaned.out"))
        fx.wait_for("the daemon's key file", lambda: os.path.exists(d.key_file))
        fx.wait_for("the daemon's console connection to the simulator",
                    lambda: " : Connected\r" in d.read(d.daemon_log), timeout=60)
        cls.sim = fx.SimControl(d)
        cls.zulu = cls.sim.add_player("Zulu Yankee", ip="10.0.0.21", team=1, score=12,
                                      kills=3, deaths=1, ping=40,
                                      hash="1234567890abcdef1234567890abcdef")
        cls.xray = cls.sim.add_player("Xray Whiskey", ip="10.0.0.22", team=2, score=7,
                                      kills=2, deaths=2, ping=65,
                                      hash="abcdef1234567890abcdef1234567890")
        cls.web_out = os.path.join(d.temp, "orvane-web.out")
        secret = os.path.join(d.temp, "monitor.password")
        with open(secret, "w") as f:
            f.write(MONITOR[1] + "\n")
        cls.web = cls.procs.start(
            "orvane-web",
            [ARGS.web, "--key", d.key_file, "--listen", "127.0.0.1:%d" % d.ports["web"],
             "--daemon", "127.0.0.1:%d" % d.ports["daemon"],
             "--state-dir", os.path.join(d.temp, "state"),
             "--monitor-user", MONITOR[0], "--monitor-password-file", secret,
             "--monitor-interval", "1"],
            d.path, cls.web_out)
        cls.base = "http://127.0.0.1:%d" % d.ports["web"]
        fx.wait_for("orvane-web to listen", lambda: "serving http://" in d.read(cls.web_out))
        cls._play_unattended()

        cls.profile = tempfile.mkdtemp(prefix="orvane-web-chromium.")
        driver_bin = shutil.which("chromedriver")
        if driver_bin is None:
            raise RuntimeError("chromedriver is not on PATH (scripts/install-deps.sh "
                               "installs chromium-driver)")
        service = Service(executable_path=driver_bin,
                          log_path=os.path.join(d.temp, "chromedriver.log"))
        cls.driver = webdriver.Chrome(service=service,
                                      options=fx.chromium_options(webdriver, cls.profile))
        cls.driver_pid = service.process.pid
        cls.driver.set_window_size(1280, 900)
        cls.driver.set_script_timeout(20)

    @classmethod
    def _play_unattended(cls):
        """With nobody signed in, the simulator's scripted players join and talk (their
        opening); only the monitoring link watches. Then they go, and the round starts
        again, so that the later steps see the two players of their own."""
        def players():
            text = urllib.request.urlopen(cls.base + "/metrics", timeout=5).read().decode()
            m = re.search(r'^orvane_players\{server="default"\} (\d+)$', text, re.M)
            return int(m.group(1)) if m else -1
        fx.wait_for("the monitoring link's first summary", lambda: players() == 2, timeout=30)
        def steps():
            status, body = cls.sim.must("script")
            m = re.search(r"steps=(\d+)", " ".join([status] + body))
            return int(m.group(1)) if m else -1
        cls.sim.must("script demo on 200")
        try:
            fx.wait_for("the scripted players' opening", lambda: steps() >= 10, timeout=30)
        finally:
            cls.sim.must("script off")
        fx.wait_for("the scripted players in the monitoring link's summary",
                    lambda: players() == 2 + len(SCRIPTED), timeout=30)
        # The history keeps the last sample of each half minute: they stay on into the
        # next one, so that one ends with all of them.
        slot = int(time.time()) // 30
        fx.wait_for("the next half minute", lambda: int(time.time()) // 30 > slot, timeout=31)
        cls.unattended_until = time.time()
        for line in cls.sim.must("players")[1]:
            m = re.match(r"id=(\d+) name=(.*) ip=", line)
            if m and m.group(2) in SCRIPTED:
                cls.sim.must("player remove " + m.group(1))
        # Their round ends (the game's own restart tells the daemon nothing): two summaries
        # of the monitoring link see it, then the round of the later steps begins.
        cls.sim.must("round end")
        time.sleep(2.5)
        cls.sim.must("round restart")
        cls.round_started_at = time.monotonic()
        fx.wait_for("the two players of the test alone", lambda: players() == 2, timeout=30)

    @classmethod
    def _stop(cls):
        if cls.driver is not None:
            fx.stop_browser(cls.driver, getattr(cls, "driver_pid", 0), cls.profile)
        cls.procs.stop_all()
        sim = cls.dir.simulator_pid()
        if sim:
            fx.Processes.stop_pid(sim)
        for name, path in (("orvaned.log", cls.dir.daemon_log),
                           ("orvane-web.out", os.path.join(cls.dir.temp, "orvane-web.out")),
                           ("gamesim-console.log",
                            os.path.join(cls.dir.path, "gamesim-console.log"))):
            if os.path.exists(path):
                shutil.copyfile(path, os.path.join(ARGS.artifacts, name))
        cls.dir.remove()

    @classmethod
    def tearDownClass(cls):
        cls._stop()

    # ---- helpers ----

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def text_of(self, css):
        found = self.driver.find_elements(By.CSS_SELECTOR, css)
        return found[0].text if found else ""

    def open_page(self, path):
        self.driver.get(self.base + path)
        fx.wait_for("the page %s to be ready" % path,
                    lambda: self.driver.find_elements(By.CSS_SELECTOR, "body[data-ready='1']"))

    def sign_in(self, user, password):
        self.driver.get(self.base + "/login")
        # The form is ready once it holds its one-time token.
        fx.wait_for("the sign-in form", lambda: self.driver.find_elements(
            By.CSS_SELECTOR, "body[data-page='login'][data-ready='1']"))
        self.find("#login-user").send_keys(user)
        self.find("#login-password").send_keys(password)
        self.find("#login-submit").click()
        fx.wait_for("the dashboard after signing in as " + user,
                    lambda: self.driver.current_url.endswith("/dashboard") and
                    self.driver.find_elements(By.CSS_SELECTOR, "body[data-ready='1']"))

    def fetch(self, path, body, with_token):
        """A POST made by the page's own JavaScript, with or without the CSRF token."""
        return self.driver.execute_async_script("""
            const [path, body, withToken, done] = arguments;
            const headers = {'Content-Type': 'application/json'};
            const go = (token) => {
              if (token) headers['X-CSRF-Token'] = token;
              fetch(path, {method: 'POST', headers, body: JSON.stringify(body),
                           credentials: 'same-origin'})
                .then((r) => r.json().then((b) => done({status: r.status, body: b})))
                .catch((e) => done({status: 0, body: {message: String(e)}}));
            };
            if (!withToken) { go(''); return; }
            fetch('/api/me').then((r) => r.json()).then((me) => go(me.csrf));
        """, path, body, with_token)

    def through_the_game(self, words):
        """A chat line sent with the token and heard by the game: once it is, the daemon
        has served everything this sign-in sent before it."""
        got = self.fetch("/api/chat", {"text": words}, with_token=True)
        self.assertEqual(got["status"], 200, got)
        _, said = self.sim.must("messages")
        self.assertTrue(any(words in l.replace("\x80", " ") for l in said), said)

    def kicks_sent(self, player_id):
        return [l for l in self.sim.console_lines(self.dir)
                if l.strip() == "admin.kickPlayer %d" % player_id]

    def screenshot(self, name):
        path = os.path.join(ARGS.artifacts, name)
        self.driver.save_screenshot(path)
        print("  screenshot: " + path)

    # ---- the steps ----

    def test_1_sign_in_sets_a_strict_http_only_cookie(self):
        self.sign_in(ADMIN[0], ADMIN[1])
        cookies = {c["name"]: c for c in self.driver.get_cookies()}
        session = cookies.get("orvane_session")
        self.assertIsNotNone(session, cookies)
        self.assertTrue(session["httpOnly"])
        self.assertEqual(session.get("sameSite"), "Strict")
        self.assertRegex(session["value"], r"^[0-9a-f]{64}$")
        type(self).admin_cookie = session["value"]
        # The daemon saw the console's admin session for this person.
        line = fx.wait_for("the daemon's login line", lambda: re.search(
            r"Client at (127\.0\.0\.1:\d+) connected as user admin ",
            self.dir.read(self.dir.daemon_log)))
        type(self).admin_address = line.group(1)
        type(self).signed_in_at = time.monotonic()
        self.assertEqual(self.text_of("#who-user"), "admin")
        # The password is in no log.
        for log in (self.web_out, self.dir.daemon_log):
            self.assertNotIn(ADMIN[1], self.dir.read(log), log)

    def test_2_dashboard_shows_map_and_players(self):
        self.open_page("/dashboard")
        players = fx.wait_for("the players on the dashboard",
                              lambda: self.text_of("#status-players") not in ("", "-")
                              and self.text_of("#status-players"), timeout=40)
        status = self.driver.execute_async_script("""
            const done = arguments[0];
            fetch('/api/status', {headers: {'X-Orvane-Background': '1'}})
              .then((r) => r.json()).then(done);""")
        if status.get("summary"):
            fx.wait_for("the simulator's map on the dashboard",
                        lambda: "berlin" in self.text_of("#status-map"))
            players = fx.wait_for("two players of the maximum", lambda: re.match(
                r"^2 of \d+$", self.text_of("#status-players")), timeout=40).group(0)
            self.assertEqual(self.text_of("#status-state"), "Running")
            self.assertEqual(self.text_of("#status-name"), "Orvane Web Test")
        else:
            # The daemon does not serve the status summary (yet): the dashboard says so and
            # counts the players from the player list.
            print("  the daemon answered the status summary: %s (%s); the map cannot be "
                  "shown" % (status.get("summary_result"), status.get("summary_message")))
            self.assertIn("not available", self.text_of("#status-note"))
            players = fx.wait_for("two players from the player list", lambda: (
                self.text_of("#status-players") == "2 (from the player list)"
                and self.text_of("#status-players")), timeout=40)
        print("  dashboard players: " + players)
        self.screenshot("dashboard.png")
        # A phone-sized screen: one column, the menu folded, nothing wider than the screen.
        self.driver.set_window_size(390, 844)
        try:
            self.open_page("/dashboard")
            fx.wait_for("the players at phone size",
                        lambda: self.text_of("#status-players") not in ("", "-"))
            self.assertTrue(self.find("#menu-button").is_displayed())
            self.assertFalse(self.find("#nav").is_displayed())
            wide = self.driver.execute_script(
                "return document.documentElement.scrollWidth - window.innerWidth;")
            self.assertLessEqual(wide, 0)
            self.screenshot("dashboard-phone.png")
        finally:
            self.driver.set_window_size(1280, 900)

    def test_3_chat_line_appears_without_a_reload(self):
        self.open_page("/chat")
        fx.wait_for("the live event stream",
                    lambda: self.text_of("#live-state") == "live")
        self.driver.execute_script("window.notReloaded = true;")
        words = "hello from the game %d" % int(time.time())
        self.sim.must("chat %d %s" % (self.zulu, words))
        line = "[ALL] Zulu Yankee: " + words
        fx.wait_for("the chat line on the chat page", lambda: any(
            line in li.text for li in self.driver.find_elements(By.CSS_SELECTOR,
                                                                "#event-list li")), timeout=40)
        self.assertTrue(self.driver.execute_script("return window.notReloaded === true;"))
        # And the other way: said from the page, heard in the game.
        self.find("#chat-text").send_keys("hello from the web")
        self.find("#chat-send").click()
        fx.wait_for("the answer to the chat", lambda: self.text_of("#notice"), timeout=30)
        self.assertIn("ok", self.find("#notice").get_attribute("class"),
                      self.text_of("#notice"))
        # The game takes the byte 0x80 for a space in chat.
        _, said = self.sim.must("messages")
        self.assertTrue(any("hello from the web" in l.replace("\x80", " ") for l in said),
                        said)

    def test_3a_history_finds_the_chat_line_and_keeps_its_view_in_the_url(self):
        words = "who said that %d" % int(time.time())
        self.sim.must("chat %d %s" % (self.xray, words))
        self.open_page("/history?view=chat")
        fx.wait_for("the line in the history", lambda: self.driver.execute_async_script("""
            const [text, done] = arguments;
            fetch('/api/history/chat?text=' + encodeURIComponent(text))
              .then((r) => r.json()).then((b) => done((b.lines || []).length));""", words),
            timeout=40)
        self.open_page("/history?view=chat&text=%s&player=xray" % words.replace(" ", "+"))
        lines = lambda: [li.text for li in self.driver.find_elements(
            By.CSS_SELECTOR, "#chat-results li")]
        found = fx.wait_for("the line in the chat log", lambda: any(
            words in t and "Xray Whiskey" in t for t in lines()) and lines(), timeout=40)
        self.assertEqual(len(found), 1, found)
        self.screenshot("history-chat.png")
        # A reload shows the same search.
        self.driver.refresh()
        fx.wait_for("the same search after a reload", lambda: any(
            words in t for t in lines()), timeout=20)
        self.assertEqual(self.find("#search-text").get_attribute("value"), words)
        # The chat page starts with the recent lines, and the live stream adds no copy.
        self.open_page("/chat")
        fx.wait_for("the live event stream", lambda: self.text_of("#live-state") == "live")
        line = "[ALL] Xray Whiskey: " + words
        time.sleep(1)  # the stream's replay of what this sign-in heard
        shown = [li for li in self.driver.find_elements(By.CSS_SELECTOR, "#event-list li")
                 if line in li.text]
        self.assertEqual(len(shown), 1, [li.text for li in shown])
        self.assertIn("past", shown[0].get_attribute("class"))
        for view, ready in (("players", "#history-chart line"),):
            self.open_page("/history?view=" + view)
            fx.wait_for("the %s view" % view, lambda: self.driver.find_elements(
                By.CSS_SELECTOR, ready) and not self.find("#view-" + view).get_attribute(
                "hidden"))
            self.assertTrue(self.find("#history-note").get_attribute("hidden"),
                            self.text_of("#history-note"))
            self.screenshot("history-%s.png" % view)
        self.driver.set_window_size(390, 844)
        try:
            for view in ("players", "chat"):
                self.open_page("/history?view=%s&span=week" % view)
                fx.wait_for("the %s view at phone size" % view, lambda: not self.find(
                    "#view-" + view).get_attribute("hidden"))
                time.sleep(0.5)
                wide = self.driver.execute_script(
                    "return document.documentElement.scrollWidth - window.innerWidth;")
                self.assertLessEqual(wide, 0)
                self.screenshot("history-%s-phone.png" % view)
        finally:
            self.driver.set_window_size(1280, 900)

    def test_3ab_history_kept_what_happened_before_anyone_signed_in(self):
        # The scripted players' last words of their opening, said before the first sign-in.
        words = "good evening all"
        self.open_page("/history?view=chat&text=%s&player=golf" % words.replace(" ", "+"))
        lines = lambda: [li.text for li in self.driver.find_elements(
            By.CSS_SELECTOR, "#chat-results li")]
        fx.wait_for("the scripted line in the chat log",
                    lambda: any(words in t and "Golf Hotel" in t for t in lines()), timeout=20)
        found = self.driver.execute_async_script("""
            const [text, done] = arguments;
            fetch('/api/history/chat?player=golf&text=' + encodeURIComponent(text))
              .then((r) => r.json()).then((b) => done(b.lines));""", words)
        self.assertEqual(len(found), 1, found)
        self.assertLessEqual(found[0]["time"], self.unattended_until + 1, found)
        self.screenshot("history-chat-unattended.png")
        # The players' chart: the monitoring link's samples while nobody was signed in,
        # with the four scripted players on the game.
        points = self.driver.execute_async_script("""
            const done = arguments[0];
            fetch('/api/history/players?span=day').then((r) => r.json())
              .then((b) => done(b.points));""")
        self.assertTrue(any(p["most"] == 2 + len(SCRIPTED) and p["t"] <= self.unattended_until
                            for p in points), points)
        self.open_page("/history?view=players")
        fx.wait_for("the players chart", lambda: self.driver.find_elements(
            By.CSS_SELECTOR, "#history-chart line") and not self.find(
            "#view-players").get_attribute("hidden"))
        self.screenshot("history-players-unattended.png")
        self.driver.set_window_size(390, 844)
        try:
            self.driver.refresh()
            fx.wait_for("the players chart at phone size", lambda: self.driver.find_elements(
                By.CSS_SELECTOR, "#history-chart line"))
            time.sleep(0.5)
            self.screenshot("history-players-unattended-phone.png")
        finally:
            self.driver.set_window_size(1280, 900)

    def status(self):
        return self.driver.execute_async_script("""
            const done = arguments[0];
            fetch('/api/status', {headers: {'X-Orvane-Background': '1'}})
              .then((r) => r.json()).then(done);""")

    def test_3b_a_round_the_game_ends_is_recorded_per_map(self):
        summary = self.status().get("summary")
        if not summary:
            self.skipTest("the daemon does not serve the status summary")
        # A round counts from half a minute on, from the first status the history saw after
        # the round began (the scripted players' round before it ended with its restart).
        time.sleep(max(0, self.round_started_at + 32 - time.monotonic()))
        self.open_page("/history?view=rounds&since=day")
        ended_after = int(time.time()) - 1
        self.sim.must("round end")
        try:
            fx.wait_for("the round's end in the status", lambda: (
                self.status().get("summary") or {}).get("game_mode") == "end", timeout=30)
            rounds = lambda: self.driver.execute_async_script("""
                const done = arguments[0];
                fetch('/api/history/rounds?since=day').then((r) => r.json()).then(done);""")
            got = fx.wait_for("the round in the history", lambda: [
                r for r in rounds()["recent"] if r["end"] >= ended_after], timeout=15)
        finally:
            self.sim.must("round restart")
        self.assertEqual(len(got), 1, got)
        self.assertIn(got[0]["map"], summary["map"], got)
        self.assertEqual(got[0]["players"], 2, got)
        self.assertTrue(any(m["map"] == got[0]["map"] and m["rounds"] >= 1
                            for m in rounds()["maps"]), rounds())
        self.driver.refresh()
        fx.wait_for("the map in the rounds table", lambda: got[0]["map"] in self.text_of(
            "#rounds-table tbody"))
        self.screenshot("history-rounds.png")

    def test_4_kick_from_the_players_page_reaches_the_simulator(self):
        self.open_page("/players")
        row = "#players-table tr[data-name='Zulu Yankee']"
        fx.wait_for("Zulu Yankee in the player list",
                    lambda: self.driver.find_elements(By.CSS_SELECTOR, row), timeout=40)
        fx.wait_for("Xray Whiskey in the player list",
                    lambda: self.driver.find_elements(
                        By.CSS_SELECTOR, "#players-table tr[data-name='Xray Whiskey']"))
        self.screenshot("players.png")
        self.find(row + " button.kick").click()
        self.find("#action-reason").send_keys("testing the web console")
        self.find("#action-submit").click()
        fx.wait_for("the kick's answer", lambda: self.text_of("#notice"), timeout=30)
        notice = self.text_of("#notice")
        self.assertIn("ok", self.find("#notice").get_attribute("class"), notice)
        self.assertIn("kicked", notice)
        fx.wait_for("the simulator to receive the kick", lambda: self.kicks_sent(self.zulu))
        _, players = self.sim.must("players")
        self.assertFalse(any("Zulu Yankee" in p for p in players), players)

    def test_5_post_without_the_csrf_token_is_refused(self):
        body = {"id": self.xray, "name": "Xray Whiskey", "reason": "forged"}
        got = self.fetch("/api/players/kick", body, with_token=False)
        self.assertEqual(got["status"], 403, got)
        self.assertEqual(got["body"]["result"], "csrf")
        # A wrong token is no better.
        got = self.driver.execute_async_script("""
            const done = arguments[0];
            fetch('/api/chat', {method: 'POST', credentials: 'same-origin',
                                headers: {'Content-Type': 'application/json',
                                          'X-CSRF-Token': '0'.repeat(64)},
                                body: JSON.stringify({text: 'forged'})})
              .then((r) => done(r.status));""")
        self.assertEqual(got, 403)
        self.through_the_game("after the forged requests")
        self.assertEqual(self.kicks_sent(self.xray), [])

    def test_5a_maps_offer_only_installed_combos_and_check_the_rotation(self):
        rotation = os.path.join(self.dir.settings, "servermaplist.con")
        before = self.dir.read(rotation)
        self.open_page("/maps")
        installed = ["berlin GPM_CQ bf1942", "berlin GPM_TDM bf1942", "el_alamein GPM_CQ bf1942",
                     "wake GPM_CQ bf1942", "wake GPM_CTF bf1942"]
        offered = lambda: [o.get_attribute("value") for o in
                           self.driver.find_elements(By.CSS_SELECTOR, "#map-choice option")]
        fx.wait_for("the installed maps in the choice", lambda: offered() == installed)
        # Garbage is not stored: its lines are named, and storing it needs a second button.
        garbage = "hello world\ngame.addLevel stalingrad GPM_CQ bf1942\n"
        box = self.find("#rotation-text")
        box.clear()
        box.send_keys(garbage)
        self.find("#btn-save-rotation").click()
        fx.wait_for("the rotation's problems", lambda: self.text_of("#rotation-problems"))
        problems = self.text_of("#rotation-problems")
        self.assertIn("line 1: hello world", problems)
        self.assertIn("The map stalingrad GPM_CQ bf1942 is not installed.", problems)
        self.assertIn("not saved", self.text_of("#notice"))
        self.assertEqual(self.dir.read(rotation), before)
        self.find("#btn-save-rotation-anyway").click()
        fx.wait_for("the rotation stored as it is", lambda: "stalingrad" in self.dir.read(
            rotation))
        self.assertIn("saved as it is", self.text_of("#notice"))
        # The combo of the rotation that is not installed is listed, but offered nowhere.
        fx.wait_for("the rotation list", lambda: "stalingrad" in self.text_of("#rotation-list"))
        self.assertIn("not installed", self.text_of("#rotation-list li.missing"))
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR,
                                                   "#rotation-list li.missing button"))
        self.assertEqual(offered(), installed)
        got = self.fetch("/api/maps/change", {"map": "stalingrad GPM_CQ bf1942"}, with_token=True)
        self.assertEqual((got["status"], got["body"]["result"]), (400, "not-installed"), got)
        # Back to the rotation the other steps expect.
        box = self.find("#rotation-text")
        box.clear()
        box.send_keys(before)
        self.find("#btn-save-rotation").click()
        fx.wait_for("the first rotation stored again", lambda: self.dir.read(rotation) == before)

    def test_5b_dashboard_follows_the_server_stop_and_start_events(self):
        self.open_page("/dashboard")
        fx.wait_for("the running state", lambda: self.text_of("#status-state") == "Running",
                    timeout=40)
        # From here on the page's own status requests never return: only the events can
        # change the state it shows.
        self.driver.execute_script("""
            const real = window.fetch;
            window.fetch = (url, opts) => String(url).includes('/api/status')
                ? new Promise(() => {}) : real(url, opts);""")
        connected = self.dir.read(self.dir.daemon_log).count(" : Connected\r")
        got = self.fetch("/api/server/stop", {}, with_token=True)
        self.assertEqual(got["status"], 200, got)
        fx.wait_for("the stopped state from the event", lambda: self.text_of(
            "#status-state") == "Stopped" and self.find("#status-state").get_attribute(
            "data-event") == "server-stopped", timeout=20)
        got = self.fetch("/api/server/start", {}, with_token=True)
        self.assertEqual(got["status"], 200, got)
        fx.wait_for("the running state from the event", lambda: self.text_of(
            "#status-state") == "Running" and self.find("#status-state").get_attribute(
            "data-event") == "server-started", timeout=20)
        # The later steps talk to the game again.
        fx.wait_for("the daemon's console connection to the new simulator",
                    lambda: self.dir.read(self.dir.daemon_log).count(" : Connected\r") >
                    connected, timeout=60)

    def test_6_sign_out_closes_the_daemon_session(self):
        self.open_page("/dashboard")
        self.find("#sign-out").click()
        fx.wait_for("the sign-in page", lambda: "/login" in self.driver.current_url)
        fx.wait_for("the signed-out message", lambda: "Signed out" in self.text_of(
            "#login-message"))
        fx.wait_for("the daemon's disconnect line for the console's session", lambda: (
            "Client at %s has disconnected." % self.admin_address) in self.dir.read(
            self.dir.daemon_log), timeout=30)
        self.assertFalse([c for c in self.driver.get_cookies()
                          if c["name"] == "orvane_session"])
        # The old cookie opens nothing any more.
        request = urllib.request.Request(self.base + "/api/me", headers={
            "Cookie": "orvane_session=" + self.admin_cookie})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=10)
        self.assertEqual(refused.exception.code, 401)
        self.assertEqual(json.loads(refused.exception.read())["message"], "Signed out.")

    def test_7_an_account_without_the_players_right_sees_the_kick_refused(self):
        self.sign_in(VIEWER[0], VIEWER[1])
        self.open_page("/players")
        fx.wait_for("the refusal of the player list",
                    lambda: "needs the right P" in self.text_of("#players-note"))
        # The page's own kick, as its button would send it.
        self.driver.execute_async_script("""
            const [id, done] = arguments;
            window.orvane.kick(id, 'Xray Whiskey', 'no right to do this').then(() => done());
        """, self.xray)
        notice = fx.wait_for("the kick's refusal", lambda: self.text_of("#notice"))
        self.assertIn("Kicking a player needs the right P", notice)
        self.assertIn("bad", self.find("#notice").get_attribute("class"))
        self.through_the_game("after the refused kick")
        self.assertEqual(self.kicks_sent(self.xray), [])

    def test_8_stopping_the_console_closes_every_daemon_session(self):
        viewer = fx.wait_for("the viewer's login line", lambda: re.search(
            r"Client at (127\.0\.0\.1:\d+) connected as user viewer ",
            self.dir.read(self.dir.daemon_log))).group(1)
        self.web.terminate()
        self.assertEqual(self.web.wait(timeout=30), 0, self.dir.read(self.web_out))
        fx.wait_for("the daemon's disconnect line for the viewer", lambda: (
            "Client at %s has disconnected." % viewer) in self.dir.read(self.dir.daemon_log),
            timeout=30)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--gamesim", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("web", "daemon", "gamesim", "artifacts"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    for path in (ARGS.web, ARGS.daemon, ARGS.gamesim):
        if not fx.is_executable(path):
            parser.error("not an executable: " + path)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)


if __name__ == "__main__":
    main()
