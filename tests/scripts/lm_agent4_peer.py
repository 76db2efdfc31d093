#!/usr/bin/env python3
"""A current browser extension against the protocol-4 agent, written with Debian's
python3-websockets and python3-cryptography. It pairs, then plays one scenario:

    lm_agent4_peer.py PORT ORIGIN EXTID SCENARIO [ARGS...]

    early                     an action before pairing: the agent must drop the connection
    outdated                  a hello without the agent's method, as an older extension sends it:
                              refused with "no-method"; prints "refused" and stays until standard
                              input closes
    envelope                  unknown "alg", bad "hmac", a plain payload, counters, version forms
    salted PHRASE             announces "S": the agent's wrapped actions are unwrapped with PHRASE
    popup                     showPopup without url, answered; a repeat at once; one left unanswered
    fill UUID                 NextGen fill of a login through collectDocuments; prints timings
    card UUID                 NextGen fill of a credit card
    older UUID                a connection without NextGenFillItem gets the older fillItem
    note UUID                 collectDocumentResults for a note: nothing comes back
    replay GOOD               a sealed text sent twice, and counters that do not grow, are not answered
    forged OTHER GOOD         collectDocumentResults in made-up contexts: only GOOD on its own page
                              is filled, then OTHER once the popup has offered it
    bookmark OTHER GOOD       loginBookmarkLoaded fills only the login of the page answered
    report UUID               a fill, then the popup's "Report issue" sends reportWebsiteIssue
    bench ROUNDS              one pick, then ROUNDS collectDocumentResults; prints the median round trip
    save                      a saveLogin carrying a password
    save-form                 a saveLogin of a submitted login form
    save-held CONTEXT [PASSWORD [NEW]]
                              that form's saveLogin in CONTEXT (with PASSWORD, JSON text, in place
                              of its own, and a second password field holding NEW), printing
                              "sent"; the connection is
                              held until standard input closes, as a tab stays open; a line
                              "again" sends it once more, "close" closes with a close frame
    save-flood N              N saveLogin of that form at once
    popup-held URL            showPopup of URL, printing "sent"; held as save-held is
    fills-popups UUID N       N collectDocumentResults of UUID on its own page, each answered with a
                              script that fills the password; prints "filled N", then serves
                              standard input as popups does
    results-held UUID         fillItemResults of UUID that filled nothing, printing "sent"; held
                              as save-held is
    popups                    prints "paired", then a showPopup of each URL read from standard
                              input, printing "sent" for each, until standard input closes
    shortcut                  prints "paired", then waits for the agent's getActiveURL (the global
                              shortcut over its browser), prints "asked" and answers with the
                              shop's login page; held until standard input closes
    asks                      prints "paired", then for each line of standard input: "popup" asks
                              for the popup of the shop's login page, "enter" for an Enter key,
                              printing "sent" for each; held until standard input closes
    served-after-go UUID N [fill|popup]
                              prints "paired", waits for a line on standard input, then N login
                              bookmarks of UUID, each asked for its page and with "fill" filled;
                              prints "served N"; with "popup" then asks for the popup once

The scenarios that fill pick the item through the popup the test agent records. Exits 0 when
every check holds; otherwise prints the failed check and exits 1."""

import asyncio
import base64
import hashlib
import json
import os
import secrets
import sys
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lm_extension_peer import ALG, METHOD, dec, enc, fail, mac, open_ws  # noqa: E402

PHRASE = None
NUMBERS = []


def salted_decrypt(text):
    raw = base64.b64decode(text)
    if raw[:8] != b"Salted__":
        fail("not salted: %r" % text[:20])
    salt, body = raw[8:16], raw[16:]
    d, prev = b"", b""
    while len(d) < 48:
        prev = hashlib.md5(prev + PHRASE + salt).digest()
        d += prev
    c = Cipher(algorithms.AES(d[:32]), modes.CBC(d[32:48])).decryptor()
    u = padding.PKCS7(128).unpadder()
    return u.update(c.update(body) + c.finalize()) + u.finalize()


class Session:
    def __init__(self, ws):
        self.ws = ws
        self.enc_key = self.mac_key = None
        self.wrapped = []

    def seal(self, obj):
        iv = enc(secrets.token_bytes(16))
        p = padding.PKCS7(128).padder()
        plain = p.update(json.dumps(obj).encode()) + p.finalize()
        e = Cipher(algorithms.AES(dec(self.enc_key)), modes.CBC(dec(iv))).encryptor()
        data = enc(e.update(plain) + e.finalize())
        return {"alg": ALG, "iv": iv, "data": data, "hmac": enc(mac(self.mac_key, (iv + data).encode()))}

    def open(self, env):
        if set(env.keys()) != {"alg", "iv", "data", "hmac"}:
            fail("not sealed: %r" % env)
        if enc(mac(self.mac_key, (env["iv"] + env["data"]).encode())) != env["hmac"]:
            fail("agent tag")
        d = Cipher(algorithms.AES(dec(self.enc_key)), modes.CBC(dec(env["iv"]))).decryptor()
        u = padding.PKCS7(128).unpadder()
        return json.loads(u.update(d.update(dec(env["data"])) + d.finalize()) + u.finalize())

    async def recv(self, timeout=20):
        text = await asyncio.wait_for(self.ws.recv(), timeout)
        if text.startswith("U2FsdGV"):
            self.wrapped.append(True)
            text = salted_decrypt(text).decode()
        else:
            self.wrapped.append(False)
        msg = json.loads(text)
        NUMBERS.append(msg.get("number"))
        if self.enc_key and isinstance(msg.get("payload"), dict) and msg["payload"].get("alg") == ALG:
            msg["payload"] = self.open(msg["payload"])
        return msg

    async def expect(self, action, timeout=20):
        msg = await self.recv(timeout)
        if msg.get("action") != action:
            fail("expected %s, got %r" % (action, msg))
        return msg

    async def nothing(self, seconds):
        try:
            msg = await self.recv(seconds)
        except asyncio.TimeoutError:
            return
        fail("expected nothing, got %r" % msg)

    async def send(self, action, payload, sealed=True):
        body = self.seal(payload) if sealed and self.enc_key else payload
        await self.ws.send(json.dumps({"version": 4, "action": action, "payload": body}))


async def pair(ws, ext_id, capabilities):
    s = Session(ws)
    await s.send("hello", {"extId": ext_id, "capabilities": capabilities + [METHOD, ALG], "version": "4.7.1"})
    code = (await s.expect("authNew"))["payload"]["code"]
    if len(code) != 6:
        fail("code")
    secret = enc(secrets.token_bytes(32))
    await s.send("authRegister", {"method": METHOD, "secret": secret, "extId": ext_id})
    # The agent program asks its user first.
    await s.expect("authRegistered", timeout=60)
    cc = enc(secrets.token_bytes(16))
    await s.send("authBegin", {"method": METHOD, "cc": cc})
    cont = (await s.expect("authContinue"))["payload"]
    m3 = enc(mac(secret, hashlib.sha256(dec(cont["cs"]) + dec(cc)).digest()))
    m4 = enc(mac(secret, dec(m3)))
    await s.send("authVerify", {"method": METHOD, "extId": ext_id, "M4": m4})
    s.enc_key = enc(mac(secret, dec(m3) + dec(m4) + b"encryption"))
    s.mac_key = enc(mac(secret, dec(m4) + dec(m3) + b"hmac"))
    welcome = await s.expect("welcome")
    caps = welcome["payload"]["capabilities"]
    if caps[0] != "press-enter-key" or caps[-2:] != [METHOD, ALG]:
        fail("welcome capabilities %r" % caps)
    return s, caps


def login_page(password):
    return {"url": "https://shop.example.com/login", "documents": [{"forms": [{"opid": "f0"}], "fields": [
        {"opid": "u0", "htmlID": "user", "htmlName": "user", "type": "text", "value": ""},
        {"opid": "p0", "htmlID": "pass", "htmlName": "pass", "type": "password", "value": password}]}]}


def submitted_form(context, password="Typed-Pa55word!", new_password=None):
    """A submitted login form as the save road reads it; with a new password, a form that
    changes the password."""
    fields = [{"designation": "username", "type": "T", "name": "user", "value": "ann"},
              {"designation": "password", "type": "P", "name": "pass", "value": password}]
    if new_password is not None:
        fields.append({"designation": "", "type": "P", "name": "newpass", "value": new_password})
    return {"context": context, "login": {
        "tabURL": "https://www.newshop.example.org/signin",
        "overview": {"location": "https://www.newshop.example.org/signin", "title": "New Shop"},
        "secureContents": {"fields": fields}}}


async def fill_through_popup(s, uuid):
    await s.send("showPopup", {"url": "https://shop.example.com/login"})
    collect = await s.expect("collectDocuments")
    context = collect["payload"]["context"]
    if uuid and json.loads(context) != {"itemUUID": uuid, "itemType": json.loads(context)["itemType"]}:
        fail("context %r" % context)
    if list(json.loads(context).keys()) != ["itemUUID", "itemType"]:
        fail("context order %r" % context)
    return context


async def scenario(s, name, args):
    if name == "envelope":
        await s.send("showPopup", {"alg": "rot13", "data": "x"}, sealed=False)
        fail_msg = await s.expect("authFail")
        if fail_msg["payload"].get("reason") != "no-alg":
            fail("unknown alg %r" % fail_msg)
        env = s.seal({"url": "https://shop.example.com/"})
        env["hmac"] = enc(b"\0" * 32)
        await s.send("showPopup", env, sealed=False)
        fail_msg = await s.expect("authFail")
        if fail_msg["payload"].get("reason") != "bad-mac":
            fail("bad hmac %r" % fail_msg)
        # A plain payload from an authorised connection is handled as it stands.
        await s.send("showPopup", {}, sealed=False)
        got = await s.expect("getActiveURL")
        if got["version"] != "4" or list(got.keys()) != ["payload", "version", "action", "number"]:
            fail("payload-less form %r" % got)
        if any(n != i + 1 for i, n in enumerate(NUMBERS)):
            fail("numbers %r" % NUMBERS)
        if not isinstance(NUMBERS[0], int):
            fail("number type")
        await s.send("activeURLRequestIgnored", {})
        await asyncio.sleep(0.2)
    elif name == "salted":
        await s.send("showPopup", {})
        await s.expect("getActiveURL")
        # auth actions and welcome travel plain, the rest wrapped.
        if s.wrapped[:4] != [False] * 4 or s.wrapped[-1] is not True:
            fail("wrapping %r" % s.wrapped)
        await s.send("activeURLRequestIgnored", {})
        await asyncio.sleep(0.2)
    elif name == "popup":
        await s.send("showPopup", {"options": {"source": "context-menu"}})
        await s.expect("getActiveURL")
        await s.send("activeURL", {"url": "https://shop.example.com/cart"})
        await asyncio.sleep(0.05)
        await s.send("showPopup", {"url": "https://shop.example.com/again"})
        await asyncio.sleep(0.4)
        await s.send("showPopup", {})
        await s.expect("getActiveURL")
        await asyncio.sleep(0.9)
    elif name == "fill":
        context = await fill_through_popup(s, args[0])
        t0 = time.perf_counter()
        await s.send("collectDocumentResults", {"documentUUID": "D1", "context": context, **login_page("")})
        script = (await s.expect("executeFillScript"))["payload"]
        rtt = (time.perf_counter() - t0) * 1000
        if script.get("fillContextIdentifier") != context:
            fail("fillContextIdentifier %r" % script)
        if script.get("options") != {"animate": True}:
            fail("options %r" % script.get("options"))
        if script.get("autosubmit") != {"submit": True, "helper-capable-of-press-enter-key": True}:
            fail("autosubmit %r" % script.get("autosubmit"))
        if script.get("nakedDomains") != ["example.com"]:
            fail("nakedDomains %r" % script.get("nakedDomains"))
        steps = script.get("script")
        if not steps or steps[-1][:2] != ["fill_by_opid", "p0"]:
            fail("script %r" % steps)
        await s.send("fillItemResults", {"uuid": args[0], "context": context,
                                         "details": {"numberOfPasswordsFilled": 1}})
        await s.send("fillItemResults", {"uuid": args[0], "context": context,
                                         "details": {"numberOfFieldsFilled": 0}})
        await asyncio.sleep(0.3)
        print("rtt %.3f" % rtt)
    elif name == "report":
        context = await fill_through_popup(s, args[0])
        await s.send("collectDocumentResults", {"documentUUID": "D1", "context": context, **login_page("")})
        await s.expect("executeFillScript")
        await asyncio.sleep(0.3)
        await s.send("showPopup", {"url": "https://shop.example.com/login"})
        report = (await s.expect("reportWebsiteIssue"))["payload"]
        want = {"app_beta": False, "browser_name": "chrome", "item_category": "001", "item_created_at": 100,
                "item_updated_at": 200, "src_app": "app"}
        if list(report.keys()) != ["app_version", "app_beta", "browser_name", "item_category", "item_created_at",
                                   "item_updated_at", "src_app"]:
            fail("report members %r" % list(report.keys()))
        if {k: report[k] for k in want} != want or "(1)" not in report["app_version"]:
            fail("report %r" % report)
    elif name == "bench":
        context = await fill_through_popup(s, None)
        times = []
        for _ in range(int(args[0])):
            t0 = time.perf_counter()
            await s.send("collectDocumentResults", {"documentUUID": "D1", "context": context, **login_page("")})
            await s.expect("executeFillScript")
            times.append((time.perf_counter() - t0) * 1000)
        times.sort()
        print(json.dumps({"rtt_median": times[len(times) // 2]}))
    elif name == "card":
        context = await fill_through_popup(s, args[0])
        await s.send("collectDocumentResults", {"documentUUID": "D2", "context": context, **login_page("")})
        script = (await s.expect("executeFillScript"))["payload"]
        if script.get("script") != []:
            fail("card script %r" % script)
        if script.get("autosubmit") != {"submit": False, "helper-capable-of-press-enter-key": True}:
            fail("card autosubmit %r" % script)
        if "nakedDomains" in script or script.get("fillContextIdentifier") != context:
            fail("card members %r" % script)
    elif name == "older":
        await s.send("showPopup", {"url": "https://shop.example.com/login"})
        msg = await s.expect("fillItem")
        p = msg["payload"]
        if list(p.keys()) != ["item", "action", "options"] or p["action"] != "fillLogin":
            fail("fillItem %r" % list(p.keys()))
        if list(p["item"].keys()) != ["uuid", "overview", "secureContents", "nakedDomains"]:
            fail("item %r" % list(p["item"].keys()))
        if p["item"]["uuid"] != args[0] or p["item"]["nakedDomains"] != ["example.com"]:
            fail("item values")
        if p["options"] != {"animate": True, "autosubmit": True}:
            fail("options %r" % p["options"])
        print("fields %d" % len(p["item"]["secureContents"].get("fields", [])))
    elif name == "forged":
        # A context the agent never sent: only a login of the page is filled from it.
        other, good = args
        for uuid, url, answered in ((other, "https://shop.example.com/login", False),
                                    (good, "https://elsewhere.example.org/login", False),
                                    (good, "https://shop.example.com/login", True)):
            context = json.dumps({"itemUUID": uuid, "itemType": 1}, separators=(",", ":"))
            page = dict(login_page(""), url=url)
            await s.send("collectDocumentResults", {"documentUUID": "D4", "context": context, **page})
            if answered:
                await s.expect("executeFillScript")
            else:
                await s.nothing(0.6)
        # The popup's pick is filled whatever page the extension names.
        context = await fill_through_popup(s, other)
        page = dict(login_page(""), url="https://elsewhere.example.org/login")
        await s.send("collectDocumentResults", {"documentUUID": "D5", "context": context, **page})
        await s.expect("executeFillScript")
        print("ok")
    elif name == "replay":
        # The same sealed text twice is answered once; counters must grow.
        context = json.dumps({"itemUUID": args[0], "itemType": 1}, separators=(",", ":"))
        payload = {"documentUUID": "D6", "context": context, **login_page("")}

        def sealed(number=None):
            msg = {"version": 4, "action": "collectDocumentResults", "payload": s.seal(payload)}
            if number is not None:
                msg["number"] = number
            return json.dumps(msg)

        first = sealed()
        for text, answered in ((first, True), (first, False), (sealed(5), True), (sealed(5), False),
                               (sealed(4), False), (sealed(6), True)):
            await s.ws.send(text)
            if answered:
                await s.expect("executeFillScript")
            else:
                await s.nothing(0.6)
        print("ok")
    elif name == "note":
        context = json.dumps({"itemUUID": args[0], "itemType": 1}, separators=(",", ":"))
        await s.send("collectDocumentResults", {"documentUUID": "D3", "context": context, **login_page("")})
        await s.nothing(0.6)
    elif name == "bookmark":
        other, good = args
        await s.send("loginBookmarkLoaded", {"uuid": other})
        await s.expect("getActiveURL")
        await s.send("activeURL", {"url": "https://shop.example.com/login"})
        await s.nothing(0.8)
        await s.send("loginBookmarkLoaded", {"uuid": good})
        await s.expect("getActiveURL")
        await s.send("activeURL", {"url": "https://shop.example.com/login"})
        await s.expect("collectDocuments")
        await s.send("loginBookmarkLoaded", {"uuid": good})
        await s.expect("getActiveURL")
        await s.nothing(0.8)
    elif name == "save":
        await s.send("saveLogin", {"context": "{}", "login": login_page("Typed-Pa55word!")})
        await asyncio.sleep(0.3)
    elif name == "save-form":
        await s.send("saveLogin", submitted_form("manual-save"))
        await asyncio.sleep(0.3)
    elif name == "popup-held":
        await held(s, "showPopup", {"url": args[0]})
    elif name == "fills-popups":
        context = json.dumps({"itemUUID": args[0], "itemType": 1}, separators=(",", ":"))
        for _ in range(int(args[1])):
            await s.send("collectDocumentResults", {"documentUUID": "D7", "context": context, **login_page("")})
            steps = (await s.expect("executeFillScript"))["payload"].get("script")
            if not steps or steps[-1][:2] != ["fill_by_opid", "p0"] or not steps[-1][2]:
                fail("script fills no password")
        print("filled %s" % args[1], flush=True)
        await read_stdin(popups(s))
    elif name == "results-held":
        context = json.dumps({"itemUUID": args[0], "itemType": 1}, separators=(",", ":"))
        await held(s, "fillItemResults", {"uuid": args[0], "context": context,
                                          "details": {"numberOfFieldsFilled": 0}})
    elif name == "popups":
        print("paired", flush=True)
        await read_stdin(popups(s))
    elif name == "shortcut":
        # The global shortcut over the browser: the agent asks for the page in front.
        print("paired", flush=True)
        await s.expect("getActiveURL", timeout=60)
        print("asked", flush=True)
        await s.send("activeURL", {"url": "https://shop.example.com/login"})
        await read_stdin(lambda stdin: stdin.read())
    elif name == "asks":
        print("paired", flush=True)

        async def asks(stdin):
            while line := (await stdin.readline()).strip():
                if line == b"popup":
                    await s.send("showPopup", {"url": "https://shop.example.com/login"})
                elif line == b"enter":
                    await s.send("pressEnterKey", {})
                else:
                    fail("unknown request %r" % line)
                print("sent", flush=True)

        await read_stdin(asks)
    elif name == "served-after-go":
        uuid, rounds = args[0], int(args[1])
        print("paired", flush=True)
        await read_stdin(lambda stdin: stdin.readline())
        for _ in range(rounds):
            await s.send("loginBookmarkLoaded", {"uuid": uuid})
            await s.expect("getActiveURL", timeout=20)
            await s.send("activeURL", {"url": "https://shop.example.com/login"})
            if args[2:] == ["fill"]:
                await s.expect("collectDocuments", timeout=20)
            else:
                await asyncio.sleep(0.6)
        print("served %d" % rounds, flush=True)
        if args[2:] == ["popup"]:
            await s.send("showPopup", {"url": "https://shop.example.com/login"})
            print("sent", flush=True)
            await asyncio.sleep(1)
    elif name == "save-flood":
        for _ in range(int(args[0])):
            await s.send("saveLogin", submitted_form("auto-save"))
        await asyncio.sleep(0.5)
    elif name == "save-held":
        # A password given is JSON text, so that any UTF-16 (a lone surrogate) can be sent.
        password = json.loads(args[1]) if len(args) > 1 else "Typed-Pa55word!"
        new_password = json.loads(args[2]) if len(args) > 2 else None
        await held(s, "saveLogin", submitted_form(args[0], password, new_password))
    else:
        fail("unknown scenario " + name)


def popups(s):
    """A showPopup of each URL read from standard input, printing "sent" for each."""
    async def each(stdin):
        while url := (await stdin.readline()).decode().strip():
            await s.send("showPopup", {"url": url})
            print("sent", flush=True)

    return each


async def held(s, action, payload):
    """Sends the request and prints "sent"; then each line of standard input: "again" sends it
    once more, "close" ends the connection with a close frame. Held until standard input closes."""
    await s.send(action, payload)
    print("sent", flush=True)

    async def lines(stdin):
        while line := (await stdin.readline()).strip():
            if line == b"again":
                await s.send(action, payload)
                print("sent again", flush=True)
            elif line == b"close":
                await s.ws.close()
                print("closed", flush=True)
                return

    await read_stdin(lines)


async def read_stdin(read):
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    await asyncio.wait_for(read(stdin), 120)


async def main():
    global PHRASE
    port, origin, ext_id, name = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    args = sys.argv[5:]
    # A held connection closes as a browser's does: the agent's answering close is waited for
    # longer than a window may take to end.
    options = {"close_timeout": 30} if name.endswith("-held") else {}
    async with open_ws(port, origin, **options) as ws:
        if name == "early":
            await ws.send(json.dumps({"action": "showPopup", "payload": {}}))
            try:
                await asyncio.wait_for(ws.recv(), 10)
            except Exception:
                print("dropped")
                return
            fail("an action before pairing was served")
        if name == "outdated":
            await ws.send(json.dumps({"version": 4, "action": "hello",
                                      "payload": {"extId": ext_id, "capabilities": ["Synapse"]}}))
            msg = json.loads(await asyncio.wait_for(ws.recv(), 10))
            if msg.get("action") != "authFail" or msg["payload"].get("reason") != "no-method":
                fail("expected authFail no-method, got %r" % msg)
            print("refused", flush=True)
            await read_stdin(lambda stdin: stdin.read())
            return
        caps = ["Synapse"]
        if name == "salted":
            PHRASE = args[0].encode()
            caps.append("S")
        if name != "older":
            caps.append("NextGenFillItem")
        s, welcome = await pair(ws, ext_id, caps)
        await scenario(s, name, args)
    print("ok")


if __name__ == "__main__":
    asyncio.run(main())
