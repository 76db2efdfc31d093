#!/usr/bin/env python3
"""Peers of the agent's WebSocket server, written with tools no one here wrote: Debian's
python3-websockets client and raw sockets.

    ws_peer.py rfc PORT ORDER          handshake, echoes of plain, fragmented and pinged messages
                                       and of 1 MB; ORDER firefox (User-Agent third) or chrome
                                       (Connection third), the orders the browsers use
    ws_peer.py hixie PORT              a hixie-76 request, its 16-byte answer and 0x00..0xFF frames
    ws_peer.py big PORT                a 20 MiB message must get close code 1009
    ws_peer.py bench PORT BAREPORT N   medians of N echo round trips of 1 KB and 1 MB through the
                                       server and through a bare TCP echo, printed as JSON

Exits 0 when every check holds; otherwise prints the failed check and exits 1."""

import asyncio
import hashlib
import json
import re
import socket
import struct
import sys
import time

from websockets.datastructures import Headers
from websockets.exceptions import ConnectionClosed
from websockets.legacy.client import WebSocketClientProtocol, connect

ORIGIN = "chrome-extension://lockmere-test-extension-origin"


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


async def reply(ws, what, seconds=30):
    """The next message, or a failure naming what it answers once `seconds` pass without one."""
    try:
        return await asyncio.wait_for(ws.recv(), seconds)
    except asyncio.TimeoutError:
        fail("no answer to the %s within %d s" % (what, seconds))


def ordered_protocol(first):
    """A client protocol that writes the named header lines first, in that order."""

    class Ordered(WebSocketClientProtocol):
        def write_http_request(self, path, headers):
            ordered = Headers()
            for name in first:
                ordered[name] = headers[name]
            for name, value in headers.raw_items():
                if name not in first:
                    ordered[name] = value
            super().write_http_request(path, ordered)

    return Ordered


ORDERS = {"firefox": ("Host", "User-Agent"), "chrome": ("Host", "Connection")}


def client(port, order="firefox", **options):
    return connect(f"ws://127.0.0.1:{port}/ws", origin=ORIGIN, compression=None,
                   create_protocol=ordered_protocol(ORDERS[order]), **options)


async def rfc(port, order):
    async with client(port, order, max_size=2 ** 21) as ws:
        await ws.send("hello")
        if await reply(ws, "plain echo") != "hello":
            fail("plain echo")
        await ws.send(["frag", "mented", " message"])
        if await reply(ws, "fragmented echo") != "fragmented message":
            fail("fragmented echo")
        pong = await ws.ping(b"are you there")
        await asyncio.wait_for(pong, 10)

        async def pinged():
            yield "before "
            waiter = await ws.ping(b"mid-message")
            yield "after"
            await asyncio.wait_for(waiter, 10)

        await ws.send(pinged())
        if await reply(ws, "message with a ping inside") != "before after":
            fail("message with a ping inside")
        big = "x" * 1_000_000
        await ws.send(big)
        if await reply(ws, "1 MB echo") != big:
            fail("1 MB echo")
    print("ok")


def hixie(port):
    key1, key2, key3 = "4 @1  46546xW%0l 1 5", "12998 5 Y3 1  .P00", b"^n:ds[4U"

    def number(key):
        return int(re.sub(r"\D", "", key)) // key.count(" ")

    expected = hashlib.md5(struct.pack(">II", number(key1), number(key2)) + key3).digest()
    request = ("GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key2: {key2}\r\nSec-WebSocket-Protocol: sample\r\nUpgrade: WebSocket\r\n"
               f"Sec-WebSocket-Key1: {key1}\r\nOrigin: http://example.com\r\n\r\n").encode() + key3
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data or len(data) < data.index(b"\r\n\r\n") + 4 + 16:
            chunk = s.recv(4096)
            if not chunk:
                fail("closed during the handshake")
            data += chunk
        head, answer = data.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        if lines[0] != "HTTP/1.1 101 Web Socket Protocol Handshake":
            fail("status line " + lines[0])
        for line in ("Sec-WebSocket-Origin: http://example.com", "Sec-WebSocket-Location: ws://example.com/demo"):
            if line not in lines:
                fail("missing " + line)
        if answer[:16] != expected or expected != b"8jKS'y:G*Co,Wxa-":
            fail("answer bytes")
        # Two frames in one write, then one frame in two writes.
        s.sendall(b"\x00one\xff\x00two\xff")
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(b"\x00thr")
        s.sendall(b"ee\xff")
        want = b"\x00one\xff\x00two\xff\x00three\xff"
        got = answer[16:]
        while len(got) < len(want):
            chunk = s.recv(4096)
            if not chunk:
                fail("closed before the echoes")
            got += chunk
        if got != want:
            fail(f"echoes {got!r}")
    print("ok")


async def big(port):
    async with client(port) as ws:
        try:
            await ws.send("b" * (20 * 1024 * 1024))
            await asyncio.wait_for(ws.recv(), 30)
            fail("the message was taken")
        except ConnectionClosed:
            pass
        if ws.close_code != 1009:
            fail(f"close code {ws.close_code}")
    print("ok")


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


async def bench(port, bare_port, rounds):
    results = {}
    async with client(port, max_size=2 ** 21) as ws:
        reader, writer = await asyncio.open_connection("127.0.0.1", bare_port)
        for size, name in ((1000, "1k"), (1_000_000, "1m")):
            text = "x" * size
            data = text.encode()
            ws_times, bare_times = [], []
            for _ in range(rounds):
                # Alternating, so load elsewhere falls on both alike.
                start = time.perf_counter()
                await ws.send(text)
                if len(await reply(ws, "echo of %d bytes" % size)) != size:
                    fail("echo size")
                ws_times.append(time.perf_counter() - start)
                start = time.perf_counter()
                writer.write(data)
                await reader.readexactly(size)
                bare_times.append(time.perf_counter() - start)
            results["ws_" + name] = median(ws_times) * 1000
            results["bare_" + name] = median(bare_times) * 1000
        writer.close()
    print(json.dumps(results))


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "rfc":
        asyncio.run(rfc(port, sys.argv[3]))
    elif mode == "hixie":
        hixie(port)
    elif mode == "big":
        asyncio.run(big(port))
    elif mode == "bench":
        asyncio.run(bench(port, int(sys.argv[3]), int(sys.argv[4])))
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
