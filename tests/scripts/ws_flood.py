"""Floods the agent's WebSocket server: N handshaken connections, each sending one complete
text frame of SIZE bytes with FIN clear, so every one is a message still in assembly. Prints
"sent" once all are written, then holds the connections until its standard input closes.

    ws_flood.py PORT N SIZE
"""
import base64
import os
import socket
import struct
import sys


def handshake(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    request = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
               "Origin: chrome-extension://lockmere-test-extension-origin\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
               "User-Agent: a flood of unfinished messages\r\n"
               f"X-Padding: {'p' * 64}\r\n\r\n")
    s.sendall(request.encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("handshake refused")
        answer += chunk
    return s


def main():
    port, count, size = (int(a) for a in sys.argv[1:4])
    sockets = [handshake(port) for _ in range(count)]
    frame = bytes([0x01, 127]) + struct.pack(">Q", size) + b"x" * size
    for s in sockets:
        try:
            s.sendall(frame)
        except OSError:
            pass  # the agent closed it: that is its right
    print("sent", flush=True)
    sys.stdin.read()


main()
