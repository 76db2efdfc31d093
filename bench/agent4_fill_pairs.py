"""NextGen fill round trips through the protocol-4 agent and through a bare websocket server, in pairs.

    agent4_fill_pairs.py SCRIPTS PORT BAREPORT ORIGIN PAIRS

Pairs with the agent as the extension does and picks the login through its popup; then times
PAIRS pairs (after one warm-up pair) of a sealed collectDocumentResults answered by an
executeFillScript, the bare round trip first in every other pair. The bare server answers the
same sealed text with a message carrying it back, which this side opens as it opens the agent's,
so that sealing and opening fall on both sides alike. Prints each pair's two figures in
milliseconds as JSON: {"agent": [...], "bare": [...]}.
"""

import asyncio
import json
import sys
import time


async def round_trip(session, payload):
    start = time.perf_counter()
    await session.send("collectDocumentResults", payload)
    await session.expect("executeFillScript")
    return (time.perf_counter() - start) * 1000


async def pairs(peer, port, bare_port, origin, rounds):
    async with peer.open_ws(port, origin) as ws, peer.open_ws(bare_port, origin) as bare_ws:
        agent, _ = await peer.pair(ws, "bench", ["Synapse", "NextGenFillItem"])
        context = await peer.fill_through_popup(agent, None)
        payload = {"documentUUID": "D1", "context": context, **peer.login_page("")}
        bare = peer.Session(bare_ws)
        bare.enc_key, bare.mac_key = agent.enc_key, agent.mac_key
        agent_times, bare_times = [], []
        for pair in range(rounds + 1):
            if pair % 2 == 0:
                a = await round_trip(agent, payload)
                b = await round_trip(bare, payload)
            else:
                b = await round_trip(bare, payload)
                a = await round_trip(agent, payload)
            if pair > 0:
                agent_times.append(a)
                bare_times.append(b)
    print(json.dumps({"agent": agent_times, "bare": bare_times}))


def main():
    sys.path.insert(0, sys.argv[1])
    import lm_agent4_peer as peer

    asyncio.run(pairs(peer, int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])))


if __name__ == "__main__":
    main()
