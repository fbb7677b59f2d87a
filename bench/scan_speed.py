#!/usr/bin/python3
"""A scan through the agent beside scanimage writing the same page.

Like with like: SANE's test backend (its glass widened to 297 mm), one A4
sheet from its feeder at 600 dpi in colour, "Color pattern", 8 bits (4960 x
7015 pixels, 104 MB of RGB); both sides write it as an uncompressed TIFF file
(the agent: "createscanjob" with TIFF and compression 1, after "A4" and the
feeder were chosen by tag). scanimage (sane-utils) runs as its own process:
its processor time is what wait4 reports for it (its backend's reader
included). The agent's is the processor time its own process spends from
loading the scanner to the end of the scan, plus all of its scanner
helper's (read from /proc just before the scanner is unloaded, with the
children it reaped): backend set-up, the scan and the page written. Wall
time: scanimage's run; the agent's scan job from "createscanjob" until the
job is done. Peak memory: the agent's VmHWM after the last round beside its
VmRSS before the first, and the helper's.

Runs inside a private network namespace (it re-starts itself through
scripts/run-isolated when it is not in one), with the agent on a temporary
HOME as the end-to-end tests start it. Checks once that the agent's page
file holds the same pixels as scanimage's. Each figure is the median of
--rounds rounds but the first (processor times also as means: /proc counts them in
clock ticks); prints them as JSON, with the ratios.
Usage: bench/scan_speed.py --agent build-rel/wsx.app/Contents/MacOS/wsx [--rounds 5]
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from agent_load import isolated  # noqa: E402 (after the path it needs)

TIFF, UNCOMPRESSED = 196608, 1
ORIGIN, APP = "http://bench.test", "bench"
RESOLUTION = 600
A4_MM = (210, 297)
TEST_CONF = """number_of_devices 1
geometry_max 297
mode Color
depth 8
resolution %d
test-picture "Color pattern"
""" % RESOLUTION
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def processor_seconds(pid, reaped_children=False):
    """User and system time of the process (its threads included), in
    seconds; with those of the children it reaped, as wait4 counts them."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    if reaped_children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / CLOCK_TICKS


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(p) for p in f.read().split()]
    return found


def open_helper(pid):
    """The agent's helper of the open scanner ("wsx-sane open ...")."""
    for child in children(pid):
        try:
            with open("/proc/%d/cmdline" % child, "rb") as f:
                argv = f.read().split(b"\0")
        except FileNotFoundError:
            continue
        if len(argv) > 1 and argv[0].endswith(b"wsx-sane") and argv[1] == b"open":
            return child
    return None


def scanimage_round(sane, out):
    """(processor seconds, wall seconds) of scanimage writing the page as TIFF."""
    env = dict(os.environ, SANE_CONFIG_DIR=sane)
    command = ["scanimage", "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Color", "--depth",
               "8", "--resolution", str(RESOLUTION), "--test-picture", "Color pattern", "-l", "0", "-t", "0", "-x",
               str(A4_MM[0]), "-y", str(A4_MM[1]), "--format=tiff", "-o", out]
    started = time.perf_counter()
    process = subprocess.Popen(command, env=env, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    if status != 0:
        raise RuntimeError("scanimage failed with %d" % status)
    return usage.ru_utime + usage.ru_stime, wall


class AgentScanner:
    def __init__(self, agent):
        self.agent = agent
        reply = self.call_raw("v2/createsession?app=%s&warndisableoption=1" % APP)
        self.sid = reply["SessionID"]
        deadline = time.time() + 30
        while True:
            listed = self.wait(self.call("getscannerlist"))
            self.names = [s["ScannerName"] for s in listed.get("Scanners", [])]
            if self.names or time.time() > deadline:
                break
            time.sleep(0.1)
        if not self.names:
            raise RuntimeError("the agent lists no scanner: %r" % listed)

    def call_raw(self, path):
        return self.agent.call(path, headers={"Origin": ORIGIN})

    def call(self, method, query=""):
        return self.call_raw("v2/%s?session=%s%s" % (method, self.sid, query))

    def wait(self, reply, timeout=300):
        if reply.get("Status") != 0:
            raise RuntimeError(repr(reply))
        deadline = time.time() + timeout
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.01)
            reply = self.call("getstatus", "&tokenid=" + reply["TokenID"])
        return reply

    def round(self):
        """(agent seconds, helper seconds, scan wall seconds, job identifier, helper VmHWM KiB)."""
        pid = self.agent.process.pid
        agent_before = processor_seconds(pid)
        loaded = self.wait(self.call("loadscannerbyname", "&scannername=" + self.names[0].replace(" ", "%20")))
        if loaded.get("StatusCode") != 1:
            raise RuntimeError(repr(loaded))
        for tag, value in ((1300, 3), (5940, 4)):  # the feeder, colour
            self.check(self.call("settagintegervalue", "&tagid=%d&value=%d" % (tag, value)))
        self.check(self.call("settagstringvalue", "&tagid=1294&value=A4"))
        self.check(self.call("settagrationalvalue", "&tagid=282&numerator=%d&denominator=1" % RESOLUTION))
        started = time.perf_counter()
        job = self.wait(self.call("createscanjob", "&pages=1&filetype=%d&compression=%d" % (TIFF, UNCOMPRESSED)))
        wall = time.perf_counter() - started
        if (job.get("StatusCode"), job.get("NumberOfScannedImages")) != (1, 1):
            raise RuntimeError(repr(job))
        helper = open_helper(pid)
        helper_seconds = processor_seconds(helper, reaped_children=True) if helper else 0.0
        helper_peak = status_kib(helper, "VmHWM") if helper else 0
        agent_seconds = processor_seconds(pid) - agent_before
        self.check(self.call("unloadscanner"))
        return agent_seconds, helper_seconds, wall, job["ScanJobID"], helper_peak

    def check(self, reply):
        if reply.get("Status") != 0:
            raise RuntimeError(repr(reply))


def page_file(home, job):
    for folder, _, files in os.walk(home):
        if os.path.basename(folder) == job:
            for name in files:
                if name.startswith("O_") and name.endswith(".tif"):
                    return os.path.join(folder, name)
    return None


def tiff_pixels(path):
    """(width, height, samples, pixel bytes) of a TIFF file's first page,
    uncompressed 8-bit, from its strips."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[:2] == b"II" else ">"
    offset = struct.unpack(order + "I", data[4:8])[0]
    count = struct.unpack(order + "H", data[offset:offset + 2])[0]
    tags = {}
    for i in range(count):
        entry = data[offset + 2 + 12 * i:offset + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        size = {3: 2, 4: 4}.get(kind)
        if size is None:
            continue
        raw = entry[8:12] if n * size <= 4 else data[struct.unpack(order + "I", entry[8:12])[0]:][:n * size]
        tags[tag] = struct.unpack(order + ("H" if size == 2 else "I") * n, raw[:n * size])
    if tags.get(259, (1,))[0] != 1 or set(tags.get(258, (8,))) != {8}:
        raise RuntimeError("%s is not an uncompressed 8-bit TIFF" % path)
    pixels = b"".join(data[o:o + n] for o, n in zip(tags[273], tags[279]))
    return tags[256][0], tags[257][0], tags.get(277, (1,))[0], pixels


def same_pixels(first, second):
    a, b = tiff_pixels(first), tiff_pixels(second)
    if a[:3] != b[:3]:
        print("sizes differ: %r and %r" % (a[:3], b[:3]), file=sys.stderr)
    return a == b and a[2] == 3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    wsxagent = isolated(args.agent)
    from test_scanning import consent_settings
    work = tempfile.mkdtemp(prefix="wsx-scan-speed-")
    sane = os.path.join(work, "sane")
    os.mkdir(sane)
    with open(os.path.join(sane, "dll.conf"), "w") as f:
        f.write("test\n")
    with open(os.path.join(sane, "test.conf"), "w") as f:
        f.write(TEST_CONF)
    reference = os.path.join(work, "scanimage.tif")
    agent = wsxagent.Agent(env={"SANE_CONFIG_DIR": sane})
    try:
        agent.write_settings(consent_settings(APP, ORIGIN))
        agent.start()
        scanner = AgentScanner(agent)
        rss_before = status_kib(agent.process.pid, "VmRSS")
        scanimage_rounds, agent_rounds = [], []
        helper_peak = 0
        for number in range(args.rounds):
            scanimage_rounds.append(scanimage_round(sane, reference))
            agent_seconds, helper_seconds, wall, job, helper_peak = scanner.round()
            agent_rounds.append((agent_seconds + helper_seconds, wall, agent_seconds, helper_seconds))
            if number == 0:
                stored = page_file(agent.home, job)
                if not stored or not same_pixels(stored, reference):
                    raise RuntimeError("the agent's page differs from scanimage's (%s)" % stored)
                width, height = tiff_pixels(reference)[:2]
        agent_peak = status_kib(agent.process.pid, "VmHWM")
        # The first round warms up (the agent maps its page memory, loads the
        # file writer); the figures are of the others.
        scanimage_rounds, agent_rounds = scanimage_rounds[1:] or scanimage_rounds, agent_rounds[1:] or agent_rounds
        figures = {
            "conditions": "median of %d rounds after a first, %d x %d RGB at %d dpi, uncompressed TIFF, "
                          "%d processors online, load average %.1f"
                          % (len(agent_rounds), width, height, RESOLUTION, os.cpu_count(), os.getloadavg()[0]),
            "scanimage_cpu_s": statistics.median(r[0] for r in scanimage_rounds),
            "scanimage_wall_s": statistics.median(r[1] for r in scanimage_rounds),
            "agent_cpu_s": statistics.median(r[0] for r in agent_rounds),
            "agent_scan_wall_s": statistics.median(r[1] for r in agent_rounds),
            "agent_process_cpu_s": statistics.median(r[2] for r in agent_rounds),
            "helper_cpu_s": statistics.median(r[3] for r in agent_rounds),
            "page_mb": width * height * 3 / 1e6,
            "agent_rss_before_scans_mib": rss_before / 1024,
            "agent_peak_rss_mib": agent_peak / 1024,
            "helper_peak_rss_mib": helper_peak / 1024,
        }
        # Processor times come in clock ticks (10 ms): the means as well.
        figures["scanimage_cpu_mean_s"] = statistics.mean(r[0] for r in scanimage_rounds)
        figures["agent_cpu_mean_s"] = statistics.mean(r[0] for r in agent_rounds)
        figures["cpu_ratio"] = figures["agent_cpu_s"] / figures["scanimage_cpu_s"]
        figures["cpu_ratio_of_means"] = figures["agent_cpu_mean_s"] / figures["scanimage_cpu_mean_s"]
        figures["wall_ratio"] = figures["agent_scan_wall_s"] / figures["scanimage_wall_s"]
        print(json.dumps(figures, indent=2))
    finally:
        agent.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
