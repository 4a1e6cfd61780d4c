#!/usr/bin/env python3
"""kestrelon-dbd's resident memory while it serves a large reply to a client
that reads slowly: sends one statement, then reads CHUNK bytes every DELAY
seconds, sampling the daemon's VmRSS before the request, while the reply is
made and all along the slow read. Prints the samples' summary as Markdown.

  slow_reader.py DBD_PID SOCKET 'STATEMENT' [CHUNK] [DELAY]"""
import socket
import struct
import sys
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    pid, path, statement = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    chunk = int(sys.argv[4]) if len(sys.argv) > 4 else 1 << 20
    delay = float(sys.argv[5]) if len(sys.argv) > 5 else 0.05
    before = rss_mib(pid)
    samples = []
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
        conn.connect(path)
        request = ("global sql " + statement).encode()
        conn.sendall(struct.pack("<I", len(request)) + request)
        header = b""
        while len(header) < 4:
            header += conn.recv(4 - len(header))
        length = struct.unpack("<I", header)[0]
        left, started = length, time.monotonic()
        while left:
            got = conn.recv(min(left, chunk))
            if not got:
                sys.exit("connection closed")
            left -= len(got)
            samples.append((time.monotonic() - started, length - left, rss_mib(pid)))
            time.sleep(delay)
    after = rss_mib(pid)
    first, last = samples[0][2], samples[-1][2]
    peak = max(s[2] for s in samples)
    print(f"| reply body | {length / 2**20:.1f} MiB read in {samples[-1][0]:.1f} s |")
    print("|---|---|")
    print(f"| daemon RSS before the request | {before:.1f} MiB |")
    print(f"| at the first bytes read | {first:.1f} MiB |")
    print(f"| peak during the slow read | {peak:.1f} MiB |")
    print(f"| at the last bytes read | {last:.1f} MiB |")
    print(f"| after the reply | {after:.1f} MiB |")
    print(f"| change from first to last byte read | {last - first:+.1f} MiB |")


if __name__ == "__main__":
    main()
