"""Scanner discovery as a session meets it: the first list of a new session
with Debian's installed backend list and slow backends beside SANE's test
backend (and that of a session opened right after another ended), eight
backends that never answer beside the test backend, a saned that comes
back with a scanner after it served none, and a TMPDIR that names no
folder.

The slow and hanging backends are the tests' own libsane-wsxfake1 ... 8
(tests/tools), loaded through SANE's dll backend from the build folder."""
import os
import shutil
import tempfile
import time
import unittest

from test_network_scanners import Saned, write_files
from test_scanning import APP, ORIGIN, TIFF, consent_settings
from wsxagent import Agent, wait_for_task_end

BINARY_DIR = os.environ.get("WSX_BINARY_DIR", "")
FAKE_BACKENDS = os.path.join(BINARY_DIR, "tests", "sane-backends")
DEBIAN_DLL_CONF = "/etc/sane.d/dll.conf"
HEADERS = {"Origin": ORIGIN}
TEST_SCANNER = "Noname frontend-tester"
TEST_CONF = "number_of_devices 1\nmode Gray\nresolution 75.0\nbr_x 40.0\nbr_y 40.0\n"


def sane_folder(backends, files):
    """A SANE configuration folder whose dll.conf names `backends`, with `files`."""
    folder = tempfile.mkdtemp(prefix="wsx-sane-")
    files = dict(files, **{"dll.conf": "\n".join(backends) + "\n"})
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return folder


def debian_backends():
    with open(DEBIAN_DLL_CONF) as f:
        return [line.split("#")[0].strip() for line in f if line.split("#")[0].strip()]


class DiscoveryCase(unittest.TestCase):
    def start_agent(self, sane, env=None, tracing=False):
        self.sane = sane
        self.agent = Agent(env=dict({"SANE_CONFIG_DIR": sane, "LD_LIBRARY_PATH": FAKE_BACKENDS}, **(env or {})))
        settings = consent_settings(APP, ORIGIN)
        if tracing:
            settings = settings.replace("<Settings>", "<Settings><CaptureServiceSettings><Tracer><Enabled>true"
                                        "</Enabled><MinSeverity>0</MinSeverity></Tracer></CaptureServiceSettings>", 1)
        self.agent.write_settings(settings)
        self.agent.start()

    def tearDown(self):
        if getattr(self, "agent", None):
            self.agent.cleanup()
        shutil.rmtree(getattr(self, "sane", ""), ignore_errors=True)

    def session(self):
        reply = self.agent.call("v2/createsession?app=%s&warndisableoption=1" % APP, headers=HEADERS)
        self.assertEqual(reply["Status"], 0, reply)
        return reply["SessionID"]

    def method(self, sid, name, query=""):
        return self.agent.call("v2/%s?session=%s%s" % (name, sid, query), headers=HEADERS, timeout=30)

    def wait_task(self, sid, reply, limit=30):
        self.assertEqual(reply["Status"], 0, reply)
        reply = wait_for_task_end(lambda token: self.method(sid, "getstatus", "&tokenid=" + token), reply, limit,
                                  poll=0.02)
        self.assertNotEqual(reply.get("StatusCode", 0), 0, "task still running: %r" % reply)
        return reply

    def listed(self, sid):
        reply = self.wait_task(sid, self.method(sid, "getscannerlist"))
        return [s["ScannerName"] for s in reply.get("Scanners", [])]

    def wait_listed(self, sid, name, limit):
        deadline = time.time() + limit
        while name not in self.listed(sid):
            self.assertLess(time.time(), deadline, "%s not listed within %d s" % (name, limit))
            time.sleep(0.1)

    def end(self, sid):
        self.assertEqual(self.method(sid, "endsession")["Status"], 0)

    def scan_one_page(self, sid, name):
        loaded = self.wait_task(sid, self.method(sid, "loadscannerbyname", "&scannername=" + name))
        self.assertEqual(loaded["StatusCode"], 1, loaded)
        job = self.method(sid, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        scanned = self.wait_task(sid, job)
        self.assertEqual((scanned["StatusCode"], scanned["NumberOfScannedImages"]), (1, 1), scanned)
        self.method(sid, "endscanjob", "&scanjob=" + job["ScanJobID"])


@unittest.skipUnless(os.path.exists(DEBIAN_DLL_CONF), "SANE's backend list is not installed")
class FirstListTest(DiscoveryCase):
    """Debian's backend list (the other backends read their files from
    /etc/sane.d) with the test backend, one backend that answers in a second
    and one that answers in 3.5 s, later than the first list waits for it."""

    def test_first_lists_hold_what_answers_in_time_and_later_sessions_start_from_what_is_known(self):
        backends = debian_backends() + ["wsxfake1", "wsxfake2", "test"]
        files = {"test.conf": TEST_CONF, "wsxfake1.conf": "listdelay 1000\n", "wsxfake2.conf": "listdelay 3500\n"}
        self.start_agent(sane_folder(backends, files) + ":")
        sid = self.session()
        first = self.listed(sid)
        self.assertIn(TEST_SCANNER, first)
        self.assertIn("Fake wsxfake1", first)
        self.wait_listed(sid, "Fake wsxfake2", 10)
        self.end(sid)
        for round in range(2):
            time.sleep(1)
            sid = self.session()
            first = self.listed(sid)
            self.assertEqual(sorted(first), sorted([TEST_SCANNER, "Fake wsxfake1", "Fake wsxfake2"]),
                             "round %d" % round)
            self.end(sid)
        self.assertEqual(self.agent.stop(), 0, self.agent.stderr_text()[-3000:])


class HangingBackendsTest(DiscoveryCase):
    """Eight backends whose listing never answers, before the test backend in
    dll.conf."""

    def test_the_test_scanner_never_waits_for_eight_backends_that_hang(self):
        hanging = ["wsxfake%d" % n for n in range(1, 9)]
        files = {name + ".conf": "list hang\ncount 1\n" for name in hanging}
        files["test.conf"] = TEST_CONF
        self.start_agent(sane_folder(hanging + ["test"], files))
        started = time.time()
        sid = self.session()
        self.assertIn(TEST_SCANNER, self.listed(sid))
        self.assertLess(time.time() - started, 3, "the test scanner was listed only after 3 s")
        # The hanging backends are killed at their limit (10 s) and asked
        # again 8 s later: meanwhile and then the test scanner stays listed,
        # loads and scans at once.
        while time.time() - started < 24:
            self.assertIn(TEST_SCANNER, self.listed(sid))
            time.sleep(0.5)
        asked = time.time()
        self.scan_one_page(sid, "test:0")
        self.assertLess(time.time() - asked, 10, "the scan waited for the hanging backends")
        with open(os.path.join(self.sane, "lists.log")) as f:
            self.assertGreaterEqual(len(f.readlines()), 16, "the hanging backends were not asked again")
        self.end(sid)
        self.assertEqual(self.agent.stop(), 0, self.agent.stderr_text()[-3000:])


class NetworkHostComesBackTest(DiscoveryCase):
    """A saned that serves no scanner while the agent's discovery keeps its
    connection to it, then ends and comes back serving SANE's test backend:
    the discovery helper of that host, whose connection closed, is replaced
    before the net backend is asked over the closed connection (it would
    crash), so the new scanner is listed and the host never counts as
    failing."""

    def test_a_saned_that_comes_back_with_a_scanner_is_listed(self):
        served = tempfile.mkdtemp(prefix="wsx-saned-")
        self.addCleanup(shutil.rmtree, served, True)
        write_files(served, {"dll.conf": "\n", "saned.conf": "127.0.0.1\n", "test.conf": TEST_CONF})
        saned = Saned(served)
        self.addCleanup(saned.kill)
        saned.start()
        self.start_agent(sane_folder(["net"], {"net.conf": "connect_timeout = 3\n127.0.0.1\n"}), tracing=True)
        sid = self.session()
        self.assertEqual(self.listed(sid), [])
        time.sleep(5)  # passes of the helper kept for the host, over its connection
        self.assertEqual(self.listed(sid), [])
        saned.kill()
        write_files(served, {"dll.conf": "test\n"})
        saned.start()
        self.wait_listed(sid, TEST_SCANNER, 20)
        self.scan_one_page(sid, "net:127.0.0.1:test:0")
        self.end(sid)
        failures = [line for line in self.agent.log_text().splitlines() if "Scanner discovery failed" in line]
        self.assertEqual(failures, [])
        self.assertEqual(self.agent.stop(), 0, self.agent.stderr_text()[-3000:])


class MissingTemporaryFolderTest(DiscoveryCase):
    def test_a_tmpdir_that_names_no_folder_is_replaced_and_said_so(self):
        missing = os.path.join(tempfile.gettempdir(), "wsx-no-such-folder-%d" % os.getpid())
        self.start_agent(sane_folder(["test"], {"test.conf": TEST_CONF}), env={"TMPDIR": missing})
        sid = self.session()
        self.assertEqual(self.listed(sid), [TEST_SCANNER])
        self.scan_one_page(sid, "test:0")
        self.assertIn("Scanner discovery cannot use TMPDIR ('%s': No such file or directory)" % missing,
                      self.agent.stderr_text())
        self.end(sid)
        self.assertEqual(self.agent.stop(), 0, self.agent.stderr_text()[-3000:])


if __name__ == "__main__":
    unittest.main()
