#!/usr/bin/env python3
"""A browser that starts the native-messaging host and speaks to it as Chrome and Firefox do
(a 32-bit length in the machine's order, then JSON), with the extension's pairing on top:

    nm_browser_peer.py HOST EXTID SCENARIO [ARGS...]

    restart        pairs, prints "paired", waits for a line on standard input (the agent has
                   been restarted meanwhile), then a sealed "echo" must still be answered
    bench ROUNDS   pairs, then ROUNDS sealed 10 KB "echo" round trips; prints the median in ms
    big            pairs; an answer over 1 MiB never reaches the browser, the next small one does
    actions UUID   pairs, then the actions of a paired extension: showPopup (the agent's popup picks
                   UUID) and collectDocuments, collectDocumentResults and executeFillScript,
                   saveLogin, pressEnterKey, an unknown action that gets no answer, and a
                   showPopup without an address answered by getActiveURL
    denied         no pairing: a hello and a showPopup as an extension sends them first; prints
                   "sent", then "unanswered" when nothing comes back within two seconds, and
                   stays until standard input closes

Otherwise the pairing must be silent (an empty code). At the end the host's standard input is closed
and the host must end by itself, its error output free of every text sent. Exits 0 when every check holds."""

import hashlib
import json
import os
import secrets
import select
import statistics
import struct
import subprocess
import sys
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lm_extension_peer import ALG, METHOD, dec, enc, fail, mac  # noqa: E402


class Browser:
    def __init__(self, host):
        self.host = subprocess.Popen([host, "chrome-extension://test/"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.enc_key = self.mac_key = None

    def write(self, obj):
        body = json.dumps(obj).encode()
        self.host.stdin.write(struct.pack("=I", len(body)) + body)
        self.host.stdin.flush()

    def read_exact(self, n, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.host.stdout], [], [], left)[0]:
                fail("no answer from the host")
            chunk = os.read(self.host.stdout.fileno(), n - len(data))
            if not chunk:
                fail("the host closed its output")
            data += chunk
        return data

    def read(self, timeout=10):
        (n,) = struct.unpack("=I", self.read_exact(4, timeout))
        if n > 1024 * 1024:
            fail("a message over 1 MiB")
        msg = json.loads(self.read_exact(n, timeout))
        if self.enc_key and isinstance(msg.get("payload"), dict) and msg["payload"].get("alg") == ALG:
            msg["payload"] = self.open(msg["payload"])
        return msg

    def expect(self, action):
        msg = self.read()
        if msg.get("action") != action:
            fail("expected %s, got %r" % (action, msg))
        return msg

    def seal(self, obj):
        iv = enc(secrets.token_bytes(16))
        p = padding.PKCS7(128).padder()
        plain = p.update(json.dumps(obj).encode()) + p.finalize()
        e = Cipher(algorithms.AES(dec(self.enc_key)), modes.CBC(dec(iv))).encryptor()
        data = enc(e.update(plain) + e.finalize())
        return {"alg": ALG, "iv": iv, "data": data, "hmac": enc(mac(self.mac_key, (iv + data).encode()))}

    def open(self, env):
        if enc(mac(self.mac_key, (env["iv"] + env["data"]).encode())) != env["hmac"]:
            fail("agent tag")
        d = Cipher(algorithms.AES(dec(self.enc_key)), modes.CBC(dec(env["iv"]))).decryptor()
        u = padding.PKCS7(128).unpadder()
        return json.loads(u.update(d.update(dec(env["data"])) + d.finalize()) + u.finalize())

    def send(self, action, payload):
        body = self.seal(payload) if self.enc_key else payload
        self.write({"version": 4, "action": action, "payload": body})

    def pair(self, ext_id, extra=()):
        self.send("hello", {"extId": ext_id, "capabilities": [*extra, METHOD, ALG], "version": "4.7.1"})
        code = self.expect("authNew")["payload"]["code"]
        if code != "":
            fail("a pairing code %r" % code)
        secret = enc(secrets.token_bytes(32))
        self.send("authRegister", {"method": METHOD, "secret": secret, "extId": ext_id})
        self.expect("authRegistered")
        cc = enc(secrets.token_bytes(16))
        self.send("authBegin", {"method": METHOD, "cc": cc})
        cont = self.expect("authContinue")["payload"]
        m3 = enc(mac(secret, hashlib.sha256(dec(cont["cs"]) + dec(cc)).digest()))
        m4 = enc(mac(secret, dec(m3)))
        self.send("authVerify", {"method": METHOD, "extId": ext_id, "M4": m4})
        self.enc_key = enc(mac(secret, dec(m3) + dec(m4) + b"encryption"))
        self.mac_key = enc(mac(secret, dec(m4) + dec(m3) + b"hmac"))
        caps = self.expect("welcome")["payload"]["capabilities"]
        if any(c not in caps for c in extra) or "S" in caps:
            fail("welcome capabilities %r" % caps)

    def echo(self, text):
        self.send("echo", {"text": text})
        got = self.expect("echoed")["payload"].get("text")
        if got != text:
            fail("echo %r" % (got or "")[:40])

    def nothing(self, seconds):
        if select.select([self.host.stdout], [], [], seconds)[0]:
            fail("an answer where none was due: %r" % self.read())

    def actions(self, uuid):
        page = {"url": "https://shop.example.com/login", "documents": [{"forms": [{"opid": "f0"}], "fields": [
            {"opid": "u0", "htmlID": "user", "htmlName": "user", "type": "text", "value": ""},
            {"opid": "p0", "htmlID": "pass", "htmlName": "pass", "type": "password", "value": ""}]}]}
        self.send("showPopup", {"url": "https://shop.example.com/login"})
        context = self.expect("collectDocuments")["payload"]["context"]
        if json.loads(context) != {"itemUUID": uuid, "itemType": 1}:
            fail("context %r" % context)
        self.send("collectDocumentResults", {"documentUUID": "D1", "context": context, **page})
        script = self.expect("executeFillScript")["payload"]
        if script.get("fillContextIdentifier") != context:
            fail("fillContextIdentifier %r" % script.get("fillContextIdentifier"))
        if script.get("autosubmit", {}).get("helper-capable-of-press-enter-key") is not True:
            fail("autosubmit %r" % script.get("autosubmit"))
        if "Fixture-Secret-1" not in json.dumps(script):
            fail("the script fills nothing of the login")
        page["fields"] = [dict(page["documents"][0]["fields"][1], value="Typed-Pa55word!")]
        self.send("saveLogin", {"context": "{}", "login": page})
        self.send("pressEnterKey", {})
        self.send("frobnicate", {})
        self.nothing(0.5)
        self.send("showPopup", {})
        self.expect("getActiveURL")
        self.send("activeURLRequestIgnored", {})

    def close(self):
        self.host.stdin.close()
        try:
            code = self.host.wait(10)
        except subprocess.TimeoutExpired:
            fail("the host did not end with its input")
        if code != 0:
            fail("host exit code %d" % code)
        notes = self.host.stderr.read()
        if any(t in notes for t in (b"ext-host-1", b"the restart", b"xxxx", b"Fixture-Secret-1", b"Typed-Pa55")):
            fail("the host logged a message text")


def main():
    host, ext_id, name = sys.argv[1], sys.argv[2], sys.argv[3]
    b = Browser(host)
    if name == "denied":
        b.write({"version": 4, "action": "hello",
                 "payload": {"extId": ext_id, "capabilities": [METHOD, ALG], "version": "4.7.1"}})
        b.write({"version": 4, "action": "showPopup", "payload": {}})
        print("sent", flush=True)
        if select.select([b.host.stdout], [], [], 2.0)[0]:
            fail("a denied host was answered: %r" % b.read())
        print("unanswered", flush=True)
        sys.stdin.read()
        b.close()
        return
    b.pair(ext_id, ["NextGenFillItem"] if name == "actions" else [])
    if name == "restart":
        print("paired", flush=True)
        sys.stdin.readline()
        b.echo("after the restart")
    elif name == "big":
        b.send("echo", {"text": "x" * (1024 * 1024)})
        if select.select([b.host.stdout], [], [], 1.0)[0]:
            fail("an answer over 1 MiB reached the browser")
        b.echo("small again")
    elif name == "actions":
        b.actions(sys.argv[4])
    elif name == "bench":
        text = "x" * 10240
        rounds = []
        for _ in range(int(sys.argv[4])):
            t0 = time.perf_counter()
            b.echo(text)
            rounds.append((time.perf_counter() - t0) * 1000)
        print("median %.3f ms" % statistics.median(rounds), flush=True)
    b.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
