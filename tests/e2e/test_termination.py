"""SIGTERM and SIGINT at moments spread over the start of a scan: the agent
always ends in order (exit status 0, session folders removed, nothing leaked),
and no thread of it, nor of a backend (they run in the agent's SANE helpers),
takes the signals from the signal descriptor.

The moments cover the scan's first 0.3 seconds (the scan starting, the first
pages arriving and being written) evenly: each scan takes one slice of that
window, at a random point inside it. The scans are dealt to four tests, each
of every fourth slice, so that each test covers the whole window."""
import os
import random
import re
import shutil
import signal
import tempfile
import time
import unittest

from test_scanning import APP, BACKEND, ORIGIN, TIFF, consent_settings
from wsxagent import Agent

SCANS = 24
PARTS = 4  # tests of SCANS / PARTS scans each
# Seconds after the scan job was created: the window the moments cover.
FIRST_MOMENT, LAST_MOMENT = 0.03, 0.3
SESSION_FOLDER = re.compile(r"^[0-9a-f]{32}$")
TERMINATION_MASK = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))


def threads_receiving_termination(pid):
    """Names of the process's threads that do not block SIGINT and SIGTERM."""
    open_threads = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except (FileNotFoundError, ProcessLookupError):
            continue  # the thread has just ended
        if int(fields["SigBlk"], 16) & TERMINATION_MASK != TERMINATION_MASK:
            open_threads.append(fields["Name"].strip())
    return open_threads


class TerminationDuringScansTest(unittest.TestCase):
    def setUp(self):
        self.sane = tempfile.mkdtemp(prefix="wsx-sane-")
        with open(os.path.join(self.sane, "dll.conf"), "w") as f:
            f.write("test\n")
        with open(os.path.join(self.sane, "test.conf"), "w") as f:
            f.write(BACKEND % {"delay": "false", "read_status": "Default"})
        self.home = tempfile.mkdtemp(prefix="wsx-home-")
        self.agent = None

    def tearDown(self):
        if self.agent:
            self.agent.cleanup()
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.sane, ignore_errors=True)

    def call(self, path):
        return self.agent.call(path, headers={"Origin": ORIGIN})

    def wait_task(self, sid, reply, timeout=30):
        deadline = time.time() + timeout
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.02)
            reply = self.call("v2/getstatus?session=%s&tokenid=%s" % (sid, reply["TokenID"]))
        return reply

    def scans(self, part):
        """The scans of one part: every PARTS-th slice of the window from
        slice `part` on, so that each part covers the whole window."""
        rng = random.Random(int(os.environ.get("WSX_TEST_SEED", "20261213")) + part)
        env = {"SANE_CONFIG_DIR": self.sane}
        slice_length = (LAST_MOMENT - FIRST_MOMENT) / SCANS
        for number, scan in enumerate(range(part, SCANS, PARTS)):
            self.agent = Agent(home=self.home, env=env)
            self.agent.write_settings(consent_settings(APP, ORIGIN))
            self.agent.start(wait_for=(49732,))
            sid = self.call("v2/createsession?app=%s&warndisableoption=1" % APP)["SessionID"]
            loaded = self.wait_task(sid, self.call("v2/loadscannerbyname?session=%s&scannername=test:0" % sid))
            self.assertEqual(loaded["StatusCode"], 1, loaded)
            self.call("v2/settagintegervalue?session=%s&tagid=1300&value=3" % sid)  # the feeder: 10 sheets
            job = self.call("v2/createscanjob?session=%s&pages=0&filetype=%d&compression=0" % (sid, TIFF))
            self.assertEqual(job["Status"], 0, job)
            time.sleep(FIRST_MOMENT + (scan + rng.random()) * slice_length)
            # Every thread, the backend's own included, leaves them to the signal descriptor.
            self.assertEqual(threads_receiving_termination(self.agent.process.pid), [], "scan %d" % scan)
            # A third of each part's scans end by SIGINT, at other moments in each part.
            sig = signal.SIGINT if (number + part) % 3 == 2 else signal.SIGTERM
            code = self.agent.stop(sig, timeout=30)
            self.assertEqual(code, 0, "scan %d: exit status %s\n%s" % (scan, code, self.agent.stderr_text()[-3000:]))
            left = [name for name in os.listdir(self.agent.data_folder) if SESSION_FOLDER.match(name)]
            self.assertEqual(left, [], "scan %d left session folders" % scan)
            self.agent = None

    # Each part is a test of its own, so that the runner can run them side by
    # side, each agent in its own network namespace.

    def test_termination_signal_at_moments_spread_over_scans_ends_in_order_part_1(self):
        self.scans(0)

    def test_termination_signal_at_moments_spread_over_scans_ends_in_order_part_2(self):
        self.scans(1)

    def test_termination_signal_at_moments_spread_over_scans_ends_in_order_part_3(self):
        self.scans(2)

    def test_termination_signal_at_moments_spread_over_scans_ends_in_order_part_4(self):
        self.scans(3)


if __name__ == "__main__":
    unittest.main()
