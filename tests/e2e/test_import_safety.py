"""Imports as any web page may send them: large documents must not stay in
the agent's memory, a full disk must leave nothing behind and not block the
next import, replies must not name the user's home folder, a small file of
huge pages must be refused before it holds the endpoint, and splitting a long
document must stop when the agent ends (SIGTERM) or its session ends; an
import that finds no file descriptor free fails alone, also when it runs out
of them while its pages are written."""
import http.client
import json
import os
import re
import resource
import signal
import threading
import time
import unittest

import fixtures
from wsxagent import Agent


def sanitized_build():
    """True when the agent was built with AddressSanitizer (which keeps freed memory a while)."""
    cache = os.path.join(os.environ.get("WSX_BINARY_DIR", ""), "CMakeCache.txt")
    try:
        with open(cache) as f:
            return re.search(r"^WSX_SANITIZE:STRING=.*address", f.read(), re.M) is not None
    except OSError:
        return False


def memory_kib(pid):
    """(VmRSS, VmHWM) of the process in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def held_descriptors(pid):
    return {int(name) for name in os.listdir("/proc/%d/fd" % pid)}


def import_body(data, split=False, media_type="application/octet-stream"):
    return json.dumps({"FileData": fixtures.data_url(media_type, data), "PageSplitting": split})


class ImportSafetyTest(unittest.TestCase):
    def setUp(self):
        self.agent = Agent()

    def tearDown(self):
        self.agent.cleanup()

    def start(self):
        self.agent.start()
        return self.agent.call("v1/createsession?app=imports")["SessionID"]

    def start_splitting(self, sid, document):
        """Imports the TIFF `document` with page splitting on a thread of its
        own, as the session's first job, and returns once its fourth page is
        stored: (the thread, {"reply" or "error": ...}, the job folder)."""
        job_folder = os.path.join(self.agent.data_folder, sid, sid + "_0")
        outcome = {}

        def run_import():
            try:
                outcome["reply"] = self.create_import(sid, import_body(document, split=True, media_type="image/tiff"))
            except Exception as error:  # the agent went away while the request waited
                outcome["error"] = error

        worker = threading.Thread(target=run_import)
        worker.start()
        deadline = time.time() + 60
        while not os.path.exists(os.path.join(job_folder, "O_3.tif")):
            self.assertLess(time.time(), deadline, "splitting did not start")
            time.sleep(0.01)
        return worker, outcome, job_folder

    def create_import(self, sid, body):
        return self.agent.call("v1/createimportjob?session=" + sid, method="POST", body=body,
                               headers={"Content-Type": "text/plain"}, timeout=120)

    def test_large_imports_leave_no_memory_behind(self):
        # The document goes from the request into the job's file: while an
        # import runs the agent holds about one request body, and once the
        # session ends its memory is back where it started.
        sanitized = sanitized_build()
        count, size = (3, 12) if sanitized else (5, 20)
        body_mib = size * 4 / 3
        if sanitized:
            # Freed memory would otherwise wait in the sanitizer's quarantine (256 MiB).
            self.agent.env["ASAN_OPTIONS"] = (self.agent.env.get("ASAN_OPTIONS", "")
                                              + ":quarantine_size_mb=4:allocator_release_to_os_interval_ms=50")
        sid = self.start()
        pid = self.agent.process.pid
        data = os.urandom(size << 20)
        start_rss, _ = memory_kib(pid)
        figures = []
        for n in range(count):
            reply = self.create_import(sid, import_body(data))
            self.assertEqual((reply["Status"], reply["StatusCode"]), (0, 1), reply)
            rss, peak = memory_kib(pid)
            figures.append((rss // 1024, peak // 1024))
        status, _, stored = self.agent.request("v1/%s/%s" % (sid, reply["ScanJobID"]))
        self.assertEqual((status, stored == data), (200, True))
        del stored
        self.agent.call("v1/endsession?session=" + sid)
        end_rss, peak = memory_kib(pid)
        print("\nimports of %d MiB: start %d MiB, after each (RSS, peak) %s, after the session %d MiB"
              % (size, start_rss // 1024, figures, end_rss // 1024))
        # Copies of the body (text, parsed JSON, decoded bytes, one kept per
        # job) would show as several body sizes per import and hundreds of
        # MiB after five; the sanitizer's allocator adds its own overhead.
        self.assertLess(peak // 1024 - start_rss // 1024, (4 if sanitized else 1.75) * body_mib, figures)
        self.assertLess(end_rss // 1024 - start_rss // 1024, 50, figures)
        self.assertEqual(self.agent.stop(), 0)

    def test_full_disk_leaves_nothing_and_the_next_import_works(self):
        # HOME is a small tmpfs of the agent's own mount namespace.
        self.agent.launcher = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               'mount -t tmpfs -o size=3m,mode=0700 wsx-small-home "$HOME" && exec "$0"']
        sid = self.start()
        seen_home = "/proc/%d/root%s" % (self.agent.process.pid, self.agent.home)
        session_folder = os.path.join(seen_home, ".local/share/TrelvixCloudRuntime", sid)
        free_before = os.statvfs(seen_home).f_bavail

        for attempt in range(2):
            reply = self.create_import(sid, import_body(os.urandom(4 << 20), split=True))
            # The error reply names no job, and no job was kept.
            self.assertEqual((reply["Status"], reply["StatusMessage"]), (-1, "Unable to write imported file"))
            self.assertNotIn("TokenID", reply)
            self.assertEqual(os.listdir(session_folder) if os.path.isdir(session_folder) else [], [])
            # A partial file would hold most of the 3 MiB; the agent's own small
            # writes (log, settings) may take a block or two meanwhile.
            self.assertLessEqual(free_before - os.statvfs(seen_home).f_bavail, 8, attempt)
            unknown = self.agent.call("v1/getstatus?session=%s&tokenid=%s_0" % (sid, sid))
            self.assertEqual(unknown["Status"], -20)

        png = fixtures.png(12, 10)
        job = self.create_import(sid, import_body(png, split=True, media_type="image/png"))
        self.assertEqual((job["Status"], job["StatusCode"], job["NumberOfScannedImages"], job["ScanJobID"]),
                         (0, 1, 1, sid + "_0"), job)
        self.assertEqual(sorted(os.listdir(os.path.join(session_folder, job["ScanJobID"]))),
                         ["O_0.tif", "original.img"])
        status, _, body = self.agent.request("v1/%s/%s" % (sid, job["ScanJobID"]))
        self.assertEqual((status, body), (200, png))
        self.assertEqual(self.agent.stop(), 0)

    def test_descriptor_limit_fails_one_import_and_the_next_one_takes_its_number(self):
        # The agent's descriptor limit is lowered to what it holds, on a
        # connection made before: the import cannot open its file. Once the
        # limit is back, the session's next import works and takes the same
        # job number, as no job was kept.
        sid = self.start()
        pid = self.agent.process.pid
        session_folder = os.path.join(self.agent.data_folder, sid)
        connection = http.client.HTTPConnection("127.0.0.1", 49732, timeout=120)
        connection.connect()

        def create_import(body):
            connection.request("POST", "/scanservice/v1/createimportjob?session=" + sid, body=body,
                               headers={"Content-Type": "text/plain"})
            reply = connection.getresponse()
            self.assertEqual(reply.status, 200)
            return json.loads(reply.read())

        png = fixtures.png(12, 10)
        body = import_body(png, split=True, media_type="image/png")
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        try:
            for attempt in range(2):
                # Every descriptor number from the lowest free one on is
                # refused, once the agent holds the same ones for a while
                # (a connection of an earlier call may still be closing).
                held = None
                while held != held_descriptors(pid):
                    held = held_descriptors(pid)
                    time.sleep(0.3)
                lowest_free = min(set(range(len(held) + 1)) - held)
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, limits[1]))
                reply = create_import(body)
                resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
                self.assertEqual((reply["Status"], reply["StatusMessage"]), (-1, "Unable to write imported file"),
                                 attempt)
                self.assertNotIn("TokenID", reply)
                self.assertEqual(os.listdir(session_folder) if os.path.isdir(session_folder) else [], [], attempt)
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)

        job = create_import(body)
        self.assertEqual((job["Status"], job["StatusCode"], job["NumberOfScannedImages"], job["ScanJobID"]),
                         (0, 1, 1, sid + "_0"), job)
        self.assertEqual(sorted(os.listdir(os.path.join(session_folder, job["ScanJobID"]))),
                         ["O_0.tif", "original.img"])
        second = create_import(body)
        self.assertEqual((second["Status"], second["ScanJobID"]), (0, sid + "_2"), second)
        connection.close()
        status, _, stored = self.agent.request("v1/%s/%s" % (sid, job["ScanJobID"]))
        self.assertEqual((status, stored), (200, png))
        self.assertEqual(self.agent.stop(), 0)

    def test_descriptor_limit_while_pages_are_written_fails_the_job_alone(self):
        # The limit is lowered to the lowest free descriptor while the agent
        # writes the imported file: once that file is closed the document
        # takes its descriptor, and the first page finds none. The reply
        # reports the failure, the page leaves no file, the job keeps its
        # imported file, and the next import works. Another descriptor of
        # the agent's closing meanwhile leaves room for the pages: then the
        # import is done and is tried again.
        sid = self.start()
        pid = self.agent.process.pid
        # Large enough to be written for a while.
        document = fixtures.tiff([(1500, 1500)] * 3)
        body = import_body(document, split=True, media_type="image/tiff")
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)

        def import_with_the_limit_lowered():
            lowered = []

            def lower_while_the_file_is_written():
                deadline = time.time() + 60
                while not lowered and time.time() < deadline:
                    for name in os.listdir("/proc/%d/fd" % pid):
                        try:
                            writing = os.readlink("/proc/%d/fd/%s" % (pid, name)).endswith("/original.img")
                        except OSError:
                            continue
                        if writing:
                            held = held_descriptors(pid)
                            lowest_free = min(set(range(len(held) + 1)) - held)
                            resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, limits[1]))
                            lowered.append(lowest_free)
                            break

            watcher = threading.Thread(target=lower_while_the_file_is_written)
            watcher.start()
            try:
                reply = self.create_import(sid, body)
            finally:
                watcher.join()
                resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
            self.assertTrue(lowered)
            return reply

        for _ in range(5):
            reply = import_with_the_limit_lowered()
            if reply["StatusCode"] != 1:
                break
        self.assertEqual((reply["StatusCode"], reply["Status"]), (3, -1), reply)
        self.assertIn("Too many open files", reply["StatusMessage"])
        job_folder = os.path.join(self.agent.data_folder, sid, reply["ScanJobID"])
        self.assertEqual(os.listdir(job_folder), ["original.img"])
        polled = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (sid, reply["ScanJobID"]))
        self.assertEqual((polled["StatusCode"], polled["StatusMessage"]), (3, reply["StatusMessage"]))
        status, _, stored = self.agent.request("v1/%s/%s" % (sid, reply["ScanJobID"]))
        self.assertEqual((status, stored), (200, document))

        job = self.create_import(sid, import_body(fixtures.tiff([(4, 3)] * 3), split=True, media_type="image/tiff"))
        self.assertEqual((job["StatusCode"], job["NumberOfScannedImages"]), (1, 3), job)
        self.assertEqual(self.agent.stop(), 0)

    def test_replies_name_files_relative_to_the_data_folder(self):
        self.agent.enable_tracing(min_severity=4)
        sid = self.start()
        job = self.create_import(sid, import_body(b"no image in here", split=True, media_type="image/png"))
        self.assertEqual((job["StatusCode"], job["Status"]), (3, -1), job)
        relative = "%s/%s/original.img" % (sid, job["ScanJobID"])
        self.assertIn("'%s'" % relative, job["StatusMessage"])
        self.assertNotIn(self.agent.home, job["StatusMessage"])
        polled = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (sid, job["ScanJobID"]))
        self.assertEqual(polled["StatusMessage"], job["StatusMessage"])
        self.agent.call("v1/endsession?session=" + sid)
        self.assertEqual(self.agent.stop(), 0)
        # The log keeps where the file was.
        self.assertIn(os.path.join(self.agent.data_folder, relative), self.agent.log_text())

    def test_small_file_of_huge_pages_is_refused_while_both_endpoints_answer(self):
        # 60 directories over one Group 4 strip of a 16384 x 16384 page: 9 KB
        # that would decode to 16 billion pixels.
        document = fixtures.shared_strip_tiff(60)
        self.agent.start(wait_for=(49732, 49735))
        sid = self.agent.call("v1/createsession?app=imports")["SessionID"]
        other = self.agent.call("v1/createsession?app=other", https=True)["SessionID"]
        job_folder = os.path.join(self.agent.data_folder, sid, sid + "_0")
        outcome = {}

        def run_import():
            began = time.time()
            outcome["reply"] = self.create_import(sid, import_body(document, split=True, media_type="image/tiff"))
            outcome["took"] = time.time() - began

        worker = threading.Thread(target=run_import)
        worker.start()
        deadline = time.time() + 30
        while not os.path.isdir(job_folder) and time.time() < deadline:
            time.sleep(0.01)
        # The import has begun: both endpoints answer meanwhile.
        answers = []
        for https, session in ((True, other), (False, sid)):
            began = time.time()
            status = self.agent.call("v1/getstatus?session=" + session, https=https, timeout=300)["Status"]
            answers.append((status, time.time() - began))
        worker.join(300)
        reply = outcome["reply"]
        print("\n%d-byte file of 60 pages refused in %.2f s; getstatus of the other endpoint and of the same "
              "one answered in %.2f and %.2f s" % (len(document), outcome["took"], answers[0][1], answers[1][1]))
        self.assertEqual((reply["StatusCode"], reply["Status"], reply["NumberOfScannedImages"]), (3, -31, 0), reply)
        self.assertIn("60 images", reply["StatusMessage"])
        self.assertLess(outcome["took"], 1.0)
        for status, took in answers:
            self.assertEqual(status, 0)
            self.assertLess(took, 1.0)
        self.assertEqual(os.listdir(job_folder), ["original.img"])
        self.assertEqual(self.agent.stop(), 0)

    def test_splitting_stops_when_the_session_ends_or_is_replaced(self):
        pages = 2000
        document = fixtures.tiff([(2, 2)] * pages)
        sid = self.start()
        for ending in ("v1/endsession?session=%s", "v1/createsession?app=imports&closeexisting=true&session=%s"):
            worker, outcome, _ = self.start_splitting(sid, document)
            ended = self.agent.call(ending % sid)
            worker.join(60)
            reply = outcome["reply"]
            self.assertEqual((ended["Status"], reply["StatusCode"], reply["StatusMessage"]),
                             (0, 3, "The import was stopped."), (ending, reply))
            self.assertLess(reply["NumberOfScannedImages"], pages)
            self.assertFalse(os.path.exists(os.path.join(self.agent.data_folder, sid)))
            sid = self.agent.call("v1/createsession?app=imports&closeexisting=true")["SessionID"]
        self.assertEqual(self.agent.stop(), 0)

    def test_sigterm_while_splitting_a_long_document_ends_the_agent(self):
        pages = 2000
        document = fixtures.tiff([(2, 2)] * pages)
        sid = self.start()
        worker, _, job_folder = self.start_splitting(sid, document)
        self.assertFalse(os.path.exists(os.path.join(job_folder, "O_%d.tif" % (pages - 1))))
        began = time.time()
        self.agent.process.send_signal(signal.SIGTERM)
        code = self.agent.process.wait(timeout=30)
        took = time.time() - began
        self.agent.process = None
        self.agent.stderr.close()
        worker.join(30)
        print("\nthe agent ended %.2f s after SIGTERM" % took)
        self.assertEqual(code, 0, self.agent.stderr_text()[-3000:])
        self.assertLess(took, 5)
        self.assertFalse(os.path.exists(os.path.join(self.agent.data_folder, sid)))


if __name__ == "__main__":
    unittest.main()
