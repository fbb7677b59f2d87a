"""Load on the running agent: both endpoints busy at once with status calls,
imports and image fetches, and a soak of many short sessions. Every request
must be answered without an error, and afterwards the agent must hold no more
descriptors, threads or memory than before, within the margins below.

The agent runs with a small AddressSanitizer quarantine: the default one keeps
up to 256 MiB of freed memory away from reuse, which would hide whether the
agent itself gives its memory back. With 16 MiB of quarantine and the
allocator's own caches, 64 MiB above the starting level is "near": a leak of
the load's sessions and jobs (hundreds of them, each with its images) grows
well past it, while an agent that releases them stays within it.
"""
import http.client
import json
import os
import re
import threading
import time
import unittest

import fixtures
from wsxagent import Agent

LOAD_SECONDS = 30
CLIENTS_PER_ENDPOINT = 3
SOAK_SESSIONS = 1000
RSS_MARGIN_KB = 64 * 1024
# A request that takes longer than this has hung (the agent answers in milliseconds).
REPLY_TIMEOUT = 60


def resources(pid):
    """(descriptors, threads, resident KiB) of a process."""
    descriptors = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))
    return descriptors, threads, rss


class Client:
    """One keep-alive connection to one endpoint, reopened after a failure."""

    def __init__(self, agent, https):
        self.agent = agent
        self.https = https
        self.connection = None

    def _connect(self):
        if self.https:
            return http.client.HTTPSConnection("127.0.0.1", 49735, timeout=REPLY_TIMEOUT,
                                               context=self.agent.ssl_context())
        return http.client.HTTPConnection("127.0.0.1", 49732, timeout=REPLY_TIMEOUT)

    def request(self, path, method="GET", body=None):
        """(status, body bytes); connection failures raise."""
        if self.connection is None:
            self.connection = self._connect()
        try:
            headers = {"Content-Type": "text/plain"} if body is not None else {}
            self.connection.request(method, "/scanservice/" + path, body=body, headers=headers)
            reply = self.connection.getresponse()
            return reply.status, reply.read()
        except Exception:
            self.close()
            raise

    def call(self, path, method="GET", body=None):
        status, data = self.request(path, method, body)
        if status != 200:
            raise AssertionError("HTTP %d for %s: %r" % (status, path.split("?")[0], data[:200]))
        return json.loads(data)

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


class Errors:
    """Failures of all client threads, with the first few described."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.samples = []

    def add(self, text):
        with self.lock:
            self.count += 1
            if len(self.samples) < 10:
                self.samples.append(text)


def import_body(index):
    """A one-page import, PNG and TIFF in turn."""
    if index % 2:
        media, data = "image/tiff", fixtures.tiff([(24, 16)])
    else:
        media, data = "image/png", fixtures.png(24, 16)
    return json.dumps({"FileData": fixtures.data_url(media, data), "PageSplitting": True})


class LoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # See the module's text for the quarantine.
        asan = os.environ.get("ASAN_OPTIONS", "")
        asan = (asan + ":" if asan else "") + "quarantine_size_mb=16:thread_local_quarantine_size_kb=256"
        cls.agent = Agent(env={"ASAN_OPTIONS": asan})
        cls.agent.start(wait_for=(49732, 49735))
        cls.pid = cls.agent.process.pid
        cls.bodies = [import_body(0), import_body(1)]

    @classmethod
    def tearDownClass(cls):
        code = cls.agent.stop()
        errors = cls.agent.stderr_text()
        cls.agent.cleanup()
        assert code == 0, "agent exit status %s\n%s" % (code, errors[-3000:])

    def session_folders(self):
        return [name for name in os.listdir(self.agent.data_folder) if re.fullmatch(r"[0-9a-f]{32}", name)]

    def run_round(self, seconds, errors):
        """Both endpoints under load for `seconds`; returns the number of requests answered."""
        answered = [0]
        count_lock = threading.Lock()
        deadline = time.monotonic() + seconds

        def client_loop(client, sid, first):
            jobs = []
            index = first
            while time.monotonic() < deadline:
                step = index % 3
                try:
                    if step == 0:
                        reply = client.call("v1/getstatus?session=" + sid)
                        if reply["Status"] != 0:
                            raise AssertionError("getstatus: %r" % reply)
                    elif step == 1:
                        job = client.call("v1/createimportjob?session=" + sid, method="POST",
                                          body=self.bodies[index % 2])
                        if (job["Status"], job["StatusCode"], job["NumberOfScannedImages"]) != (0, 1, 1):
                            raise AssertionError("import: %r" % job)
                        jobs.append(job["ScanJobID"])
                    elif jobs:
                        status, data = client.request("v1/%s/%s/0" % (sid, jobs[-1]))
                        if status != 200 or not data.startswith((b"II*\x00", b"MM\x00*")):
                            raise AssertionError("image: HTTP %d %r" % (status, data[:80]))
                    with count_lock:
                        answered[0] += 1
                except Exception as error:  # noqa: BLE001 - every failure counts
                    errors.add("%s: %s" % (["getstatus", "import", "image"][step], error))
                index += 1
            client.close()

        threads = []
        sessions = []
        for https in (False, True):
            opener = Client(self.agent, https)
            sid = opener.call("v1/createsession?app=load&closeexisting=true")["SessionID"]
            opener.close()
            sessions.append((https, sid))
            for n in range(CLIENTS_PER_ENDPOINT):
                threads.append(threading.Thread(target=client_loop, args=(Client(self.agent, https), sid, n)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(seconds + 2 * REPLY_TIMEOUT)
            self.assertFalse(thread.is_alive(), "a client thread hung")
        for https, sid in sessions:
            closer = Client(self.agent, https)
            self.assertEqual(closer.call("v1/endsession?session=" + sid)["Status"], 0)
            closer.close()
        return answered[0]

    def settle(self, baseline, rss_margin_kb):
        """The agent's resources once they are back within the margins (or after 15 s)."""
        deadline = time.monotonic() + 15
        while True:
            now = resources(self.pid)
            back = now[0] <= baseline[0] and now[1] <= baseline[1] and now[2] <= baseline[2] + rss_margin_kb
            if back or time.monotonic() > deadline:
                return now
            time.sleep(0.2)

    def test_both_endpoints_under_load_answer_every_request_and_give_everything_back(self):
        # A short round first: the library's thread pool, TLS and the codecs
        # are set up once and belong to the starting level.
        warm_up = Errors()
        self.run_round(2, warm_up)
        self.assertEqual(warm_up.count, 0, warm_up.samples)
        baseline = resources(self.pid)

        errors = Errors()
        answered = self.run_round(LOAD_SECONDS, errors)
        self.assertEqual(errors.count, 0, errors.samples)
        self.assertGreater(answered, 100, "the load hardly ran")
        self.assertEqual(self.session_folders(), [])

        after = self.settle(baseline, RSS_MARGIN_KB)
        print("\nload: %d requests in %d s; descriptors %d -> %d, threads %d -> %d, VmRSS %d -> %d KiB"
              % (answered, LOAD_SECONDS, baseline[0], after[0], baseline[1], after[1], baseline[2], after[2]))
        self.assertLessEqual(after[0], baseline[0], "descriptors left open")
        self.assertLessEqual(after[1], baseline[1], "threads left running")
        self.assertLessEqual(after[2], baseline[2] + RSS_MARGIN_KB, "memory kept")

    def test_a_thousand_short_sessions_leave_no_folder_or_descriptor(self):
        errors = Errors()

        def soak(https, count):
            client = Client(self.agent, https)
            for index in range(count):
                try:
                    sid = client.call("v1/createsession?app=soak&closeexisting=true")["SessionID"]
                    job = client.call("v1/createimportjob?session=" + sid, method="POST",
                                      body=self.bodies[index % 2])
                    if job["StatusCode"] != 1:
                        raise AssertionError("import: %r" % job)
                    if client.call("v1/endsession?session=" + sid)["Status"] != 0:
                        raise AssertionError("endsession refused")
                except Exception as error:  # noqa: BLE001 - every failure counts
                    errors.add(str(error))
            client.close()

        # A few sessions first, so that what is set up once belongs to the start.
        for https in (False, True):
            soak(https, 5)
        baseline = resources(self.pid)
        threads = [threading.Thread(target=soak, args=(https, SOAK_SESSIONS // 2)) for https in (False, True)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors.count, 0, errors.samples)
        self.assertEqual(self.session_folders(), [])
        after = self.settle(baseline, RSS_MARGIN_KB)
        print("\nsoak: %d sessions; descriptors %d -> %d, threads %d -> %d, VmRSS %d -> %d KiB"
              % (SOAK_SESSIONS, baseline[0], after[0], baseline[1], after[1], baseline[2], after[2]))
        self.assertLessEqual(after[0], baseline[0], "descriptors left open")
        self.assertLessEqual(after[1], baseline[1], "threads left running")


if __name__ == "__main__":
    unittest.main()
