#!/usr/bin/env python3
"""Start-up time, idle memory and levels cost of the zx4 binary.

Starts zx4 with a fresh HOME in a private network namespace (so nothing
leaves the machine), on the default simulated devices or on one interface of
N inputs and N outputs (--channels N), with the engine running on it. Prints:
  startup_ms   spawn to the first answered request (GET /api/levels)
  idle_rss_mb  resident memory after --settle seconds of idling
With --levels-clients K it then opens K "/ws/levels" clients that read
everything for --seconds and prints the server's CPU share of one core over
that window and the levels messages each client received per second.

The HOME is seeded with HTTPS off, as the test servers are: a real first
start makes a key and certificate with the recipe beside the executable,
which is not part of the start-up figure. Several --binary values are run
in turn, run by run, so that builds compared are measured under the same
load. Unless --no-reference is given, each round also times nginx (from
Debian, when installed) from spawn to its first answer.

  bench/startup/startup_bench.py --binary build-release/bin/zx4 [--binary other/zx4]
      [--channels 512] [--runs 5] [--levels-clients 50 --seconds 10]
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
import threading
import time

PORT = 8080
NGINX_PORT = 18082
BUILT_IN = "ZX4VirtualInterface"


def enter_private_network():
    if os.environ.get("ZX4_BENCH_NETNS") == "1":
        return
    os.environ["ZX4_BENCH_NETNS"] = "1"
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                          sys.executable] + sys.argv)


def prepare_home(channels):
    home = tempfile.mkdtemp(prefix="zx4-startup-")
    os.makedirs(os.path.join(home, ".zx4"))
    environment = dict(os.environ, HOME=home, ZX4_LOG_FILE=os.path.join(home, "debug.log"))
    uid = BUILT_IN
    if channels:
        uid = "bench"
        fixture = os.path.join(home, "devices.json")
        with open(fixture, "w") as out:
            json.dump({"devices": [{"id": 40, "name": "Bench", "uid": uid, "clockDomain": 1,
                                    "inputs": channels, "outputs": channels}]}, out)
        environment["ZX4_SIM_DEVICES"] = fixture
    with open(os.path.join(home, ".zx4", "audio-config.json"), "w") as out:
        json.dump({"version": 1, "config": {"sampleRate": 48000, "bufferSize": 512,
                                            "inputDeviceUID": uid, "outputDeviceUID": uid}}, out)
    with open(os.path.join(home, ".zx4", "tls.json"), "w") as out:
        json.dump({"mode": "off"}, out)
    return home, environment


def answered(port=PORT):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as connection:
            connection.sendall(b"GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return connection.recv(16).startswith(b"HTTP/1.1 ")
    except OSError:
        return False


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class LevelsClient:
    """One "/ws/levels" connection; counts the levels messages it reads."""

    def __init__(self):
        self.levels = 0
        self.counting = False
        self.socket = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        self.socket.sendall(b"GET /ws/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            b"Sec-WebSocket-Version: 13\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.socket.recv(4096)
        self.buffer = bytearray(answer.split(b"\r\n\r\n", 1)[1])
        self.skip = 0  # payload bytes still to pass over
        self.socket.setblocking(False)

    def feed(self, chunk):
        # Only frame heads are kept; payloads are passed over by count.
        position = 0
        while position < len(chunk):
            if self.skip:
                passed = min(self.skip, len(chunk) - position)
                self.skip -= passed
                position += passed
                continue
            wanted = 34 - len(self.buffer)  # the longest head and 24 payload bytes
            self.buffer += chunk[position:position + wanted]
            position += wanted
            used = self.frame_head()
            if used is None:
                continue  # the head is not complete yet
            start, length = used
            self.skip = length - (len(self.buffer) - start)
            if self.skip < 0:  # the bytes past this frame's end are the next frame's
                position += self.skip
                self.skip = 0
            self.buffer.clear()

    def frame_head(self):
        """(head bytes, payload bytes) of the frame the buffer starts with."""
        if len(self.buffer) < 2:
            return None
        length, start = self.buffer[1] & 0x7F, 2
        if length == 126:
            length, start = int.from_bytes(self.buffer[2:4], "big"), 4
        elif length == 127:
            length, start = int.from_bytes(self.buffer[2:10], "big"), 10
        if len(self.buffer) < start + min(length, 24):
            return None
        if self.counting and b'"levels"' in self.buffer[start:start + 24]:
            self.levels += 1
        return start, length


def read_all(readers, stop):
    """Reads every connection on one thread until `stop` is set."""
    selector = selectors.DefaultSelector()
    for reader in readers:
        selector.register(reader.socket, selectors.EVENT_READ, reader)
    while not stop.is_set():
        for key, _ in selector.select(0.1):
            try:
                chunk = key.fileobj.recv(1 << 20)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            key.data.feed(chunk)


def one_run(binary, channels, settle, clients, seconds):
    home, environment = prepare_home(channels)
    started = time.monotonic()
    server = subprocess.Popen([binary], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not answered():
            if server.poll() is not None or time.monotonic() - started > 60:
                raise RuntimeError("zx4 did not answer; see " + os.path.join(home, "debug.log"))
            time.sleep(0.002)
        result = {"startup_ms": (time.monotonic() - started) * 1000.0}
        time.sleep(settle)
        result["idle_rss_mb"] = rss_mb(server.pid)
        if clients:
            stop = threading.Event()
            readers = [LevelsClient() for _ in range(clients)]
            reading = threading.Thread(target=read_all, args=(readers, stop), daemon=True)
            reading.start()
            time.sleep(1.0)  # every client past its full state
            for reader in readers:
                reader.counting = True
            cpu_before, wall_before = cpu_seconds(server.pid), time.monotonic()
            time.sleep(seconds)
            cpu_after, wall_after = cpu_seconds(server.pid), time.monotonic()
            counts = [reader.levels for reader in readers]
            stop.set()
            wall = wall_after - wall_before
            result["cpu_pct_of_one_core"] = (cpu_after - cpu_before) / wall * 100.0
            result["levels_per_client_per_s_min"] = min(counts) / wall
            result["levels_per_client_per_s_max"] = max(counts) / wall
        return result
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(home, ignore_errors=True)


def nginx_binary():
    for candidate in ("/usr/sbin/nginx", "/usr/bin/nginx"):
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def nginx_run(program):
    """nginx in the foreground with one worker: spawn to its first answer."""
    prefix = tempfile.mkdtemp(prefix="zx4-startup-nginx-")
    os.makedirs(os.path.join(prefix, "logs"))
    os.makedirs(os.path.join(prefix, "html", "api"))
    with open(os.path.join(prefix, "html", "api", "levels"), "w") as out:
        out.write("{}")
    config = os.path.join(prefix, "nginx.conf")
    with open(config, "w") as out:
        out.write(f"daemon off; master_process off; worker_processes 1; error_log {prefix}/logs/error.log; "
                  f"pid {prefix}/nginx.pid;\nevents {{ worker_connections 64; }}\n"
                  f"http {{ access_log off; server {{ listen 127.0.0.1:{NGINX_PORT}; root {prefix}/html; }} }}\n")
    started = time.monotonic()
    server = subprocess.Popen([program, "-p", prefix, "-c", config], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        while not answered(NGINX_PORT):
            if server.poll() is not None or time.monotonic() - started > 60:
                raise RuntimeError("nginx did not answer; see " + os.path.join(prefix, "logs", "error.log"))
            time.sleep(0.002)
        return {"startup_ms": (time.monotonic() - started) * 1000.0}
    finally:
        server.terminate()
        server.wait(10)
        shutil.rmtree(prefix, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", action="append", required=True, help="may be given more than once")
    parser.add_argument("--channels", type=int, default=0, help="one interface of N in / N out (0: default devices)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--levels-clients", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--no-reference", action="store_true", help="do not time nginx")
    arguments = parser.parse_args()
    binaries = [os.path.abspath(binary) for binary in arguments.binary]
    enter_private_network()
    reference = None if arguments.no_reference else nginx_binary()
    if not arguments.no_reference and reference is None:
        print("nginx is not installed: no reference figure (install Debian's nginx to compare)", flush=True)
    for run in range(arguments.runs):
        for binary in binaries:
            result = one_run(binary, arguments.channels, arguments.settle, arguments.levels_clients,
                             arguments.seconds)
            print(f"run {run + 1} {binary}: " + "  ".join(f"{key} {value:.1f}" for key, value in result.items()),
                  flush=True)
        if reference:
            result = nginx_run(reference)
            print(f"run {run + 1} nginx (reference): startup_ms {result['startup_ms']:.1f}", flush=True)


if __name__ == "__main__":
    main()
