"""Echo round trips through the agent's WebSocket server and through a bare TCP echo, in pairs.

    ws_echo_pairs.py SCRIPTS PORT BAREPORT N

Times N pairs for each of 1 KB and 1 MB, the bare round trip first in every other pair, and
prints each pair's two figures in milliseconds as JSON: {"1k": {"ws": [...], "bare": [...]}, ...}.
"""

import asyncio
import json
import sys
import time


async def round_trip_ws(ws, text):
    start = time.perf_counter()
    await ws.send(text)
    if len(await ws.recv()) != len(text):
        raise SystemExit("FAIL: echo size")
    return (time.perf_counter() - start) * 1000


async def round_trip_bare(reader, writer, data):
    start = time.perf_counter()
    writer.write(data)
    await reader.readexactly(len(data))
    return (time.perf_counter() - start) * 1000


async def pairs(client, port, bare_port, rounds):
    results = {}
    async with client(port, max_size=2 ** 21) as ws:
        reader, writer = await asyncio.open_connection("127.0.0.1", bare_port)
        for size, name in ((1000, "1k"), (1_000_000, "1m")):
            text = "x" * size
            data = text.encode()
            ws_times, bare_times = [], []
            for pair in range(rounds):
                if pair % 2 == 0:
                    ws_times.append(await round_trip_ws(ws, text))
                    bare_times.append(await round_trip_bare(reader, writer, data))
                else:
                    bare_times.append(await round_trip_bare(reader, writer, data))
                    ws_times.append(await round_trip_ws(ws, text))
            results[name] = {"ws": ws_times, "bare": bare_times}
        writer.close()
    print(json.dumps(results))


def main():
    sys.path.insert(0, sys.argv[1])
    from ws_peer import client

    asyncio.run(pairs(client, int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))


if __name__ == "__main__":
    main()
