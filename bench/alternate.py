#!/usr/bin/env python3
"""Runs two commands in alternation (ours, reference, ours, ...) with their
output thrown away, after one warm-up run of each, and prints one Markdown
table row: the median wall time of each, and their ratio. Alternating keeps
a machine whose load changes from favouring one side.

  alternate.py [--any-status] NAME ROUNDS 'OUR COMMAND' 'REFERENCE COMMAND'

With --any-status a non-zero exit status is not a failure (the help of
kestrelon-groups exits 1).

Commands are split like a shell's words (shlex), but no shell runs them:
backquotes in SQL stay as they are. Exits 1 when a command fails."""
import shlex
import statistics
import subprocess
import sys
import time


ANY_STATUS = False


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0 and not ANY_STATUS:
        sys.exit(f"command failed ({done.returncode}): {command}")
    return elapsed


def main():
    global ANY_STATUS
    if sys.argv[1] == "--any-status":
        ANY_STATUS = True
        del sys.argv[1]
    name, rounds, ours, reference = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    timed(ours)
    timed(reference)
    our_times, reference_times = [], []
    for _ in range(rounds):
        our_times.append(timed(ours))
        reference_times.append(timed(reference))
    a, b = statistics.median(our_times), statistics.median(reference_times)
    print(f"| `{name}` | {a:.3f} | {b:.3f} | {a / b:.2f} | {min(our_times):.3f} / {max(our_times):.3f} | "
          f"{min(reference_times):.3f} / {max(reference_times):.3f} |")


if __name__ == "__main__":
    main()
