#!/usr/bin/env python3
"""Opens COUNT connections to a loopback HTTP server and has each send the header of a JSON POST to
PATH that declares a body of LENGTH bytes, then one byte of that body, and nothing more: prints
"ready" once every connection has sent, waits for its standard input to close, then closes them all
and prints "closed". Connections go in batches, so that the listen backlog never overflows into SYN
retransmissions.

Usage: hold_bodies.py PORT PATH COUNT LENGTH
"""
import socket
import sys
import time


def main():
    port, path, count, length = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    request = (
        "POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n{"
        % (path, length)
    ).encode()
    held = []
    batch = 200
    while len(held) < count:
        for _ in range(min(batch, count - len(held))):
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(request)
            held.append(sock)
        # Lets the server take the batch off the backlog before the next one.
        time.sleep(0.01)
    print("ready", flush=True)
    sys.stdin.read()
    for sock in held:
        sock.close()
    print("closed", flush=True)


if __name__ == "__main__":
    main()
