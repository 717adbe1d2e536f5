#!/usr/bin/env python3
"""GET /api/tracks in the zx4 binary beside nginx serving the same bytes as a file.

Starts zx4 with a fresh HOME in a private network namespace (loopback only)
on the built-in simulated interface, makes tracks until the answer to
GET /api/tracks is at least --bytes long, and writes that answer to a file
that nginx (one worker, no access log, on its own loopback port) serves.
Then the same client fetches the list from zx4 and the file from nginx, in
turn, --rounds times: --connections keep-alive connections on one event loop,
each sending its next request once the answer to the last is in, for
--seconds each. For each server it prints the requests per second and the
server's process CPU time (utime + stime from /proc/<pid>/stat) per request,
and the ratio of zx4's to nginx's.

  flock /tmp/zx4-bench.lock taskset -c 2,3 bench/server/tracks_bench.py --binary build/bin/zx4
      [--bytes 11500] [--connections 4] [--seconds 10] [--rounds 3]

Pin it (taskset): zx4, nginx and the client share the cores given.
"""

import argparse
import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from startup_bench import (NGINX_PORT, PORT, answered, cpu_seconds, enter_private_network,  # noqa: E402
                           nginx_binary, prepare_home)


def fetch(path):
    with urllib.request.urlopen(f"http://127.0.0.1:{PORT}{path}", timeout=30) as answer:
        return answer.read()


def post(path):
    request = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", method="POST")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read()


class Connection:
    """One keep-alive connection that asks again as soon as an answer is complete."""

    def __init__(self, port, request):
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.socket.setblocking(False)
        self.request = request
        self.buffer = b""
        self.answers = 0
        self.socket.send(self.request)

    def readable(self):
        data = self.socket.recv(1 << 20)
        if not data:
            raise RuntimeError("the server closed a connection")
        self.buffer += data
        while True:
            head_end = self.buffer.find(b"\r\n\r\n")
            if head_end < 0:
                return
            head = self.buffer[:head_end].decode("latin-1")
            if not head.startswith("HTTP/1.1 200"):
                raise RuntimeError("answer: " + head.splitlines()[0])
            length = next(int(line.split(":", 1)[1]) for line in head.split("\r\n")
                          if line.lower().startswith("content-length:"))
            end = head_end + 4 + length
            if len(self.buffer) < end:
                return
            self.buffer = self.buffer[end:]
            self.answers += 1
            self.socket.send(self.request)


def load(port, path, pid, connections, seconds):
    """Requests per second and the server's CPU microseconds per request."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    selector = selectors.DefaultSelector()
    open_connections = [Connection(port, request) for _ in range(connections)]
    for connection in open_connections:
        selector.register(connection.socket, selectors.EVENT_READ, connection)
    cpu_before = cpu_seconds(pid)
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        for key, _ in selector.select(timeout=1.0):
            key.data.readable()
    elapsed = time.monotonic() - began
    cpu = cpu_seconds(pid) - cpu_before
    requests = sum(connection.answers for connection in open_connections)
    for connection in open_connections:
        selector.unregister(connection.socket)
        connection.socket.close()
    return requests / elapsed, cpu / requests * 1e6


def start_nginx(program, body):
    prefix = tempfile.mkdtemp(prefix="zx4-tracks-bench-nginx-")
    os.makedirs(os.path.join(prefix, "logs"))
    os.makedirs(os.path.join(prefix, "html", "api"))
    with open(os.path.join(prefix, "html", "api", "tracks"), "wb") as out:
        out.write(body)
    config = os.path.join(prefix, "nginx.conf")
    with open(config, "w") as out:
        out.write(f"daemon off; master_process off; worker_processes 1; error_log {prefix}/logs/error.log; "
                  f"pid {prefix}/nginx.pid;\nevents {{ worker_connections 64; }}\n"
                  f"http {{ access_log off; keepalive_requests 1000000000; default_type application/json; "
                  f"server {{ listen 127.0.0.1:{NGINX_PORT}; root {prefix}/html; }} }}\n")
    server = subprocess.Popen([program, "-p", prefix, "-c", config], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    while not answered(NGINX_PORT):
        if server.poll() is not None:
            raise RuntimeError("nginx did not start; see " + os.path.join(prefix, "logs", "error.log"))
        time.sleep(0.01)
    return server, prefix


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bytes", type=int, default=11500)
    parser.add_argument("--connections", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    arguments.binary = os.path.abspath(arguments.binary)
    program = nginx_binary()
    if program is None:
        sys.exit("nginx is not installed: no reference (install Debian's nginx-light)")
    enter_private_network()

    home, environment = prepare_home(0)
    zx4 = subprocess.Popen([arguments.binary], env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    nginx = None
    prefix = None
    try:
        while not answered():
            if zx4.poll() is not None:
                raise RuntimeError("zx4 ended before answering")
            time.sleep(0.01)
        body = fetch("/api/tracks")
        while len(body) < arguments.bytes:
            post("/api/tracks/create")
            body = fetch("/api/tracks")
        tracks = len(json.loads(body)["tracks"]) if body.startswith(b"{") else len(json.loads(body))
        print(f"GET /api/tracks: {len(body)} bytes, {tracks} tracks; {arguments.connections} connections, "
              f"{arguments.seconds:g} s a window")
        nginx, prefix = start_nginx(program, body)
        for round_number in range(arguments.rounds):
            rate, cpu = load(PORT, "/api/tracks", zx4.pid, arguments.connections, arguments.seconds)
            nginx_rate, nginx_cpu = load(NGINX_PORT, "/api/tracks", nginx.pid, arguments.connections,
                                         arguments.seconds)
            print(f"round {round_number + 1}: zx4 {rate:.0f} requests/s, {cpu:.1f} us CPU a request; "
                  f"nginx {nginx_rate:.0f} requests/s, {nginx_cpu:.1f} us; "
                  f"zx4/nginx CPU a request {cpu / nginx_cpu:.2f}, rate {rate / nginx_rate:.2f}")
            sys.stdout.flush()
    finally:
        zx4.terminate()
        zx4.wait(30)
        if nginx is not None:
            nginx.terminate()
            nginx.wait(10)
        if prefix is not None:
            shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
