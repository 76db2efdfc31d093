"""Floods the agent's WebSocket server: N handshaken connections, each sending SIZE bytes of a
message it never ends (an RFC 6455 text frame with FIN clear, or a hixie-76 frame without its
0xFF), so every one is a message still in assembly. Prints "sent" once all are written, then
holds the connections until its standard input closes.

    ws_flood.py PORT N SIZE [rfc|hixie]
"""
import base64
import os
import socket
import struct
import sys


def read_head(s, extra=0):
    answer = b""
    while b"\r\n\r\n" not in answer or len(answer) < answer.index(b"\r\n\r\n") + 4 + extra:
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("handshake refused")
        answer += chunk


def rfc_handshake(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    request = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
               "Origin: chrome-extension://lockmere-test-extension-origin\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
               "User-Agent: a flood of unfinished messages\r\n"
               f"X-Padding: {'p' * 64}\r\n\r\n")
    s.sendall(request.encode())
    read_head(s)
    return s


def hixie_handshake(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    request = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
               "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
               "Origin: chrome-extension://lockmere-test-extension-origin\r\n\r\n").encode() + b"^n:ds[4U"
    s.sendall(request)
    read_head(s, 16)
    return s


def main():
    port, count, size = (int(a) for a in sys.argv[1:4])
    hixie = len(sys.argv) > 4 and sys.argv[4] == "hixie"
    sockets = [(hixie_handshake if hixie else rfc_handshake)(port) for _ in range(count)]
    head = b"\x00" if hixie else bytes([0x01, 127]) + struct.pack(">Q", size)
    frame = head + b"x" * size
    for s in sockets:
        try:
            s.sendall(frame)
        except OSError:
            pass  # the agent closed it: that is its right
    print("sent", flush=True)
    sys.stdin.read()


main()
