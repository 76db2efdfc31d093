#!/usr/bin/env python3
"""A program that poses as the browser behind our native-messaging host: it starts the host as
its child, leaves the host's pipes to a helper process, and becomes the browser by exec:

    nm_execve_peer.py HOST BROWSER [ARGS...]

The helper says hello through the host and prints what came back: "code CODE" for authNew, or
"unanswered" when nothing came within three seconds."""

import json
import os
import select
import struct
import sys
import time

HELLO = {"version": 4, "action": "hello", "payload": {
    "extId": "ext-execve", "capabilities": ["auth-sma-hmac256", "aead-cbchmac-256"], "version": "4.7.1"}}


def helper(to_host, from_host):
    body = json.dumps(HELLO).encode()
    os.write(to_host, struct.pack("=I", len(body)) + body)
    data = b""
    deadline = time.monotonic() + 3
    while (left := deadline - time.monotonic()) > 0:
        if not select.select([from_host], [], [], left)[0]:
            break
        chunk = os.read(from_host, 65536)
        if not chunk:
            break
        data += chunk
        while len(data) >= 4 and len(data) >= 4 + struct.unpack("=I", data[:4])[0]:
            n = struct.unpack("=I", data[:4])[0]
            msg, data = json.loads(data[4:4 + n]), data[4 + n:]
            if msg.get("action") == "authNew":
                print("code %s" % msg["payload"].get("code"), flush=True)
                return
    print("unanswered", flush=True)


def main():
    host, browser = sys.argv[1], sys.argv[2:]
    to_host_r, to_host_w = os.pipe()
    from_host_r, from_host_w = os.pipe()
    if os.fork() == 0:
        # The host starts once its parent has become the browser.
        time.sleep(0.5)
        os.dup2(to_host_r, 0)
        os.dup2(from_host_w, 1)
        os.execv(host, [host, "chrome-extension://execve/"])
    if os.fork() == 0:
        helper(to_host_w, from_host_r)
        os._exit(0)
    # The pipes are closed on exec: only the host and the helper keep them.
    os.execv(browser[0], browser)


main()
