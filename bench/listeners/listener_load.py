#!/usr/bin/env python3
"""Accept cost of the service control listener with many other sockets on the machine.

Starts the agent's background runtime (--service) on a private control port, opens OTHER_SOCKETS
unrelated loopback sockets (established pairs, held open), then measures:
  - query-state round trips (median, 99th percentile and worst of QUERIES),
  - connect/close cycles per second (CYCLES, the last one confirmed by a query-state answer),
  - the two ways to find a peer's owner from this process: one exact sock_diag netlink lookup
    and one scan of /proc/net/tcp.
Usage: listener_load.py AGENT [OTHER_SOCKETS] [CYCLES]. AGENT is the agent executable, or a
command line containing {port} for any other program that serves the control listener. Needs enough descriptors for the
sockets (it raises its own limit; run as root for more than the hard limit).
"""
import json
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

AGENT = sys.argv[1]
OTHER = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
CYCLES = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
QUERIES = 200


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def query(port):
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b'{"type":"query-state"}\n')
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    took = time.perf_counter() - started
    if not answer.startswith(b'{"type":"state"'):
        raise SystemExit(f"unexpected answer: {answer[:80]!r}")
    return took


HOLDER = """
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4096)
held = []
for _ in range(int(sys.argv[1])):
    held.append(socket.create_connection(listener.getsockname()))
    held.append(listener.accept()[0])
print("ready", flush=True)
sys.stdin.read()
"""


def hold_sockets(count):
    """Holds `count` established loopback sockets (pairs) in helper processes, 8,000 per process
    so no process needs more descriptors than a usual limit allows. Returns the helpers."""
    helpers = []
    left = count // 2
    while left > 0:
        pairs = min(left, 4000)
        helper = subprocess.Popen([sys.executable, "-c", HOLDER, str(pairs)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        if helper.stdout.readline().strip() != "ready":
            raise SystemExit("a socket holder failed")
        helpers.append(helper)
        left -= pairs
    return helpers


def netlink_lookup(local, remote):
    """One exact sock_diag lookup of the TCP socket local -> remote (IPv4); returns its uid."""
    nl = netlink_lookup.sock
    req = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 0xFFFFFFFF)
    ident = struct.pack("!HH", local[1], remote[1]) + socket.inet_aton(local[0]) + b"\0" * 12
    ident += socket.inet_aton(remote[0]) + b"\0" * 12 + struct.pack("=III", 0, 0xFFFFFFFF, 0xFFFFFFFF)
    body = req + ident
    header = struct.pack("=IHHII", 16 + len(body), 20, 1, 1, 0)  # SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST
    nl.send(header + body)
    reply = nl.recv(8192)
    length, kind = struct.unpack_from("=IH", reply)
    if kind != 20:
        return None
    return struct.unpack_from("=I", reply, 16 + 4 + 48 + 4 + 4 + 4)[0]  # idiag_uid


netlink_lookup.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 4)  # NETLINK_SOCK_DIAG


def proc_scan(local, remote):
    wanted = "%08X:%04X %08X:%04X" % (
        struct.unpack("<I", socket.inet_aton(local[0]))[0], local[1],
        struct.unpack("<I", socket.inet_aton(remote[0]))[0], remote[1])
    with open("/proc/net/tcp") as table:
        for line in table:
            fields = line.split()
            if len(fields) > 9 and f"{fields[1]} {fields[2]}" == wanted:
                return int(fields[7])
    return None


def lookup_costs(samples=200):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    local, remote = client.getsockname(), client.getpeername()
    costs = {}
    for name, lookup in (("netlink_us", netlink_lookup), ("proc_scan_us", proc_scan)):
        assert lookup(local, remote) == os.geteuid(), name
        times = []
        for _ in range(samples):
            started = time.perf_counter()
            lookup(local, remote)
            times.append((time.perf_counter() - started) * 1e6)
        costs[name] = round(statistics.median(times), 1)
    for s in (client, server, listener):
        s.close()
    return costs


def main():
    home = tempfile.mkdtemp(prefix="listener-bench-")
    with open(os.path.join(home, "zarn_agent_config.json"), "w") as config:
        # Enrolled against a closed port: the runtime keeps running and retrying.
        config.write('{"installation_id":"inst_1","host_instance_id":"host_1","server_url":"http://127.0.0.1:9",'
                     '"device_name":"bench","registrations":[{"registration_id":"r1","tenant_id":"t1",'
                     '"tenant_name":"Tenant","customer_org_id":"","customer_org_name":"","device_id":"d1",'
                     '"api_key":"k1","state":"active","device_label":"bench"}],"device_id":"d1","api_key":"k1"}')
    port = free_port()
    env = dict(os.environ, ZARN_AGENT_HOME=home, ZARN_SERVICE_CONTROL_PORT=str(port))
    env.pop("ZARN_AGENT_CONFIG_PATH", None)
    command = AGENT.replace("{port}", str(port)).split() if "{port}" in AGENT else [AGENT, "--service"]
    agent = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 20
        while True:
            try:
                query(port)
                break
            except (OSError, SystemExit):
                if time.time() > deadline or agent.poll() is not None:
                    raise SystemExit("the runtime did not answer")
                time.sleep(0.1)
        held = hold_sockets(OTHER)
        with open("/proc/net/tcp") as table:
            rows = sum(1 for _ in table) - 1
        times = [query(port) for _ in range(QUERIES)]
        started = time.perf_counter()
        for i in range(CYCLES):
            s = socket.create_connection(("127.0.0.1", port))
            s.close()
            if i % 1000 == 999:
                query(port)  # answered in turn: keeps the backlog from overflowing
        query(port)
        rate = CYCLES / (time.perf_counter() - started)
        figures = {
            "other_sockets": OTHER,
            "tcp_table_rows": rows,
            "query_state_median_ms": round(statistics.median(times) * 1000, 2),
            "query_state_p99_ms": round(sorted(times)[int(len(times) * 0.99)] * 1000, 2),
            "query_state_max_ms": round(max(times) * 1000, 2),
            "connect_close_per_s": round(rate),
        }
        figures.update(lookup_costs())
        print(json.dumps(figures))
        for helper in held:
            helper.stdin.close()
            helper.wait(10)
    finally:
        agent.terminate()
        agent.wait(10)


main()
