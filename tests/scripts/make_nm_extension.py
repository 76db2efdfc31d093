#!/usr/bin/env python3
"""Makes a test extension of the native-messaging checks in FOLDER, with a key made now, or
the Firefox add-on ID as the XPI file FOLDER:

    make_nm_extension.py FOLDER RELAYPORT [firefox ID]
    make_nm_extension.py FOLDER AGENTPORT websocket

Its background page connects to the relay's WebSocket on 127.0.0.1:RELAYPORT, names itself there,
then connects to our host and hands every message on both ways; when the host's port goes it
tells the relay why. With "websocket" it says hello to the agent's own WebSocket server on
AGENTPORT instead. Prints the extension's identifier."""

BACKGROUND = """
const relay = new WebSocket("ws://127.0.0.1:@PORT@/");
relay.onopen = () => {
  relay.send(JSON.stringify({relay: "hello", id: chrome.runtime.id}));
  const port = chrome.runtime.connectNative("7qzm4k1x9d.com.tervalon.lockmere");
  port.onMessage.addListener((m) => relay.send(JSON.stringify(m)));
  port.onDisconnect.addListener((p) => {
    const error = (p && p.error) || chrome.runtime.lastError;
    relay.send(JSON.stringify({relay: "disconnected", error: error ? String(error.message) : ""}));
  });
  relay.onmessage = (e) => port.postMessage(JSON.parse(e.data));
};
"""

WEBSOCKET = """
const ws = new WebSocket("ws://127.0.0.1:@PORT@/ws");
ws.onopen = () => ws.send(JSON.stringify({version: 4, action: "hello", payload: {extId: "ext-websocket",
  capabilities: ["auth-sma-hmac256", "aead-cbchmac-256"], version: "4.7.1"}}));
"""

import hashlib
import json
import os
import sys
import base64
import zipfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

folder = sys.argv[1]
if sys.argv[3:4] == ["websocket"]:
    BACKGROUND = WEBSOCKET
BACKGROUND = BACKGROUND.replace("@PORT@", str(int(sys.argv[2])))
if sys.argv[3:4] == ["firefox"]:
    addon_id = sys.argv[4]
    with zipfile.ZipFile(folder, "w") as xpi:
        xpi.writestr("manifest.json", json.dumps({
            "manifest_version": 2,
            "name": "Lockmere native-messaging check",
            "version": "1.0",
            "browser_specific_settings": {"gecko": {"id": addon_id}},
            "permissions": ["nativeMessaging"],
            "background": {"scripts": ["bg.js"]},
        }))
        xpi.writestr("bg.js", BACKGROUND)
    print(addon_id)
    sys.exit(0)
os.makedirs(folder, exist_ok=True)
key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
der = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
ext_id = "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(der).hexdigest()[:32])
manifest = {
    "manifest_version": 3,
    "name": "Lockmere native-messaging check",
    "version": "1.0",
    "key": base64.b64encode(der).decode(),
    "permissions": ["nativeMessaging"],
    "background": {"service_worker": "bg.js"},
}
with open(os.path.join(folder, "manifest.json"), "w") as f:
    json.dump(manifest, f)
with open(os.path.join(folder, "bg.js"), "w") as f:
    f.write(BACKGROUND)
print(ext_id)
