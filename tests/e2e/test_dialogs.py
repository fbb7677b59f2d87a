"""The agent's windows on a virtual display (Xvfb), driven with xdotool like a
user at the keyboard, against SANE's test backend: the security prompt with
"Deny", "Allow" and "Always Allow", the scanner selection window and the
scanner settings window, and what becomes of them when their session ends,
the agent ends or the display goes away. A screenshot of each window is left
in the build folder (dialog-screenshots/)."""
import collections
import json
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import fixtures
from test_scanning import consent_settings
from wsxagent import Agent, AgentTestCase

APP = "ci"
PROMPTED_ORIGIN = "http://asks.test"     # nothing stored: every first load asks
LEFT_ORIGIN = "http://leaves.test"       # asked, and never answered
TRUSTED_ORIGIN = "http://trusted.test"   # "Always Allow" stored before the agent starts
BINARY_DIR = os.environ.get("WSX_BINARY_DIR", "")
SCREENSHOTS = os.path.join(BINARY_DIR, "dialog-screenshots")
CLOSE_WINDOW = os.path.join(BINARY_DIR, "tests", "close_window")


class VirtualDesktop:
    """Xvfb on a free display number, and the keyboard and screen of it."""

    def __init__(self, display=None):
        """A new X server, on `display` (":<n>") when given, else on a free number."""
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb"] + ([display] if display else []) +
            ["-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as ready:
            number = ready.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)

    def kill(self):
        """Ends the X server at once, as a crash would."""
        self.process.kill()
        self.process.wait(timeout=10)

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=20)

    def windows(self, title):
        """Ids of the visible windows with that title."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title)
        return found.stdout.split()

    def wait_window(self, title, timeout=60):
        # Generous: each window starts a helper that opens the display and
        # loads GTK, which on a loaded machine has taken more than 20 s.
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.windows(title)
            if ids:
                time.sleep(0.3)  # let it draw before keys and screenshots
                return ids[0]
            time.sleep(0.05)
        raise AssertionError("no window %r appeared" % title)

    def keys(self, window, *keys):
        self.run("xdotool", "windowfocus", window)
        for key in keys:
            self.run("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.1)

    def close_box(self, window):
        self.assert_ok(self.run(CLOSE_WINDOW, window))

    def screenshot(self, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.assert_ok(self.run("import", "-window", "root", os.path.join(SCREENSHOTS, name + ".png")))

    @staticmethod
    def assert_ok(done):
        if done.returncode != 0:
            raise AssertionError("%s failed: %s" % (done.args, done.stderr))


def sane_test_backend():
    """A SANE configuration folder with two scanners of the test backend."""
    folder = tempfile.mkdtemp(prefix="wsx-sane-")
    with open(os.path.join(folder, "dll.conf"), "w") as f:
        f.write("test\n")
    with open(os.path.join(folder, "test.conf"), "w") as f:
        f.write("number_of_devices 2\nmode Gray\ndepth 8\nresolution 75.0\n")
    return folder


def desktop_agent_env(desktop, sane):
    """The environment of an agent on `desktop` with the scanners of `sane`.
    GTK runs in the window helpers and the backends in the SANE helpers, so
    the agent keeps the leak check of the other tests."""
    return {"DISPLAY": desktop.display, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory", "SANE_CONFIG_DIR": sane}


class DesktopCalls:
    """Calls of one web page (an origin) on `self.agent`, and what the user sees on `self.desktop`."""

    def open_session(self, origin):
        self.origin = origin
        reply = self.agent.call("v2/createsession?app=%s&warndisableoption=1&closeexisting=true" % APP,
                                headers={"Origin": origin})
        self.assertEqual(reply["Status"], 0, reply)
        self.sid = reply["SessionID"]

    def call(self, method, query=""):
        return self.agent.call("v2/%s?session=%s%s" % (method, self.sid, query), headers={"Origin": self.origin})

    def wait_task(self, reply, timeout=30):
        self.assertEqual(reply["Status"], 0, reply)
        deadline = time.time() + timeout
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.05)
            reply = self.call("getstatus", "&tokenid=" + reply["TokenID"])
        return reply

    def stored_choice(self, origin):
        """The DisableWarning text stored for the application and origin, or None."""
        key = "enc_" + (APP + "@" + origin).encode().hex()
        with open(self.agent.settings_path()) as f:
            text = f.read()
        start = text.find("<%s><DisableWarning>" % key)
        if start < 0:
            return None
        start += len("<%s><DisableWarning>" % key)
        return text[start:text.index("</DisableWarning>", start)]

    def wait_window_gone(self, title, timeout=10):
        deadline = time.time() + timeout
        while self.desktop.windows(title) and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.desktop.windows(title), [], "the %r window is still open" % title)


class DesktopAgentCase(DesktopCalls, AgentTestCase):
    """An agent on a virtual display with two scanners of SANE's test backend."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = VirtualDesktop()
        cls.sane = sane_test_backend()
        cls.agent_env = desktop_agent_env(cls.desktop, cls.sane)
        try:
            super().setUpClass()
        except BaseException:
            cls.desktop.stop()
            shutil.rmtree(cls.sane, ignore_errors=True)
            raise

    @classmethod
    def prepare_agent(cls, agent):
        agent.write_settings(consent_settings(APP, TRUSTED_ORIGIN))

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.desktop.stop()
            shutil.rmtree(cls.sane, ignore_errors=True)

    def scanner_names(self):
        for _ in range(100):
            listed = self.wait_task(self.call("getscannerlist"))
            names = [s["ScannerName"] for s in listed.get("Scanners", [])]
            if len(names) == 2:
                return names
            time.sleep(0.1)
        self.fail("the test backend's scanners were not found")


class SecurityPromptTest(DesktopAgentCase):
    def test_deny_allow_and_always_allow(self):
        desktop = self.desktop
        self.open_session(PROMPTED_ORIGIN)
        pending = self.call("loadscannerbyname", "&scannername=test:0")
        prompt = desktop.wait_window("Scanner access")
        desktop.screenshot("security-prompt")
        self.assertEqual(self.call("getstatus", "&tokenid=" + pending["TokenID"])["StatusCode"], 0,
                         "the load waits for the answer")
        desktop.keys(prompt, "alt+d")
        denied = self.wait_task(pending)
        self.assertEqual((denied["StatusCode"], denied["Status"]), (3, -26), denied)
        self.assertNotEqual(self.stored_choice(PROMPTED_ORIGIN), "true")

        # A denial is not remembered for the session: the next load asks again.
        pending = self.call("loadscannerbyname", "&scannername=test:0")
        desktop.keys(desktop.wait_window("Scanner access"), "alt+a")
        allowed = self.wait_task(pending)
        self.assertEqual((allowed["StatusCode"], allowed["Status"]), (1, 0), allowed)
        self.assertEqual(self.stored_choice(PROMPTED_ORIGIN), "false")

        # "Allow" held for that session only; "Always Allow" is stored.
        self.open_session(PROMPTED_ORIGIN)
        pending = self.call("loadscannerbyname", "&scannername=test:0")
        desktop.keys(desktop.wait_window("Scanner access"), "alt+w")
        always = self.wait_task(pending)
        self.assertEqual((always["StatusCode"], always["Status"]), (1, 0), always)
        self.assertEqual(self.stored_choice(PROMPTED_ORIGIN), "true")

        # The next session of that application and origin is not asked.
        self.open_session(PROMPTED_ORIGIN)
        quiet = self.wait_task(self.call("loadscannerbyname", "&scannername=test:0"))
        self.assertEqual((quiet["StatusCode"], quiet["Status"]), (1, 0), quiet)
        self.assertEqual(desktop.windows("Scanner access"), [])
        self.call("endsession")

    def test_prompt_of_an_ended_session_closes(self):
        desktop = self.desktop
        self.open_session(LEFT_ORIGIN)
        self.call("loadscannerbyname", "&scannername=test:0")
        desktop.wait_window("Scanner access")
        self.assertEqual(self.call("endsession")["Status"], 0)
        self.wait_window_gone("Scanner access")

        # A session replaced by the endpoint's next one ends the same way.
        self.open_session(LEFT_ORIGIN)
        self.call("loadscannerbyname", "&scannername=test:0")
        desktop.wait_window("Scanner access")
        self.open_session(LEFT_ORIGIN)
        self.wait_window_gone("Scanner access")
        self.assertIsNone(self.stored_choice(LEFT_ORIGIN), "an unanswered prompt stores nothing")
        self.call("endsession")


class ScannerWindowsTest(DesktopAgentCase):
    def test_selection_window(self):
        desktop = self.desktop
        self.open_session(TRUSTED_ORIGIN)
        names = self.scanner_names()

        pending = self.call("loadscanner", "&loadscanneroption=1")
        window = desktop.wait_window("Select Scanner")
        desktop.screenshot("select-scanner")
        desktop.keys(window, "alt+c")
        cancelled = self.wait_task(pending)
        self.assertEqual((cancelled["StatusCode"], cancelled["Status"], cancelled["StatusMessage"]),
                         (3, -7, "Driver not loaded."), cancelled)

        pending = self.call("loadscanner", "&loadscanneroption=1")
        desktop.close_box(desktop.wait_window("Select Scanner"))
        closed = self.wait_task(pending)
        self.assertEqual((closed["StatusCode"], closed["Status"]), (3, -7), closed)

        # The second scanner, chosen with the arrow keys, then OK.
        pending = self.call("loadscanner", "&loadscanneroption=1")
        desktop.keys(desktop.wait_window("Select Scanner"), "Down", "Down", "alt+o")
        chosen = self.wait_task(pending)
        self.assertEqual((chosen["StatusCode"], chosen["Status"], chosen["ScannerModel"]), (1, 0, names[1]), chosen)

        # A window left open goes with its session.
        self.call("loadscanner", "&loadscanneroption=1")
        desktop.wait_window("Select Scanner")
        self.assertEqual(self.call("endsession")["Status"], 0)
        self.wait_window_gone("Select Scanner")

    def test_settings_window(self):
        desktop = self.desktop
        self.open_session(TRUSTED_ORIGIN)
        loaded = self.wait_task(self.call("loadscannerbyname", "&scannername=test:0"))
        self.assertEqual(loaded["StatusCode"], 1, loaded)
        self.assertEqual(self.call("gettag", "&tagid=5940")["Value"]["IntegerValue"], 3)  # grey

        pending = self.call("showscannerui")
        window = desktop.wait_window("Scanner Settings")
        desktop.screenshot("scanner-settings")
        # The colour list shows Black/White, Gray (current) and Color: one down is Color.
        desktop.keys(window, "alt+c", "Down")
        colour = None
        for _ in range(100):
            colour = self.call("gettag", "&tagid=5940")["Value"]["IntegerValue"]
            if colour == 4:
                break
            time.sleep(0.05)
        self.assertEqual(colour, 4)
        self.assertEqual(self.call("getstatus", "&tokenid=" + pending["TokenID"])["StatusCode"], 0,
                         "the task runs while the window is open")
        desktop.close_box(window)
        ended = self.wait_task(pending)
        self.assertEqual((ended["StatusCode"], ended["Status"]), (1, 0), ended)
        self.call("endsession")


class DesktopGoesTest(DesktopCalls, unittest.TestCase):
    """An agent and a virtual display of its own per test, which the test
    ends: the agent must live on without windows and, when it ends, end at
    once and leave no session folder behind."""

    def setUp(self):
        self.desktop = VirtualDesktop()
        self.sane = sane_test_backend()
        env = desktop_agent_env(self.desktop, self.sane)
        if self._testMethodName == "test_sigterm_with_the_prompt_open":
            # It times the agent's end, which the leak check at exit would lengthen.
            asan = os.environ.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        self.agent = Agent(env=env)
        # Tracing on, to see when the agent has noticed that the display went away.
        self.agent.write_settings(
            "<Settings><CaptureServiceSettings><Tracer><Enabled>true</Enabled><MinSeverity>3</MinSeverity>"
            "</Tracer></CaptureServiceSettings>" + consent_settings(APP, TRUSTED_ORIGIN)[len("<Settings>"):])
        self.agent.start()

    def tearDown(self):
        self.agent.cleanup()
        self.desktop.stop()
        shutil.rmtree(self.sane, ignore_errors=True)

    def open_session_with_a_job(self, origin):
        """A session whose folder holds an imported page."""
        self.open_session(origin)
        body = json.dumps({"FileData": fixtures.data_url("image/png", fixtures.png(8, 6)), "PageSplitting": True})
        job = self.agent.call("v2/createimportjob?session=" + self.sid, method="POST", body=body,
                              headers={"Origin": self.origin})
        self.assertEqual((job["Status"], job["StatusCode"]), (0, 1), job)
        self.session_folder = os.path.join(self.agent.data_folder, self.sid)
        self.assertTrue(os.path.isdir(self.session_folder))

    def stop_display(self):
        """Stops the X server; the agent lives on."""
        self.desktop.stop()
        time.sleep(0.2)
        self.assertIsNone(self.agent.process.poll(), "the agent ended with the display: "
                          + self.agent.stderr_text()[-2000:])

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.agent.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def end_agent(self):
        """SIGTERM; the seconds the agent took to end, cleanly and without leftovers."""
        began = time.time()
        code = self.agent.stop()
        took = time.time() - began
        self.assertEqual(code, 0, self.agent.stderr_text()[-3000:])
        self.assertFalse(os.path.exists(self.session_folder), "the session folder is left behind")
        return took

    def open_prompt(self):
        """Loads a scanner for a page that has to ask; the load's reply once the prompt shows."""
        pending = self.call("loadscannerbyname", "&scannername=test:0")
        try:
            self.desktop.wait_window("Scanner access")
        except AssertionError as error:
            raise AssertionError("%s; the load: %s" % (
                error, self.call("getstatus", "&tokenid=" + pending["TokenID"]))) from None
        return pending

    def test_display_going_away_with_the_prompt_open(self):
        self.open_session_with_a_job(PROMPTED_ORIGIN)
        pending = self.open_prompt()
        self.stop_display()
        denied = self.wait_task(pending)
        self.assertEqual((denied["StatusCode"], denied["Status"]), (3, -26), denied)
        self.assertIn("The display's connection was lost", self.agent.log_text())

        # Windowless from now on: the next prompt counts as unanswered at
        # once, and the agent does not spin on the dead connection.
        used = self.cpu_seconds()
        again = self.wait_task(self.call("loadscannerbyname", "&scannername=test:0"), timeout=10)
        self.assertEqual((again["StatusCode"], again["Status"]), (3, -26), again)
        time.sleep(1)
        self.assertLess(self.cpu_seconds() - used, 0.5)
        self.end_agent()

    def test_display_going_away_after_a_window_was_shown(self):
        self.open_session_with_a_job(TRUSTED_ORIGIN)
        pending = self.call("loadscanner", "&loadscanneroption=1")
        self.desktop.keys(self.desktop.wait_window("Select Scanner"), "alt+c")
        self.assertEqual(self.wait_task(pending)["Status"], -7)
        self.stop_display()
        closed = self.wait_task(self.call("loadscanner", "&loadscanneroption=1"), timeout=10)
        self.assertEqual((closed["StatusCode"], closed["Status"], closed["StatusMessage"]),
                         (3, -7, "Driver not loaded."), closed)
        self.end_agent()

    def test_display_killed_at_random_moments_around_the_prompt(self):
        """The X server is killed at a random moment from 0 to 0.6 s after a
        load that needs the prompt, while its window helper starts, opens the
        display, builds the window or waits for the user, and is started
        again on the same display number for the next round."""
        seed = int(os.environ.get("WSX_DISPLAY_KILL_SEED", time.time()))
        print("\nseed %d" % seed)
        moments = random.Random(seed)
        self.open_session_with_a_job(PROMPTED_ORIGIN)
        display = self.desktop.display
        for round_ in range(20):
            if round_:
                self.desktop = VirtualDesktop(display)
            pending = self.call("loadscannerbyname", "&scannername=test:0")
            time.sleep(moments.uniform(0.0, 0.6))
            self.desktop.kill()
            denied = self.wait_task(pending, timeout=30)
            self.assertEqual((denied["StatusCode"], denied["Status"]), (3, -26), "round %d: %s" % (round_, denied))
            self.assertIsNone(self.agent.process.poll(), "the agent ended with its display in round %d: %s"
                              % (round_, self.agent.stderr_text()[-2000:]))
        self.assertIsNone(self.stored_choice(PROMPTED_ORIGIN), "an unanswered prompt stores nothing")
        ends = collections.Counter(re.findall(r"\(its window helper ([^)]*\)?)\)", self.agent.log_text()))
        print("how the prompts' helpers went: %s" % dict(ends))
        self.desktop = VirtualDesktop(display)  # for tearDown
        self.end_agent()

    def test_sigterm_with_the_prompt_open(self):
        self.open_session_with_a_job(PROMPTED_ORIGIN)
        self.open_prompt()
        took = self.end_agent()
        print("\nthe agent ended %.2f s after SIGTERM with the prompt open" % took)
        self.assertLess(took, 1.0)


if __name__ == "__main__":
    unittest.main()
