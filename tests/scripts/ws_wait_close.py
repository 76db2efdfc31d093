#!/usr/bin/env python3
"""Connects to the agent's WebSocket server with Debian's python3-websockets, says "connected",
and waits for the server to end the connection:

    ws_wait_close.py PORT

Prints "closed CODE" and exits 0 when a close frame came; prints "dropped" and exits 1 when the
connection ended without one, or "timeout" after 30 seconds."""

import asyncio
import os
import sys

from websockets.exceptions import ConnectionClosed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lm_extension_peer import open_ws  # noqa: E402

ORIGIN = "chrome-extension://lockmere-test-extension-origin"


async def main(port):
    async with open_ws(port, ORIGIN) as ws:
        print("connected", flush=True)
        try:
            await asyncio.wait_for(ws.recv(), 30)
        except ConnectionClosed:
            pass
        except asyncio.TimeoutError:
            print("timeout", flush=True)
            return 1
        if ws.close_rcvd is None:
            print("dropped", flush=True)
            return 1
        print("closed %d" % ws.close_rcvd.code, flush=True)
        return 0


sys.exit(asyncio.run(main(int(sys.argv[1]))))
