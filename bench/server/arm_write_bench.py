#!/usr/bin/env python3
"""What an operator's write costs while many tracks record to the same disk.

A write is answered once its settings file is synced (the file, then its
folder), so on a disk that other work keeps busy each write waits for that.
Starts zx4 with a fresh HOME (on disk, in the system's temporary folder) in
a private network namespace, on one simulated interface whose inputs each
play a -12 dB tone, and makes --recorders + --arms tracks mapped one to one
onto them, every threshold at 0 dB so that arming opens no gate. Then:

  quiet  the --arms tracks armed and made idle again one request at a time
         (PATCH /api/tracks/<id>?trackState=1, then =0), nothing recording;
  busy   the same while the --recorders tracks record to HOME (started by
         hand, trackState=3), and, with --writer, beside a process that
         writes and syncs 16 MB at a time to the same folder.

Each prints the time of the arms' answers (p50, p99, max) over --rounds.
Run it under ../shared/tools/slow-fsync to see a disk whose syncs take
SLOW_FSYNC_MS longer:

  flock /tmp/zx4-bench.lock taskset -c 2,3 bench/server/arm_write_bench.py --binary build/bin/zx4
      [--recorders 64] [--arms 32] [--rounds 2] [--settle 2] [--writer]
  SLOW_FSYNC_MS=300 ../shared/tools/slow-fsync bench/server/arm_write_bench.py --binary build/bin/zx4
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "recording"))
from startup_bench import answered, enter_private_network, prepare_home  # noqa: E402
from start_bench import Api, fixture, milliseconds, wait_until_recording  # noqa: E402


def timed_arms(api, arms, rounds):
    times = []
    for _ in range(rounds):
        times += api.set_states(arms, 1)
        api.set_states(arms, 0)
    return times


def start_writer(folder):
    """A process that writes and syncs 16 MB at a time into `folder` until killed."""
    script = 'while :; do dd if=/dev/zero of="$1/busy" bs=1M count=16 conv=fsync 2>/dev/null; done'
    return subprocess.Popen(["sh", "-c", script, "sh", folder])


def run(arguments):
    inputs = arguments.recorders + arguments.arms
    home, environment = prepare_home(inputs)
    fixture(home, inputs)
    server = subprocess.Popen([arguments.binary], env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    writer = None
    try:
        while not answered():
            if server.poll() is not None:
                raise RuntimeError("zx4 ended before answering")
            time.sleep(0.01)
        api = Api()
        api.call("PATCH", "/api/recording/settings", {"primaryPath": os.path.join(home, "takes")})
        for _ in range(inputs):
            api.call("POST", "/api/tracks/create")
        api.call("POST", "/api/hw-labels/detect?mode=replace")
        api.call("PATCH", "/api/tracks/one-to-one")
        api.call("PATCH", "/api/tracks/all?threshold=0")
        recorders = list(range(1, arguments.recorders + 1))
        arms = list(range(arguments.recorders + 1, inputs + 1))

        quiet = timed_arms(api, arms, arguments.rounds)
        print(f"quiet: {len(quiet)} arms: {milliseconds(quiet)}")

        api.set_states(recorders, 3)
        wait_until_recording(api, len(recorders))
        if arguments.writer:
            writer = start_writer(home)
        time.sleep(arguments.settle)
        busy = timed_arms(api, arms, arguments.rounds)
        what = f"{len(recorders)} tracks recording" + (" and a syncing writer" if writer else "")
        print(f"busy:  {len(busy)} arms beside {what}: {milliseconds(busy)}")
        api.set_states(recorders, 0)
    finally:
        if writer:
            writer.kill()
            writer.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--recorders", type=int, default=64)
    parser.add_argument("--arms", type=int, default=32)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--settle", type=float, default=2.0)
    parser.add_argument("--writer", action="store_true")
    arguments = parser.parse_args()
    arguments.binary = os.path.abspath(arguments.binary)
    enter_private_network()
    slow = os.environ.get("SLOW_FSYNC_MS") if "slow-fsync" in os.environ.get("LD_PRELOAD", "") else None
    print(f"every sync {slow} ms slower" if slow else "syncs as the disk makes them")
    run(arguments)


if __name__ == "__main__":
    main()
