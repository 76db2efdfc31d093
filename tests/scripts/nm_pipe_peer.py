#!/usr/bin/env python3
"""A pipe client of the agent's native-messaging server that frames its messages itself with
struct.pack('<I', n): one whole message, one split over three writes, a bare object; each must
come back as "echo:" and the text. Exits 0 when every answer holds."""

import socket
import struct
import sys
import time


def frame(text):
    body = text.encode()
    return struct.pack('<I', len(body)) + body


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        try:
            chunk = sock.recv(n - len(data))
        except socket.timeout:
            sys.exit("no answer from the host within 30 s")
        if not chunk:
            sys.exit("closed early")
        data += chunk
    return data


def answer(sock):
    (n,) = struct.unpack('<I', read_exact(sock, 4))
    return read_exact(sock, n).decode()


sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
# A host that never answers fails the read, which names it, instead of waiting for ever.
sock.settimeout(30)
sock.connect(sys.argv[1])
texts = ['{"a": 1}', '{"split": "%s"}' % ("y" * 1000), '{"bare": true}']
sock.sendall(frame(texts[0]))
whole = frame(texts[1])
for part in (whole[:3], whole[3:500], whole[500:]):
    sock.sendall(part)
    time.sleep(0.05)
sock.sendall(texts[2].encode())
for text in texts:
    got = answer(sock)
    if got != "echo:" + text:
        sys.exit("answer %r" % got[:80])
sock.close()
