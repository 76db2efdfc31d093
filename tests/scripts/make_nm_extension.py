#!/usr/bin/env python3
"""Makes the test extension of the native-messaging check in FOLDER, with a key made now:

    make_nm_extension.py FOLDER

Its background worker connects to the host, says hello and, once "authNew" has come, sends
"sawAuthNew" with the code it got. Prints the extension's identifier."""

import hashlib
import json
import os
import sys
import base64

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

folder = sys.argv[1]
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
    f.write("""
const port = chrome.runtime.connectNative("7qzm4k1x9d.com.tervalon.lockmere");
port.onMessage.addListener((m) => {
  if (m.action === "authNew")
    port.postMessage({version: 4, action: "sawAuthNew", payload: {code: m.payload.code}});
});
port.postMessage({version: 4, action: "hello", payload: {extId: "ext-chromium",
  capabilities: ["auth-sma-hmac256", "aead-cbchmac-256"], version: "4.7.1"}});
""")
print(ext_id)
