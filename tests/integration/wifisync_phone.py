"""A phone of the Wi-Fi synchronisation, written from the protocol alone: auth, handshake (the
profile opened with the typed password), beginsync, sync both ways and endsync. Prints a JSON
summary. Arguments: port, pairing code, typed password, salt (base64), new item title, and
optionally the number of new items (1), the first titled as given."""
import asyncio, base64, hashlib, json, os, sys, time, uuid as uuidlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "scripts"))
import lmvault as lm
import websockets

port, code, password, salt, title = sys.argv[1:6]
count = int(sys.argv[6]) if len(sys.argv) > 6 else 1
pair = hashlib.pbkdf2_hmac("sha512", code.replace(" ", "").encode(), base64.b64decode(salt), 1000, 64)


def seal(obj):
    return lm.seal(json.dumps(obj).encode(), pair)


def unseal(text):
    plain = lm.open_b64(text, pair)
    assert plain is not None, "reply does not open"
    return plain.decode()


async def answer(ws, request, seconds=30):
    """The server's answer to `request`; fails naming it once `seconds` pass without one."""
    try:
        return await asyncio.wait_for(ws.recv(), seconds)
    except asyncio.TimeoutError:
        sys.exit("no answer to %s within %d s" % (request, seconds))


async def main():
    out = {}
    async with websockets.connect("ws://127.0.0.1:%s/" % port, max_size=None) as ws:
        await ws.send("auth")
        auth = json.loads(unseal(await answer(ws, "auth")))
        session = auth["session"]
        out["capabilities"] = auth["capabilities"]
        await ws.send(seal({"session": session, "request": "handshake"}))
        profile = json.loads(unseal(await answer(ws, "handshake")))["profile"]
        derived = lm.derive(password, profile)
        master = hashlib.sha512(lm.open_b64(profile["masterKey"], derived)).digest()
        overview = hashlib.sha512(lm.open_b64(profile["overviewKey"], derived)).digest()
        await ws.send(seal({"session": session, "request": "beginsync", "profile_uuid": profile["uuid"]}))
        begin = json.loads(unseal(await answer(ws, "beginsync")))
        uuids = [entry[0] for entry in begin["item_timestamps"]]
        items = []
        for i in range(count):
            item_key = os.urandom(64)
            iv = os.urandom(16)
            body = iv + lm.aes(master[:32], iv, item_key, True)
            item_title = title if i == 0 else "%s %d" % (title, i)
            items.append({"uuid": uuidlib.uuid4().hex.upper(), "category": "001", "created": 1700000000,
                          "tx": 1700000900, "k": base64.b64encode(body + lm.mac(master[32:], body)).decode(),
                          "o": lm.seal(json.dumps({"title": item_title, "url": "https://phone.example"}).encode(),
                                       overview),
                          "d": lm.seal(json.dumps({"notesPlain": "from the phone"}).encode(), item_key)})
        new_uuid = items[0]["uuid"]
        started = time.monotonic()
        await ws.send(seal({"session": session, "request": "sync", "profile_uuid": profile["uuid"],
                            "items": items, "req_items": uuids}))
        sync = json.loads(unseal(await answer(ws, "sync")))
        out["sync_seconds"] = time.monotonic() - started
        titles = []
        for entry in sync["items"]:
            (uid, record), = entry.items()
            key = lm.unwrap_item_key(record["k"], master)
            assert lm.open_b64(record["d"], key) is not None
            titles.append(json.loads(lm.open_b64(record["o"], overview))["title"])
        out["titles"] = sorted(titles)
        out["updated"] = sync["updated_items"]
        out["new_uuid"] = new_uuid
        await ws.send(seal({"session": session, "request": "endsync"}))
        try:
            await answer(ws, "endsync")
        except websockets.ConnectionClosed as closed:
            out["close"] = closed.code
    print(json.dumps(out))


asyncio.run(main())
