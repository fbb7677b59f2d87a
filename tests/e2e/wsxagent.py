"""Starts the built agent for end-to-end tests and talks to it.

Each test runs inside a private network namespace (scripts/run-isolated), so
the agent's fixed ports are free; every agent gets a temporary HOME.
"""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.error
import unittest
import urllib.request

AGENT = os.environ.get("WSX_AGENT", "")
HTTP_PORTS = (49732, 49733, 49734)
HTTPS_PORTS = (49735, 49736, 49737)


def wait_for_task_end(get_status, reply, limit, poll=0.05):
    """Polls a task until it ended or `limit` seconds passed (get_status(token)
    answers its getstatus); its last reply."""
    deadline = time.time() + limit
    while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
        time.sleep(poll)
        reply = get_status(reply["TokenID"])
    return reply


def listening_sockets():
    """(address, port) pairs of every listening IPv4/IPv6 TCP socket in this namespace."""
    found = set()
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] != "0A":  # LISTEN
                        continue
                    address, port = fields[1].split(":")
                    if width == 8:
                        raw = bytes.fromhex(address)[::-1]
                        text = socket.inet_ntop(socket.AF_INET, raw)
                    else:
                        text = "ipv6:" + address
                    found.add((text, int(port, 16)))
        except FileNotFoundError:
            pass
    return found


def process_status_bytes(pid, field):
    """A size field of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s" % field)


def small_quarantine_asan_options():
    """The sanitizer's options with a small quarantine, so that freed memory
    goes back to the system soon and the agent's own use shows."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return (asan + ":" if asan else "") + "quarantine_size_mb=16:thread_local_quarantine_size_kb=256"


def client_hello():
    """The first flight of a real TLS client: its ClientHello record, which
    ends no line."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl.create_default_context().wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def hold_port(port):
    """A socket listening on 127.0.0.1:port, so the agent finds it taken."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", port))
    s.listen(1)
    return s


class Agent:
    def __init__(self, home=None, env=None):
        self.home = home or tempfile.mkdtemp(prefix="wsx-home-")
        self.own_home = home is None
        self.env = dict(os.environ)
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(key, None)
        self.env["HOME"] = self.home
        self.env.update(env or {})
        self.process = None
        self.stderr_path = os.path.join(self.home, "agent-stderr.txt")
        # A command the agent is started through (for example into a private mount namespace).
        self.launcher = []
        # The agent program (a copy of the bundle's, for a bundle changed by a test).
        self.program = AGENT

    @property
    def data_folder(self):
        return os.path.join(self.home, ".local/share/TrelvixCloudRuntime")

    def settings_path(self):
        return os.path.join(self.data_folder, "settings.dat")

    def write_settings(self, xml_body):
        os.makedirs(self.data_folder, mode=0o700, exist_ok=True)
        with open(self.settings_path(), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n' + xml_body)

    def enable_tracing(self, min_severity=0, extra=""):
        self.write_settings(
            "<Settings><CaptureServiceSettings><Tracer><Enabled>true</Enabled>"
            "<MinSeverity>%d</MinSeverity></Tracer>%s</CaptureServiceSettings></Settings>"
            % (min_severity, extra))

    def start(self, wait_for=(49732,), timeout=30):
        """Starts the agent and waits until the given ports listen."""
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(self.launcher + [self.program], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        deadline = time.time() + timeout
        while time.time() < deadline:
            ports = {port for _, port in listening_sockets()}
            if all(p in ports for p in wait_for):
                return self
            if self.process.poll() is not None:
                raise AssertionError("agent exited with %s:\n%s" % (self.process.returncode, self.stderr_text()))
            time.sleep(0.05)
        raise AssertionError("agent did not listen on %s in time" % (wait_for,))

    def stop(self, sig=signal.SIGTERM, timeout=60):
        """Sends the signal and returns the exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=timeout)
        finally:
            self.stderr.close()
        self.process = None
        return code

    def stderr_text(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def log_text(self):
        text = ""
        for name in sorted(os.listdir(self.data_folder)):
            if name.startswith("WsxLog_") and name.endswith(".log"):
                with open(os.path.join(self.data_folder, name), errors="replace") as f:
                    text += f.read()
        return text

    def log_messages(self):
        """(severity, message) of every log record, in order."""
        records = []
        for line in self.log_text().splitlines():
            if line.startswith("[") and "]\t[" in line and "]: " in line:
                severity = line[1:line.index("]")]
                records.append((severity, line.split("]: ", 1)[1]))
        return records

    def cleanup(self):
        if self.process is not None:
            self.stop(signal.SIGKILL)
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    # Web API

    def url(self, path, https=False, port=None):
        port = port or (49735 if https else 49732)
        scheme = "https" if https else "http"
        return "%s://127.0.0.1:%d/scanservice/%s" % (scheme, port, path)

    def ssl_context(self):
        return ssl.create_default_context(cafile=os.path.join(self.data_folder, "tls/wsx.cer"))

    def request(self, path, method="GET", body=None, headers=None, https=False, port=None, timeout=60):
        """(status, headers, body bytes) of one request."""
        data = body.encode() if isinstance(body, str) else body
        req = urllib.request.Request(self.url(path, https, port), data=data, method=method,
                                     headers=headers or {})
        context = self.ssl_context() if https else None
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=context) as reply:
                return reply.status, reply.headers, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def call(self, path, **kwargs):
        """JSON reply of a method that answers with the envelope."""
        status, headers, body = self.request(path, **kwargs)
        if status != 200:
            raise AssertionError("HTTP %d for %s: %r" % (status, path, body))
        return json.loads(body)


class AgentTestCase(unittest.TestCase):
    """Tests that share one agent for their class; the agent must end cleanly."""
    agent_env = {}

    @classmethod
    def prepare_agent(cls, agent):
        """Called before the agent starts (settings files and the like)."""

    @classmethod
    def setUpClass(cls):
        cls.agent = Agent(env=cls.agent_env)
        cls.prepare_agent(cls.agent)
        cls.agent.start(wait_for=(49732, 49735))

    @classmethod
    def tearDownClass(cls):
        code = cls.agent.stop()
        errors = cls.agent.stderr_text()
        cls.agent.cleanup()
        assert code == 0, "agent exit status %s\n%s" % (code, errors[-3000:])
