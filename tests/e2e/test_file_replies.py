"""File replies sent from the file while it is read, and the small replies of
"getstatus" on one keep-alive connection, against the running agent."""
import http.client
import json
import os
import socket

import fixtures
from wsxagent import AgentTestCase

TIFF, PNG = 196608, 1245184


class FileRepliesTest(AgentTestCase):
    def setUp(self):
        self.sid = self.open_session()

    def tearDown(self):
        self.agent.call("v1/endsession?session=" + self.sid)

    def open_session(self, https=False):
        # Each endpoint holds a session of its own.
        return self.agent.call("v1/createsession?app=files&closeexisting=true", https=https)["SessionID"]

    def import_page(self, width, height, https=False):
        png = fixtures.png_bytes(width, height, 3, os.urandom(width * height * 3))
        body = json.dumps({"FileData": fixtures.data_url("image/png", png), "PageSplitting": True})
        job = self.agent.call("v1/createimportjob?session=" + (self.https_sid if https else self.sid), method="POST",
                              body=body, https=https)
        self.assertEqual((job["Status"], job["StatusCode"]), (0, 1), job)
        return job["ScanJobID"], png

    def large_version(self, https=False):
        """(job, image identifier, bytes of its file) of an uncompressed TIFF of several blocks."""
        sid = self.https_sid if https else self.sid
        job, png = self.import_page(1400, 1000, https)
        version = self.agent.call("v1/getimageid?session=%s&scanjob=%s&imagenumber=0&filetype=%d&compression=1"
                                  % (sid, job, TIFF), https=https)
        with open(os.path.join(self.agent.data_folder, sid, job, version["ImageID"] + ".img"), "rb") as f:
            stored = f.read()
        self.assertGreater(len(stored), 4 << 20)
        return job, png, version["ImageID"], stored

    def connection(self, https=False):
        if https:
            return http.client.HTTPSConnection("127.0.0.1", 49735, timeout=60, context=self.agent.ssl_context())
        return http.client.HTTPConnection("127.0.0.1", 49732, timeout=60)

    def get(self, conn, path):
        conn.request("GET", "/scanservice/" + path)
        reply = conn.getresponse()
        return reply.status, reply.headers, reply.read()

    def test_large_files_arrive_whole_and_exact_on_a_kept_connection(self):
        self.https_sid = self.open_session(https=True)
        for https in (False, True):
            sid = self.https_sid if https else self.sid
            job, png, image_id, expected = self.large_version(https)
            conn = self.connection(https)
            for _ in range(2):
                status, headers, body = self.get(conn, "v1/image?session=%s&imageid=%s" % (sid, image_id))
                self.assertEqual((status, headers["Content-Type"], int(headers["Content-Length"])),
                                 (200, "image/tiff", len(expected)), https)
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(headers["Content-Security-Policy"], "sandbox")
                self.assertTrue(body == expected, "HTTPS" if https else "HTTP")
            # The imported file, and a small reply after the large ones on the same connection.
            status, headers, body = self.get(conn, "v1/%s/%s" % (sid, job))
            self.assertEqual((status, headers["Content-Type"], body == png), (200, "image/png", True))
            status, _, body = self.get(conn, "v1/getstatus?session=%s&tokenid=%s" % (sid, job))
            self.assertEqual((status, json.loads(body)["StatusCode"]), (200, 1))
            conn.close()
        self.agent.call("v1/endsession?session=" + self.https_sid, https=True)
        job, _, image_id, _ = self.large_version()

        # Processed afresh into the job's scratch file, twice in a row in two types:
        # each reply is its own file, whole.
        conn = self.connection()
        for file_type, magic in ((PNG, b"\x89PNG"), (TIFF, b"II*\x00"), (PNG, b"\x89PNG")):
            status, headers, body = self.get(conn, "v1/%s/%s/0?filetype=%d&compression=0" % (self.sid, job, file_type))
            self.assertEqual(status, 200)
            self.assertEqual(int(headers["Content-Length"]), len(body))
            self.assertTrue(body.startswith(magic), file_type)
        # JSONP on a file reply gives the empty call, as before.
        status, _, body = self.get(conn, "v1/image?session=%s&imageid=%s&method=cb" % (self.sid, image_id))
        self.assertEqual((status, body), (200, b"cb()"))
        conn.close()

    def test_a_client_leaving_in_the_middle_of_a_file_leaves_the_agent_answering(self):
        self.https_sid = self.open_session(https=True)
        for https in (False, True):
            sid = self.https_sid if https else self.sid
            job, _, image_id, _ = self.large_version(https)
            raw = socket.create_connection(("127.0.0.1", 49735 if https else 49732), timeout=30)
            if https:
                raw = self.agent.ssl_context().wrap_socket(raw, server_hostname="127.0.0.1")
            raw.sendall(b"GET /scanservice/v1/image?session=%s&imageid=%s HTTP/1.1\r\nHost: x\r\n\r\n"
                        % (sid.encode(), image_id.encode()))
            self.assertTrue(raw.recv(4096).startswith(b"HTTP/1.1 200"))
            raw.close()
            reply = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (sid, job), https=https)
            self.assertEqual(reply["StatusCode"], 1)
        self.agent.call("v1/endsession?session=" + self.https_sid, https=True)

    def test_status_polls_on_one_connection(self):
        job, _ = self.import_page(40, 30)
        conn = self.connection()
        for _ in range(200):
            status, headers, body = self.get(conn, "v1/getstatus?session=%s&tokenid=%s" % (self.sid, job))
            reply = json.loads(body)
            self.assertEqual((status, reply["Status"], reply["StatusCode"], reply["TokenID"]), (200, 0, 1, job))
            self.assertEqual(reply["SessionID"], self.sid)
            self.assertEqual(headers["Access-Control-Allow-Origin"], "*")
        cases = [
            ("v1/getstatus?session=%s&tokenid=" % self.sid, 0),
            ("v1/getstatus?session=%s&tokenid=nosuchtask" % self.sid, -20),
            ("v1/getstatus?session=other&tokenid=%s" % job, -4),
            ("v1/getstatus?tokenid=%s" % job, -4),
        ]
        for path, code in cases:
            status, _, body = self.get(conn, path)
            self.assertEqual((status, json.loads(body)["Status"]), (200, code), path)
        status, _, body = self.get(conn, "v1/getstatus?session=%s&tokenid=%s&method=cb" % (self.sid, job))
        self.assertTrue(body.startswith(b"cb({") and body.endswith(b"})"), body)
        conn.close()
