"""The web API's envelope, routing, CORS, JSONP and sessions, over HTTP and HTTPS."""
import json
import os
import socket
import ssl
import threading
import time
import unittest

from wsxagent import AgentTestCase

VERSION = "1.0.0"
CORS = {
    "Access-Control-Allow-Methods": "POST,PUT,GET,OPTIONS",
    "Access-Control-Max-Age": "86400",
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Credentials": "true",
}


class WebApiTest(AgentTestCase):
    def tearDown(self):
        for https in (False, True):
            status = self.agent.call("v1/getstatus", https=https)
            if status["SessionID"]:
                self.agent.call("v1/endsession?session=" + status["SessionID"], https=https)

    def create_session(self, https=False, extra=""):
        reply = self.agent.call("v1/createsession?app=test" + extra, https=https)
        self.assertEqual(reply["Status"], 0, reply)
        return reply["SessionID"]

    def test_status_without_session_is_the_exact_envelope(self):
        for https in (False, True):
            status, headers, body = self.agent.request("v1/getstatus", https=https)
            self.assertEqual(status, 200)
            self.assertEqual(body.decode(), '{"SessionID":"","Status":-4,"StatusMessage":"Invalid session",'
                                           '"Version":"%s"}' % VERSION)
            self.assertEqual(headers["Content-Type"], "application/json")
            for name, value in CORS.items():
                self.assertEqual(headers[name], value)
            self.assertIsNotNone(headers["Date"])

    def test_update_methods_and_jsonp(self):
        status, headers, body = self.agent.request("v1/checkupdate?method=cb")
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(body.decode(), 'cb({"SessionID":"","Status":-35,"StatusMessage":"Invalid operation '
                                        'performed.","Version":"%s"})' % VERSION)
        for method in ("prepareupdate", "startupdate"):
            self.assertEqual(self.agent.call("v2/" + method)["Status"], -35)
        _, _, body = self.agent.request("v1/getstatus?method=jQuery123_456.done")
        self.assertTrue(body.decode().startswith("jQuery123_456.done({"))
        for bad in ("cb%3Balert", "cb(", "a;b&x=1", "1cb", "x%27y", "a%2Fb"):
            reply = self.agent.call("v1/checkupdate?method=" + bad)
            self.assertEqual((reply["Status"], reply["StatusMessage"]), (-1, "Unknown error."), bad)

    def test_sessions_are_single_and_per_endpoint(self):
        sid = self.create_session()
        self.assertRegex(sid, r"^[0-9a-f]{32}$")
        self.assertEqual(self.agent.call("v1/getstatus?session=" + sid),
                         {"SessionID": sid, "Status": 0, "StatusMessage": "Success", "Version": VERSION})
        again = self.agent.call("v1/createsession?app=test")
        self.assertEqual((again["Status"], again["SessionID"]), (-3, sid))
        self.assertEqual(self.agent.call("v1/createsession?app=test&closeexisting=True")["Status"], -3)
        replaced = self.create_session(extra="&closeexisting=true")
        self.assertNotEqual(replaced, sid)
        self.assertEqual(self.agent.call("v1/getstatus?session=" + sid)["Status"], -4)
        # A bad warning option fails before the open session is touched.
        reply = self.agent.call("v1/createsession?app=test&closeexisting=true&warndisableoption=4")
        self.assertEqual((reply["Status"], reply["StatusMessage"]),
                         (-31, "Invalid argument passed into the method. Details: warndisableoption"))
        self.assertEqual(self.agent.call("v1/getstatus?session=" + replaced)["Status"], 0)
        self.assertEqual(self.agent.call("v1/createsession?app=t&closeexisting=true&timeout=x")["Status"], -1)

        # Each endpoint has its own session; neither sees nor removes the other's folder.
        https_sid = self.create_session(https=True)
        self.assertEqual(self.agent.call("v1/getstatus?session=" + https_sid)["Status"], -4)
        self.assertEqual(self.agent.call("v1/getstatus?session=" + replaced, https=True)["Status"], -4)
        http_folder = os.path.join(self.agent.data_folder, replaced)
        os.makedirs(os.path.join(http_folder, replaced + "_0"))
        leftover = os.path.join(self.agent.data_folder, "0" * 32)
        os.makedirs(leftover)
        https_again = self.create_session(https=True, extra="&closeexisting=true")
        self.assertTrue(os.path.isdir(http_folder))
        self.assertFalse(os.path.exists(leftover))  # an earlier run's folder is cleaned up

        ended = self.agent.call("v1/endsession?session=" + replaced)
        self.assertEqual(ended, {"SessionID": replaced, "Status": 0, "StatusMessage": "Success",
                                 "Version": VERSION})
        self.assertFalse(os.path.exists(http_folder))
        self.assertEqual(self.agent.call("v1/getstatus?session=" + https_again, https=True)["Status"], 0)

    def test_status_replies_carry_the_session_and_tokens_are_checked(self):
        sid = self.create_session()
        # Without "session" the path segment is taken: "getstatus" is no session.
        self.assertEqual(self.agent.call("v1/getstatus")["SessionID"], "")
        reply = self.agent.call("v1/getstatus?session=%s&tokenid=unknown" % sid)
        self.assertEqual((reply["SessionID"], reply["Status"], reply["StatusMessage"]),
                         (sid, -20, "The specified token ID is invalid"))
        self.assertEqual(self.agent.call("v1/stopscanning?scanjob=x")["Status"], -20)
        self.assertEqual(self.agent.call("v1/endscanjob?scanjob=x")["Status"], -20)
        self.agent.call("v1/endsession?session=" + sid)
        self.assertEqual(self.agent.call("v1/stopscanning?scanjob=x")["Status"], -4)
        self.assertEqual(self.agent.call("v1/endscanjob?scanjob=x")["Status"], -4)

    def test_preflight_not_found_and_other_verbs(self):
        status, headers, body = self.agent.request(
            "v1/anything/at/all", method="OPTIONS", headers={"Access-Control-Request-Headers": "content-type,x-a"})
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["Access-Control-Allow-Headers"], "content-type,x-a")
        self.assertEqual(headers["Content-Type"], "application/json")
        for name, value in CORS.items():
            self.assertEqual(headers[name], value)

        for path in ("v1", "v1/", "v1/GetStatus", "v1/nosuchmethod"):
            status, headers, body = self.agent.request(path)
            self.assertEqual((status, body), (404, b""), path)
            self.assertFalse([h for h in headers if h.lower().startswith("access-control")], path)

        status, headers, _ = self.agent.request("v1/getstatus", method="TRACE",
                                                headers={"X-Secret": "not echoed"})
        self.assertEqual(status, 405)
        self.assertEqual(self.agent.request("v1/getstatus", method="PUT")[0], 405)

    def test_every_method_is_routed_with_its_failure_status(self):
        # Without a session every method of the table fails, each with the
        # envelope, under HTTP 200 or (file replies) 500; none is unknown.
        methods = ["getstatus", "endsession", "getscannerlist", "loadscanner", "loadscannerbyname",
                   "createscanjob", "createimportjob", "gettag", "settagintegervalue", "settagrationalvalue",
                   "settagstringvalue", "image", "getimageid", "getmultipageid", "getscannersettings",
                   "setscannersettings", "showscannerui", "stopscanning", "endscanjob", "unloadscanner",
                   "getimagedatastring", "getmultipartformdata", "checkupdate", "prepareupdate", "startupdate"]
        for method in methods:
            status, headers, body = self.agent.request("v1/" + method)
            self.assertEqual(status, 500 if method == "image" else 200, method)
            self.assertEqual(headers["Content-Type"], "application/json", method)
            envelope = json.loads(body)
            self.assertIn(envelope["Status"], (-1, -4, -35), method)
        # The one method left of the table opens a session.
        self.assertEqual(self.agent.call("v1/createsession?app=t")["Status"], 0)
        self.assertEqual(self.agent.request("v1/image?imageid=none")[0], 500)

    def test_https_answers_like_http(self):
        status, _, body = self.agent.request("v1/getstatus?method=cb", https=True)
        self.assertEqual((status, body.decode()),
                         (200, 'cb({"SessionID":"","Status":-4,"StatusMessage":"Invalid session","Version":"%s"})'
                          % VERSION))
        # TLS 1.0 and 1.1 are refused.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(os.path.join(self.agent.data_folder, "tls/wsx.cer"))
        context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.minimum_version = ssl.TLSVersion.TLSv1
        with self.assertRaises((ssl.SSLError, OSError)):
            with socket.create_connection(("127.0.0.1", 49735), timeout=10) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1"):
                    pass

    def test_slow_bodies_do_not_stall_the_endpoints(self):
        """60 POSTs whose bodies arrive a second late are all answered, and the
        other endpoint keeps answering meanwhile."""
        answers = []
        lock = threading.Lock()

        def slow_post():
            with socket.create_connection(("127.0.0.1", 49732), timeout=60) as s:
                s.sendall(b"POST /scanservice/v1/checkupdate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n")
                time.sleep(1.0)
                s.sendall(b"{}")
                data = b""
                while b"Invalid operation" not in data:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                with lock:
                    answers.append(data)

        threads = [threading.Thread(target=slow_post) for _ in range(60)]
        for t in threads:
            t.start()
        time.sleep(0.3)
        started = time.time()
        for _ in range(5):
            self.assertEqual(self.agent.call("v1/getstatus", https=True, timeout=10)["Status"], -4)
        other_endpoint_time = time.time() - started
        for t in threads:
            t.join(timeout=60)
        self.assertEqual(len(answers), 60)
        self.assertTrue(all(a.startswith(b"HTTP/1.1 200") and b"-35" in a for a in answers))
        self.assertLess(other_endpoint_time, 10)


if __name__ == "__main__":
    unittest.main()
