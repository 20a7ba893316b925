"""The pieces of the browser test of orvane-web: free loopback ports, a throw-away game
server directory for orvaned with the simulator as its game server, the processes the test
starts (each stopped by its pid), the simulator's control socket and headless Chromium.

Everything listens on 127.0.0.1 only; nothing is sent anywhere else.
"""

import atexit
import os
import random
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import time

# Ports the game or the daemon use by default, and the range the daemon scans for a status
# port: never handed out.
def _reserved(port):
    return 22000 <= port <= 23010 or port in (14567, 14667, 14690, 4711, 8080)


_claims = []  # abstract Unix sockets that hold our ports for the life of the process


@atexit.register
def _release_claims():
    for claim in _claims:
        claim.close()


def free_port():
    """A port free for TCP and UDP on 127.0.0.1, below the kernel's range of automatic
    ports, claimed machine-wide the way the C++ fixtures claim theirs (an abstract Unix
    socket named after it), so tests running side by side never share one."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low_auto = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low_auto = 32768
    low, high = 10000, low_auto - 1
    if high - low < 1000:
        low = 1024
    for _ in range(2000):
        port = random.randint(low, high)
        if _reserved(port):
            continue
        try:
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                with socket.socket(socket.AF_INET, kind) as s:
                    s.bind(("127.0.0.1", port))
        except OSError:
            continue
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind("\0orvane-test-port-%d" % port)
        except OSError:
            claim.close()
            continue
        _claims.append(claim)
        return port
    raise RuntimeError("no free port on 127.0.0.1")


def _le32(value):
    return struct.pack("<I", value)


def map_archive(name, game_types):
    """A map archive with a real table of contents: the table's position, member data,
    then the count and per member its name length, name and 24 bytes of sizes and the data
    position. `game_types` are the definition files (Conquest.con, TDM.con, ...)."""
    members = ["bf1942/levels/%s/init.con" % name]
    members += ["bf1942/levels/%s/GameTypes/%s" % (name, t) for t in game_types]
    members.append("bf1942/levels/%s/textures/detail.dds" % name)
    data = b""
    offsets = []
    for i, _ in enumerate(members):
        offsets.append(4 + len(data))
        data += b"member data %d\n" % i
    out = _le32(4 + len(data)) + data + _le32(len(members))
    for i, member in enumerate(members):
        size = len(b"member data %d\n" % i)
        out += _le32(len(member)) + member.encode() + _le32(size) + _le32(size)
        out += _le32(offsets[i]) + _le32(0) * 3
    return out


class ServerDir:
    """<tmp>/server with the simulator as bf1942_lnxded, the base mod with three maps, the
    map rotation, orvane.con on free ports and useraccess.con in its plain form."""

    def __init__(self, gamesim, accounts):
        self.temp = tempfile.mkdtemp(prefix="orvane-web-test.")
        self.path = os.path.join(self.temp, "server")
        self.settings = os.path.join(self.path, "mods", "bf1942", "settings")
        levels = os.path.join(self.path, "mods", "bf1942", "archives", "bf1942", "levels")
        os.makedirs(self.settings)
        os.makedirs(levels)
        shutil.copyfile(gamesim, self.binary)
        os.chmod(self.binary, 0o755)
        self.write("mods/bf1942/init.con", "game.setGameMode bf1942\n")
        maps = {"berlin": ["Conquest.con", "TDM.con"], "el_alamein": ["Conquest.con"],
                "wake": ["Conquest.con", "CTF.con"]}
        for name, types in maps.items():
            with open(os.path.join(levels, name + ".rfa"), "wb") as f:
                f.write(map_archive(name, types))
        self.write_settings("servermaplist.con",
                            "game.setCurrentLevel berlin GPM_CQ bf1942\n"
                            "game.addLevel berlin GPM_CQ bf1942\n"
                            "game.addLevel el_alamein GPM_CQ bf1942\n"
                            "game.addLevel wake GPM_CTF bf1942\n")
        self.ports = {k: free_port() for k in ("game", "console", "gamespy", "gamespy_lan",
                                               "ase", "daemon", "web")}
        self.write_settings("orvane.con",
                            "manager.monitorTimerPeriod 10\n"
                            'game.serverName "Orvane Web Test"\n'
                            "game.serverIP 127.0.0.1\n"
                            "manager.bindAllIntefaces 0\n"
                            "game.serverPort %(game)d\n"
                            "manager.consolePort %(console)d\n"
                            "game.gameSpyPort %(gamespy)d\n"
                            "game.gameSpyLANPort %(gamespy_lan)d\n"
                            "game.ASEPort %(ase)d\n"
                            "game.serverInternet 0\n"
                            'manager.consoleUsername "simadmin"\n'
                            'manager.consolePassword "s1m-Pa55"\n'
                            "manager.enableRemoteConsole 1\n" % self.ports)
        # name,password,keyhash,access,active
        self.write_settings("useraccess.con", "".join(
            "%s,%s,%s,%d,1\n" % (name, password, "0" * 32, access)
            for name, password, access in accounts))

    @property
    def binary(self):
        return os.path.join(self.path, "bf1942_lnxded")

    @property
    def daemon_log(self):
        return os.path.join(self.path, "orvaned.log")

    @property
    def key_file(self):
        return os.path.join(self.settings, "orvane.key")

    def write(self, relative, text):
        with open(os.path.join(self.path, relative), "w") as f:
            f.write(text)

    def write_settings(self, name, text):
        with open(os.path.join(self.settings, name), "w") as f:
            f.write(text)

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def simulator_pid(self):
        """The pid in bf1942.pid when it names a live simulator of this directory."""
        text = self.read(os.path.join(self.path, "bf1942.pid")).strip()
        if not text.isdigit():
            return 0
        pid = int(text)
        try:
            exe = os.readlink("/proc/%d/exe" % pid)
        except OSError:
            return 0
        return pid if exe in (self.binary, self.binary + " (deleted)") else 0

    def remove(self):
        shutil.rmtree(self.temp, ignore_errors=True)


class SimControl:
    """The simulator's control socket: one command line, answered by a status line, data
    lines and a line holding a single "."."""

    def __init__(self, server_dir):
        self.path = os.path.join(server_dir.path, "gamesim.ctl")

    def command(self, line, timeout=10):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.path)
            s.sendall(line.encode() + b"\n")
            data = b""
            while not data.endswith(b"\n.\n") and data != b".\n":
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        lines = data.decode("latin-1").split("\n")
        status = lines[0] if lines else ""
        body = [l for l in lines[1:] if l != "."]
        return status.startswith("ok"), status, [l for l in body if l]

    def must(self, line):
        ok, status, body = self.command(line)
        if not ok:
            raise AssertionError("simulator command %r: %s" % (line, status))
        return status, body

    def add_player(self, name, **fields):
        parts = ['player add name="%s"' % name]
        parts += ["%s=%s" % (k, v) for k, v in fields.items()]
        status, _ = self.must(" ".join(parts))
        m = re.search(r"id=(\d+)", status)
        return int(m.group(1)) if m else -1

    def console_lines(self, server_dir):
        return server_dir.read(os.path.join(server_dir.path, "gamesim-console.log")).splitlines()


class Processes:
    """The processes the test starts, each stopped by its pid: SIGTERM, then SIGKILL."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, cwd, log_path):
        log = open(log_path, "wb")
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT)
        log.close()
        self.started.append((name, proc))
        return proc

    @staticmethod
    def stop_pid(pid, wait=10):
        """Stops a process that is not our child (the simulator the daemon started)."""
        for sig, limit in ((signal.SIGTERM, wait), (signal.SIGKILL, wait)):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + limit
            while time.monotonic() < deadline:
                if not os.path.exists("/proc/%d" % pid) or _zombie(pid):
                    return
                time.sleep(0.05)

    def stop_all(self):
        for name, proc in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        self.started = []


def start_or_clean_up(test_class):
    """Runs the class's _start(); when it fails, its _stop() ends whatever had started (the
    test framework calls no tearDownClass after a failed setUpClass), and the failure stands."""
    try:
        test_class._start()
    except BaseException:
        test_class._stop()
        raise


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def _rerendered():
    """The exceptions that say an element read by a predicate went away because the page drew
    it anew (a form reloaded between finding the element and reading it): not yet, not a
    failure."""
    try:
        from selenium.common.exceptions import StaleElementReferenceException
    except ImportError:
        return ()
    return (StaleElementReferenceException,)


def wait_for(what, predicate, timeout=30, step=0.1):
    """Polls predicate() until it returns something true; raises AssertionError naming
    `what` when it has not within `timeout` seconds (a generous bound, not a measure). A
    predicate that read an element the page has just replaced is asked again."""
    deadline = time.monotonic() + timeout
    rerendered = _rerendered()
    while True:
        try:
            value = predicate()
        except rerendered:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def chromium_options(webdriver_module, user_data_dir):
    """Debian's chromium, headless, quiet, with a new empty profile."""
    browser = shutil.which("chromium")
    if browser is None:
        raise RuntimeError("chromium is not on PATH (scripts/install-deps.sh installs it)")
    options = webdriver_module.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + user_data_dir):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return options


def pids_with_argument(argument):
    """The pids of the processes that have `argument` among their arguments."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if argument.encode() in args:
            pids.append(int(name))
    return pids


def stop_browser(driver, driver_pid, profile):
    """Ends a browser session: the driver, its process, and the browser processes of the
    session's own profile that outlived it (by their pids); then removes the profile."""
    try:
        driver.quit()
    except Exception:  # the browser may be gone already
        pass
    if driver_pid:
        Processes.stop_pid(driver_pid)
    for pid in pids_with_argument("--user-data-dir=" + profile):
        Processes.stop_pid(pid)
    shutil.rmtree(profile, ignore_errors=True)


def is_executable(path):
    return os.path.isfile(path) and os.stat(path).st_mode & stat.S_IXUSR
