"""Network scanners: a saned of the test's own (SANE's test backend behind it,
in this test's network namespace) reached through SANE's "net" backend only.
saned is killed at moments spread evenly over discovery, loading and
scanning, and stopped with SIGSTOP: every job ends in bounded time with a
sound status, the agent answers throughout, pages already received stay, the
scanner comes back when saned does, descriptors and threads return to where
they were, and the agent still ends with status 0. A load of a scanner left
open while its saned went away opens it afresh rather than answer with a dead
handle, and a load of a healthy one keeps it as it is."""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from test_scanning import APP, ORIGIN, TIFF, consent_settings
from wsxagent import Agent, listening_sockets

SANED = shutil.which("saned") or "/usr/sbin/saned"
SANE_PORT = 6566  # the net backend's port; free in this test's namespace
NET_SCANNER = "net:127.0.0.1:test:0"
SECOND_NET_SCANNER = "net:127.0.0.1:test:1"
LOCAL_SCANNER = "test:0"
# Kill rounds of each phase (discovery, loading, scanning): each takes one
# slice of its phase's window, at a random point inside it, so the moments
# cover every window evenly.
ROUNDS_PER_PHASE = 12
NOT_ANSWERING = "The scanner stopped answering"
HEADERS = {"Origin": ORIGIN}

SERVED_BACKEND = """number_of_devices 2
mode Gray
depth 8
resolution 75.0
test-picture "Color pattern"
read-delay true
read-delay-duration 5000
br_x 80.0
br_y 100.0
"""


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


class Saned:
    """saned in standalone mode, in a process group of its own with the
    children it forks for each connection, so that it can be killed or
    stopped whole."""

    def __init__(self, folder, address="127.0.0.1"):
        self.folder = folder
        self.address = address
        self.process = None

    def start(self):
        env = dict(os.environ, SANE_CONFIG_DIR=self.folder)
        self.process = subprocess.Popen([SANED, "-l", "-e", "-b", self.address], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            if (self.address, SANE_PORT) in listening_sockets():
                return
            if self.process.poll() is not None:
                raise AssertionError("saned exited with %s" % self.process.returncode)
            time.sleep(0.01)
        raise AssertionError("saned did not listen in time")

    def signal(self, sig):
        try:
            os.killpg(self.process.pid, sig)
        except ProcessLookupError:
            pass

    def kill(self):
        if self.process is None:
            return
        self.signal(signal.SIGKILL)
        self.process.wait(timeout=10)
        self.process = None


def counts(pid):
    """(open descriptors, threads, zombie children) of a process."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    zombies = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (FileNotFoundError, ProcessLookupError, IndexError):
                continue
            if fields[0] == "Z" and int(fields[1]) == pid:
                zombies += 1
    return fds, threads, zombies


class NetworkScannerTest(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(int(os.environ.get("WSX_TEST_SEED", "20261213")))
        self.root = tempfile.mkdtemp(prefix="wsx-net-")
        served = os.path.join(self.root, "saned")
        write_files(served, {"dll.conf": "test\n", "test.conf": SERVED_BACKEND, "saned.conf": "127.0.0.1\n"})
        self.saned = Saned(served)
        # The agent reaches saned's scanners through the net backend only, and
        # has one local scanner of SANE's test backend beside them.
        client = os.path.join(self.root, "agent")
        write_files(client, {"dll.conf": "net\ntest\n", "net.conf": "connect_timeout = 3\n127.0.0.1\n",
                             "test.conf": "number_of_devices 1\nmode Gray\nresolution 75.0\nbr_x 40.0\nbr_y 40.0\n"})
        self.agent = Agent(env={"SANE_CONFIG_DIR": client})
        self.agent.write_settings(consent_settings(APP, ORIGIN))
        self.agent.start(wait_for=(49732, 49735))

    def tearDown(self):
        self.saned.kill()
        self.agent.cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the web API, every call bounded ---

    def call(self, path, https=False, timeout=10):
        return self.agent.call(path, headers=HEADERS, https=https, timeout=timeout)

    def session(self, https=False):
        """A new session of the endpoint (one session an endpoint: the last one ends)."""
        reply = self.call("v2/createsession?app=%s&warndisableoption=1&closeexisting=true" % APP, https=https)
        self.assertEqual(reply["Status"], 0, reply)
        return reply["SessionID"]

    def method(self, sid, name, query="", https=False, timeout=10):
        return self.call("v2/%s?session=%s%s" % (name, sid, query), https=https, timeout=timeout)

    def wait_task(self, sid, reply, limit, https=False):
        self.assertEqual(reply["Status"], 0, reply)
        deadline = time.time() + limit
        while reply.get("StatusCode", 0) == 0:
            self.assertLess(time.time(), deadline, "task %s still running after %d s" % (reply["TokenID"], limit))
            time.sleep(0.02)
            reply = self.method(sid, "getstatus", "&tokenid=" + reply["TokenID"], https=https)
        return reply

    def listed(self, sid, https=False):
        reply = self.wait_task(sid, self.method(sid, "getscannerlist", https=https), 15, https)
        return [s["ScannerName"] for s in reply.get("Scanners", [])]

    def wait_listed(self, sid, count, limit=20):
        """Waits until the session lists `count` scanners (discovery runs every few seconds)."""
        deadline = time.time() + limit
        while True:
            names = self.listed(sid)
            if len(names) == count:
                return names
            self.assertLess(time.time(), deadline, "scanners listed: %r" % names)
            time.sleep(0.1)

    def load(self, sid, name, limit=40, https=False):
        return self.wait_task(sid, self.method(sid, "loadscannerbyname", "&scannername=" + name, https=https),
                              limit, https)

    def pages_in(self, sid, job):
        folder = os.path.join(self.agent.data_folder, sid, job)
        return sorted(n for n in os.listdir(folder) if n.startswith("O_")) if os.path.isdir(folder) else []

    def check_scan_end(self, sid, job, ended, what):
        """A sound end: done, or failed because saned went away; every page
        the job received is in its folder, readable."""
        self.assertIn(ended["StatusCode"], (1, 3), "%s: %r" % (what, ended))
        if ended["StatusCode"] == 3:
            self.assertEqual(ended["Status"], -9931, "%s: %r" % (what, ended))
        pages = self.pages_in(sid, job)
        self.assertEqual(len(pages), ended["NumberOfScannedImages"], "%s: pages %r" % (what, pages))
        for number in range(len(pages)):
            info = self.method(sid, "getimageid", "&scanjob=%s&imagenumber=%d&filetype=%d&compression=1"
                               % (job, number, TIFF))
            self.assertEqual(info["Status"], 0, "%s: page %d %r" % (what, number, info))

    # --- the rounds ---

    def kill_during_discovery(self, sid, moment):
        # A new session asks for a pass at once; saned dies while it runs.
        sid = self.session()
        time.sleep(moment * 0.15)
        self.saned.kill()
        self.listed(sid)
        return sid

    def kill_during_load(self, sid, moment):
        reply = self.method(sid, "loadscannerbyname", "&scannername=" + NET_SCANNER)
        time.sleep(moment * 0.1)
        self.saned.kill()
        loaded = self.wait_task(sid, reply, 40)
        self.assertIn((loaded["StatusCode"], loaded["Status"]), ((1, 0), (3, -7)), loaded)
        return sid

    def kill_during_scan(self, sid, moment):
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        self.assertEqual(self.method(sid, "settagintegervalue", "&tagid=1300&value=3")["Status"], 0)
        job = self.method(sid, "createscanjob", "&pages=0&filetype=%d&compression=0" % TIFF)
        time.sleep(moment * 0.6)
        self.saned.kill()
        ended = self.wait_task(sid, job, 40)
        self.check_scan_end(sid, job["ScanJobID"], ended, "killed during a scan")
        self.outcome = ended["StatusCode"]
        return sid

    def healthy_round(self):
        """A load, a colour change and a scan with saned up, and a session on
        each endpoint, so that the agent has made what it keeps: the counts of
        descriptors and threads the agent settles at afterwards."""
        self.saned.start()
        sid = self.session()
        self.wait_listed(sid, 3)
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        # A colour change over the net backend keeps the resolution and paper lists.
        before = self.method(sid, "gettag", "&tagid=282")["Choices"]["IntegerList"]
        papers = self.method(sid, "gettag", "&tagid=1294")["Choices"]["StringList"]
        self.assertEqual(self.method(sid, "settagintegervalue", "&tagid=5940&value=4")["Status"], 0)
        self.assertEqual(self.method(sid, "gettag", "&tagid=5940")["Value"]["IntegerValue"], 4)
        self.assertEqual(self.method(sid, "gettag", "&tagid=282")["Choices"]["IntegerList"], before)
        self.assertEqual(self.method(sid, "gettag", "&tagid=1294")["Choices"]["StringList"], papers)
        self.assertIn(150, before)
        self.assertEqual(self.method(sid, "settagintegervalue", "&tagid=5940&value=3")["Status"], 0)
        job = self.method(sid, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        self.assertEqual(self.wait_task(sid, job, 30)["StatusCode"], 1)
        self.method(sid, "endsession")
        other = self.session(https=True)  # each endpoint starts its worker with its first request
        self.method(other, "endsession", https=True)
        baseline = self.settled_counts(None)
        with open("/proc/%d/maps" % self.agent.process.pid) as f:
            self.assertNotIn("libsane", f.read(), "the agent itself loads no SANE backend")
        return baseline

    def kill_rounds(self, phase):
        """ROUNDS_PER_PHASE rounds in which saned dies during `phase`, at
        moments spread evenly over its window; the outcomes, counted."""
        started = time.time()
        outcomes = {}
        for number in range(ROUNDS_PER_PHASE):
            if self.saned.process is None:
                self.saned.start()
            sid = self.session()
            self.wait_listed(sid, 3)
            moment = (number + self.rng.random()) / ROUNDS_PER_PHASE  # a fraction of its window
            self.outcome = None
            try:
                sid = phase(sid, moment)
            except AssertionError as error:
                raise AssertionError("round %d (%s): %s" % (number, phase.__name__, error))
            outcomes[self.outcome] = outcomes.get(self.outcome, 0) + 1
            self.method(sid, "endsession")
        print("%s: %.1f s, %r" % (phase.__name__, time.time() - started, outcomes))
        return outcomes

    def comes_back_and_settles(self, baseline):
        """saned comes back, and so does its scanner; then everything settles
        and the agent ends with status 0."""
        if self.saned.process is None:
            self.saned.start()
        sid = self.session()
        self.wait_listed(sid, 3)
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        job = self.method(sid, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        self.assertEqual(self.wait_task(sid, job, 30)["StatusCode"], 1)
        self.method(sid, "endsession")
        self.settled_counts(baseline)

        self.saned.kill()
        code = self.agent.stop(signal.SIGTERM, timeout=30)
        self.assertEqual(code, 0, self.agent.stderr_text()[-3000:])

    # Each phase is a test of its own, so that the runner can run them side by
    # side, each agent in its own network namespace.

    def test_saned_killed_at_moments_spread_over_discovery(self):
        baseline = self.healthy_round()
        self.kill_rounds(self.kill_during_discovery)
        self.comes_back_and_settles(baseline)

    def test_saned_killed_at_moments_spread_over_loading(self):
        baseline = self.healthy_round()
        self.kill_rounds(self.kill_during_load)
        self.comes_back_and_settles(baseline)

    def test_saned_killed_at_moments_spread_over_scans(self):
        baseline = self.healthy_round()
        outcomes = self.kill_rounds(self.kill_during_scan)
        self.assertIn(3, outcomes, "no scan ended by saned's death")
        self.comes_back_and_settles(baseline)

    def test_saned_stopped_during_a_scan_and_a_load(self):
        baseline = self.healthy_round()
        self.stopped_saned()
        self.comes_back_and_settles(baseline)

    def test_loads_of_an_idle_scanner_look_at_its_connection_to_saned(self):
        """A load of a network scanner that is open and idle asks its helper
        whether saned closed the connection: a live one keeps the scanner and
        its settings; a closed one (its handle is dead) opens it afresh,
        which fails clearly while saned is away and works once it is back."""
        self.saned.start()
        sid = self.session()
        self.wait_listed(sid, 3)
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)

        def colour():
            return self.method(sid, "gettag", "&tagid=5940")["Value"]["IntegerValue"]

        self.assertEqual(colour(), 3)  # grey, as saned's backend starts
        self.assertEqual(self.method(sid, "settagintegervalue", "&tagid=5940&value=4")["Status"], 0)
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        self.assertEqual(colour(), 4, "a load of a healthy scanner kept its setting")

        # saned goes away while the scanner sits open: the next load fails.
        self.saned.kill()
        failed = self.load(sid, NET_SCANNER)
        self.assertEqual((failed["StatusCode"], failed["Status"]), (3, -7), failed)
        self.saned.start()
        self.wait_listed(sid, 3)
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        self.assertEqual(self.method(sid, "settagintegervalue", "&tagid=5940&value=4")["Status"], 0)

        # saned restarted between two loads: the second opens the scanner
        # afresh (its settings start anew) and it scans.
        self.saned.kill()
        self.saned.start()
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        self.assertEqual(colour(), 3, "the load opened the scanner afresh")
        job = self.method(sid, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        scanned = self.wait_task(sid, job, 30)
        self.assertEqual((scanned["StatusCode"], scanned["NumberOfScannedImages"]), (1, 1), scanned)
        self.method(sid, "endsession")

    def stopped_saned(self):
        """saned stopped (SIGSTOP) while a scan runs and while a scanner of
        it loads: both end by their time limits, nothing else waits."""
        if self.saned.process is None:
            self.saned.start()
        sid = self.session()
        self.wait_listed(sid, 3)
        self.assertEqual(self.load(sid, NET_SCANNER)["StatusCode"], 1)
        self.method(sid, "settagintegervalue", "&tagid=1300&value=3")
        job = self.method(sid, "createscanjob", "&pages=0&filetype=%d&compression=0" % TIFF)
        deadline = time.time() + 20
        while self.method(sid, "getstatus", "&tokenid=" + job["TokenID"]).get("NumberOfScannedImages", 0) < 1:
            self.assertLess(time.time(), deadline, "no page arrived")
            time.sleep(0.02)
        other = self.session(https=True)
        self.saned.signal(signal.SIGSTOP)
        stopped_at = time.time()
        # The local scanner still loads and scans, in the other endpoint's session.
        self.assertEqual(self.load(other, LOCAL_SCANNER, limit=15, https=True)["StatusCode"], 1)
        local_job = self.method(other, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF, https=True)
        self.assertEqual(self.wait_task(other, local_job, 15, https=True)["StatusCode"], 1)
        # A scanner of the stopped saned: its open waits for its limit.
        load = self.method(other, "loadscannerbyname", "&scannername=" + SECOND_NET_SCANNER, https=True)
        # Meanwhile both endpoints answer.
        for https in (False, True):
            answered = time.time()
            self.call("v2/getstatus?session=%s&tokenid=%s" % (other if https else sid,
                      load["TokenID"] if https else job["TokenID"]), https=https, timeout=5)
            self.assertLess(time.time() - answered, 2)

        ended = self.wait_task(sid, job, 45)
        self.check_scan_end(sid, job["ScanJobID"], ended, "saned stopped")
        self.assertEqual((ended["StatusCode"], ended["Status"]), (3, -9931), ended)
        self.assertTrue(ended["StatusMessage"].endswith(NOT_ANSWERING), ended)
        self.assertGreaterEqual(ended["NumberOfScannedImages"], 1)
        loaded = self.wait_task(other, load, 45, https=True)
        self.assertEqual((loaded["StatusCode"], loaded["Status"]), (3, -7), loaded)
        self.assertIn(NOT_ANSWERING, loaded["StatusMessage"])
        self.assertLess(time.time() - stopped_at, 45)
        # Unloading a scanner of the stopped saned answers within seconds.
        unloading = time.time()
        self.assertEqual(self.method(sid, "unloadscanner", timeout=15)["Status"], 0)
        self.assertLess(time.time() - unloading, 8)
        self.method(sid, "endsession")
        self.method(other, "endsession", https=True)
        self.saned.kill()

    def settled_counts(self, baseline):
        """Waits until descriptors and threads are back at `baseline` (None:
        until they stop changing) and no helper is left unreaped."""
        pid = self.agent.process.pid
        deadline = time.time() + 20
        last = None
        while True:
            now = counts(pid)
            if baseline is None and now == last and now[2] == 0:
                return now
            if baseline is not None and now[:2] == baseline[:2] and now[2] == 0:
                return now
            self.assertLess(time.time(), deadline, "descriptors, threads, zombies: %r, at first %r" % (now, baseline))
            last = now
            time.sleep(0.5)


if __name__ == "__main__":
    unittest.main()
