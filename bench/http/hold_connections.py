#!/usr/bin/env python3
"""Opens COUNT keep-alive connections to a loopback HTTP server, has each answer one GET of PATH, and
keeps them all open and idle: prints "ready" once every answer is in, then waits for its standard
input to close. Connections go in batches, each answered before the next, so that the listen backlog
never overflows into SYN retransmissions.

Usage: hold_connections.py PORT PATH COUNT
"""
import socket
import sys


def read_answer(sock):
    """Reads one answer with a Content-Length body; False when the peer closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        body += chunk
    return True


def main():
    port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()
    held = []
    batch = 200
    while len(held) < count:
        fresh = []
        for _ in range(min(batch, count - len(held))):
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(request)
            fresh.append(sock)
        for sock in fresh:
            if not read_answer(sock):
                sys.exit("hold_connections: a connection closed after %d" % len(held))
            held.append(sock)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
