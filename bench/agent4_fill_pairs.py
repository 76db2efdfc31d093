"""NextGen fill round trips through the protocol-4 agent, with and without the connection check,
through a bare fill server and through a bare WebSocket echo, in rounds.

    agent4_fill_pairs.py SCRIPTS PORT CHECKEDPORT BAREPORT ECHOPORT ORIGIN ROUNDS

Pairs with both agents as the extension does and picks the login through each one's popup;
then times ROUNDS rounds (after one warm-up round) of a sealed collectDocumentResults: answered
by an executeFillScript from each agent (PORT without the check, CHECKEDPORT with it), by the
bare fill server (a message carrying the sealed text back) and by the echo server (the same
message sent back). This side opens every answer as it opens the agent's, so that sealing and
opening fall on all sides alike. The four sides run in an order that turns by one each round,
so that each meets each place. Prints each round's figures in milliseconds as JSON:
{"agent": [...], "checked": [...], "bare": [...], "echo": [...]}.
"""

import asyncio
import json
import sys
import time


async def round_trip(session, payload, answer):
    start = time.perf_counter()
    await session.send("collectDocumentResults", payload)
    await session.expect(answer)
    return (time.perf_counter() - start) * 1000


async def rounds(peer, ports, origin, count):
    names = ["agent", "checked", "bare", "echo"]
    async with peer.open_ws(ports["agent"], origin) as ws, peer.open_ws(ports["checked"], origin) as checked_ws, \
            peer.open_ws(ports["bare"], origin) as bare_ws, peer.open_ws(ports["echo"], origin) as echo_ws:
        agent, _ = await peer.pair(ws, "bench", ["Synapse", "NextGenFillItem"])
        checked, _ = await peer.pair(checked_ws, "bench-checked", ["Synapse", "NextGenFillItem"])
        context = await peer.fill_through_popup(agent, None)
        checked_context = await peer.fill_through_popup(checked, None)
        sides = {"agent": (agent, context, "executeFillScript"),
                 "checked": (checked, checked_context, "executeFillScript")}
        for name, ws_of in (("bare", bare_ws), ("echo", echo_ws)):
            session = peer.Session(ws_of)
            session.enc_key, session.mac_key = agent.enc_key, agent.mac_key
            sides[name] = (session, context, "executeFillScript" if name == "bare" else "collectDocumentResults")
        times = {name: [] for name in names}
        for turn in range(count + 1):
            for name in names[turn % 4:] + names[:turn % 4]:
                session, ctx, answer = sides[name]
                figure = await round_trip(session, {"documentUUID": "D1", "context": ctx, **peer.login_page("")},
                                          answer)
                if turn > 0:
                    times[name].append(figure)
    print(json.dumps(times))


def main():
    sys.path.insert(0, sys.argv[1])
    import lm_agent4_peer as peer

    ports = dict(zip(["agent", "checked", "bare", "echo"], map(int, sys.argv[2:6])))
    asyncio.run(rounds(peer, ports, sys.argv[6], int(sys.argv[7])))


if __name__ == "__main__":
    main()
