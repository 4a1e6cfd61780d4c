#!/usr/bin/env python3
"""Generates a benchmark installation: a kestrelon-dbd database with N agents
and G groups (one group, "big", holds half of the agents; most agents are in
one more group; a tenth are in none), and optionally a shared directory of
the big group holding a given amount of file data.

The schema is made by kestrelon-dbd itself (started once on the empty home),
so the benchmark measures the daemon's real tables and indexes."""
import argparse
import os
import random
import signal
import sqlite3
import subprocess
import time


def make_schema(dbd, home):
    proc = subprocess.Popen([dbd, "--home", home], stderr=subprocess.DEVNULL)
    socket_path = os.path.join(home, "queue/db/wdb")
    for _ in range(200):
        if os.path.exists(socket_path):
            break
        time.sleep(0.05)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)


def fill(db_path, agents, groups, seed):
    rng = random.Random(seed)
    db = sqlite3.connect(db_path)
    db.execute("PRAGMA synchronous = OFF")
    names = ["big"] + ["group-%05d" % g for g in range(1, groups)]
    db.executemany("INSERT INTO `group` (id, name) VALUES (?, ?)", enumerate(names, start=1))

    def agent_rows():
        for i in range(agents):
            synced = "synced" if i % 3 else "not synced"
            yield (i, "agent-%07d" % i, "10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255),
                   "%032x" % rng.getrandbits(128), "node01", 1765800000 + i,
                   "big" if i % 2 == 0 else None, synced, "active", 0)

    db.executemany("INSERT INTO agent (id, name, register_ip, internal_key, node_name, date_add, `group`, "
                   "sync_status, connection_status, disconnection_time) VALUES (?,?,?,?,?,?,?,?,?,?)",
                   agent_rows())

    def memberships():
        for i in range(1, agents):
            if i % 10 == 9:
                continue  # a tenth of the agents belong to no group
            if i % 2 == 0:
                yield (i, 1)
            if groups > 1:
                yield (i, 2 + i % (groups - 1))

    db.executemany("INSERT INTO belongs (id_agent, id_group) VALUES (?, ?)", memberships())
    db.commit()
    db.execute("ANALYZE")
    db.commit()
    db.close()


def shared_files(home, mib):
    directory = os.path.join(home, "etc/shared/big")
    os.makedirs(directory, exist_ok=True)
    chunk = os.urandom(1 << 20)
    left, index = mib, 0
    while left > 0:
        size = min(left, 64)
        with open(os.path.join(directory, "blob-%03d.bin" % index), "wb") as out:
            for _ in range(size):
                out.write(chunk)
        left -= size
        index += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--home", required=True)
    parser.add_argument("--dbd", required=True, help="path of the kestrelon-dbd binary")
    parser.add_argument("--agents", type=int, default=10000)
    parser.add_argument("--groups", type=int, default=500)
    parser.add_argument("--files-mib", type=int, default=0)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    os.makedirs(os.path.join(args.home, "etc/shared"), exist_ok=True)
    make_schema(args.dbd, args.home)
    fill(os.path.join(args.home, "queue/db/global.db"), args.agents, args.groups, args.seed)
    if args.files_mib:
        shared_files(args.home, args.files_mib)


if __name__ == "__main__":
    main()
