#!/usr/bin/env python3
"""What large answers held for clients that never read cost in memory.

Starts zx4 with a fresh HOME in a private network namespace (loopback only),
names --buses buses with 1,048,000 characters each (the bus list then
answers 8.4 MB for eight), reads the list once whole (its route's size is
then known), and opens --clients connections, each from a loopback address
of its own, that ask for the list and never read. After --seconds it prints
the server's resident memory (VmRSS, its anonymous part, and VmHWM from
/proc/<pid>/status) before and while they wait, how many of the server's
connections have part of an answer in their send queue (the answers held),
and the memory once they have gone.

  taskset -c 2,3 bench/server/held_answers_bench.py --binary build/bin/zx4 [--clients 256] [--buses 8]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from startup_bench import PORT, answered, enter_private_network, prepare_home  # noqa: E402


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024
    return "VmRSS {VmRSS:.1f} MiB (anonymous {RssAnon:.1f}), VmHWM {VmHWM:.1f} MiB".format(**fields)


def exchange(request, source="127.0.0.1", read=True):
    connection = socket.socket()
    connection.bind((source, 0))
    connection.connect(("127.0.0.1", PORT))
    connection.sendall(request)
    if not read:
        return connection
    answer = b""
    while chunk := connection.recv(1 << 20):
        answer += chunk
    connection.close()
    return answer


def answers_held():
    lines = subprocess.run(["ss", "-tnH", "state", "established", "sport", f"= :{PORT}"],
                           capture_output=True, text=True).stdout.splitlines()
    return sum(1 for line in lines if int(line.split()[1]) > 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--clients", type=int, default=256)
    parser.add_argument("--buses", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=6)
    arguments = parser.parse_args()
    enter_private_network()
    _, environment = prepare_home(0)
    server = subprocess.Popen([arguments.binary], env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        while not answered():
            time.sleep(0.1)
        for index in range(arguments.buses):
            body = json.dumps({"name": chr(ord("a") + index % 26) * 1_048_000}).encode()
            created = exchange(b"POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            assert created.startswith(b"HTTP/1.1 201"), created[:200]
        whole = exchange(b"GET /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        print(f"the bus list: {len(whole):,} bytes")
        time.sleep(2)
        print("before:", memory(server.pid))
        waiting = [exchange(b"GET /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                            f"127.0.{4 + client // 250}.{client % 250 + 1}", read=False)
                   for client in range(arguments.clients)]
        time.sleep(arguments.seconds)
        print(f"while {arguments.clients} wait:", memory(server.pid), f"- answers held: {answers_held()}")
        for connection in waiting:
            connection.close()
        time.sleep(3)
        print("once they have gone:", memory(server.pid))
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
