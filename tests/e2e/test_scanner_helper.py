"""The agent's SANE helper as a user meets its faults: a backend that writes
to standard output (its lines go to the agent's log, the scanner is listed
and scans), a page longer than the backend announced (refused with -9931),
a helper program that is missing or ends at once (an error at start for a
missing one, and the list and load replies name the helper and why), and an
open scanner's helper killed or stopped while idle (the next load opens the
scanner afresh, a setting sent to it says why it failed, no helper is left
unreaped).

The misbehaving backend is the tests' own libsane-wsxfake (tests/tools),
loaded through SANE's dll backend from the build folder."""
import os
import shutil
import signal
import tempfile
import time
import unittest

from test_scanning import APP, ORIGIN, TIFF, consent_settings, make_backend_folder
from wsxagent import AGENT, Agent, wait_for_task_end

BINARY_DIR = os.environ.get("WSX_BINARY_DIR", "")
FAKE_BACKENDS = os.path.join(BINARY_DIR, "tests", "sane-backends")
FAKE_SCANNER = "Fake wsxfake"
NOT_ANSWERING = "The scanner stopped answering"


def fake_backend_folder(config):
    """A SANE configuration folder with only the fake backend, told `config`."""
    folder = tempfile.mkdtemp(prefix="wsx-sane-")
    with open(os.path.join(folder, "dll.conf"), "w") as f:
        f.write("wsxfake\n")
    with open(os.path.join(folder, "wsxfake.conf"), "w") as f:
        f.write(config)
    return folder


class HelperCase(unittest.TestCase):
    def start_agent(self, sane_folder, program=None):
        self.sane = sane_folder
        self.agent = Agent(env={"SANE_CONFIG_DIR": sane_folder, "LD_LIBRARY_PATH": FAKE_BACKENDS})
        if program:
            self.agent.program = program
        # Consent stored, and the trace log on (why a helper was lost is written there).
        tracing = "<CaptureServiceSettings><Tracer><Enabled>true</Enabled><MinSeverity>0</MinSeverity></Tracer>" \
                  "</CaptureServiceSettings>"
        self.agent.write_settings(consent_settings(APP, ORIGIN).replace("<Settings>", "<Settings>" + tracing, 1))
        self.agent.start()
        reply = self.agent.call("v2/createsession?app=%s&warndisableoption=1" % APP, headers={"Origin": ORIGIN})
        self.assertEqual(reply["Status"], 0, reply)
        self.sid = reply["SessionID"]

    def tearDown(self):
        if getattr(self, "agent", None):
            self.agent.cleanup()
        shutil.rmtree(getattr(self, "sane", ""), ignore_errors=True)

    def call(self, method, query=""):
        return self.agent.call("v2/%s?session=%s%s" % (method, self.sid, query), headers={"Origin": ORIGIN})

    def wait_task(self, reply, timeout=60):
        if reply.get("StatusCode", 0) != 0:
            return reply  # the task ended before the reply was made
        self.assertEqual(reply["Status"], 0, reply)
        return wait_for_task_end(lambda token: self.call("getstatus", "&tokenid=" + token), reply, timeout)

    def listed(self, timeout=20):
        """The scanner names once the list holds one (or the last reply's)."""
        deadline = time.time() + timeout
        while True:
            reply = self.wait_task(self.call("getscannerlist"))
            names = [s["ScannerName"] for s in reply.get("Scanners", [])]
            if names or time.time() >= deadline:
                return names, reply
            time.sleep(0.1)

    def load_and_scan(self):
        loaded = self.wait_task(self.call("loadscannerbyname", "&scannername=" + FAKE_SCANNER.replace(" ", "%20")))
        self.assertEqual(loaded["StatusCode"], 1, loaded)
        job = self.call("createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        return self.wait_task(job)


class BackendOutputTest(HelperCase):
    def test_a_backend_printing_on_standard_output_is_listed_and_scans(self):
        self.start_agent(fake_backend_folder("print 1\n"))
        names, reply = self.listed()
        self.assertEqual(names, [FAKE_SCANNER], reply)
        scanned = self.load_and_scan()
        self.assertEqual((scanned["StatusCode"], scanned["NumberOfScannedImages"]), (1, 1), scanned)
        # What the backend printed reached the agent's log (its standard error).
        log = self.agent.stderr_text()
        for where in ("sane_init", "sane_get_devices", "sane_open"):
            self.assertIn("wsxfake: %s says hello on standard output" % where, log)


class OverlongPageTest(HelperCase):
    def test_more_page_data_than_announced_is_refused(self):
        self.start_agent(fake_backend_folder("read overlong\n"))
        names, reply = self.listed()
        self.assertEqual(names, [FAKE_SCANNER], reply)
        scanned = self.load_and_scan()
        self.assertEqual((scanned["StatusCode"], scanned["Status"]), (3, -9931), scanned)
        self.assertIn(NOT_ANSWERING, scanned["StatusMessage"])
        self.assertIn("sent more page data than announced", self.agent.log_text())


def device_helpers(agent_pid):
    """Process ids of the agent's helpers that hold an open scanner."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                arguments = f.read().split(b"\0")
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        if parent == agent_pid and arguments[1:2] == [b"open"]:
            found.append(int(entry))
    return found


class IdleHelperTest(HelperCase):
    """SANE's test backend; the open scanner's helper is killed or stopped
    while nothing is asked of it."""

    def setUp(self):
        self.start_agent(make_backend_folder())

    def load(self, name="test:0"):
        return self.wait_task(self.call("loadscannerbyname", "&scannername=" + name))

    def load_when_listed(self, limit=20):
        """Loads test:0 once discovery lists it again (a scanner whose helper
        was lost leaves the list until a pass finds it)."""
        deadline = time.time() + limit
        while True:
            loaded = self.load()
            if loaded["StatusCode"] == 1 or time.time() >= deadline:
                return loaded
            time.sleep(0.1)

    def the_helper(self):
        helpers = device_helpers(self.agent.process.pid)
        self.assertEqual(len(helpers), 1, helpers)
        return helpers[0]

    def test_the_next_load_opens_a_scanner_afresh_whose_helper_was_killed_or_stopped(self):
        self.assertEqual(self.load()["StatusCode"], 1)
        for sig in (signal.SIGKILL, signal.SIGSTOP):
            with self.subTest(signal=sig.name):
                old = self.the_helper()
                os.kill(old, sig)
                loaded = self.load()
                self.assertEqual((loaded["StatusCode"], loaded["Status"]), (1, 0), loaded)
                new = self.the_helper()
                self.assertNotEqual(new, old, "the load kept the helper that cannot answer")
                self.assertFalse(os.path.exists("/proc/%d" % old), "the old helper was not reaped")
                job = self.wait_task(self.call("createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF))
                self.assertEqual((job["StatusCode"], job["NumberOfScannedImages"]), (1, 1), job)
        self.assertTrue("while the scanner Noname frontend-tester was idle" in self.agent.log_text(),
                        "the log does not say why the scanner was opened afresh")

    def test_a_setting_sent_to_a_killed_or_stopped_helper_says_why_it_failed(self):
        for sig in (signal.SIGKILL, signal.SIGSTOP):
            with self.subTest(signal=sig.name):
                self.assertEqual(self.load_when_listed()["StatusCode"], 1)
                helper = self.the_helper()
                os.kill(helper, sig)
                # A stopped helper fails the setting at its time limit (10 s).
                setting = self.call("settagrationalvalue", "&tagid=282&numerator=150&denominator=1")
                self.assertEqual(setting["Status"], -9931, setting)
                self.assertIn(NOT_ANSWERING, setting["StatusMessage"])
                self.assertFalse(os.path.exists("/proc/%d" % helper), "the helper was not reaped")
        # The scanner comes back and works.
        self.assertEqual(self.load_when_listed()["StatusCode"], 1)
        self.assertEqual(self.call("settagrationalvalue", "&tagid=282&numerator=150&denominator=1")["Status"], 0)


class SubstituteHelperCase(HelperCase):
    """The agent of a copy of the bundle whose Contents/Helpers holds no
    wsx-sane of its own: the test puts there what it wants."""

    def setUp(self):
        contents = os.path.dirname(os.path.dirname(AGENT))
        self.bundle = tempfile.mkdtemp(prefix="wsx-bundle-", dir=BINARY_DIR)
        copy = os.path.join(self.bundle, "wsx.app", "Contents")
        os.makedirs(os.path.join(copy, "MacOS"))
        os.makedirs(os.path.join(copy, "Helpers"))
        for name in os.listdir(contents):
            if name not in ("MacOS", "Helpers"):
                os.symlink(os.path.join(contents, name), os.path.join(copy, name))
        for name in os.listdir(os.path.join(contents, "Helpers")):
            if not name.startswith("wsx-sane"):
                os.symlink(os.path.join(contents, "Helpers", name), os.path.join(copy, "Helpers", name))
        # A link, not a symbolic one: the agent finds its helpers beside the
        # program it was started as.
        self.program = os.path.join(copy, "MacOS", "wsx")
        os.link(AGENT, self.program)
        self.helper = os.path.join(copy, "Helpers", "wsx-sane")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.bundle, ignore_errors=True)

    def expect_list_and_load_to_fail_with(self, why):
        """getscannerlist fails (-1) and a load by name fails (-7), both with `why`."""
        names, reply = self.listed(timeout=0)
        self.assertEqual(names, [])
        self.assertEqual((reply["StatusCode"], reply["Status"]), (3, -1), reply)
        self.assertIn(why, reply["StatusMessage"])
        loaded = self.wait_task(self.call("loadscannerbyname", "&scannername=" + FAKE_SCANNER.replace(" ", "%20")))
        self.assertEqual((loaded["StatusCode"], loaded["Status"]), (3, -7), loaded)
        self.assertIn(why, loaded["StatusMessage"])


class MissingHelperTest(SubstituteHelperCase):
    def test_a_missing_helper_is_named_at_start_and_in_the_replies(self):
        self.start_agent(fake_backend_folder(""), program=self.program)
        why = "The scanner helper '%s' cannot be run: No such file or directory" % self.helper
        self.assertIn("Error: " + why, self.agent.stderr_text())
        self.expect_list_and_load_to_fail_with(why)


class HelperEndingAtOnceTest(SubstituteHelperCase):
    def test_a_helper_that_ends_at_once_is_named_with_its_status_in_the_replies(self):
        for status in (1, 3):
            with self.subTest(status=status):
                with open(self.helper, "w") as f:
                    f.write("#!/bin/sh\nexit %d\n" % status)
                os.chmod(self.helper, 0o755)
                try:
                    self.start_agent(fake_backend_folder(""), program=self.program)
                    self.expect_list_and_load_to_fail_with(
                        "The scanner helper '%s' cannot be run: it ended with status %d before it answered"
                        % (self.helper, status))
                    self.assertEqual(self.agent.stop(), 0)
                finally:
                    self.agent.cleanup()
                    shutil.rmtree(self.sane, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
