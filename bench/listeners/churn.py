#!/usr/bin/env python3
"""A local user's connect-and-close loop against the control listener, and what it leaves behind.

Usage: churn.py COMMAND CYCLES [SECONDS]. COMMAND contains {port} (e.g. "agent --service" is not
enough: use the agent through listener_load.py, or a host of the listener library). Runs up to
CYCLES connect/close cycles (each 1,000th a query-state, which is answered in turn and so keeps the
backlog from overflowing) or until SECONDS pass, then reports the rate, the server's RSS and
descriptors after the first 1,000 cycles and at the end, and how long a stop request takes to end it.
"""
import json
import os
import socket
import subprocess
import sys
import time

COMMAND, CYCLES = sys.argv[1], int(sys.argv[2])
LIMIT = float(sys.argv[3]) if len(sys.argv) > 3 else 600


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, line, timeout=120):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return answer


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


port = free_port()
server = subprocess.Popen(COMMAND.replace("{port}", str(port)).split(), stderr=subprocess.DEVNULL)
deadline = time.time() + 20
while True:
    try:
        exchange(port, b'{"type":"query-state"}\n')
        break
    except OSError:
        if time.time() > deadline:
            raise SystemExit("no listener")
        time.sleep(0.05)

started = time.perf_counter()
figures = {}
done = 0
for done in range(1, CYCLES + 1):
    s = socket.create_connection(("127.0.0.1", port))
    s.close()
    if done % 1000 == 0:
        exchange(port, b'{"type":"query-state"}\n')
        if done == 1000:
            time.sleep(0.2)
            figures["rss_kib_after_1000"] = rss_kib(server.pid)
            figures["fds_after_1000"] = fds(server.pid)
        if time.perf_counter() - started > LIMIT:
            break
took = time.perf_counter() - started
time.sleep(0.2)
figures.update(cycles=done, seconds=round(took, 1), per_s=round(done / took),
               rss_kib_end=rss_kib(server.pid), fds_end=fds(server.pid))
stop_started = time.perf_counter()
exchange(port, b'{"type":"stop"}\n')
try:
    server.wait(10)
    figures["stop_ms"] = round((time.perf_counter() - stop_started) * 1000)
except subprocess.TimeoutExpired:
    figures["stop_ms"] = "no exit within 10 s"
    server.kill()
    server.wait()
print(json.dumps(figures))
