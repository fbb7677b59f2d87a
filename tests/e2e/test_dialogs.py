"""The agent's windows on a virtual display (Xvfb), driven with xdotool like a
user at the keyboard, against SANE's test backend: the security prompt with
"Deny", "Allow" and "Always Allow", the scanner selection window and the
scanner settings window. A screenshot of each window is left in the build
folder (dialog-screenshots/)."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from test_scanning import consent_settings
from wsxagent import AgentTestCase

APP = "ci"
PROMPTED_ORIGIN = "http://asks.test"     # nothing stored: every first load asks
TRUSTED_ORIGIN = "http://trusted.test"   # "Always Allow" stored before the agent starts
BINARY_DIR = os.environ.get("WSX_BINARY_DIR", "")
SCREENSHOTS = os.path.join(BINARY_DIR, "dialog-screenshots")
CLOSE_WINDOW = os.path.join(BINARY_DIR, "tests", "close_window")


class VirtualDesktop:
    """Xvfb on a free display number, and the keyboard and screen of it."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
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

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=20)

    def windows(self, title):
        """Ids of the visible windows with that title."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title)
        return found.stdout.split()

    def wait_window(self, title, timeout=20):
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


class DesktopAgentCase(AgentTestCase):
    """An agent on a virtual display with two scanners of SANE's test backend.
    GTK keeps process-wide allocations until exit and SANE's test backend
    leaks on cancel, so this agent runs without the leak check."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = VirtualDesktop()
        cls.agent_env = {"DISPLAY": cls.desktop.display, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
                         "ASAN_OPTIONS": "detect_leaks=0"}
        try:
            super().setUpClass()
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def prepare_agent(cls, agent):
        cls.sane = tempfile.mkdtemp(prefix="wsx-sane-")
        with open(os.path.join(cls.sane, "dll.conf"), "w") as f:
            f.write("test\n")
        with open(os.path.join(cls.sane, "test.conf"), "w") as f:
            f.write("number_of_devices 2\nmode Gray\ndepth 8\nresolution 75.0\n")
        agent.env["SANE_CONFIG_DIR"] = cls.sane
        agent.write_settings(consent_settings(APP, TRUSTED_ORIGIN))

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.desktop.stop()
            shutil.rmtree(cls.sane, ignore_errors=True)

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
        deadline = time.time() + 10
        while desktop.windows("Select Scanner") and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(desktop.windows("Select Scanner"), [])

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


if __name__ == "__main__":
    unittest.main()
