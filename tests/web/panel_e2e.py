#!/usr/bin/env python3
"""End-to-end test of the admin panel's pages of orvane-web in a real browser.

Sets up its own server directory, starts orvaned (which starts the simulator as its game
server) and orvane-web on free 127.0.0.1 ports, and drives headless Chromium through
Selenium: the settings form (a change within bounds read back from the daemon's file, a
value out of bounds refused before anything is sent, read-only rows), an account added
with three rights that then signs in and sees only its pages, a schedule event added in
the editor, a ban by address, the rotation reordered, the players sorted and searched,
one's own chat line in the stream, and the game's further commands (pause, the game port,
the console box, screenshots, PunkBuster, the ban list's file, clearing and
synchronisation, the mods, another client disconnected), their controls shown to the
administrator and to an account without their rights neither shown nor carried out. Screenshots of every page at desktop and phone width
go to the artifacts directory.

With --fleet the console serves the daemon as one server of a configuration file, and
every page, link and request of the panel lives under the server's base /s/panel/; the
navigation's links are checked to stay there.

    panel_e2e.py --web BIN --daemon BIN --gamesim BIN --artifacts DIR [--fleet]
"""

import argparse
import http.cookiejar
import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webfixture as fx  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

ARGS = None

ADMIN = ("admin", "Adm1n-panel-pass", 0xFFFFFFFF)
# The account the admin adds: settings page 0, maps and bans.
TRIO = ("trio", "Tr1o-panel-pass", 0x01 | 0x40 | 0x100)
# An account with the status right alone: none of the game's further controls.
PLAIN = ("plain", "Pl41n-panel-pass", 0x20)
BAN_LINE = '"Mallory",10.7.7.7,*,*,"admin",1700000000,0,uploaded from a file\n'
PAGES = ["dashboard", "players", "chat", "maps", "bans", "log", "history", "settings",
         "accounts", "schedule", "announcements", "words", "rotation"]


class PanelTest(unittest.TestCase):
    """The admin's session, step by step (the steps run in the order of their names)."""

    @classmethod
    def setUpClass(cls):
        cls.procs = fx.Processes()
        cls.driver = None
        cls.dir = fx.ServerDir(ARGS.gamesim, [ADMIN])
        # The two modes may run side by side: each keeps its own screenshots and logs.
        cls.mode = "panel-fleet" if ARGS.fleet else "panel"
        cls.shots = os.path.join(ARGS.artifacts,
                                 "screenshots-fleet" if ARGS.fleet else "screenshots")
        os.makedirs(cls.shots, exist_ok=True)
        fx.start_or_clean_up(cls)

    @classmethod
    def _start(cls):
        d = cls.dir
        cls.procs.start(
            "orvaned",
            [ARGS.daemon, "-path", d.path, "-port", str(d.ports["daemon"]), "-start", "-exit"],
            d.path, os.path.join(d.temp, "orvaned.out"))
        fx.wait_for("the daemon's key file", lambda: os.path.exists(d.key_file))
        fx.wait_for("the daemon's console connection to the simulator",
                    lambda: " : Connected\r" in d.read(d.daemon_log), timeout=60)
        cls.sim = fx.SimControl(d)
        for name, score, ping in (("Alpha Low", 3, 90), ("Charlie Top", 40, 20),
                                  ("Bravo Mid", 15, 55)):
            cls.sim.add_player(name, ip="10.0.0.%d" % (30 + score), team=1, score=score,
                               kills=1, deaths=1, ping=ping)
        cls.web_out = os.path.join(d.temp, "orvane-web.out")
        if ARGS.fleet:
            config = os.path.join(d.temp, "orvane-web.conf")
            with open(config, "w") as f:
                f.write("listen = 127.0.0.1:%d\n\n[server panel]\ndaemon = 127.0.0.1:%d\n"
                        "key = %s\n" % (d.ports["web"], d.ports["daemon"], d.key_file))
            web_args = [ARGS.web, "--config", config]
        else:
            web_args = [ARGS.web, "--key", d.key_file, "--listen",
                        "127.0.0.1:%d" % d.ports["web"], "--daemon",
                        "127.0.0.1:%d" % d.ports["daemon"]]
        # The console's history stays in the test's directory.
        web_args += ["--state-dir", os.path.join(d.temp, "state")]
        cls.procs.start("orvane-web", web_args, d.path, cls.web_out)
        cls.prefix = "/s/panel" if ARGS.fleet else ""
        cls.base = "http://127.0.0.1:%d%s" % (d.ports["web"], cls.prefix)
        fx.wait_for("orvane-web to listen", lambda: "serving http://" in d.read(cls.web_out))
        cls.profile = tempfile.mkdtemp(prefix="orvane-panel-chromium.")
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
    def _stop(cls):
        if cls.driver is not None:
            fx.stop_browser(cls.driver, getattr(cls, "driver_pid", 0), cls.profile)
        cls.procs.stop_all()
        sim = cls.dir.simulator_pid()
        if sim:
            fx.Processes.stop_pid(sim)
        for name, path in (("orvaned.log", cls.dir.daemon_log),
                           ("orvane-web.out", os.path.join(cls.dir.temp, "orvane-web.out"))):
            if os.path.exists(path):
                shutil.copyfile(path, os.path.join(ARGS.artifacts, cls.mode + "-" + name))
        cls.dir.remove()

    @classmethod
    def tearDownClass(cls):
        cls._stop()

    # ---- helpers ----

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def text_of(self, css):
        found = self.finds(css)
        return found[0].text if found else ""

    def open_page(self, path, ready="body[data-ready='1']"):
        self.driver.get(self.base + path)
        fx.wait_for("the page %s to be ready" % path, lambda: self.finds(ready))

    def sign_in(self, user, password):
        self.driver.get(self.base + "/login")
        fx.wait_for("the sign-in form", lambda: self.finds(
            "body[data-page='login'][data-ready='1']"))
        self.find("#login-user").send_keys(user)
        self.find("#login-password").send_keys(password)
        self.find("#login-submit").click()
        fx.wait_for("the dashboard after signing in as " + user,
                    lambda: self.driver.current_url.endswith("/dashboard") and
                    self.finds("body[data-ready='1']"))

    def sign_out(self):
        self.find("#sign-out").click()
        fx.wait_for("the sign-in page", lambda: "/login" in self.driver.current_url)

    def notice(self, what):
        return fx.wait_for(what, lambda: self.text_of("#notice"))

    def wait_notice(self, what, words):
        try:
            return fx.wait_for(what, lambda: words in self.text_of("#notice") and
                               self.text_of("#notice"))
        except AssertionError:
            self.screenshot("failed.png")
            raise AssertionError("%s: the notice says %r, the form %r" % (
                what, self.text_of("#notice"), self.text_of("#settings-errors")))

    def settings_file(self):
        return self.dir.read(os.path.join(self.dir.settings, "orvane.con"))

    def setting_row(self, key):
        return self.find(".setting[data-key='%s']" % key)

    def set_field(self, element, value):
        element.clear()
        element.send_keys(value)

    def post(self, path, body):
        """A POST made by the page's own request helper (with the CSRF token)."""
        return self.driver.execute_async_script("""
            const [path, body, done] = arguments;
            window.orvaneKit.api('POST', path, body)
              .then((r) => done({status: r.status, body: r.body}));
        """, path, body)

    def get(self, path):
        return self.driver.execute_async_script("""
            const [path, done] = arguments;
            window.orvaneKit.api('GET', path).then((r) => done({status: r.status, body: r.body}));
        """, path)

    def other_sign_in(self, user, password):
        """A second sign-in of its own, from plain HTTP: one more client of the daemon."""
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        token = json.loads(opener.open(self.base + "/api/login-token", timeout=10).read())["token"]
        request = urllib.request.Request(
            self.base + "/api/login", method="POST",
            data=json.dumps({"user": user, "password": password}).encode(),
            headers={"Content-Type": "application/json", "X-CSRF-Token": token})
        self.assertEqual(opener.open(request, timeout=30).status, 200)
        return opener

    def banlist(self):
        return self.dir.read(os.path.join(self.dir.settings, "serverbanlist.con"))

    def screenshot(self, name):
        path = os.path.join(self.shots, name)
        self.driver.save_screenshot(path)
        print("  screenshot: " + path)

    # ---- the steps ----

    def test_1_settings_form_uploads_a_change_within_bounds(self):
        self.sign_in(ADMIN[0], ADMIN[1])
        self.open_page("/settings", "body[data-form-ready='1']")
        rows = self.finds(".setting")
        self.assertEqual(len(rows), 84)
        self.assertEqual(len(self.finds("fieldset.settings-page")), 5)
        self.assertIn("0 to 10", self.setting_row("game.serverNumberOfRounds").text)
        self.assertIn("default 0.60", self.setting_row("admin.voteMapMajority").text)
        rounds = self.find("#set-17")
        self.set_field(rounds, "7")
        majority = self.find("#set-54")
        self.set_field(majority, "0.75")
        self.assertIn("changed", self.setting_row("game.serverNumberOfRounds")
                      .get_attribute("class"))
        self.assertIn("2 rows changed", self.text_of("#settings-changes"))
        self.find("#btn-upload-form").click()
        self.wait_notice("the upload's answer", "The daemon took the settings.")
        text = fx.wait_for("the daemon's file with the change", lambda: (
            "game.serverNumberOfRounds 7\n" in self.settings_file() and self.settings_file()))
        self.assertIn("admin.voteMapMajority 0.75\n", text)
        # Rows that were not touched are written as they were.
        self.assertIn('game.serverName "Orvane Web Test"\n', text)
        self.assertIn("manager.consolePort %d\n" % self.dir.ports["console"], text)
        # The form reads the daemon's values back after the upload.
        fx.wait_for("the form reloaded", lambda: self.find("#set-17").get_attribute("value") ==
                    "7" and "no changes" in self.text_of("#settings-changes"))

    def test_2_settings_form_refuses_a_value_out_of_bounds(self):
        self.open_page("/settings", "body[data-form-ready='1']")
        before = self.settings_file()
        self.set_field(self.find("#set-53"), "500")  # admin.votingTime, 0 to 120
        row = self.setting_row("admin.votingTime")
        self.assertIn("invalid", row.get_attribute("class"))
        self.assertIn("outside 0 to 120", row.text)
        self.set_field(self.find("#set-0"), 'A "quoted" name')
        self.find("#btn-upload-form").click()
        errors = fx.wait_for("the form's refusal", lambda: self.text_of("#settings-errors"))
        self.assertIn("Nothing was sent", errors)
        self.assertIn("admin.votingTime is outside 0 to 120", errors)
        self.assertIn("double quote", errors)
        self.assertEqual(self.settings_file(), before)
        self.screenshot("settings-invalid.png")
        # The view is kept in the URL: a search survives a reload.
        self.set_field(self.find("#settings-search"), "vote")
        self.assertIn("q=vote", self.driver.current_url)
        self.driver.refresh()
        fx.wait_for("the form after the reload", lambda: self.finds("body[data-form-ready='1']"))
        self.assertEqual(self.find("#settings-search").get_attribute("value"), "vote")
        self.assertFalse(self.setting_row("admin.voteMapMajority").get_attribute("hidden"))
        self.assertTrue(self.setting_row("game.serverName").get_attribute("hidden"))

    def test_3_an_account_added_with_three_rights_sees_only_its_pages(self):
        self.open_page("/accounts")
        fx.wait_for("the account list", lambda: self.finds("#accounts-table tr[data-name='admin']"))
        self.assertEqual(len(self.finds("#account-rights input[type=checkbox]")), 18)
        self.find("#account-name").send_keys(TRIO[0])
        self.find("#account-password").send_keys(TRIO[1])
        for bit in (0, 6, 8):
            self.find("#account-rights input[data-bit='%d']" % bit).click()
        self.find("#account-submit").click()
        self.wait_notice("the account added", "The account trio was added.")
        row = fx.wait_for("trio in the list", lambda: self.finds(
            "#accounts-table tr[data-name='trio']"))[0]
        self.assertIn("SgfiatMpBuhc", row.text)
        self.screenshot("accounts.png")
        # The account being changed is in the URL: a reload shows it with its rights.
        row.find_element(By.CSS_SELECTOR, "button.edit").click()
        self.assertIn("edit=trio", self.driver.current_url)
        self.driver.refresh()
        fx.wait_for("trio's rights after the reload",
                    lambda: self.text_of("#account-form-title") == "Change trio")
        ticked = [b.get_attribute("data-bit") for b in
                  self.finds("#account-rights input[type=checkbox]") if b.is_selected()]
        self.assertEqual(ticked, ["0", "6", "8"])
        self.find("#account-cancel").click()
        row = self.find("#accounts-table tr[data-name='trio']")
        # Deactivated, trio cannot sign in; activated again, it can.
        row.find_element(By.CSS_SELECTOR, "button.toggle").click()
        self.wait_notice("the account changed", "The account trio was changed.")
        fx.wait_for("trio inactive", lambda: "inactive" in self.text_of(
            "#accounts-table tr[data-name='trio']"))
        self.find("#accounts-table tr[data-name='trio'] button.toggle").click()
        fx.wait_for("trio active", lambda: "inactive" not in self.text_of(
            "#accounts-table tr[data-name='trio']") and "active" in self.text_of(
            "#accounts-table tr[data-name='trio']"))
        self.sign_out()

        self.sign_in(TRIO[0], TRIO[1])
        shown = [a.get_attribute("data-page") for a in self.finds("nav a")
                 if a.is_displayed()]
        for page in ("dashboard", "maps", "bans", "settings", "rotation"):
            self.assertIn(page, shown)
        for page in ("players", "log", "accounts", "schedule", "announcements", "words"):
            self.assertNotIn(page, shown)
        # Every link of the navigation and the account's own stays on this server's pages.
        links = [a.get_attribute("href") for a in self.finds("nav a, #who-user a")]
        self.assertEqual(len(links), len(PAGES) + 1)
        for link in links:
            self.assertTrue(link.startswith(self.base + "/"), link)
        self.open_page("/accounts")
        fx.wait_for("the refusal of the accounts page",
                    lambda: "needs the right U" in self.text_of("#accounts-note"))
        # Settings: page 0 may be changed, page 1 and the guarded rows of page 0 may not.
        self.open_page("/settings", "body[data-form-ready='1']")
        self.assertTrue(self.find("#set-0").is_enabled())  # game.serverName
        rounds = self.setting_row("game.serverNumberOfRounds")
        self.assertFalse(self.find("#set-17").is_enabled())
        self.assertIn("readonly", rounds.get_attribute("class"))
        self.assertIn("not shown to your account", rounds.text)
        self.assertFalse(self.find("#set-4").is_enabled())  # game.serverPort, guarded
        self.assertIn("guarded", self.setting_row("game.serverPort").text)
        self.screenshot("settings-readonly.png")
        self.sign_out()

    def test_3b_own_password_changed_and_the_account_removed(self):
        self.sign_in(TRIO[0], TRIO[1])
        self.find("#who-user a").click()
        fx.wait_for("the accounts page", lambda: self.finds(
            "body[data-page='accounts'][data-ready='1']"))
        self.assertFalse(self.find("#account-form").is_displayed())
        self.find("#own-password").send_keys("N3w-trio-pass")
        self.find("#own-password-again").send_keys("N3w-trio-pass")
        self.find("#password-submit").click()
        self.wait_notice("the password changed", "Your password was changed.")
        self.sign_out()
        self.sign_in(TRIO[0], "N3w-trio-pass")
        self.sign_out()

        self.sign_in(ADMIN[0], ADMIN[1])
        self.open_page("/accounts")
        row = fx.wait_for("trio in the list", lambda: self.finds(
            "#accounts-table tr[data-name='trio']"))[0]
        # One's own account cannot be deactivated from here.
        got = self.driver.execute_async_script("""
            const done = arguments[0];
            window.orvaneKit.api('POST', '/api/users', {op: 'set', name: 'admin', enabled: false})
              .then((r) => done({status: r.status, body: r.body}));
        """)
        self.assertEqual(got["status"], 400, got)
        row.find_element(By.CSS_SELECTOR, "button.remove").click()
        self.wait_notice("the account removed", "The account trio was removed.")
        fx.wait_for("trio gone", lambda: not self.finds("#accounts-table tr[data-name='trio']"))

    def test_4_a_schedule_event_added_in_the_editor(self):
        self.open_page("/schedule")
        fx.wait_for("the zone", lambda: self.text_of("#schedule-zone") != "?")
        self.find("#btn-add-event").click()
        row = self.finds("#schedule-table tbody tr")[-1]
        self.driver.execute_script(
            "arguments[0].value = '2031-03-04T05:06'; "
            "arguments[0].dispatchEvent(new Event('change'));",
            row.find_element(By.CSS_SELECTOR, ".moment"))
        Select(row.find_element(By.CSS_SELECTOR, ".action")).select_by_value("stop")
        Select(row.find_element(By.CSS_SELECTOR, ".recurrence")).select_by_value("mon")
        # The preview follows each change of the row: the runs of the last one are awaited,
        # not those of the moment alone (a daily start, the new row's defaults).
        def stop_runs():
            try:
                runs = self.finds("#schedule-runs li")
                return [r.text for r in runs] if len(runs) == 10 else None
            except StaleElementReferenceException:  # the list was drawn anew meanwhile
                return None

        runs = fx.wait_for("the ten runs of the stop", lambda: (
            (stop_runs() or [""])[0].find("05:06:00 stop (mon)") >= 0 and stop_runs()))
        self.assertIn("05:06:00 stop (mon)", runs[0])
        self.screenshot("schedule.png")
        self.find("#btn-save-schedule").click()
        self.wait_notice("the schedule saved", "The schedule was saved.")
        line = re.compile(r"^\d+,stop,mon,\*,\*,1$", re.M)
        fx.wait_for("the event in the daemon's file", lambda: line.search(self.dir.read(
            os.path.join(self.dir.settings, "serverschedule.con"))))
        got = self.driver.execute_async_script("""
            const done = arguments[0];
            window.orvaneKit.api('GET', '/api/lists/schedule').then((r) => done(r.body));
        """)
        self.assertRegex(got["text"], line)
        self.assertEqual(got["events"][-1]["recurrence"], "mon")
        # A field that would break the file's line is refused, and the file stays.
        before = self.dir.read(os.path.join(self.dir.settings, "serverschedule.con"))
        for event in ({"local": "2031-03-04T05:06", "action": "start,stop", "recurrence": "mon"},
                      {"local": "2031-02-30T05:06", "action": "start", "recurrence": "mon"},
                      {"local": "2031-03-04T05:06", "action": "start",
                       "recurrence": "mon", "settings_file": "a\nb"}):
            got = self.post("/api/lists/schedule", {"events": [event]})
            self.assertEqual(got["status"], 400, got)
        self.assertEqual(self.dir.read(os.path.join(self.dir.settings, "serverschedule.con")),
                         before)

    def test_5_a_ban_by_address(self):
        self.open_page("/bans")
        self.find("#ban-address").send_keys("10.9.8.300")
        self.find("#ban-add-submit").click()
        self.assertIn("IPv4", fx.wait_for("the form's refusal",
                                          lambda: self.text_of("#ban-add-error")))
        self.set_field(self.find("#ban-address"), "10.9.8.7")
        self.find("#ban-reason").send_keys("hand-made ban")
        Select(self.find("#ban-duration")).select_by_value("0")
        self.find("#ban-add-submit").click()
        self.wait_notice("the ban added", "The ban was added.")
        fx.wait_for("the ban in the list", lambda: "10.9.8.7" in self.text_of("#bans-table"))
        banlist = self.dir.read(os.path.join(self.dir.settings, "serverbanlist.con"))
        self.assertIn("10.9.8.7", banlist)
        self.assertIn("hand-made ban", banlist)
        for body in ({"address": "10.1.1.1,10.2.2.2", "duration": 0},
                     {"keyhash": "not-a-hash", "duration": 0},
                     {"name": "only a name", "duration": 0},
                     {"address": "10.1.1.1", "duration": -5}):
            got = self.post("/api/bans/add", body)
            self.assertEqual(got["status"], 400, got)
        self.assertEqual(self.dir.read(os.path.join(self.dir.settings, "serverbanlist.con")),
                         banlist)
        self.set_field(self.find("#bans-search"), "nobody-like-this")
        self.assertNotIn("10.9.8.7", self.text_of("#bans-table tbody"))
        self.set_field(self.find("#bans-search"), "hand-made")
        self.assertIn("10.9.8.7", self.text_of("#bans-table tbody"))
        Select(self.find("#bans-filter")).select_by_value("timed")
        self.assertNotIn("10.9.8.7", self.text_of("#bans-table tbody"))
        self.assertIn("show=timed", self.driver.current_url)

    def test_6_the_rotation_reordered(self):
        self.open_page("/rotation")
        rows = fx.wait_for("the rotation rows", lambda: len(self.finds("#rotation-rows li")) == 3
                           and self.finds("#rotation-rows li"))
        # The last map dragged to the top, the way the browser's drag and drop does it.
        self.driver.execute_script("""
            const [from, to] = arguments;
            const dt = new DataTransfer();
            from.dispatchEvent(new DragEvent('dragstart', {dataTransfer: dt, bubbles: true}));
            const box = to.getBoundingClientRect();
            to.dispatchEvent(new DragEvent('dragover', {dataTransfer: dt, bubbles: true,
                cancelable: true, clientY: box.top + 1}));
            to.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true}));
            from.dispatchEvent(new DragEvent('dragend', {dataTransfer: dt, bubbles: true}));
        """, rows[2], rows[0])
        order = [Select(s).first_selected_option.get_attribute("value")
                 for s in self.finds("#rotation-rows select.combo")]
        self.assertEqual(order, ["wake GPM_CTF bf1942", "berlin GPM_CQ bf1942",
                                 "el_alamein GPM_CQ bf1942"])
        self.finds("#rotation-rows li button.down")[1].click()
        self.screenshot("rotation.png")
        self.find("#btn-save-order").click()
        self.wait_notice("the rotation saved", "The map rotation was saved.")
        self.assertEqual(
            self.dir.read(os.path.join(self.dir.settings, "servermaplist.con")),
            "game.setCurrentLevel berlin GPM_CQ bf1942\n"
            "game.addLevel wake GPM_CTF bf1942\n"
            "game.addLevel el_alamein GPM_CQ bf1942\n"
            "game.addLevel berlin GPM_CQ bf1942\n")

    def test_7_players_sorted_and_searched(self):
        self.open_page("/players")
        fx.wait_for("the players", lambda: len(self.finds("#players-table tbody tr")) == 3)
        self.find("#players-table th[data-sort='score']").click()
        names = [r.get_attribute("data-name") for r in self.finds("#players-table tbody tr")]
        self.assertEqual(names, ["Charlie Top", "Bravo Mid", "Alpha Low"])
        self.find("#players-table th[data-sort='score']").click()
        names = [r.get_attribute("data-name") for r in self.finds("#players-table tbody tr")]
        self.assertEqual(names, ["Alpha Low", "Bravo Mid", "Charlie Top"])
        self.find("#players-search").send_keys("bra")
        names = [r.get_attribute("data-name") for r in self.finds("#players-table tbody tr")]
        self.assertEqual(names, ["Bravo Mid"])
        self.driver.refresh()
        fx.wait_for("the players after the reload",
                    lambda: len(self.finds("#players-table tbody tr")) == 1)
        self.assertEqual(self.find("#players-search").get_attribute("value"), "bra")
        # The player menu's entries are offered for each row.
        menu = fx.wait_for("the player menu", lambda: self.finds(
            "#players-table tbody tr select.menu-entry"))
        labels = [o.text for o in Select(menu[0]).options]
        self.assertIn("Kick", labels)
        self.assertIn("Ban", labels)

    def test_8_own_chat_line_in_the_stream(self):
        self.open_page("/chat")
        fx.wait_for("the live stream", lambda: self.text_of("#live-state") == "live")
        self.find("#chat-text").send_keys("hello from the panel")
        self.find("#chat-form button[type=submit]").click()
        own = fx.wait_for("the own line", lambda: self.finds("#event-list li.own"))
        self.assertIn("admin: hello from the panel", own[0].text)
        # The "chat only" switch is kept in the URL.
        self.find("#only-chat").click()
        self.assertIn("only-chat=1", self.driver.current_url)
        self.open_page("/chat?only-chat=1")
        self.assertTrue(self.find("#only-chat").is_selected())
        self.assertIn("only-chat", self.find("body").get_attribute("class"))

    def test_8b_announcements_and_banned_words_saved(self):
        self.open_page("/announcements")
        text = self.find("#list-text")
        text.clear()
        text.send_keys("Welcome to the test server\n" + "x" * 70)
        self.assertIn("Line 2 has 70 characters", self.text_of("#list-check"))
        self.find("#btn-save-list").click()
        self.wait_notice("the announcements saved", "The announcements were saved.")
        self.assertEqual(self.dir.read(os.path.join(self.dir.settings, "announcements.con")),
                         "Welcome to the test server\n" + "x" * 70 + "\n")
        self.open_page("/words")
        text = self.find("#list-text")
        text.clear()
        text.send_keys("@spam,#clan\n$Exact Name\nidiot")
        kinds = self.text_of("#list-check")
        for words in ('chat only, holding "spam"', 'names holding "clan"',
                      'the name exactly "Exact Name"', 'names and chat holding "idiot"'):
            self.assertIn(words, kinds)
        self.find("#btn-save-list").click()
        self.wait_notice("the banned words saved", "The banned words were saved.")
        self.assertEqual(self.dir.read(os.path.join(self.dir.settings, "bannedwords.con")),
                         "@spam,#clan\n$Exact Name\nidiot\n")

    def test_8c_the_further_commands_reach_the_daemon(self):
        sim_lines = lambda: self.sim.console_lines(self.dir)
        paused = lambda: "paused=1" in " ".join(self.sim.must("state")[1])
        before = self.banlist()
        os.makedirs(os.path.join(self.dir.path, "pb"), exist_ok=True)
        no_pb = "PunkBuster is not running on the game server"
        # (method, path, body, status, result, words of the message, then-check)
        cases = [
            ("POST", "/api/server/pause", {}, 200, "ok", "The game is paused.", paused),
            ("POST", "/api/server/pause", {}, 200, "ok", "unpaused", lambda: not paused()),
            ("GET", "/api/server/address", None, 200, "ok", "", None),
            ("POST", "/api/console", {"text": 'game.sayAll "one, two  three"'}, 200, "ok",
             "was sent", lambda: 'game.sayAll "one, two  three"' in sim_lines()),
            ("POST", "/api/console", {"text": "a\nb"}, 400, "bad-request", "one line", None),
            ("POST", "/api/players/screenshot", {"name": "Bravo Mid"}, 502, "failed", no_pb, None),
            ("POST", "/api/punkbuster/save", {}, 502, "failed", no_pb, None),
            ("POST", "/api/punkbuster/load", {}, 502, "failed", no_pb, None),
            ("GET", "/api/punkbuster", None, 503, "unavailable", "pbsv.cfg", None),
            ("POST", "/api/punkbuster", {"text": "pb_sv_enable\n"}, 200, "ok", "stored pbsv.cfg",
             lambda: self.dir.read(os.path.join(self.dir.path, "pb", "pbsv.cfg")) ==
             "pb_sv_enable\n"),
            ("GET", "/api/punkbuster", None, 200, "ok", "", None),
            ("GET", "/api/mods", None, 200, "ok", "", None),
            ("POST", "/api/bans/upload", {"text": "garbage\n" + BAN_LINE}, 422, "check",
             "line 1 is no ban", lambda: self.banlist() == before),
            ("POST", "/api/bans/upload", {"text": "\n"}, 400, "bad-request", "no ban",
             lambda: self.banlist() == before),
            ("POST", "/api/bans/upload", {"text": BAN_LINE}, 200, "ok", "the file's 1 ban.",
             lambda: self.banlist() == BAN_LINE),
            ("POST", "/api/bans/sync", {"mode": "to"}, 200, "ok", "rebuilt from the ban list",
             None),
            ("POST", "/api/bans/sync", {"mode": "check"}, 200, "ok", "agree", None),
            ("POST", "/api/bans/sync", {"mode": "sideways"}, 400, "bad-request", "check, to or",
             None),
            ("POST", "/api/bans/sync", {"mode": "from"}, 200, "ok", "from the game's ban files",
             lambda: "10.7.7.7" in self.banlist()),
            ("POST", "/api/bans/clear", {}, 400, "bad-request", "confirmation",
             lambda: "10.7.7.7" in self.banlist()),
            ("POST", "/api/bans/clear", {"confirm": True}, 200, "ok", "was cleared",
             lambda: "10.7.7.7" not in self.banlist()),
        ]
        for method, path, body, status, result, words, then in cases:
            with self.subTest(path=path, body=body):
                got = self.post(path, body) if method == "POST" else self.get(path)
                self.assertEqual((got["status"], got["body"]["result"]), (status, result), got)
                self.assertIn(words, got["body"]["message"], got)
                if then is not None:
                    fx.wait_for("the outcome of %s %s" % (path, body), then, timeout=15)
                if path == "/api/server/address":
                    self.assertEqual((got["body"]["port"], got["body"]["internet"]),
                                     (self.dir.ports["game"], False), got)
                if path == "/api/mods":
                    self.assertEqual(got["body"]["mods"], ["bf1942"], got)
                if (method, path, status) == ("GET", "/api/punkbuster", 200):
                    self.assertEqual(got["body"]["text"], "pb_sv_enable\n", got)
                if body == {"mode": "check"}:
                    self.assertIs(got["body"]["in_sync"], True, got)

    def test_8d_another_client_disconnected_by_the_administrator(self):
        other = self.other_sign_in(ADMIN[0], ADMIN[1])
        clients = self.get("/api/clients")["body"]["clients"]
        self.assertEqual(len(clients), 2, clients)
        me = [c for c in clients if c["self"]][0]
        them = [c for c in clients if not c["self"]][0]
        got = self.post("/api/clients/disconnect", {"slot": me["slot"], "address": me["address"]})
        self.assertEqual((got["status"], got["body"]["result"]), (400, "bad-request"), got)
        # A slot named with an address that is not the one in it is left alone.
        got = self.post("/api/clients/disconnect", {"slot": them["slot"], "address": "1.2.3.4:5"})
        self.assertEqual((got["status"], got["body"]["result"]), (409, "gone"), got)
        # The accounts page lists both; the other one's button disconnects it.
        self.open_page("/accounts")
        row = "#clients-table tr[data-slot='%d']" % them["slot"]
        fx.wait_for("the other client in the list", lambda: self.finds(row + " button.disconnect"))
        self.assertFalse(self.finds("#clients-table tr[data-slot='%d'] button" % me["slot"]))
        self.screenshot("clients.png")
        self.find(row + " button.disconnect").click()
        self.wait_notice("the disconnection", "was disconnected.")
        self.assertEqual([c["slot"] for c in self.get("/api/clients")["body"]["clients"]],
                         [me["slot"]])
        fx.wait_for("the other sign-in ended", lambda: self.signed_out(other), timeout=20)

    def signed_out(self, opener):
        try:
            opener.open(self.base + "/api/me", timeout=10)
            return False
        except urllib.error.HTTPError as e:
            return e.code == 401

    def test_8e_the_controls_shown_with_their_rights_only(self):
        controls = {"dashboard": ["#btn-pause", "#console-panel", "#status-game-address"],
                    "bans": ["#btn-clear-bans", "#bans-file", "#btn-ban-sync-check"],
                    "accounts": ["#clients-panel"], "settings": ["#pb-panel"],
                    "maps": ["#mods-panel"], "players": ["#players-table button.screenshot"]}

        def shown(page):
            self.open_page("/" + page)
            if page == "players":
                fx.wait_for("the players", lambda: self.finds("#players-table tbody tr"))
            return [css for css in controls[page] if any(e.is_displayed()
                                                         for e in self.finds(css))]

        for page, wanted in controls.items():
            self.assertEqual(shown(page), wanted, page)
        # A ban list file chosen in the page replaces the list once the button is pressed
        # twice.
        upload = os.path.join(self.dir.temp, "serverbanlist.con")
        with open(upload, "w") as f:
            f.write(BAN_LINE)
        self.open_page("/bans")
        self.find("#bans-file").send_keys(upload)
        fx.wait_for("the upload button", lambda: self.find("#btn-upload-bans").is_enabled())
        self.find("#btn-upload-bans").click()
        self.assertEqual(self.banlist(), "")
        self.find("#btn-upload-bans").click()
        self.wait_notice("the ban list replaced", "the file's 1 ban.")
        self.assertEqual(self.banlist(), BAN_LINE)
        fx.wait_for("the uploaded ban in the list", lambda: "Mallory" in self.text_of(
            "#bans-table tbody"))
        # The console box sends the text as it is; the game's answer follows as its lines.
        self.open_page("/dashboard")
        self.find("#console-text").send_keys("pb_sv_ver")
        self.find("#console-send").click()
        self.wait_notice("the console command's answer", "was sent")
        fx.wait_for("the command in the console box", lambda: "admin: pb_sv_ver" in self.text_of(
            "#console-output li.own"))
        # What the game's console prints from then on comes into the box as it arrives.
        bravo = [re.match(r"id=(\d+) ", l).group(1) for l in self.sim.must("players")[1]
                 if "name=Bravo Mid " in l][0]
        self.sim.must("chat %s heard in the console box" % bravo)
        fx.wait_for("the game's line in the console box", lambda: "Bravo Mid: heard in the "
                    "console box" in self.text_of("#console-output"), timeout=30)
        self.screenshot("console.png")
        got = self.post("/api/users", {"op": "add", "name": PLAIN[0], "password": PLAIN[1],
                                       "access": PLAIN[2]})
        self.assertEqual(got["status"], 200, got)
        self.sign_out()
        self.sign_in(PLAIN[0], PLAIN[1])
        try:
            for page in ("dashboard", "bans", "accounts", "settings", "maps"):
                self.assertEqual(shown(page), [], page)
            # Asked for all the same, each is refused with the right it needs, before the
            # daemon is asked.
            before = self.banlist()
            for method, path, body, right in (
                    ("POST", "/api/server/pause", {}, "bit 12"),
                    ("GET", "/api/server/address", None, "P"),
                    ("POST", "/api/console", {"text": "quit"}, "bit 16"),
                    ("POST", "/api/players/screenshot", {"name": "Bravo Mid"}, "P"),
                    ("POST", "/api/punkbuster/save", {}, "bit 17"),
                    ("POST", "/api/punkbuster/load", {}, "bit 17"),
                    ("GET", "/api/punkbuster", None, "bit 17"),
                    ("POST", "/api/punkbuster", {"text": "x\n"}, "bit 17"),
                    ("GET", "/api/mods", None, "M"),
                    ("POST", "/api/bans/upload", {"text": BAN_LINE}, "B"),
                    ("POST", "/api/bans/clear", {"confirm": True}, "B"),
                    ("POST", "/api/bans/sync", {"mode": "check"}, "administrator"),
                    ("POST", "/api/bans/sync", {"mode": "to"}, "administrator"),
                    ("POST", "/api/bans/sync", {"mode": "from"}, "administrator"),
                    ("GET", "/api/clients", None, "C"),
                    ("POST", "/api/clients/disconnect", {"slot": 1, "address": "127.0.0.1:1"},
                     "administrator")):
                with self.subTest(path=path, body=body):
                    got = self.post(path, body) if method == "POST" else self.get(path)
                    self.assertEqual((got["status"], got["body"]["result"]), (403, "refused"),
                                     got)
                    self.assertIn("needs the right " + right, got["body"]["message"], got)
            self.assertEqual(self.banlist(), before)
            self.assertNotIn("quit", self.sim.console_lines(self.dir))
        finally:
            self.sign_out()
            self.sign_in(ADMIN[0], ADMIN[1])

    def test_9_screenshots_of_every_page(self):
        for width, height, suffix in ((1280, 900, ""), (390, 844, "-phone")):
            self.driver.set_window_size(width, height)
            for page in PAGES:
                self.open_page("/" + page)
                if page == "settings":
                    fx.wait_for("the form", lambda: self.finds("body[data-form-ready='1']"))
                self.screenshot(page + suffix + ".png")
                if suffix:
                    wide = self.driver.execute_script(
                        "return document.documentElement.scrollWidth;")
                    self.assertLessEqual(wide, width + 1, page + " is wider than a phone")
        self.driver.set_window_size(1280, 900)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--gamesim", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--fleet", action="store_true")
    ARGS, rest = parser.parse_known_args()
    for name in ("web", "daemon", "gamesim", "artifacts"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    for path in (ARGS.web, ARGS.daemon, ARGS.gamesim):
        if not fx.is_executable(path):
            parser.error("not an executable: " + path)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)


if __name__ == "__main__":
    main()
