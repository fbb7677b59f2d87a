#!/usr/bin/python3
"""The agent's memory and answer times under many large request bodies at once.

Runs inside a private network namespace (it re-starts itself through
scripts/run-isolated when it is not in one) and starts the built agent with a
temporary HOME, as the end-to-end tests do. --clients clients, alternately on
the HTTP and the HTTPS endpoint, each send one body of --megabytes MiB to
"checkupdate" at the same moment, chunked (in chunks of --chunk-kib KiB) or
with a Content-Length, as fast as the agent takes it. Each body must be
answered: with the method's reply (-35) once its memory was had, or with 503
when it waited too long for it.

Prints as JSON: the replies by status; for each client the seconds from its
first byte to its answer; the agent's peak resident memory (VmHWM) before and
after, its resident memory once the bodies have gone (after --settle
seconds), and its processor time. Measure an optimised build: under the
sanitizers the allocator is not the C library's.
Usage: bench/body_memory.py --agent build-rel/wsx.app/Contents/MacOS/wsx
       [--clients 20] [--megabytes 100] [--chunk-kib 64] [--framing chunked]
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from agent_load import isolated
from scan_speed import processor_seconds, status_kib

HEAD = (b"POST /scanservice/v1/checkupdate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Type: application/json\r\n")


def request_bytes(framing, body_bytes, chunk_bytes):
    """The whole request: its head and its body, framed."""
    if framing == "length":
        return HEAD + b"Content-Length: %d\r\n\r\n" % body_bytes + b"{" * body_bytes
    chunk = b"%x\r\n" % chunk_bytes + b"{" * chunk_bytes + b"\r\n"
    count, rest = divmod(body_bytes, chunk_bytes)
    last = b"%x\r\n" % rest + b"{" * rest + b"\r\n" if rest else b""
    return HEAD + b"Transfer-Encoding: chunked\r\n\r\n" + chunk * count + last + b"0\r\n\r\n"


def read_status(sock):
    """(HTTP status, "Status" of the envelope) of the reply on `sock`."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("closed before a reply")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = next(int(line.split(":", 1)[1]) for line in lines if line.lower().startswith("content-length:"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), json.loads(body)["Status"]


def send_all(agent, count, request, timeout):
    """Sends `request` on `count` connections at once; [(https, status, envelope status, seconds)]."""
    outcomes = [None] * count
    start = threading.Barrier(count)

    def client(index):
        https = index % 2 == 1
        sock = socket.create_connection(("127.0.0.1", 49735 if https else 49732), timeout=timeout)
        if https:
            sock = agent.ssl_context().wrap_socket(sock, server_hostname="127.0.0.1")
        outcome = ("no reply", None)
        start.wait()
        began = time.monotonic()
        try:
            try:
                sock.sendall(request)
            except OSError:
                pass  # refused while sending: its reply may still be there
            outcome = read_status(sock)
        except (OSError, EOFError, ValueError) as error:
            outcome = ("no reply: %s" % error, None)
        finally:
            sock.close()
        outcomes[index] = (https,) + tuple(outcome) + (round(time.monotonic() - began, 2),)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return outcomes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--chunk-kib", type=int, default=64)
    parser.add_argument("--framing", choices=("chunked", "length"), default="chunked")
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    wsxagent = isolated(args.agent)
    request = request_bytes(args.framing, args.megabytes << 20, args.chunk_kib << 10)
    agent = wsxagent.Agent()
    figures = {"clients": args.clients, "megabytes": args.megabytes, "framing": args.framing}
    try:
        agent.start(wait_for=(49732, 49735))
        pid = agent.process.pid
        # Both endpoints have served once, so the start belongs to the baseline.
        assert agent.request("v1/getstatus")[0] == 200
        assert agent.request("v1/getstatus", https=True)[0] == 200
        figures["before_peak_mib"] = round(status_kib(pid, "VmHWM") / 1024, 1)
        figures["before_resident_mib"] = round(status_kib(pid, "VmRSS") / 1024, 1)
        processor_before = processor_seconds(pid)
        outcomes = send_all(agent, args.clients, request, args.timeout)
        figures["processor_seconds"] = round(processor_seconds(pid) - processor_before, 2)
        figures["peak_mib"] = round(status_kib(pid, "VmHWM") / 1024, 1)
        time.sleep(args.settle)
        figures["after_resident_mib"] = round(status_kib(pid, "VmRSS") / 1024, 1)
        replies = {}
        for _, status, envelope, _ in outcomes:
            key = "%s %s" % (status, envelope)
            replies[key] = replies.get(key, 0) + 1
        figures["replies"] = replies
        seconds = sorted(o[3] for o in outcomes)
        figures["seconds_to_answer"] = {"min": seconds[0], "median": seconds[len(seconds) // 2],
                                        "max": seconds[-1]}
        figures["clients_by_seconds"] = [{"https": o[0], "status": o[1], "seconds": o[3]} for o in outcomes]
        assert agent.request("v1/getstatus")[0] == 200
    finally:
        agent.stop()
        agent.cleanup()
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
