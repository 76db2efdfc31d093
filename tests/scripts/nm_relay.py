#!/usr/bin/env python3
"""Plays the extension's side of protocol 4 for the test extensions of a real browser: their
background pages (make_nm_extension.py) connect to this relay's WebSocket and hand on every
message between it and our native-messaging host, on a loopback PORT free now; the browser is
started here, with the rest of the command line:

    nm_relay.py PORT GOOD UUID -- BROWSER [ARGS...]

The extension GOOD pairs silently (an empty code), picks UUID through the agent's popup and gets
its fill script with the login's password: prints "paired", then "filled". Any other extension
must have its host refused by the browser: prints "refused ID". Ends the browser when both are
seen, or after 60 seconds; exits 0 when every check holds."""

import asyncio
import json
import os
import queue
import subprocess
import sys
import threading
import time

from websockets.legacy.server import serve

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lm_extension_peer import fail  # noqa: E402
from nm_browser_peer import Browser  # noqa: E402

PAGE = {"url": "https://shop.example.com/login", "documents": [{"forms": [{"opid": "f0"}], "fields": [
    {"opid": "u0", "htmlID": "user", "htmlName": "user", "type": "text", "value": ""},
    {"opid": "p0", "htmlID": "pass", "htmlName": "pass", "type": "password", "value": ""}]}]}


def say(text):
    print(text, flush=True)


class RelayedExtension(Browser):
    """The extension's side over the relay: what the host sends arrives as WebSocket text."""

    def __init__(self, loop, ws):
        self.loop, self.ws = loop, ws
        self.incoming = queue.Queue()
        self.enc_key = self.mac_key = None

    def write(self, obj):
        asyncio.run_coroutine_threadsafe(self.ws.send(json.dumps(obj)), self.loop).result(10)

    def read(self, timeout=20):
        try:
            msg = self.incoming.get(timeout=timeout)
        except queue.Empty:
            fail("no answer through the relay")
        if msg.get("relay") == "disconnected":
            fail("the host went: %r" % msg.get("error"))
        if self.enc_key and isinstance(msg.get("payload"), dict) and msg["payload"].get("alg"):
            msg["payload"] = self.open(msg["payload"])
        return msg

    def play(self, uuid):
        self.pair("ext-browser", ["NextGenFillItem"])
        say("paired")
        self.send("showPopup", {"url": PAGE["url"]})
        context = self.expect("collectDocuments")["payload"]["context"]
        if json.loads(context).get("itemUUID") != uuid:
            fail("context %r" % context)
        self.send("collectDocumentResults", {"documentUUID": "D1", "context": context, **PAGE})
        script = self.expect("executeFillScript")["payload"]
        if "Fixture-Secret-1" not in json.dumps(script):
            fail("the script fills nothing of the login")
        say("filled")


def main():
    port, good, uuid = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    browser_command = sys.argv[sys.argv.index("--") + 1:]
    seen = {"filled": False, "refused": False}
    failures = []

    async def handler(ws, _path):
        # The extension names itself first; one that says nothing within 30 s is none.
        try:
            ext = json.loads(await asyncio.wait_for(ws.recv(), 30)).get("id", "")
        except asyncio.TimeoutError:
            failures.append("an extension that did not name itself within 30 s")
            return
        if ext == good:
            extension = RelayedExtension(asyncio.get_running_loop(), ws)

            def run():
                try:
                    extension.play(uuid)
                    seen["filled"] = True
                except SystemExit:
                    failures.append(ext)

            threading.Thread(target=run, daemon=True).start()
            async for text in ws:
                extension.incoming.put(json.loads(text))
            return
        async for text in ws:
            msg = json.loads(text)
            if msg.get("relay") == "disconnected":
                say("refused %s: %s" % (ext, msg.get("error")))
                seen["refused"] = True
            else:
                say("FAIL: the extension %s was answered: %r" % (ext, text[:80]))
                failures.append(ext)

    async def serve_until_done():
        async with serve(handler, "127.0.0.1", port):
            log = open(os.environ.get("LM_BROWSER_LOG", os.devnull), "wb")
            browser = subprocess.Popen(browser_command, stdout=log, stderr=log)
            deadline = time.monotonic() + 60
            while not failures and not all(seen.values()) and time.monotonic() < deadline:
                await asyncio.sleep(0.1)
            browser.terminate()
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                browser.kill()

    asyncio.run(serve_until_done())
    if failures or not all(seen.values()):
        fail("seen %r, failed %r" % (seen, failures))
    say("done")


main()
