"""The listener under requests a hostile page or a careless client sends:
bracketed URIs, connections dropped during the TLS handshake, very long paths
and oversized bodies. Each request is answered once and every connection's
descriptor is released; the agent still ends with status 0 afterwards."""
import concurrent.futures
import http.client
import json
import os
import resource
import socket
import ssl
import time
import unittest

from wsxagent import AgentTestCase, process_status_bytes, small_quarantine_asan_options

BODY_LIMIT = 256 << 20


def descriptor_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident_bytes(pid):
    return process_status_bytes(pid, "VmRSS")


def read_reply(sock, timeout=30):
    """(status, headers dict, body) of one reply on a raw socket, read up to its Content-Length."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before a reply: %r" % data)
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, headers, body


class ConnectionsTest(AgentTestCase):
    def settle(self, start, timeout=20):
        """Waits until the agent holds no more descriptors than at `start`; returns the count."""
        deadline = time.time() + timeout
        count = descriptor_count(self.agent.process.pid)
        while count > start and time.time() < deadline:
            time.sleep(0.1)
            count = descriptor_count(self.agent.process.pid)
        return count

    def raw_request(self, target, https=False, extra=b""):
        port = 49735 if https else 49732
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        if https:
            sock = self.agent.ssl_context().wrap_socket(sock, server_hostname="127.0.0.1")
        try:
            sock.sendall(b"GET /scanservice/" + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Connection: close\r\n" + extra + b"\r\n")
            return read_reply(sock)
        finally:
            sock.close()

    def kept_alive_requests(self, targets):
        connection = http.client.HTTPSConnection("127.0.0.1", 49735, timeout=30,
                                                 context=self.agent.ssl_context())
        replies = []
        try:
            for target in targets:
                connection.request("GET", "/scanservice/" + target.decode())
                reply = connection.getresponse()
                replies.append((reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()))
        finally:
            connection.close()
        return replies

    def test_bracketed_requests_are_answered_and_release_their_connections(self):
        pid = self.agent.process.pid
        self.agent.call("v1/getstatus")
        self.agent.call("v1/getstatus", https=True)
        start = descriptor_count(pid)
        sid = self.agent.call("v1/createsession?app=brackets")["SessionID"]
        targets = [
            b"v1/getstatus?session=%s&tokenid=%%5B0%%5D" % sid.encode(),        # query value
            b"v1/getstatus?x%5B%5D=1&session=" + sid.encode(),                  # query key
            b"v1%5B%5D/getstatus",                                              # path segment
            b"v1/getstatus?method=cb%5B0%5D",                                   # JSONP callback
            b"v1/loadscannerbyname?scannername=Noname%20frontend-tester%20%5Btest%3A1%5D",
            b"v1/getstatus?x=[raw]",                                            # unencoded brackets
        ]
        # Plain requests each on a connection of their own; TLS ones 20 to a kept-alive connection.
        work = [(targets[i % len(targets)], False) for i in range(1000)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            replies = list(pool.map(lambda case: self.raw_request(*case), work))
            tls_batches = [[targets[(i + j) % len(targets)] for j in range(20)] for i in range(0, 1000, 20)]
            for batch, batch_replies in zip(tls_batches, pool.map(self.kept_alive_requests, tls_batches)):
                work += [(target, True) for target in batch]
                replies += batch_replies
        self.assertEqual(len(replies), 2000)
        for (target, https), (status, headers, body) in zip(work, replies):
            self.assertEqual(status, 200, (target, https, body))
            envelope = json.loads(body)
            self.assertIn("Status", envelope)
            self.assertEqual(headers["content-type"], "application/json")
        by_target = {t: json.loads(r[2]) for (t, _), r in zip(work, replies)}
        self.assertEqual(by_target[targets[2]]["Status"], -4)  # routed: the method segment is intact
        self.assertEqual(by_target[targets[3]]["StatusMessage"], "Unknown error.")  # not a valid callback
        self.agent.call("v1/endsession?session=" + sid)
        self.assertLessEqual(self.settle(start), start)

    def test_bracketed_scanner_name_arrives_decoded(self):
        sid = self.agent.call("v1/createsession?app=brackets&closeexisting=true")["SessionID"]
        try:
            reply = self.agent.call("v1/loadscannerbyname?session=%s&scannername=Noname%%20frontend-tester"
                                    "%%20%%5Btest%%3A1%%5D" % sid)
            self.assertEqual(reply["Status"], 0, reply)
            self.assertTrue(reply["TokenID"])
        finally:
            self.agent.call("v1/endsession?session=" + sid)

    def test_connections_dropped_during_the_tls_handshake_are_released(self):
        pid = self.agent.process.pid
        self.agent.call("v1/getstatus", https=True)
        start = descriptor_count(pid)
        # The start of a TLS 1.2 ClientHello record, cut short.
        partial_hello = bytes.fromhex("160301020001000" "1fc0303") + os.urandom(40)
        for i in range(2000):
            sock = socket.create_connection(("127.0.0.1", 49735), timeout=10)
            if i % 2:
                sock.sendall(partial_hello[: 5 + i % 40])
            sock.close()
        self.assertLessEqual(self.settle(start), start)
        self.assertEqual(self.agent.call("v1/getstatus")["Status"], -4)
        self.assertEqual(self.agent.call("v1/getstatus", https=True)["Status"], -4)

    def test_path_of_many_short_segments_is_refused_at_once(self):
        status, headers, body = self.raw_request(b"v1/" + b"a/" * 65536 + b"getstatus")
        self.assertEqual((status, body), (404, b""))
        # A path of ordinary length still routes.
        status, _, body = self.raw_request(b"v1/getstatus")
        self.assertEqual((status, json.loads(body)["Status"]), (200, -4))

    def test_body_above_the_limit_is_refused_before_it_is_read(self):
        pid = self.agent.process.pid
        sid = self.agent.call("v1/createsession?app=body&closeexisting=true")["SessionID"]
        before = resident_bytes(pid)
        try:
            head = ("POST /scanservice/v1/createimportjob?session=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\n" % sid).encode()
            # Declared by Content-Length: refused after the header, whatever follows.
            sock = socket.create_connection(("127.0.0.1", 49732), timeout=30)
            sock.sendall(head + b"Content-Length: %d\r\n\r\n" % (300 << 20) + b"{" + b" " * (1 << 20))
            status, headers, body = read_reply(sock)
            sock.close()
            envelope = json.loads(body)
            self.assertEqual((status, envelope["Status"]), (413, -1), body)
            self.assertIn(str(BODY_LIMIT), envelope["StatusMessage"])
            self.assertLess(resident_bytes(pid) - before, 64 << 20)
            # (A chunked body is counted while it arrives: see the listener's own tests.)

            # The endpoint goes on serving.
            self.assertEqual(self.agent.call("v1/getstatus?session=" + sid)["Status"], 0)
        finally:
            self.agent.call("v1/endsession?session=" + sid)


class AllocationFailureTest(AgentTestCase):
    """Requests whose memory the system refuses: the agent is held to a little
    more address space than it has, so a large body's memory cannot be had.
    Each such request gets 503 with the envelope, alone; the agent answers
    the next request, and the same body once the memory is there. (The
    sanitizer's allocator returns null instead of ending the process, as
    the C library's does.)"""
    agent_env = {"ASAN_OPTIONS": small_quarantine_asan_options() + ":allocator_may_return_null=1"}

    def send_body(self, https, head, body):
        """(status, envelope) of a request whose body may be refused while it is sent."""
        port = 49735 if https else 49732
        sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        if https:
            sock = self.agent.ssl_context().wrap_socket(sock, server_hostname="127.0.0.1")
        try:
            try:
                sock.sendall(head + body)
            except OSError:
                pass  # refused while sending: its reply is there
            status, headers, reply = read_reply(sock, timeout=60)
            return status, json.loads(reply)
        finally:
            sock.close()

    def test_a_request_whose_memory_cannot_be_had_gets_503_and_fails_alone(self):
        pid = self.agent.process.pid
        self.agent.call("v1/getstatus")
        self.agent.call("v1/getstatus", https=True)
        # Bodies that need more memory than is left: 64 MiB at once, or a
        # chunked one of 48 MiB whose room grows from 32 to 64 MiB.
        size = 64 << 20
        declared = (b"POST /scanservice/v1/checkupdate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    b"Content-Length: %d\r\n\r\n" % size, b"{" * size)
        chunk = b"10000\r\n" + b"{" * 0x10000 + b"\r\n"
        chunked = (b"POST /scanservice/v1/checkupdate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n", chunk * 768 + b"0\r\n\r\n")
        soft, hard = resource.prlimit(pid, resource.RLIMIT_AS)
        try:
            for https in (False, True):
                for head, body in (declared, chunked):
                    with self.subTest(https=https, chunked=body is chunked[1]):
                        # A session's end gives back the memory kept from the
                        # body before (a session starts threads of its own,
                        # so without the limit); then 48 MiB more than the
                        # agent has: a chunked body that doubles its room
                        # fails at 64 MiB and leaves the sanitizer's own
                        # mappings room.
                        resource.prlimit(pid, resource.RLIMIT_AS, (soft, hard))
                        sid = self.agent.call("v1/createsession?app=limit&closeexisting=true")["SessionID"]
                        self.agent.call("v1/endsession?session=" + sid)
                        limit = process_status_bytes(pid, "VmSize") + (48 << 20)
                        resource.prlimit(pid, resource.RLIMIT_AS, (limit, hard))
                        status, envelope = self.send_body(https, head, body)
                        self.assertEqual((status, envelope["Status"]), (503, -1), envelope)
                        self.assertIn("Not enough memory", envelope["StatusMessage"])
                        # The agent answers the next request meanwhile.
                        self.assertEqual(self.agent.call("v1/getstatus", https=https)["Status"], -4)
        finally:
            resource.prlimit(pid, resource.RLIMIT_AS, (soft, hard))
        for https in (False, True):
            self.assertEqual(self.send_body(https, *declared), (200, {
                "SessionID": "", "Status": -35, "StatusMessage": "Invalid operation performed.",
                "Version": self.agent.call("v1/getstatus")["Version"]}))


if __name__ == "__main__":
    unittest.main()
