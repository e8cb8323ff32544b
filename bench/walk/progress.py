#!/usr/bin/env python3
"""Times the walk with the progress line drawn on a terminal against the same walk without one.

usage: bench/walk/progress.py TREE RUNS PROGRAM [BASE_PROGRAM]

Variants, run interleaved round by round so that a slow spell of a shared machine hits all alike:
  file       standard error to a file: no console, so no drawer is started
  pty        standard error on a pseudo-terminal: the drawer runs and draws the line
  pty-off    on the pseudo-terminal with --no-progress
  base       BASE_PROGRAM (a build without progress counters), standard error to a file

Wall time is taken around the process alone (from its start to its end, Python's own start-up
outside), standard output goes to /dev/null. A pty run whose terminal shows no "Scanning:" line
is counted, since a walk faster than the line's first half second would time nothing new.
"""
import os
import pty
import statistics
import subprocess
import sys
import threading
import time


def drain(fd, sink):
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO once the program has closed the terminal
            return
        if not chunk:
            return
        sink.extend(chunk)


def timed(args, on_terminal):
    """Runs args once; returns (wall seconds, bytes the terminal received or None)."""
    if not on_terminal:
        with open("/tmp/zds-bench-progress.err", "wb") as err:
            start = time.perf_counter()
            status = subprocess.call(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            wall = time.perf_counter() - start
        seen = None
    else:
        master, slave = pty.openpty()
        received = bytearray()
        reader = threading.Thread(target=drain, args=(master, received), daemon=True)
        reader.start()
        start = time.perf_counter()
        status = subprocess.call(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        wall = time.perf_counter() - start
        os.close(slave)
        reader.join(timeout=5)
        os.close(master)
        seen = bytes(received)
    if status != 0:
        sys.exit(f"failed with status {status}: {args}")
    return wall, seen


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    tree, runs, program = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    variants = {
        "file": ([program, tree], False),
        "pty": ([program, tree], True),
        "pty-off": ([program, tree, "--no-progress"], True),
    }
    if len(sys.argv) == 5:
        variants["base"] = ([sys.argv[4], tree], False)
    times = {name: [] for name in variants}
    shown = 0
    for args, on_terminal in variants.values():  # warm-up
        timed(args, on_terminal)
    for _ in range(runs):
        for name, (args, on_terminal) in variants.items():
            wall, seen = timed(args, on_terminal)
            times[name].append(wall)
            if name == "pty" and b"Scanning:" in seen:
                shown += 1
            if name == "pty-off" and seen:
                sys.exit("--no-progress drew on the terminal")
    print(f"{runs} interleaved rounds; the pty runs showed the line in {shown} of {runs}")
    print(f"{'variant':<10} {'median s':>9} {'min s':>8}")
    for name, values in times.items():
        print(f"{name:<10} {statistics.median(values):9.4f} {min(values):8.4f}")
    pty_median = statistics.median(times["pty"])
    for other in [name for name in times if name != "pty"]:
        ratio = pty_median / statistics.median(times[other])
        print(f"pty / {other}: {ratio:.4f} (median), {min(times['pty']) / min(times[other]):.4f} (min)")


if __name__ == "__main__":
    main()
