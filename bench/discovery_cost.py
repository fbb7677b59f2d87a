#!/usr/bin/python3
"""What scanner discovery costs an idle session, and how soon a new scanner
is listed.

Idle cost: the agent with Debian's installed SANE configuration
(/etc/sane.d, its dll.conf and dll.d; no SANE_CONFIG_DIR), one session open
and nothing asked of it. After the session's first list and a settling
time, the processor time (user and system) of the agent and of every helper
process it runs is summed over --seconds: the agent's own, that of the
children it reaped meanwhile, and that of its live children, read from
/proc at both ends. Printed per minute.

New scanner: Debian's backend list with one host in net.conf (127.0.0.1,
where nothing listens at first) and a saned of the script's own serving
SANE's test backend on it. Each round stops saned, waits until the
session's list has lost its scanner, waits a random part of a discovery
interval, starts saned and polls "getscannerlist" (every 0.1 s) until the
scanner is listed: the time from saned listening to the list holding it.
Checks once that the listed scanner is saned's.

Runs inside a private network namespace (it re-starts itself through
scripts/run-isolated when it is not in one), with the agent on a temporary
HOME as the end-to-end tests start it. Prints the figures as JSON.
Usage: bench/discovery_cost.py --agent build-rel/wsx.app/Contents/MacOS/wsx [--seconds 60] [--rounds 8]
"""
import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from agent_load import isolated  # noqa: E402 (after the path it needs)

ORIGIN, APP = "http://bench.test", "bench"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SANED = shutil.which("saned") or "/usr/sbin/saned"
SANE_PORT = 6566
NET_SCANNER = "Noname frontend-tester"  # net:127.0.0.1:test:0


def stat_ticks(pid):
    """(own ticks, reaped children's ticks) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14])


def descendants(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            continue
    for child in list(found):
        found += descendants(child)
    return found


def tree_seconds(pid):
    """Processor seconds of the process, of the children it reaped and of
    its live descendants (with the children they reaped)."""
    own, reaped = stat_ticks(pid)
    ticks = own + reaped
    for child in descendants(pid):
        try:
            own, reaped = stat_ticks(child)
        except (FileNotFoundError, ProcessLookupError):
            continue  # reaped meanwhile: counted in its parent's next reading
        ticks += own + reaped
    return ticks / CLOCK_TICKS


class Session:
    def __init__(self, agent):
        self.agent = agent
        self.sid = agent.call("v2/createsession?app=%s&warndisableoption=1" % APP,
                              headers={"Origin": ORIGIN})["SessionID"]

    def listed(self):
        reply = self.call("getscannerlist")
        deadline = time.time() + 30
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.01)
            reply = self.call("getstatus", "&tokenid=" + reply["TokenID"])
        return [s["ScannerName"] for s in reply.get("Scanners", [])]

    def call(self, method, query=""):
        return self.agent.call("v2/%s?session=%s%s" % (method, self.sid, query), headers={"Origin": ORIGIN})


def idle_cost(wsxagent, consent_settings, seconds, settle):
    agent = wsxagent.Agent()
    try:
        agent.write_settings(consent_settings(APP, ORIGIN))
        agent.start()
        session = Session(agent)
        first = session.listed()
        time.sleep(settle)
        pid = agent.process.pid
        before, started = tree_seconds(pid), time.monotonic()
        time.sleep(seconds)
        after, ended = tree_seconds(pid), time.monotonic()
        helpers = len(descendants(pid))
        session.call("endsession")
        if agent.stop() != 0:
            raise RuntimeError("the agent did not end cleanly")
        return {"first_list": first, "cpu_s_per_minute": (after - before) * 60 / (ended - started),
                "measured_s": ended - started, "helpers_running": helpers}
    finally:
        agent.cleanup()


class Saned:
    def __init__(self, folder, listening):
        self.folder, self.listening, self.process = folder, listening, None

    def start(self):
        self.process = subprocess.Popen([SANED, "-l", "-e", "-b", "127.0.0.1"],
                                        env=dict(os.environ, SANE_CONFIG_DIR=self.folder),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 10
        while ("127.0.0.1", SANE_PORT) not in self.listening():
            if time.time() > deadline:
                raise RuntimeError("saned did not listen")
            time.sleep(0.005)
        return time.monotonic()

    def stop(self):
        if self.process:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            self.process = None


def new_scanner_delays(wsxagent, consent_settings, work, rounds, interval):
    served = os.path.join(work, "saned")
    client = os.path.join(work, "client")
    os.makedirs(served)
    os.makedirs(client)
    files = {served: {"dll.conf": "test\n", "test.conf": "number_of_devices 1\n", "saned.conf": "127.0.0.1\n"},
             client: {"net.conf": "connect_timeout = 3\n127.0.0.1\n"}}
    with open("/etc/sane.d/dll.conf") as f:
        files[client]["dll.conf"] = f.read()
    for folder, texts in files.items():
        for name, text in texts.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
    saned = Saned(served, wsxagent.listening_sockets)
    # Every other file of SANE's (the backends' own) from /etc/sane.d.
    agent = wsxagent.Agent(env={"SANE_CONFIG_DIR": client + ":"})
    delays = []
    try:
        agent.write_settings(consent_settings(APP, ORIGIN))
        agent.start()
        session = Session(agent)
        rng = random.Random(20260101)
        for number in range(rounds):
            saned.stop()
            deadline = time.time() + 60
            while NET_SCANNER in session.listed():
                if time.time() > deadline:
                    raise RuntimeError("the scanner of the stopped saned stays listed")
                time.sleep(0.2)
            time.sleep(rng.uniform(0, interval))
            up = saned.start()
            while True:
                names = session.listed()
                if NET_SCANNER in names:
                    break
                if time.monotonic() - up > 60:
                    raise RuntimeError("saned's scanner was not listed within a minute: %r" % names)
                time.sleep(0.1)
            delays.append(time.monotonic() - up)
            if number == 0 and names != [NET_SCANNER]:
                raise RuntimeError("listed %r, not saned's scanner alone" % names)
        session.call("endsession")
        return delays
    finally:
        saned.stop()
        agent.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    wsxagent = isolated(args.agent)
    from test_scanning import consent_settings
    work = tempfile.mkdtemp(prefix="wsx-discovery-cost-")
    try:
        load_before = os.getloadavg()[0]
        idle = idle_cost(wsxagent, consent_settings, args.seconds, args.settle)
        delays = new_scanner_delays(wsxagent, consent_settings, work, args.rounds, 5.0)
        figures = {
            "conditions": "Debian's /etc/sane.d (%d backends), one idle session, %.0f s measured after %.0f s; "
                          "%d processors online, load average %.1f before, %.1f after"
                          % (len(backends()), idle["measured_s"], args.settle, os.cpu_count(), load_before,
                             os.getloadavg()[0]),
            "idle_cpu_s_per_minute": idle["cpu_s_per_minute"],
            "helpers_running_while_idle": idle["helpers_running"],
            "new_scanner_listed_s": {"rounds": len(delays), "median": statistics.median(delays),
                                     "max": max(delays), "all": [round(d, 2) for d in delays]},
        }
        print(json.dumps(figures, indent=2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def backends():
    names = []
    with open("/etc/sane.d/dll.conf") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                names.append(line)
    return names


if __name__ == "__main__":
    main()
