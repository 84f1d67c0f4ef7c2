#!/usr/bin/env python3
"""Sends COUNT portal logins (POST /helpdesk/login) to a loopback server, PARALLEL at a time, each
sender on a keep-alive connection of its own, and fails unless every answer has the expected status:
  logins.py PORT COUNT PARALLEL good USERNAME PASSWORD   the right password, answered 200;
  logins.py PORT COUNT PARALLEL unknown NAME_BYTES       a distinct unknown name of NAME_BYTES
                                                         characters each, password "x", answered 401.
Prints how many answers came back with that status.
"""
import http.client
import json
import sys
import threading


def main():
    port, count, parallel, kind = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    if kind == "good":
        username, password = sys.argv[5], sys.argv[6]
        expected = 200

        def body(_):
            return json.dumps({"username": username, "password": password})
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
