"""The agent's start-up and shutdown: settings, ports, logs, single instance,
autostart entry, certificate store and signals."""
import os
import signal
import stat
import subprocess
import time
import unittest

from wsxagent import Agent, HTTP_PORTS, hold_port, listening_sockets

SETTINGS_FIRST_START = (
    '<?xml version="1.0" encoding="utf-8"?>\n'
    "<Settings><CaptureServiceSettings><Tracer><Enabled>false</Enabled>"
    "<MinSeverity>4</MinSeverity></Tracer></CaptureServiceSettings></Settings>")


class AgentHostTest(unittest.TestCase):
    def setUp(self):
        self.agent = Agent()
        self.held = []

    def tearDown(self):
        self.agent.cleanup()
        for s in self.held:
            s.close()

    def test_first_start_writes_default_settings_and_listens_on_loopback_only(self):
        self.agent.start(wait_for=(49732, 49735))
        with open(self.agent.settings_path()) as f:
            self.assertEqual(f.read(), SETTINGS_FIRST_START)
        self.assertEqual(stat.S_IMODE(os.stat(self.agent.data_folder).st_mode), 0o700)
        self.assertEqual(listening_sockets(), {("127.0.0.1", 49732), ("127.0.0.1", 49735)})
        self.assertEqual(self.agent.stop(), 0)
        # Tracing stays off for this run: no log file.
        self.assertEqual([n for n in os.listdir(self.agent.data_folder) if n.startswith("WsxLog_")], [])

    def test_busy_port_is_skipped_and_sigterm_ends_in_order(self):
        self.agent.enable_tracing(min_severity=2)
        self.held.append(hold_port(49732))
        self.agent.start(wait_for=(49733, 49735))
        sid = self.agent.call("v1/createsession?app=t", port=49733)["SessionID"]
        job_folder = os.path.join(self.agent.data_folder, sid, sid + "_0")
        os.makedirs(job_folder)
        self.assertEqual(self.agent.stop(signal.SIGTERM), 0)  # no abort, no core dump
        self.assertFalse(os.path.exists(os.path.join(self.agent.data_folder, sid)))
        # Start-up and shutdown lines, without the request, response and scanner discovery records.
        messages = [m for m in self.agent.log_messages()
                    if not m[1].startswith(("Request", "Response", "Scanner: "))]
        expected = [
            ("info", "Starting HttpService"),
            ("warning", "Failed to open service at: http://127.0.0.1:49732/scanservice"),
            ("info", "Listening for requests at: http://127.0.0.1:49733/scanservice"),
            ("info", "Starting HttpsService"),
            ("info", "Listening for requests at: https://127.0.0.1:49735/scanservice"),
            ("fatal", "SIGNAL occured: 15"),
            ("fatal", "Terminated due to unknown exception"),
        ]
        self.assertEqual(messages, expected)

    def test_all_http_ports_taken_leaves_https_running(self):
        self.agent.enable_tracing(min_severity=2)
        self.held += [hold_port(p) for p in HTTP_PORTS]
        self.agent.start(wait_for=(49735,))
        self.assertEqual(self.agent.call("v1/checkupdate", https=True)["Status"], -35)
        self.assertEqual(self.agent.stop(signal.SIGINT), 0)
        messages = self.agent.log_messages()
        self.assertEqual([m for m in messages if m[0] in ("warning", "error")][:4], [
            ("warning", "Failed to open service at: http://127.0.0.1:49732/scanservice"),
            ("warning", "Failed to open service at: http://127.0.0.1:49733/scanservice"),
            ("warning", "Failed to open service at: http://127.0.0.1:49734/scanservice"),
            ("error", "Unable to find vacant ports"),
        ])
        self.assertIn(("info", "Listening for requests at: https://127.0.0.1:49735/scanservice"), messages)
        self.assertIn(("fatal", "SIGNAL occured: 2"), messages)

    def test_second_start_exits_at_once(self):
        self.agent.start(wait_for=(49732, 49735))
        started = time.time()
        second = subprocess.run([os.environ["WSX_AGENT"]], env=self.agent.env, capture_output=True,
                                timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertLess(time.time() - started, 20)
        self.assertIsNone(self.agent.process.poll())  # the first one is untouched
        self.assertEqual(self.agent.call("v1/getstatus")["Status"], -4)

    def test_autostart_entry_points_at_the_bundle_and_keeps_other_lines(self):
        entry = os.path.join(self.agent.home, ".config/autostart/lumacore.wsx.desktop")
        self.agent.start(wait_for=(49732, 49735))
        self.agent.stop()
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn('Exec="%s"' % os.path.realpath(os.environ["WSX_AGENT"]), lines)
        self.assertIn("[Desktop Entry]", lines)

        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nName=Mine\nExec=/somewhere/else\nX-Custom=yes\n")
        self.agent.start(wait_for=(49732, 49735))
        self.agent.stop()
        with open(entry) as f:
            self.assertEqual(f.read(), '[Desktop Entry]\nName=Mine\nExec="%s"\nX-Custom=yes\n'
                             % os.path.realpath(os.environ["WSX_AGENT"]))

    def test_root_certificate_is_trusted_in_the_user_store_and_serves_tls(self):
        self.agent.start(wait_for=(49732, 49735))
        store = subprocess.run(["certutil", "-d", "sql:" + os.path.join(self.agent.home, ".pki/nssdb"), "-L"],
                               capture_output=True, text=True, check=True).stdout
        rows = [line.split() for line in store.splitlines() if line.startswith("127.0.0.1")]
        self.assertEqual(rows, [["127.0.0.1", "C,,"]])

        tls = os.path.join(self.agent.data_folder, "tls")
        handshake = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", os.path.join(tls, "wsx.cer"),
             "https://127.0.0.1:49735/scanservice/v1/getstatus"], capture_output=True, text=True)
        self.assertEqual(handshake.returncode, 0, handshake.stderr)
        self.assertEqual(handshake.stdout, "200")

        text = subprocess.run(["openssl", "x509", "-in", os.path.join(tls, "wsx.cer"), "-noout", "-text"],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("X509v3 Name Constraints: critical", text)
        self.assertIn("IP:127.0.0.1/255.255.255.255", text)

        # The only private key on disk is the server's, not the root's.
        root_key = subprocess.run(["openssl", "x509", "-in", os.path.join(tls, "wsx.cer"), "-noout", "-pubkey"],
                                  capture_output=True, text=True, check=True).stdout
        server_key = subprocess.run(["openssl", "pkey", "-in", os.path.join(tls, "wsx.key"), "-pubout"],
                                    capture_output=True, text=True, check=True).stdout
        self.assertNotEqual(root_key, server_key)
        keys = []
        for name in os.listdir(tls):
            with open(os.path.join(tls, name), errors="replace") as f:
                if "PRIVATE KEY" in f.read():
                    keys.append(name)
        self.assertEqual(keys, ["wsx.key"])

        # A second start finds the root installed and changes nothing.
        self.agent.stop()
        self.agent.start(wait_for=(49732, 49735))
        self.assertIn("Certificate alredy installed.", self.agent.stderr_text())


if __name__ == "__main__":
    unittest.main()
