#!/usr/bin/python3
"""Load benchmark of the running agent beside the library and nginx.

Runs inside a private network namespace (it re-starts itself through
scripts/run-isolated when it is not in one), starts the built agent with a
temporary HOME as the end-to-end tests do, and measures in the same run:

- "createimportjob" of an RGB A4 page at 300 dpi (2480 x 3508, LZW TIFF drawn
  with PIL) with page splitting, against the library's own decode of the file
  and store as a TIFF of the default compression, LZW, as the page split does
  (agent_road_reference import), in time from request to reply and in
  processor time (the agent's, all its threads, user and system, against
  the library process's own);
- one chain step, "getimageid" turning the latest version by a quarter turn
  into an LZW TIFF, against the library's own open, turn and store of the same
  stored version (agent_road_reference step);
- fetching the uncompressed 26 MB version ("image"), throughput and time to
  the first byte, against nginx and python's http.server serving the same
  file from the same namespace;
- "getstatus" on one keep-alive connection, requests per second, against
  nginx answering a static file of the same size on one connection;
- the agent's peak memory (VmHWM) after all of it.

Each figure is the median of --rounds rounds; imports and the library's
rounds after a first, unmeasured one. Each measured import is followed by a
run of the library's import (three rounds after its own first), so that both
sides of the import's ratios see the same load of the machine. Processor time
is read from the processes' processor clocks (nanoseconds). Ratios are
printed as JSON.
Usage: bench/agent_load.py --agent build/wsx.app/Contents/MacOS/wsx
       --reference build/bench/agent_road_reference [--rounds 3]
"""
import argparse
import base64
import io
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

TIFF, LZW = 196608, 5
NGINX_PORT, PYTHON_PORT = 18080, 18081
# Fetches take some 10 ms each, so their median is over more of them.
FETCHES = 9


def in_private_namespace():
    # Only loopback exists in the namespaces scripts/run-isolated makes.
    with open("/proc/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


def isolated(agent_path):
    """Runs this script again in a private network namespace (scripts/run-isolated)
    unless it runs in one; there, the wsxagent module, set to start `agent_path`."""
    if not in_private_namespace():
        run_isolated = os.path.join(ROOT, "scripts", "run-isolated")
        os.execvp(run_isolated, [run_isolated, sys.executable] + sys.argv)
    os.environ["WSX_AGENT"] = os.path.abspath(agent_path)
    import wsxagent
    wsxagent.AGENT = os.environ["WSX_AGENT"]
    return wsxagent


def a4_rgb_lzw_tiff():
    """An A4 page at 300 dpi: a tinted, unevenly lit sheet with noise, text and shapes."""
    from PIL import Image, ImageDraw, ImageFont
    width, height = 2480, 3508
    light = Image.linear_gradient("L").resize((width, height), Image.NEAREST)
    tint = Image.linear_gradient("L").rotate(90).resize((width, height), Image.NEAREST)
    # A photograph in the top third: noise does not compress.
    photo = Image.blend(tint, Image.effect_noise((width, height), 24), 0.5).crop((0, 0, width, height * 3 // 10))
    tint.paste(photo, (0, 0))
    page = Image.merge("RGB", (light, tint, light))
    draw = ImageDraw.Draw(page)
    font = ImageFont.load_default()
    for row in range(60):
        draw.text((120, 200 + row * 52), "Line %02d of a page imported through the agent's road." % row,
                  fill=(20, 20, 30), font=font)
    for box in range(12):
        draw.rectangle((200 + box * 170, 3300, 300 + box * 170, 3420), outline=(200, 30, 30), width=6)
    out = io.BytesIO()
    page.save(out, format="TIFF", compression="tiff_lzw", dpi=(300, 300))
    return out.getvalue()


class Timed:
    """One keep-alive connection that sends raw HTTP/1.1 requests and reads replies."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(120)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, method, target, body=b""):
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, target)
        if body:
            head += "Content-Type: text/plain\r\nContent-Length: %d\r\n" % len(body)
        self.sock.sendall(head.encode() + b"\r\n" + body)

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("connection closed")
        self.buffer += chunk

    def reply(self, sink=None):
        """(status, headers, body, seconds to first byte); body bytes go to `sink` when given."""
        start = time.perf_counter()
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        first = time.perf_counter() - start
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            key, value = line.split(":", 1)
            headers[key.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        if sink is None:
            while len(self.buffer) < length:
                self._fill()
            body, self.buffer = self.buffer[:length], self.buffer[length:]
            return status, headers, body, first
        got = len(self.buffer)
        sink(self.buffer)
        self.buffer = b""
        view = bytearray(1 << 20)
        while got < length:
            n = self.sock.recv_into(view, min(len(view), length - got))
            if n == 0:
                raise ConnectionError("connection closed")
            sink(view[:n])
            got += n
        return status, headers, b"", first


def fetch(port, target, expected_size, rounds):
    """Median MB/s and median ms to the first byte of a whole file over fresh connections."""
    rates, firsts = [], []
    for _ in range(rounds):
        conn = Timed(port)
        received = [0]
        start = time.perf_counter()
        conn.send("GET", target)
        status, _, _, first = conn.reply(lambda chunk: received.__setitem__(0, received[0] + len(chunk)))
        seconds = time.perf_counter() - start
        conn.close()
        assert status == 200 and received[0] == expected_size, (status, received[0], expected_size)
        rates.append(expected_size / seconds / 1e6)
        firsts.append(first * 1000)
    return statistics.median(rates), statistics.median(firsts)


def requests_per_second(port, target, count, rounds):
    rates, size = [], None
    for _ in range(rounds):
        conn = Timed(port)
        start = time.perf_counter()
        for _ in range(count):
            conn.send("GET", target)
            status, _, body, _ = conn.reply()
            assert status == 200, status
        rates.append(count / (time.perf_counter() - start))
        size = len(body)
        conn.close()
    return statistics.median(rates), size, body


def wait_for_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def start_nginx(root):
    conf = os.path.join(root, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off; worker_processes 1; pid %(root)s/nginx.pid; error_log %(root)s/error.log;
events { worker_connections 64; }
http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;
  client_body_temp_path %(root)s/tmp; proxy_temp_path %(root)s/tmp; fastcgi_temp_path %(root)s/tmp;
  uwsgi_temp_path %(root)s/tmp; scgi_temp_path %(root)s/tmp;
  server { listen 127.0.0.1:%(port)d; root %(root)s/www; } }
""" % {"root": root, "port": NGINX_PORT})
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    process = subprocess.Popen(["nginx", "-c", conf, "-p", root], stderr=subprocess.DEVNULL)
    wait_for_port(NGINX_PORT)
    return process


def progress(text):
    print(time.strftime("%H:%M:%S"), text, file=sys.stderr, flush=True)


def run_reference(reference, *args):
    out = subprocess.run([reference] + [str(a) for a in args], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def processor_ms(pid):
    """Processor time the process has used, all threads (ended ones too), user and system."""
    try:
        # The process's processor clock, in nanoseconds: the clock id Linux
        # gives a process (what clock_getcpuclockid makes), CPUCLOCK_SCHED.
        return time.clock_gettime((~pid << 3) | 2) * 1000.0
    except OSError:
        pass
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line, in clock ticks.
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--status-requests", type=int, default=5000)
    args = parser.parse_args()
    wsxagent = isolated(args.agent)
    work = tempfile.mkdtemp(prefix="wsx-agent-load-")
    os.chmod(work, 0o755)  # nginx workers read it as www-data
    agent = wsxagent.Agent()
    nginx = python_server = None
    figures = {}
    try:
        tiff = a4_rgb_lzw_tiff()
        source = os.path.join(work, "page.tif")
        with open(source, "wb") as f:
            f.write(tiff)
        body = json.dumps({"FileData": "data:image/tiff;base64," + base64.b64encode(tiff).decode(),
                           "PageSplitting": True}).encode()
        figures["import_body_mb"] = round(len(body) / 1e6, 2)

        agent.start()
        pid = agent.process.pid
        sid = agent.call("v1/createsession?app=load&closeexisting=true")["SessionID"]
        conn = Timed(49732)

        def call(method, target, payload=b""):
            conn.send(method, target, payload)
            status, _, reply, _ = conn.reply()
            assert status == 200, (status, reply[:300])
            return json.loads(reply)

        # createimportjob, each round a new job (the previous one stays in the
        # session). A first import runs unmeasured, as the library's first round
        # does; its time is reported apart.
        times, jobs = [], []
        start = time.perf_counter()
        call("POST", "/scanservice/v1/createimportjob?session=" + sid, body)
        figures["import_first_ms"] = round((time.perf_counter() - start) * 1000, 1)
        # Each import is followed by three rounds of the library (after its own
        # unmeasured first), so that both sides of a ratio run under the same
        # load of the machine; processor times are means over the rounds.
        processor, between, library_times, library_processor = 0.0, 0.0, [], []
        for _ in range(args.rounds):
            processor_start = processor_ms(pid)
            start = time.perf_counter()
            job = call("POST", "/scanservice/v1/createimportjob?session=" + sid, body)
            times.append((time.perf_counter() - start) * 1000)
            processor += processor_ms(pid) - processor_start
            assert (job["Status"], job["StatusCode"], job["NumberOfScannedImages"]) == (0, 1, 1), job
            jobs.append(job["ScanJobID"])
            between_start = processor_ms(pid)
            reference = run_reference(args.reference, "import", source, 3)
            library_times.append(reference["median_ms"])
            library_processor.append(reference["processor_mean_ms"])
            # What the agent does after a reply while the library runs: work
            # an import put off would show here.
            between += processor_ms(pid) - between_start
        processor /= args.rounds
        job = jobs[-1]
        figures["import_ms"] = round(statistics.median(times), 1)
        figures["import_library_ms"] = round(statistics.median(library_times), 2)
        figures["import_ratio"] = round(figures["import_ms"] / figures["import_library_ms"], 2)
        figures["import_processor_ms"] = round(processor, 1)
        figures["import_library_processor_ms"] = round(statistics.mean(library_processor), 2)
        figures["import_processor_ratio"] = round(processor / figures["import_library_processor_ms"], 2)
        figures["agent_processor_between_imports_ms"] = round(between / args.rounds, 1)
        progress('import_ratio' + " done")

        def version_path(image_id):
            folder = os.path.join(agent.data_folder, sid, job)
            path = os.path.join(folder, image_id + ".img")
            return path if os.path.isfile(path) else os.path.join(folder, "O_0.tif")

        # Chain steps: the split page into LZW, then quarter turns of the latest version.
        first = call("GET", "/scanservice/v1/getimageid?session=%s&scanjob=%s&imagenumber=0&filetype=%d"
                     "&compression=%d" % (sid, job, TIFF, LZW))
        latest = first["ImageID"]
        times = []
        for _ in range(args.rounds):
            start = time.perf_counter()
            step = call("GET", "/scanservice/v1/getimageid?session=%s&scanjob=%s&imagenumber=%s&rotation=1"
                        "&filetype=%d&compression=%d" % (sid, job, latest, TIFF, LZW))
            times.append((time.perf_counter() - start) * 1000)
            assert step["Status"] == 0 and step["ImageID"] != latest, step
            stored = version_path(latest)
            latest = step["ImageID"]
        reference = run_reference(args.reference, "step", stored, 1, LZW, args.rounds)
        figures["step_ms"] = round(statistics.median(times), 1)
        figures["step_library_ms"] = reference["median_ms"]
        figures["step_library_after_decode_ms"] = reference["after_decode_median_ms"]
        figures["step_ratio"] = round(figures["step_ms"] / reference["median_ms"], 2)
        progress('step_ratio' + " done")

        # An uncompressed version (26 MB) fetched whole, here and from nginx and http.server.
        image_id = call("GET", "/scanservice/v1/getimageid?session=%s&scanjob=%s&imagenumber=%s&filetype=%d"
                        "&compression=1" % (sid, job, latest, TIFF))["ImageID"]
        page = version_path(image_id)
        size = os.path.getsize(page)
        www = os.path.join(work, "www")
        os.makedirs(www)
        shutil.copyfile(page, os.path.join(www, "page.tif"))
        target = "/scanservice/v1/image?session=%s&imageid=%s" % (sid, image_id)
        figures["fetch_mb"] = round(size / 1e6, 1)
        figures["fetch_agent_mb_s"], figures["fetch_agent_first_byte_ms"] = fetch(49732, target, size, FETCHES)
        nginx = start_nginx(work)
        figures["fetch_nginx_mb_s"], figures["fetch_nginx_first_byte_ms"] = fetch(NGINX_PORT, "/page.tif", size,
                                                                                  FETCHES)
        python_server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                          "--directory", www, str(PYTHON_PORT)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(PYTHON_PORT)
        figures["fetch_python_mb_s"], _ = fetch(PYTHON_PORT, "/page.tif", size, FETCHES)
        best = max(figures["fetch_nginx_mb_s"], figures["fetch_python_mb_s"])
        figures["fetch_ratio"] = round(figures["fetch_agent_mb_s"] / best, 2)
        progress('fetch_ratio' + " done")

        # getstatus on one connection beside a static file of the same size.
        status_target = "/scanservice/v1/getstatus?session=%s&tokenid=%s" % (sid, job)
        rate, length, reply = requests_per_second(49732, status_target, args.status_requests, args.rounds)
        with open(os.path.join(www, "status.json"), "wb") as f:
            f.write(reply)
        figures["status_reply_bytes"] = length
        figures["status_agent_per_s"] = round(rate)
        rate, _, _ = requests_per_second(NGINX_PORT, "/status.json", args.status_requests, args.rounds)
        figures["status_nginx_per_s"] = round(rate)
        figures["status_ratio"] = round(figures["status_agent_per_s"] / figures["status_nginx_per_s"], 2)
        progress('status_ratio' + " done")

        for name in ("fetch_agent_mb_s", "fetch_nginx_mb_s", "fetch_python_mb_s", "fetch_agent_first_byte_ms",
                     "fetch_nginx_first_byte_ms"):
            figures[name] = round(figures[name], 1)
        figures["agent_vmhwm_mib"] = round(peak_memory_kib(pid) / 1024, 1)
        conn.close()
        agent.call("v1/endsession?session=" + sid)
    finally:
        for process in (nginx, python_server):
            if process is not None:
                process.terminate()
                process.wait()
        agent.cleanup()
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
