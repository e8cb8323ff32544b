#!/usr/bin/env python3
"""Times the walk with the progress line drawn on a terminal against the same walk without one.

usage: bench/walk/progress.py TREE RUNS PROGRAM [BASE_PROGRAM]

Variants, run interleaved round by round so that a slow spell of a shared machine hits all alike:
  file       standard error to a file: no console, so no drawer is started
  pty        standard error on a pseudo-terminal: the drawer runs and draws the line
  pty-off    on the pseudo-terminal with --no-progress
  base       BASE_PROGRAM (a build without progress counters), standard error to a file

Wall time is taken around the process alone (from its start to its end, Python's own start-up
outside) and processor time (user + system) from wait4; standard output goes to /dev/null. On a
shared machine the wall times of single runs scatter widely, so beside the medians of each
variant the script gives the median of the per-round ratios, each comparing two runs made one
after the other. A pty run whose terminal shows no "Scanning:" line is counted, since a walk
faster than the line's first half second would time nothing new.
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


def run_once(args, stderr):
    """Runs args; returns (wall seconds, processor seconds)."""
    start = time.perf_counter()
    program = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
    _, status, usage = os.wait4(program.pid, 0)
    wall = time.perf_counter() - start
    program.returncode = os.waitstatus_to_exitcode(status)
    if program.returncode != 0:
        sys.exit(f"failed with status {program.returncode}: {args}")
    return wall, usage.ru_utime + usage.ru_stime


def timed(args, on_terminal):
    """Runs args once; returns (wall seconds, processor seconds, bytes the terminal received or None)."""
    if not on_terminal:
        with open(os.devnull, "wb") as err:
            wall, cpu = run_once(args, err)
        return wall, cpu, None
    master, slave = pty.openpty()
    received = bytearray()
    reader = threading.Thread(target=drain, args=(master, received), daemon=True)
    reader.start()
    wall, cpu = run_once(args, slave)
    os.close(slave)
    reader.join(timeout=5)
    os.close(master)
    return wall, cpu, bytes(received)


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
    walls = {name: [] for name in variants}
    cpus = {name: [] for name in variants}
    shown = 0
    for args, on_terminal in variants.values():  # warm-up
        timed(args, on_terminal)
    for round_number in range(runs):
        # The order turns each round, so that no variant always follows the same one.
        names = list(variants)
        names = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in names:
            args, on_terminal = variants[name]
            wall, cpu, seen = timed(args, on_terminal)
            walls[name].append(wall)
            cpus[name].append(cpu)
            if name == "pty" and b"Scanning:" in seen:
                shown += 1
            if name == "pty-off" and seen:
                sys.exit("--no-progress drew on the terminal")
    print(f"{runs} interleaved rounds; the pty runs showed the line in {shown} of {runs}")
    print(f"{'variant':<10} {'wall median s':>14} {'wall min s':>11} {'cpu median s':>13} {'cpu min s':>10}")
    for name in variants:
        print(f"{name:<10} {statistics.median(walls[name]):14.4f} {min(walls[name]):11.4f}"
              f" {statistics.median(cpus[name]):13.4f} {min(cpus[name]):10.4f}")
    for other in [name for name in variants if name != "pty"]:
        wall_ratio = statistics.median(p / o for p, o in zip(walls["pty"], walls[other]))
        cpu_ratio = statistics.median(p / o for p, o in zip(cpus["pty"], cpus[other]))
        print(f"pty / {other}: median of round ratios {wall_ratio:.4f} wall, {cpu_ratio:.4f} processor;"
              f" ratio of medians {statistics.median(walls['pty']) / statistics.median(walls[other]):.4f} wall,"
              f" {statistics.median(cpus['pty']) / statistics.median(cpus[other]):.4f} processor")


if __name__ == "__main__":
    main()
