#!/usr/bin/env python3
"""Prints the body length of kestrelon-dbd's reply to one statement.

  reply_size.py SOCKET 'STATEMENT'"""
import socket
import struct
import sys

with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
    conn.connect(sys.argv[1])
    request = ("global sql " + sys.argv[2]).encode()
    conn.sendall(struct.pack("<I", len(request)) + request)
    header = b""
    while len(header) < 4:
        header += conn.recv(4 - len(header))
    length = struct.unpack("<I", header)[0]
    left = length
    while left:
        chunk = conn.recv(min(left, 1 << 20))
        if not chunk:
            sys.exit("connection closed")
        left -= len(chunk)
    print(length)
