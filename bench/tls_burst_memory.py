#!/usr/bin/python3
"""The agent's memory across bursts of half-open TLS connections.

Runs inside a private network namespace (it re-starts itself through
scripts/run-isolated when it is not in one) and starts the built agent with a
temporary HOME, as the end-to-end tests do. Each round opens --connections
connections to the HTTPS endpoint, sends each a real ClientHello and never
answers the server's reply, so every handshake stays half done; once the
agent has taken them all, the round closes them and waits for the agent to
settle. The agent's resident memory (VmRSS) is read before the first round,
with the burst open and after each round; what a closed connection held
should go back, so the figure after a round stays near the one before.

Prints the figures in MB as JSON. Measure an optimised build: under the
sanitizers the allocator is not the C library's.
Usage: bench/tls_burst_memory.py --agent build-rel/wsx.app/Contents/MacOS/wsx
       [--connections 2000] [--rounds 3] [--settle 3]
"""
import argparse
import json
import os
import resource
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from agent_load import isolated

HTTPS_PORT = 49735


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return round(int(line.split()[1]) / 1024, 1)
    return 0.0


def established_to(port):
    """Connections to `port` the agent has accepted and not closed."""
    count = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                count += 1
    return count


def burst(count, hello):
    """Opens `count` half-open TLS connections; returns their sockets."""
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", HTTPS_PORT), timeout=10)
        s.sendall(hello)
        sockets.append(s)
    return sockets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--connections", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=3.0)
    args = parser.parse_args()
    wsxagent = isolated(args.agent)

    # Both sides hold a descriptor per connection; the agent inherits this.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * args.connections + 1024)), hard))

    from wsxagent import client_hello
    agent = wsxagent.Agent()
    figures = {"connections": args.connections, "rounds": []}
    try:
        agent.start(wait_for=(49732, HTTPS_PORT))
        pid = agent.process.pid
        hello = client_hello()
        # One complete request first, so that the figures start from an
        # agent that has served HTTPS once.
        assert agent.request("v1/getstatus", https=True)[0] == 200
        time.sleep(args.settle)
        figures["before_mb"] = rss_mb(pid)
        for _ in range(args.rounds):
            sockets = burst(args.connections, hello)
            deadline = time.time() + 20
            while established_to(HTTPS_PORT) < args.connections and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(0.5)  # the agent answers each ClientHello
            open_mb = rss_mb(pid)
            for s in sockets:
                s.close()
            time.sleep(args.settle)
            figures["rounds"].append({"open_mb": open_mb, "after_mb": rss_mb(pid)})
        assert agent.request("v1/getstatus", https=True)[0] == 200
    finally:
        agent.stop()
        agent.cleanup()
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
