"""Scanners stay within reach: a network host that accepts connections and
never answers hides no other scanner (neither SANE's test backend beside it
nor the scanner of a saned listed before or after it in net.conf: each is
listed and scans), and a scanner loaded again right after a refused load
works (its tag is set and it scans), with no failure reply left without its
text."""
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

from test_network_scanners import Saned, write_files
from test_scanning import APP, ORIGIN, TIFF, ScanningAgentCase, consent_settings
from wsxagent import Agent, wait_for_task_end

SANE_PORT = 6566  # the net backend's port; free in this test's namespace
HEADERS = {"Origin": ORIGIN}
TEST_SCANNER = "Noname frontend-tester"  # test:0, as the test backend names it


class SilentHost:
    """A TCP listener on the net backend's port that takes every connection
    and never sends a byte (as a saned that hangs would)."""

    def __init__(self, address="127.0.0.1"):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind((address, SANE_PORT))
        self.server.listen(16)
        self.held = []
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.server.close()
        for connection in self.held:
            connection.close()


class AgentCallsCase(unittest.TestCase):
    """Calls into self.agent's sessions, each bounded."""

    def method(self, sid, name, query=""):
        return self.agent.call("v2/%s?session=%s%s" % (name, sid, query), headers=HEADERS, timeout=15)

    def wait_task(self, sid, reply, limit):
        self.assertEqual(reply["Status"], 0, reply)
        reply = wait_for_task_end(lambda token: self.method(sid, "getstatus", "&tokenid=" + token), reply, limit)
        self.assertNotEqual(reply.get("StatusCode", 0), 0, "task still running after %d s: %r" % (limit, reply))
        return reply


class SilentNetworkHostTest(AgentCallsCase):
    def setUp(self):
        self.host = SilentHost()
        self.sane = tempfile.mkdtemp(prefix="wsx-sane-")
        files = {"dll.conf": "net\ntest\n", "net.conf": "connect_timeout = 3\n127.0.0.1\n",
                 "test.conf": "number_of_devices 1\nmode Gray\nresolution 75.0\nbr_x 40.0\nbr_y 40.0\n"}
        for name, text in files.items():
            with open(os.path.join(self.sane, name), "w") as f:
                f.write(text)
        self.agent = Agent(env={"SANE_CONFIG_DIR": self.sane})
        self.agent.write_settings(consent_settings(APP, ORIGIN))

    def tearDown(self):
        self.agent.cleanup()
        self.host.close()
        shutil.rmtree(self.sane, ignore_errors=True)

    def listed(self, sid):
        reply = self.wait_task(sid, self.method(sid, "getscannerlist"), 15)
        return [s["ScannerName"] for s in reply.get("Scanners", [])]

    def test_the_local_scanner_is_listed_and_scans_beside_a_silent_host(self):
        self.agent.start(wait_for=(49732,))
        started = time.time()  # the agent listens (its start under the sanitizers is slow on a busy machine)
        sid = self.agent.call("v2/createsession?app=%s&warndisableoption=1" % APP, headers=HEADERS)["SessionID"]
        while True:
            asked = time.time()
            if TEST_SCANNER in self.listed(sid):
                break
            self.assertLess(asked - started, 10, "the test scanner was not listed within 10 s")
            time.sleep(0.1)
        self.assertLess(asked - started, 10, "the test scanner was listed only after 10 s")

        loaded = self.wait_task(sid, self.method(sid, "loadscannerbyname", "&scannername=test:0"), 15)
        self.assertEqual(loaded["StatusCode"], 1, loaded)
        job = self.method(sid, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        scanned = self.wait_task(sid, job, 30)
        self.assertEqual((scanned["StatusCode"], scanned["NumberOfScannedImages"]), (1, 1), scanned)

        # The host's failures (its helper killed at its limit, again and
        # again) never cost the local scanner its place in the list.
        while time.time() - started < 22:
            self.assertIn(TEST_SCANNER, self.listed(sid))
            time.sleep(1)
        self.assertTrue(self.host.held, "the net backend never reached the silent host")
        self.method(sid, "endsession")
        self.assertEqual(self.agent.stop(), 0, self.agent.stderr_text()[-3000:])


class SilentHostBesideSanedTest(AgentCallsCase):
    """net.conf names a silent host and a healthy saned (SANE's test backend
    behind it), on two loopback addresses, in either order."""
    SANED_HOST, SILENT_HOST = "127.0.0.2", "127.0.0.3"
    NET_SCANNER = "net:127.0.0.2:test:0"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="wsx-net-")
        served = os.path.join(self.root, "saned")
        write_files(served, {"dll.conf": "test\n", "saned.conf": "127.0.0.0/8\n",
                             "test.conf": "number_of_devices 1\nmode Gray\nresolution 75.0\nbr_x 40.0\nbr_y 40.0\n"})
        self.saned = Saned(served, self.SANED_HOST)
        self.saned.start()
        self.host = SilentHost(self.SILENT_HOST)
        self.agent = None

    def tearDown(self):
        if self.agent:
            self.agent.cleanup()
        self.host.close()
        self.saned.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_the_saned_scanner_is_listed_and_scans_beside_a_silent_host_in_either_order(self):
        for hosts in ((self.SILENT_HOST, self.SANED_HOST), (self.SANED_HOST, self.SILENT_HOST)):
            client = os.path.join(self.root, "client-" + hosts[0])
            write_files(client, {"dll.conf": "net\n", "net.conf": "connect_timeout = 3\n%s\n%s\n" % hosts})
            self.agent = Agent(env={"SANE_CONFIG_DIR": client})
            self.agent.write_settings(consent_settings(APP, ORIGIN))
            self.agent.start()
            sid = self.agent.call("v2/createsession?app=%s&warndisableoption=1" % APP, headers=HEADERS)["SessionID"]
            # The first list waits for each host 2 s at most.
            listed = self.wait_task(sid, self.method(sid, "getscannerlist"), 15)
            self.assertEqual([s["ScannerName"] for s in listed["Scanners"]], [TEST_SCANNER], (hosts, listed))
            loaded = self.wait_task(sid, self.method(sid, "loadscannerbyname", "&scannername=" + self.NET_SCANNER), 30)
            self.assertEqual(loaded["StatusCode"], 1, (hosts, loaded))
            job = self.method(sid, "createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
            scanned = self.wait_task(sid, job, 30)
            self.assertEqual((scanned["StatusCode"], scanned["NumberOfScannedImages"]), (1, 1), (hosts, scanned))
            self.method(sid, "endsession")
            self.assertEqual(self.agent.stop(), 0, self.agent.stderr_text()[-3000:])
            self.agent.cleanup()
            self.agent = None
        self.assertTrue(self.host.held, "the net backend never reached the silent host")


class ReloadAfterRefusedLoadTest(ScanningAgentCase):
    """load test:0; a refused load of a name that is not listed (which lets
    test:0 go); load test:0 again; set the scan type; scan 3 pages from the
    feeder: 20 rounds in a row, in one session."""
    rounds = 20

    def call(self, method, query=""):
        reply = self.agent.call("v2/%s?session=%s%s" % (method, self.sid, query), headers=HEADERS)
        if reply.get("Status", 0) < 0:
            self.assertTrue(reply.get("StatusMessage"), "a failure without its text: %r" % reply)
        return reply

    def wait_task(self, reply, limit=30):
        """The task's last status (a refused load ends at once)."""
        self.assertIn("TokenID", reply)
        reply = wait_for_task_end(lambda token: self.call("getstatus", "&tokenid=" + token), reply, limit, poll=0.02)
        self.assertNotEqual(reply.get("StatusCode", 0), 0, "task still running: %r" % reply)
        return reply

    def test_a_scanner_loaded_again_after_a_refused_load_works(self):
        self.open_session()
        for number in range(self.rounds):
            what = "round %d" % number
            self.assertEqual(self.load("test:0")["StatusCode"], 1, what)
            refused = self.load("pnm:/etc/hostname")
            self.assertEqual(refused["StatusCode"], 3, "%s: %r" % (what, refused))
            self.assertIn("There is no scanner with such name", refused["StatusMessage"], what)
            again = self.load("test:0")
            self.assertEqual((again["StatusCode"], again["DeviceConnectionName"]), (1, "test:0"),
                             "%s: %r" % (what, again))
            scan_type = self.call("settagintegervalue", "&tagid=1300&value=3")
            self.assertEqual(scan_type["Status"], 0, "%s: %r" % (what, scan_type))
            job = self.call("createscanjob", "&pages=3&filetype=%d&compression=0" % TIFF)
            scanned = self.wait_task(job)
            self.assertEqual((scanned["StatusCode"], scanned["NumberOfScannedImages"]), (1, 3),
                             "%s: %r" % (what, scanned))
            self.call("endscanjob", "&scanjob=" + job["ScanJobID"])


if __name__ == "__main__":
    unittest.main()
