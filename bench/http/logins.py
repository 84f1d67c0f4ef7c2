#!/usr/bin/env python3
"""Sends COUNT portal logins (POST /helpdesk/login) to a loopback server, PARALLEL at a time, each
sender on a keep-alive connection of its own, and fails unless every answer has the expected status:
  logins.py PORT COUNT PARALLEL good PREFIX NAMES PASSWORD
                                     the right password of the operators PREFIX-0 .. PREFIX-(NAMES-1),
                                     login i as PREFIX-(i mod NAMES), answered 200 (the server lets
                                     only a few attempts of one name be under way at once);
  logins.py PORT COUNT PARALLEL unknown NAME_BYTES
                                     a distinct unknown name of NAME_BYTES characters each, password
                                     "x", answered 401.
Prints how many answers came back with that status.
"""
import http.client
import json
import sys
import threading


def main():
    port, count, parallel, kind = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    if kind == "good":
        prefix, names, password = sys.argv[5], int(sys.argv[6]), sys.argv[7]
        expected = 200

        def body(i):
            return json.dumps({"username": "%s-%d" % (prefix, i % names), "password": password})
    elif kind == "unknown":
        name_bytes = int(sys.argv[5])
        expected = 401

        def body(i):
            name = "bench-%d-" % i
            return json.dumps({"username": name + "n" * (name_bytes - len(name)), "password": "x"})
    else:
        sys.exit("logins.py: unknown kind " + kind)

    headers = {"Content-Type": "application/json", "x-velmor-portal": "1"}
    next_index = iter(range(count))
    lock = threading.Lock()
    statuses = {}

    def sender():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        while True:
            with lock:
                i = next(next_index, None)
            if i is None:
                break
            conn.request("POST", "/helpdesk/login", body=body(i).encode(), headers=headers)
            answer = conn.getresponse()
            answer.read()
            with lock:
                statuses[answer.status] = statuses.get(answer.status, 0) + 1
        conn.close()

    senders = [threading.Thread(target=sender) for _ in range(min(parallel, count))]
    for s in senders:
        s.start()
    for s in senders:
        s.join()
    if statuses != {expected: count}:
        sys.exit("logins.py: answers by status %s, expected %d times %d" % (statuses, count, expected))
    print("%d answers %d" % (count, expected))


if __name__ == "__main__":
    main()
