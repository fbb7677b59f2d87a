"""HTTP/1.1 conformance of both endpoints, as a hostile page or a careless
client meets it: message framing (Content-Length, chunked, other transfer
codings), pipelining, Expect, Host, request-target forms, HTTP/1.0
persistence and the head limit, each case sent as raw bytes over HTTP and
over HTTPS. Every request gets exactly one final reply; a request whose
framing cannot be trusted is answered and its connection closed, so that no
byte of its body runs as a request of its own.

A second class sends twelve 200 MiB bodies, and twenty chunked 100 MiB
bodies, at once and checks the agent's peak memory against the bound on
bodies held at once, and how long the chunked ones wait for it."""
import json
import socket
import ssl
import threading
import time
import unittest

from wsxagent import AgentTestCase, client_hello, process_status_bytes, small_quarantine_asan_options

HEAD_LIMIT = 1 << 20
BODY_MEMORY_BOUND = 512 << 20


def head_of_exactly(size, target=b"/scanservice/v1/getstatus"):
    """A GET whose head (request line to the empty line) is `size` bytes."""
    start = b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    filler = size - len(start) - len(b"X-Fill: \r\n\r\n")
    return start + b"X-Fill: " + b"f" * filler + b"\r\n\r\n"


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def envelope(self):
        return json.loads(self.body)


class Connection:
    """One raw connection that reads replies one by one (interim ones too)."""

    def __init__(self, agent, https):
        sock = socket.create_connection(("127.0.0.1", 49735 if https else 49732), timeout=20)
        self.sock = agent.ssl_context().wrap_socket(sock, server_hostname="127.0.0.1") if https else sock
        self.data = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise EOFError("closed with %r unread" % self.data[:200])
        self.data += chunk

    def reply(self):
        while b"\r\n\r\n" not in self.data:
            self._fill()
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers.setdefault(name.strip().lower(), []).append(value.strip())
        length = 0 if status < 200 else int(headers.get("content-length", ["0"])[0])
        while len(self.data) < length:
            self._fill()
        body, self.data = self.data[:length], self.data[length:]
        return Reply(status, headers, body)

    def closed(self, wait=10):
        """True when the agent ends the connection (with nothing more to read)."""
        self.sock.settimeout(wait)
        try:
            return self.sock.recv(1) == b""
        except (ConnectionError, ssl.SSLError):
            return True
        except socket.timeout:
            return False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()


GET = b"GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# A request hidden in a body: answered on its own only if the framing failed.
SMUGGLED = b"GET /scanservice/v1/checkupdate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def post(headers, body=b"", version=b"1.1", target=b"/scanservice/v1/checkupdate"):
    return b"POST " + target + b" HTTP/" + version + b"\r\n" + headers + b"\r\n" + body


# name, bytes sent, statuses of the replies in order, whether the agent then
# closes the connection (False: a following request on it is answered).
CASES = [
    # Holding today.
    ("pipelined requests", GET + GET + GET, [200, 200, 200], False),
    ("pipelined after a body", post(b"Host: h\r\nContent-Length: 2\r\n", b"{}") + GET, [200, 200], False),
    ("chunked body", post(b"Host: h\r\nTransfer-Encoding: chunked\r\n", b"1\r\n{\r\n1\r\n}\r\n0\r\n\r\n") + GET,
     [200, 200], False),
    ("chunked with extensions and a trailer",
     post(b"Host: h\r\nTransfer-Encoding: Chunked\r\n", b"2;a=b\r\n{}\r\n0\r\nX-Trailer: t\r\n\r\n"), [200], False),
    ("chunked in two Transfer-Encoding lists",
     post(b"Host: h\r\nTransfer-Encoding: \r\nTransfer-Encoding: chunked\r\n", b"0\r\n\r\n"), [200], False),
    ("bad chunk size", post(b"Host: h\r\nTransfer-Encoding: chunked\r\n", b"zz\r\n{}\r\n0\r\n\r\n"), [400], True),
    ("empty body", post(b"Host: h\r\nContent-Length: 0\r\n"), [200], False),
    ("repeated equal Content-Length", post(b"Host: h\r\nContent-Length: 2, 2\r\n", b"{}"), [200], False),
    ("differing Content-Lengths", post(b"Host: h\r\nContent-Length: 2\r\nContent-Length: 3\r\n", b"{}x"), [400], True),
    ("Content-Length not a number", post(b"Host: h\r\nContent-Length: 2x\r\n", b"{}"), [400], True),
    ("Content-Length with chunked", post(b"Host: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                         b"0\r\n\r\n" + SMUGGLED), [400], True),
    ("declared body above the limit", post(b"Host: h\r\nContent-Length: %d\r\n" % (256 << 20 | 1), b"{"), [413], True),
    ("field value of 70 KB", b"GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: h\r\nX-Big: " + b"v" * 70000 +
     b"\r\n\r\n", [200], False),
    ("head of exactly the limit", head_of_exactly(HEAD_LIMIT), [200], False),
    ("head one byte above the limit", head_of_exactly(HEAD_LIMIT + 1), [431], True),
    ("head of 1,099,988 bytes", head_of_exactly(1099988), [431], True),
    ("empty line before a request", b"\r\n" + GET, [200], False),
    ("Connection: close", b"GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     [200], True),
    ("HTTP/1.0 without keep-alive", b"GET /scanservice/v1/getstatus HTTP/1.0\r\n\r\n", [200], True),
    ("absolute-form target", b"GET http://127.0.0.1/scanservice/v1/getstatus HTTP/1.1\r\nHost: h\r\n\r\n",
     [200], False),
    ("OPTIONS *", b"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", [200], False),
    ("malformed request line", b"GET/scanservice HTTP/1.1\r\nHost: h\r\n\r\n", [400], True),
    ("bare line feeds", b"GET /scanservice/v1/getstatus HTTP/1.1\nHost: h\n\n", [400], True),
    # Mended.
    ("Transfer-Encoding gzip", post(b"Host: h\r\nTransfer-Encoding: gzip\r\n", SMUGGLED), [400], True),
    ("Transfer-Encoding chunked, gzip", post(b"Host: h\r\nTransfer-Encoding: chunked, gzip\r\n", SMUGGLED),
     [400], True),
    ("Transfer-Encoding identity", post(b"Host: h\r\nTransfer-Encoding: identity\r\n", SMUGGLED), [400], True),
    ("Transfer-Encoding xchunked", post(b"Host: h\r\nTransfer-Encoding: xchunked\r\n", SMUGGLED), [400], True),
    ("Transfer-Encoding gzip, chunked", post(b"Host: h\r\nTransfer-Encoding: gzip, chunked\r\n",
                                             b"0\r\n\r\n" + SMUGGLED), [501], True),
    ("chunked twice", post(b"Host: h\r\nTransfer-Encoding: chunked, chunked\r\n", b"0\r\n\r\n" + SMUGGLED),
     [400], True),
    ("Transfer-Encoding on HTTP/1.0", post(b"Transfer-Encoding: chunked\r\n", b"0\r\n\r\n", b"1.0"), [400], True),
    ("no Host", b"GET /scanservice/v1/getstatus HTTP/1.1\r\n\r\n", [400], True),
    ("two Host fields", b"GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", [400], True),
    ("Host that names no host", b"GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: a b/c\r\n\r\n", [400], True),
    ("no Host on HTTP/1.0", b"GET /scanservice/v1/getstatus HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
     [200], False),
    ("Expect on HTTP/1.0 is ignored", post(b"Content-Length: 2\r\nExpect: 100-continue\r\n", b"{}", b"1.0"),
     [200], True),
    ("target without a leading slash", b"GET scanservice/v1/getstatus HTTP/1.1\r\nHost: h\r\n\r\n", [400], True),
    ("asterisk target on GET", b"GET * HTTP/1.1\r\nHost: h\r\n\r\n", [400], True),
    ("HTTP/2.0 on the wire", b"GET /scanservice/v1/getstatus HTTP/2.0\r\nHost: h\r\n\r\n", [505], True),
    # Bytes that end no line are refused as soon as they cannot be a request
    # line, not after the idle time-out.
    ("TLS ClientHello on the plain port", client_hello(), [400], True),
    ("binary after a method", b"GET \x00\x01\x02", [400], True),
    ("a NUL for a request line", b"\0", [400], True),
    ("1,000 NULs for a request line", b"\0" * 1000, [400], True),
    ("a NUL inside a method", b"G\0ET", [400], True),
    ("a NUL after a method", b"GET\0", [400], True),
    ("a NUL in the Host field", b"GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: a\0b\r\n\r\n", [400], True),
]


class HttpConformanceTest(AgentTestCase):
    def run_case(self, https, name, sent, statuses, closes):
        with Connection(self.agent, https) as conn:
            conn.send(sent)
            replies = [conn.reply() for _ in statuses]
            self.assertEqual([r.status for r in replies], statuses, name)
            for reply in replies:
                if reply.status >= 400 and reply.status != 404:
                    # Refused with the envelope.
                    self.assertEqual(reply.headers["content-type"], ["application/json"], name)
                    self.assertEqual(reply.envelope()["Status"], -1, name)
                self.assertEqual(len(reply.headers.get("content-length", [])), 1, name)
            if closes:
                self.assertEqual(replies[-1].headers.get("connection"), ["close"], name)
                self.assertTrue(conn.closed(), name + ": the connection stays open")
                self.assertEqual(conn.data, b"", name)
            else:
                conn.send(GET)
                self.assertEqual(conn.reply().status, 200, name + ": no reply on the kept connection")

    def test_cases_on_both_endpoints(self):
        for https in (False, True):
            for name, sent, statuses, closes in CASES:
                with self.subTest(case=name, https=https):
                    self.run_case(https, name, sent, statuses, closes)

    def test_refusals_say_why(self):
        cases = [
            (head_of_exactly(HEAD_LIMIT + 1), "Request header larger than 1048576 bytes"),
            (post(b"Host: h\r\nTransfer-Encoding: gzip\r\n"), "the last transfer coding must be chunked"),
            (b"GET /scanservice/v1/getstatus HTTP/1.1\r\n\r\n", "no Host field"),
        ]
        for https in (False, True):
            for sent, text in cases:
                with Connection(self.agent, https) as conn:
                    conn.send(sent)
                    self.assertIn(text, conn.reply().envelope()["StatusMessage"])

    def test_interim_continue_only_when_asked_on_http11(self):
        for https in (False, True):
            with Connection(self.agent, https) as conn:
                conn.send(post(b"Host: h\r\nContent-Length: 2\r\nExpect: 100-continue\r\n"))
                self.assertEqual(conn.reply().status, 100)
                conn.send(b"{}")
                reply = conn.reply()
                self.assertEqual((reply.status, reply.envelope()["Status"]), (200, -35))
                # With the body already sent, no interim reply comes.
                conn.send(post(b"Host: h\r\nContent-Length: 2\r\nExpect: 100-continue\r\n", b"{}"))
                self.assertEqual(conn.reply().status, 200)

    def test_http10_keep_alive_is_said_and_kept(self):
        for https in (False, True):
            with Connection(self.agent, https) as conn:
                for _ in range(2):
                    conn.send(b"GET /scanservice/v1/getstatus HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
                    reply = conn.reply()
                    self.assertEqual((reply.status, reply.headers.get("connection")), (200, ["keep-alive"]))

    def test_a_large_echo_comes_back_with_the_new_session(self):
        """Two 40,000-byte Access-Control-Request-Headers are echoed as one
        list, and the session they opened is named in the reply."""
        for https in (False, True):
            names = b"x-" + b"a" * 39998
            with Connection(self.agent, https) as conn:
                conn.send(b"GET /scanservice/v1/createsession?app=echo&closeexisting=true HTTP/1.1\r\nHost: h\r\n"
                          b"Access-Control-Request-Headers: " + names + b"\r\n"
                          b"Access-Control-Request-Headers: " + names + b"\r\n\r\n")
                reply = conn.reply()
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.headers["access-control-allow-headers"], [(names + b", " + names).decode()])
            sid = reply.envelope()["SessionID"]
            self.assertRegex(sid, r"^[0-9a-f]{32}$")
            self.assertEqual(self.agent.call("v1/endsession?session=" + sid, https=https)["Status"], 0)

    def test_smuggled_request_never_runs(self):
        """The bytes after a refused head are never read as a request: a
        "createsession" hidden in a gzip body opens no session."""
        hidden = b"GET /scanservice/v1/createsession?app=smuggled HTTP/1.1\r\nHost: h\r\n\r\n"
        for https in (False, True):
            with Connection(self.agent, https) as conn:
                conn.send(post(b"Host: h\r\nTransfer-Encoding: gzip\r\n", hidden))
                self.assertEqual(conn.reply().status, 400)
                self.assertTrue(conn.closed())
            # No session was opened by the hidden request.
            probe = self.agent.call("v1/createsession?app=probe", https=https)
            self.assertEqual(probe["Status"], 0, probe)
            self.agent.call("v1/endsession?session=" + probe["SessionID"], https=https)


class BodyMemoryTest(AgentTestCase):
    """Many large bodies at once, on both endpoints alternately: all are
    answered (with the method's reply, or 503 when one waited too long for
    its memory), and the agent holds at most the bound on bodies at once
    (plus the sanitizer's shadow of it and a margin), never all of them.
    Freed bodies must go back to the system at once, hence the small
    sanitizer quarantine."""
    agent_env = {"ASAN_OPTIONS": small_quarantine_asan_options()}
    ANSWERS = [(200, -35), (503, -1)]

    def send_at_once(self, request, count):
        """Sends `request` on `count` connections at once; for each, the
        reply's (status, "Status") and the seconds from its first byte."""
        outcomes = [None] * count
        start = threading.Barrier(count)

        def send(index):
            https = index % 2 == 1
            outcome = ("no reply", None)
            with Connection(self.agent, https) as conn:
                conn.sock.settimeout(120)
                start.wait()
                began = time.monotonic()
                try:
                    try:
                        conn.send(request)
                    except OSError:
                        pass  # refused while sending: its reply may still be there
                    reply = conn.reply()
                    outcome = (reply.status, reply.envelope()["Status"])
                except (OSError, EOFError):
                    pass
                outcomes[index] = (outcome, time.monotonic() - began)

        threads = [threading.Thread(target=send, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=300)
        return outcomes

    def assert_peak_within_the_bound(self, before):
        rise = process_status_bytes(self.agent.process.pid, "VmHWM") - before
        self.assertLess(rise, BODY_MEMORY_BOUND * 9 // 8 + (96 << 20), "peak rose by %d MiB" % (rise >> 20))

    def test_twelve_large_bodies_stay_within_the_bound(self):
        self.agent.call("v1/getstatus")
        self.agent.call("v1/getstatus", https=True)
        before = process_status_bytes(self.agent.process.pid, "VmHWM")
        size = 200 << 20
        request = post(b"Host: h\r\nContent-Type: application/json\r\nContent-Length: %d\r\n" % size, b"{" * size)
        outcomes = self.send_at_once(request, 12)
        statuses = [outcome for outcome, _ in outcomes]
        for status in statuses:
            self.assertIn(status, self.ANSWERS)
        self.assertGreaterEqual(statuses.count((200, -35)), 2)
        self.assert_peak_within_the_bound(before)

    def test_twenty_chunked_bodies_are_answered_in_time_within_the_bound(self):
        """Twenty chunked bodies of 100 MiB, 2000 MiB against the bound of
        512: bodies that grow as they arrive hold memory while they wait for
        more, yet none waits longer than its 30 seconds in all (here: each is
        answered within 45 s of its first byte), they do not hold the bound
        between them and wait for each other (most are read whole), and what
        they hold stays within the bound."""
        self.agent.call("v1/getstatus")
        self.agent.call("v1/getstatus", https=True)
        before = process_status_bytes(self.agent.process.pid, "VmHWM")
        chunk = b"10000\r\n" + b"{" * 0x10000 + b"\r\n"  # 64 KiB
        request = post(b"Host: h\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
                       chunk * 1600 + b"0\r\n\r\n")
        outcomes = self.send_at_once(request, 20)
        for outcome, seconds in outcomes:
            self.assertIn(outcome, self.ANSWERS)
            self.assertLess(seconds, 45, "answered %.1f s after its first byte" % seconds)
        self.assertGreaterEqual([outcome for outcome, _ in outcomes].count((200, -35)), 5, outcomes)
        self.assert_peak_within_the_bound(before)


if __name__ == "__main__":
    unittest.main()
