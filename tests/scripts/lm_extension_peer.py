#!/usr/bin/env python3
"""A browser extension as the agent's pairing expects one, written with Debian's
python3-websockets, hmac, hashlib and python3-cryptography:

    lm_extension_peer.py PORT ORIGIN EXTID     hello, authRegister, authBegin, authVerify, then a
                                               sealed echo both ways; prints "paired <pid>"
    lm_extension_peer.py refused PORT ORIGIN   the connection must be closed before any answer
    lm_extension_peer.py unanswered PORT ORIGIN a "hello" gets no answer
                                               within two seconds; prints "unanswered"
    lm_extension_peer.py handed PORT ORIGIN EXTID  paired as above, then another program (sleep)
                                               is started holding the connection too: the
                                               "whoami" after it gets no answer within two
                                               seconds; prints "refused once sleep held it"

Exits 0 when every check holds; otherwise prints the failed check and exits 1."""

import asyncio
import base64
import hashlib
import hmac
import json
import os
import secrets
import subprocess
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from websockets.legacy.client import connect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ws_peer import ORDERS, ordered_protocol  # noqa: E402  the header order Chrome writes

METHOD, ALG = "auth-sma-hmac256", "aead-cbchmac-256"


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def enc(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def dec(t):
    return base64.urlsafe_b64decode(t + "=" * (-len(t) % 4))


def mac(key, data):
    return hmac.new(dec(key), data, hashlib.sha256).digest()


def open_ws(port, origin, **options):
    return connect("ws://127.0.0.1:%d/ws" % port, origin=origin, compression=None,
                   create_protocol=ordered_protocol(ORDERS["chrome"]), **options)


async def expect(ws, action):
    reply = json.loads(await asyncio.wait_for(ws.recv(), 20))
    if reply.get("action") != action:
        fail("expected %s, got %r" % (action, reply))
    return reply["payload"]


async def send(ws, action, payload):
    await ws.send(json.dumps({"version": 4, "action": action, "payload": payload}))


async def pair(port, origin, ext_id, hand_over=False):
    async with open_ws(port, origin) as ws:
        await send(ws, "hello", {"extId": ext_id, "capabilities": ["S", METHOD, ALG], "version": "test"})
        code = (await expect(ws, "authNew"))["code"]
        if len(code) != 6 or not code.isdigit():
            fail("code %r" % code)
        secret = enc(secrets.token_bytes(32))
        await send(ws, "authRegister", {"method": METHOD, "secret": secret, "extId": ext_id})
        await expect(ws, "authRegistered")
        cc = enc(secrets.token_bytes(16))
        await send(ws, "authBegin", {"method": METHOD, "cc": cc})
        cont = await expect(ws, "authContinue")
        m3 = enc(mac(secret, hashlib.sha256(dec(cont["cs"]) + dec(cc)).digest()))
        if not hmac.compare_digest(m3, cont["M3"]):
            fail("M3 does not prove the secret")
        m4 = enc(mac(secret, dec(m3)))
        await send(ws, "authVerify", {"method": METHOD, "extId": ext_id, "M4": m4})
        await expect(ws, "welcome")
        enc_key = enc(mac(secret, dec(m3) + dec(m4) + b"encryption"))
        mac_key = enc(mac(secret, dec(m4) + dec(m3) + b"hmac"))

        # A sealed message each way.
        iv = enc(secrets.token_bytes(16))
        padder = padding.PKCS7(128).padder()
        plain = padder.update(b"sealed from python") + padder.finalize()
        e = Cipher(algorithms.AES(dec(enc_key)), modes.CBC(dec(iv))).encryptor()
        data = enc(e.update(plain) + e.finalize())
        tag = enc(mac(mac_key, (iv + data).encode()))
        await send(ws, "echo", {"alg": ALG, "iv": iv, "data": data, "hmac": tag})
        env = await expect(ws, "echo")
        if list(env.keys()) != ["alg", "iv", "data", "hmac"]:
            fail("envelope members %r" % list(env.keys()))
        if not hmac.compare_digest(enc(mac(mac_key, (env["iv"] + env["data"]).encode())), env["hmac"]):
            fail("reply tag")
        d = Cipher(algorithms.AES(dec(enc_key)), modes.CBC(dec(env["iv"]))).decryptor()
        u = padding.PKCS7(128).unpadder()
        text = u.update(d.update(dec(env["data"])) + d.finalize()) + u.finalize()
        if text != b"agent saw: sealed from python":
            fail("reply %r" % text)
        if hand_over:
            # Popen returns once the child runs sleep, which then holds the socket too.
            fd = ws.transport.get_extra_info("socket").fileno()
            holder = subprocess.Popen(["/bin/sleep", "30"], pass_fds=(fd,))
            try:
                await send(ws, "whoami", {})
                try:
                    reply = await asyncio.wait_for(ws.recv(), 2)
                except asyncio.TimeoutError:
                    print("refused once sleep held it")
                    return
                fail("answered %r" % reply[:80])
            finally:
                holder.kill()
                holder.wait()
        await send(ws, "whoami", {})
        await expect(ws, "whoami")
    print("paired %d" % os.getpid())


async def refused(port, origin):
    try:
        async with open_ws(port, origin, open_timeout=10) as ws:
            await asyncio.wait_for(ws.recv(), 10)
    except Exception:
        print("refused")
        return
    fail("the connection was served")


async def unanswered(port, origin):
    async with open_ws(port, origin, open_timeout=10) as ws:
        await send(ws, "hello", {"extId": "unanswered", "capabilities": [METHOD, ALG], "version": "test"})
        try:
            reply = await asyncio.wait_for(ws.recv(), 2)
        except asyncio.TimeoutError:
            print("unanswered", flush=True)
            return
    fail("answered %r" % reply[:80])


def main():
    if sys.argv[1] == "refused":
        asyncio.run(refused(int(sys.argv[2]), sys.argv[3]))
    elif sys.argv[1] == "unanswered":
        asyncio.run(unanswered(int(sys.argv[2]), sys.argv[3]))
    elif sys.argv[1] == "handed":
        asyncio.run(pair(int(sys.argv[2]), sys.argv[3], sys.argv[4], hand_over=True))
    else:
        asyncio.run(pair(int(sys.argv[1]), sys.argv[2], sys.argv[3]))


if __name__ == "__main__":
    main()
