#!/usr/bin/env python3
"""Recording starts of many tracks, and the memory they hold, in the zx4 binary.

Starts zx4 with a fresh HOME in a private network namespace on one simulated
interface of --inputs inputs, each playing a -12 dB tone; its recordings
(primary and secondary copy) go to folders inside that HOME. Through the
HTTP API it makes --tracks tracks, maps them one to one onto the inputs,
turns each track's secondary copy on and sets every threshold to 0 dB, so
that no gate opens while the tracks are armed. Then two rounds, each from
idle:

  api    every track armed, then started by hand one request at a time
         (PATCH /api/tracks/<id>?trackState=3): the time of each answer
         (the answer comes once the track's files are open).
  gates  every track armed again, then one request lowers every threshold to -40 dB
         (PATCH /api/tracks/all?threshold=-40), so every gate opens in the
         same buffer: the time from that answer until each track's start is
         logged by the server ("Recording started for track", from its
         debug file), and until /api/recording/stats counts them all.

  stop-all  every track armed again and its gate opened as in the gates
         round, then one POST /api/recording/stop-all: the time of its answer, and
         the spread of the takes' lengths in frames (0 when every take ends
         in the buffer where the stop was asked, as they all began in one).

Each round records --seconds, then makes every track idle again. The
resident memory (VmRSS) is read after --settle seconds at each step: idle
before the first round, armed, recording, idle after each round.

  flock /tmp/zx4-bench.lock taskset -c 2,3 bench/recording/start_bench.py --binary build/bin/zx4
      [--tracks 256] [--inputs 512] [--seconds 5] [--settle 2] [--runs 1] [--keep-log FILE]
"""

import argparse
import datetime
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from startup_bench import PORT, answered, enter_private_network, prepare_home, rss_mb  # noqa: E402


class Api:
    """One keep-alive connection; every answer must be a success. The server
    closes a connection left idle for 60 s (sooner only when it needs the
    room), so one idle nearly that long is closed first and opened again (as
    a browser does)."""

    IDLE_SECONDS = 55.0

    def __init__(self):
        self.connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
        self.last_answer = time.monotonic()

    def call(self, method, path, body=None):
        if time.monotonic() - self.last_answer > self.IDLE_SECONDS:
            self.connection.close()
        headers = {"Content-Type": "application/json"} if body is not None else {}
        self.connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        answer = self.connection.getresponse()
        text = answer.read()
        self.last_answer = time.monotonic()
        if answer.status >= 300:
            raise RuntimeError(f"{method} {path}: {answer.status} {text[:200]!r}")
        return json.loads(text) if text else None

    def timed(self, method, path):
        began = time.perf_counter()
        self.call(method, path)
        return time.perf_counter() - began

    def recording(self):
        return self.call("GET", "/api/recording/stats")["recordingRecorders"]

    def set_states(self, tracks, state):
        return [self.timed("PATCH", f"/api/tracks/{track}?trackState={state}") for track in tracks]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def milliseconds(values):
    return (f"p50 {percentile(values, 0.5) * 1e3:.1f} ms, p99 {percentile(values, 0.99) * 1e3:.1f} ms, "
            f"max {max(values) * 1e3:.1f} ms")


def wait_until_recording(api, count, limit=120.0):
    end = time.perf_counter() + limit
    while api.recording() < count:
        if time.perf_counter() > end:
            raise RuntimeError(f"only {api.recording()} of {count} tracks recording")
        time.sleep(0.002)
    return time.perf_counter()


STARTED = re.compile(r"^\[?(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z?\]?.*Recording started for track")


def logged_starts(log_file, after):
    """Wall-clock times of the start lines logged after `after` (seconds since the epoch)."""
    times = []
    with open(log_file, errors="replace") as log:
        for line in log:
            found = STARTED.search(line)
            if not found:
                continue
            stamp = datetime.datetime.fromisoformat(found.group(1)).replace(tzinfo=datetime.timezone.utc).timestamp()
            if stamp >= after:
                times.append(stamp)
    return times


def take_frames(folder, since):
    """Frames of each 24-bit mono WAV file in `folder` written since `since` (seconds since the epoch)."""
    frames = []
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.getmtime(path) >= since:
            frames.append((os.path.getsize(path) - 44) // 3)
    return frames


def stop_all_round(api, home, tracks, arguments, settle):
    began_at = time.time()
    api.call("PATCH", "/api/tracks/all?threshold=0")
    api.set_states(tracks, 1)
    time.sleep(1.0)
    api.call("PATCH", "/api/tracks/all?threshold=-40")  # every take begins in one buffer
    wait_until_recording(api, len(tracks))
    time.sleep(arguments.seconds)
    answer = api.timed("POST", "/api/recording/stop-all")
    settle("idle after stop-all")
    frames = take_frames(os.path.join(home, "primary"), began_at)
    spread = max(frames) - min(frames) if frames else 0
    print(f"stop-all: answer {answer * 1e3:.0f} ms for {len(tracks)} tracks; {len(frames)} takes, "
          f"lengths {min(frames, default=0)}-{max(frames, default=0)} frames (spread {spread})")


def fixture(home, inputs):
    devices = {"devices": [{"id": 40, "name": "Bench", "uid": "bench", "clockDomain": 1, "inputs": inputs,
                            "outputs": 2,
                            "signals": [{"type": "sine", "levelDb": -12, "frequency": 200 + channel}
                                        for channel in range(inputs)]}]}
    with open(os.path.join(home, "devices.json"), "w") as out:
        json.dump(devices, out)


def one_run(arguments):
    home, environment = prepare_home(arguments.inputs)
    fixture(home, arguments.inputs)
    log_file = environment["ZX4_LOG_FILE"]
    server = subprocess.Popen([arguments.binary], env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    memory = {}

    def settle(step):
        time.sleep(arguments.settle)
        memory[step] = rss_mb(server.pid)

    try:
        while not answered():
            if server.poll() is not None:
                raise RuntimeError("zx4 ended before answering")
            time.sleep(0.01)
        api = Api()
        api.call("PATCH", "/api/recording/settings",
                 {"primaryPath": os.path.join(home, "primary"), "secondaryPath": os.path.join(home, "secondary")})
        tracks = list(range(1, arguments.tracks + 1))
        for _ in tracks:
            api.call("POST", "/api/tracks/create")
        api.call("POST", "/api/hw-labels/detect?mode=replace")
        api.call("PATCH", "/api/tracks/one-to-one")
        for track in tracks:
            api.call("PATCH", f"/api/tracks/{track}?secondaryRecordingEnabled=true")
        api.call("PATCH", "/api/tracks/all?threshold=0")  # armed, the gates stay shut until the second round
        settle("idle before")

        api.set_states(tracks, 1)
        settle("armed")
        began = time.perf_counter()
        starts = api.set_states(tracks, 3)
        all_open = wait_until_recording(api, len(tracks)) - began
        settle("recording")
        time.sleep(max(0.0, arguments.seconds - arguments.settle))
        api.set_states(tracks, 0)
        settle("idle after api")
        print(f"api:   {len(starts)} starts one at a time: {milliseconds(starts)}; "
              f"all {len(tracks)} recording {all_open * 1e3:.0f} ms after the first request")

        api.set_states(tracks, 1)
        time.sleep(1.0)
        opened_at = time.time()
        began = time.perf_counter()
        api.call("PATCH", "/api/tracks/all?threshold=-40")
        all_open = wait_until_recording(api, len(tracks)) - began
        time.sleep(arguments.seconds)
        api.set_states(tracks, 0)
        settle("idle after gates")
        gate_starts = [stamp - opened_at for stamp in logged_starts(log_file, opened_at)]
        if gate_starts:
            print(f"gates: {len(gate_starts)} starts logged after the gates opened: {milliseconds(gate_starts)}; "
                  f"all {len(tracks)} recording {all_open * 1e3:.0f} ms after the request")
        else:
            print(f"gates: all {len(tracks)} recording {all_open * 1e3:.0f} ms after the request "
                  f"(no start lines found in the debug file)")
        stop_all_round(api, home, tracks, arguments, settle)
        print("rss:   " + ", ".join(f"{step} {value:.1f} MB" for step, value in memory.items()))
    finally:
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        if arguments.keep_log:
            shutil.copyfile(log_file, arguments.keep_log)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--tracks", type=int, default=256)
    parser.add_argument("--inputs", type=int, default=512)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--keep-log", help="copy the server's debug file here at the end")
    arguments = parser.parse_args()
    arguments.binary = os.path.abspath(arguments.binary)
    enter_private_network()
    for run in range(arguments.runs):
        if arguments.runs > 1:
            print(f"run {run + 1}")
        one_run(arguments)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
