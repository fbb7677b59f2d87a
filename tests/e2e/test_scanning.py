"""Scanning through the agent with SANE's test backend: discovery, loading,
tags, feeder scans with page limits, cancelling, the settings string, the
recent scanner and the consent gate."""
import os
import random
import shutil
import signal
import tempfile
import time
import unittest

from wsxagent import Agent, AgentTestCase

ORIGIN = "http://ci.test"
APP = "ci"
TIFF = 196608

BACKEND = """number_of_devices 2
mode Gray
depth 8
resolution 75.0
test-picture "Solid black"
read-delay %(delay)s
read-delay-duration 200000
br_x 80.0
br_y 100.0
read-status-code "%(read_status)s"
"""


def consent_settings(app, origin):
    """settings.dat content with "Always Allow" stored for the application and origin."""
    key = "enc_" + (app + "@" + origin).encode().hex()
    return ("<Settings><ScanApplicationSettings><%s><DisableWarning>true</DisableWarning></%s>"
            "</ScanApplicationSettings></Settings>" % (key, key))


def make_backend_folder(slow=False, read_status="Default"):
    """A SANE configuration folder with only the test backend."""
    folder = tempfile.mkdtemp(prefix="wsx-sane-")
    with open(os.path.join(folder, "dll.conf"), "w") as f:
        f.write("test\n")
    with open(os.path.join(folder, "test.conf"), "w") as f:
        f.write(BACKEND % {"delay": "true" if slow else "false", "read_status": read_status})
    return folder


class ScanningAgentCase(AgentTestCase):
    """An agent that sees two scanners of SANE's test backend, with "Always
    Allow" stored for the test's application and origin. The backend runs in
    the agent's SANE helpers, so the agent itself is checked for leaks."""
    slow_backend = False
    read_status = "Default"

    @classmethod
    def prepare_agent(cls, agent):
        cls.sane = make_backend_folder(cls.slow_backend, cls.read_status)
        agent.env["SANE_CONFIG_DIR"] = cls.sane
        agent.write_settings(consent_settings(APP, ORIGIN))

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.sane, ignore_errors=True)

    def setUp(self):
        self.sid = None

    def tearDown(self):
        if self.sid:
            self.agent.call("v2/endsession?session=" + self.sid)

    def open_session(self, origin=ORIGIN, app=APP):
        headers = {"Origin": origin} if origin else {}
        reply = self.agent.call("v2/createsession?app=%s&warndisableoption=1&closeexisting=true" % app,
                                headers=headers)
        self.assertEqual(reply["Status"], 0, reply)
        self.sid = reply["SessionID"]
        return self.sid

    def call(self, method, query="", version="v2"):
        return self.agent.call("%s/%s?session=%s%s" % (version, method, self.sid, query),
                               headers={"Origin": ORIGIN})

    def call_within(self, method, query, timeout):
        """A call that must be answered within `timeout` seconds."""
        return self.agent.call("v2/%s?session=%s%s" % (method, self.sid, query),
                               headers={"Origin": ORIGIN}, timeout=timeout)

    def wait_task(self, reply, timeout=60):
        self.assertEqual(reply["Status"], 0, reply)
        token = reply["TokenID"]
        deadline = time.time() + timeout
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.05)
            reply = self.call("getstatus", "&tokenid=" + token)
        return reply

    def load(self, name):
        return self.wait_task(self.call("loadscannerbyname", "&scannername=" + name))

    def scan(self, pages):
        job = self.call("createscanjob", "&pages=%d&filetype=%d&compression=0" % (pages, TIFF))
        self.assertEqual(job["ScanJobID"], job["TokenID"])
        return self.wait_task(job)



class ScanningTest(ScanningAgentCase):
    def test_discovery_loading_tags_and_feeder_scans(self):
        self.open_session()
        for _ in range(100):
            listed = self.wait_task(self.call("getscannerlist"))
            if listed.get("Scanners"):
                break
            time.sleep(0.1)
        self.assertEqual(listed["StatusCode"], 1)
        names = [s["ScannerName"] for s in listed["Scanners"]]
        self.assertEqual(len(names), 2, listed)
        v1 = self.wait_task(self.call("getscannerlist", version="V1"))
        self.assertEqual(v1["StatusCode"], 1)

        unknown = self.load("No%20such%20scanner")
        self.assertEqual((unknown["StatusCode"], unknown["Status"]), (3, -7), unknown)
        loaded = self.load(names[0].replace(" ", "%20"))
        self.assertEqual((loaded["StatusCode"], loaded["ScannerModel"]), (1, names[0]), loaded)

        resolution = self.call("gettag", "&tagid=282")
        self.assertEqual((resolution["Status"], resolution["TagID"], resolution["TagType"]), (0, 282, 2), resolution)
        self.assertEqual(resolution["Value"]["DenominatorValue"], 1)
        self.assertIn(150, resolution["Choices"]["IntegerList"])
        colour = self.call("gettag", "&tagid=5940")
        self.assertEqual((colour["TagType"], colour["Value"]["IntegerValue"]), (0, 3), colour)  # grey
        self.assertTrue(set(colour["Choices"]["IntegerList"]) >= {1, 3, 4}, colour)
        scan_type = self.call("gettag", "&tagid=1300")
        self.assertIn(3, scan_type["Choices"]["IntegerList"])  # the feeder
        paper = self.call("gettag", "&tagid=1294")
        self.assertEqual(paper["TagType"], 1)
        self.assertIn("A8", paper["Choices"]["StringList"])
        self.assertEqual(self.call("gettag", "&tagid=9999")["Status"], -6)

        lacking = self.call("settagintegervalue", "&tagid=1300&value=1")  # no transparency unit
        self.assertEqual((lacking["Status"], lacking["StatusMessage"]),
                         (-38, "Specified tag value is not supported."), lacking)
        self.assertEqual(self.call("settagintegervalue", "&tagid=1300&value=3")["Status"], 0)
        self.assertEqual(self.call("settagrationalvalue", "&tagid=282&numerator=150&denominator=1")["Status"], 0)
        self.assertEqual(self.call("settagstringvalue", "&tagid=1294&value=A8")["Status"], 0)

        first = self.scan(3)
        self.assertEqual((first["StatusCode"], first["NumberOfScannedImages"]), (1, 3), first)
        for number in range(3):
            info = self.call("getimageid", "&scanjob=%s&imagenumber=%d&filetype=%d&compression=1"
                             % (first["ScanJobID"], number, TIFF))
            self.assertEqual((info["ImageInfo"]["XResolution"], info["ImageInfo"]["YResolution"]), (150, 150))
            status, _, body = self.agent.request("v2/image?session=%s&imageid=%s" % (self.sid, info["ImageID"]))
            self.assertEqual(status, 200)
            self.assertTrue(body.startswith(b"II*\x00") or body.startswith(b"MM\x00*"))
        # The test backend's feeder holds 10 sheets: 7 remain, then it is empty.
        rest = self.scan(7)
        self.assertEqual((rest["StatusCode"], rest["NumberOfScannedImages"]), (1, 7), rest)
        empty = self.scan(1)
        self.assertEqual((empty["StatusCode"], empty["Status"]), (3, -23), empty)
        self.assertEqual(empty["StatusMessage"], "The device is out of paper.")

        # A file type the storage cannot write is refused before any job is made.
        self.assertEqual(self.call("createscanjob", "&pages=1&filetype=%d&compression=6" % 1245184)["Status"], -14)
        self.assertEqual(self.call("createscanjob", "&filetype=%d&compression=0" % TIFF)["Status"], -1)

        # The settings string, and its round trip (the text travels undecoded).
        text = self.call("getscannersettings")["SettingsString"]
        self.assertEqual(text, "_StateVer=2.0+_DriverName=WsxForMac+5940=3+1294=A8+282=150/1+282=150/1+")
        self.call("settagrationalvalue", "&tagid=282&numerator=300&denominator=1")
        self.call("settagstringvalue", "&tagid=1294&value=A6")
        self.assertEqual(self.call("setscannersettings", "&option=2&settings=" + text)["Status"], 0)
        self.assertEqual(self.call("getscannersettings")["SettingsString"], text)

        # The recent scanner is remembered and loaded with option 0.
        with open(self.agent.settings_path()) as f:
            stored = f.read()
        self.assertIn("<Name>%s</Name>" % names[0], stored)
        self.assertIn("_StateVer=2.0+", stored)
        self.assertEqual(self.call("unloadscanner")["Status"], 0)
        recent = self.wait_task(self.call("loadscanner", "&loadscanneroption=0"))
        self.assertEqual((recent["StatusCode"], recent["ScannerModel"]), (1, names[0]), recent)
        self.assertEqual(self.call("loadscanner", "&loadscanneroption=5")["StatusMessage"],
                         "Invalid argument passed into the method. Details: loadscanneroption")

    def test_without_a_display_windows_answer_at_once(self):
        self.open_session()
        started = time.time()
        selection = self.wait_task(self.call("loadscanner", "&loadscanneroption=1"))
        self.assertEqual((selection["StatusCode"], selection["Status"], selection["StatusMessage"]),
                         (3, -7, "Driver not loaded."), selection)
        self.assertEqual(self.load("test:0")["StatusCode"], 1)
        settings = self.wait_task(self.call("showscannerui"))
        self.assertEqual((settings["StatusCode"], settings["Status"]), (1, 0), settings)
        self.assertLess(time.time() - started, 20, "nothing waits for a window")

    def test_without_stored_consent_loading_is_denied(self):
        before = open(self.agent.settings_path()).read()
        self.open_session(origin="http://elsewhere.test")
        denied = self.wait_task(self.agent.call("v2/loadscannerbyname?session=%s&scannername=test:0" % self.sid,
                                                headers={"Origin": "http://elsewhere.test"}))
        self.assertEqual((denied["StatusCode"], denied["Status"]), (3, -26), denied)
        self.assertEqual(open(self.agent.settings_path()).read(), before)


class SlowScanTest(ScanningAgentCase):
    """A scan slowed down by the backend, stopped half way."""
    slow_backend = True

    def test_stopping_a_slow_scan_cancels_it(self):
        self.open_session()
        self.assertEqual(self.load("test:0")["StatusCode"], 1)
        self.call("settagintegervalue", "&tagid=1300&value=3")
        job = self.call("createscanjob", "&pages=0&filetype=%d&compression=0" % TIFF)
        # While the scan runs, a second task is refused, and so is a setting.
        busy = self.call("createscanjob", "&pages=1&filetype=%d&compression=0" % TIFF)
        self.assertEqual((busy["Status"], busy["StatusMessage"]),
                         (-17, "This command cannot be executed while another task is in progress."), busy)
        self.assertEqual(self.call("loadscannerbyname", "&scannername=test:1")["Status"], -17)
        self.assertEqual(self.call("settagintegervalue", "&tagid=5940&value=4")["Status"], -10)
        self.assertEqual(self.call("getstatus", "&tokenid=" + job["TokenID"])["StatusCode"], 0)
        time.sleep(0.5)
        stopped = self.call("stopscanning", "&scanjob=" + job["ScanJobID"])
        self.assertEqual(stopped["Status"], 0, stopped)
        ended = self.wait_task(job)
        self.assertEqual((ended["StatusCode"], ended["Status"], ended["StatusMessage"]),
                         (2, -12, "Scanning canceled."), ended)
        folder = os.path.join(self.agent.data_folder, self.sid, job["ScanJobID"])
        self.assertTrue(os.path.isdir(folder))
        released = self.call("endscanjob", "&scanjob=" + job["ScanJobID"])
        self.assertEqual((released["StatusCode"], released["Status"]), (2, -12))  # the job's last status
        self.assertFalse(os.path.exists(folder))


class StartThenStopTest(ScanningAgentCase):
    """Scans stopped 0 to 20 ms after they started: each ends cancelled or
    failed within 5 s while the endpoint keeps answering. (The bulk of such
    rounds runs against the capture layer in tests/capture; these check the
    road through the agent.)"""
    rounds = 25

    def start_then_stop(self, scan_type, rounds, generator):
        self.assertEqual(self.call("settagintegervalue", "&tagid=1300&value=%d" % scan_type)["Status"], 0)
        ended_with = {}
        for number in range(rounds):
            job = self.call_within("createscanjob", "&pages=0&filetype=%d&compression=0" % TIFF, 5)
            self.assertEqual(job["Status"], 0, job)
            time.sleep(generator.uniform(0, 0.02))
            stopped = self.call_within("stopscanning", "&scanjob=" + job["ScanJobID"], 5)
            self.assertIn("StatusCode", stopped)  # the job's status, whatever it is by now
            ended = self.wait_task(job, timeout=5)
            self.assertIn(ended["StatusCode"], (2, 3), "round %d: %r" % (number, ended))
            ended_with[ended["StatusCode"]] = ended_with.get(ended["StatusCode"], 0) + 1
            released = self.call_within("endscanjob", "&scanjob=" + job["ScanJobID"], 5)
            self.assertEqual(released["StatusCode"], ended["StatusCode"], released)  # the job's last status
        return ended_with

    def test_scans_stopped_right_after_they_start_end_within_seconds(self):
        self.open_session()
        self.assertEqual(self.load("test:0")["StatusCode"], 1)
        self.call("settagrationalvalue", "&tagid=282&numerator=300&denominator=1")
        generator = random.Random(self.read_status)
        for scan_type in (3, 2):
            ended_with = self.start_then_stop(scan_type, self.rounds, generator)
            if self.read_status == "Default":
                self.assertGreater(ended_with.get(2, 0), self.rounds // 2, ended_with)
        # The scanner still works, and so does the endpoint.
        self.call("settagrationalvalue", "&tagid=282&numerator=75&denominator=1")
        last = self.scan(1)
        expected = (1,) if self.read_status == "Default" else (3,)
        self.assertIn(last["StatusCode"], expected, last)


class StartThenStopWithJammedFeederTest(StartThenStopTest):
    """The same with every read failing as a paper jam."""
    read_status = "SANE_STATUS_JAMMED"
    rounds = 10


class ShutdownDuringScanTest(unittest.TestCase):
    """SIGTERM while a scan runs ends the agent in order and in bounded time."""

    def test_sigterm_during_a_slow_scan(self):
        sane = make_backend_folder(slow=True)
        agent = Agent(env={"SANE_CONFIG_DIR": sane})
        try:
            agent.write_settings(consent_settings(APP, ORIGIN))
            agent.start(wait_for=(49732,))
            headers = {"Origin": ORIGIN}
            sid = agent.call("v2/createsession?app=%s&warndisableoption=1" % APP, headers=headers)["SessionID"]
            load = agent.call("v2/loadscannerbyname?session=%s&scannername=test:0" % sid, headers=headers)
            deadline = time.time() + 20
            while load.get("StatusCode", 0) == 0 and time.time() < deadline:
                time.sleep(0.05)
                load = agent.call("v2/getstatus?session=%s&tokenid=%s" % (sid, load["TokenID"]), headers=headers)
            self.assertEqual(load["StatusCode"], 1, load)
            agent.call("v2/settagintegervalue?session=%s&tagid=1300&value=3" % sid, headers=headers)
            job = agent.call("v2/createscanjob?session=%s&pages=0&filetype=%d&compression=0" % (sid, TIFF),
                             headers=headers)
            self.assertEqual(job["Status"], 0, job)
            time.sleep(0.5)
            started = time.time()
            code = agent.stop(signal.SIGTERM, timeout=20)
            self.assertEqual(code, 0, agent.stderr_text()[-3000:])
            self.assertLess(time.time() - started, 15)
            self.assertFalse(os.path.exists(os.path.join(agent.data_folder, sid)))
        finally:
            agent.cleanup()
            shutil.rmtree(sane, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
