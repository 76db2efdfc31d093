#!/usr/bin/env python3
"""Makes the test extension of the native-messaging check in FOLDER, with a key made now, or
the Firefox add-on as the XPI file FOLDER:

    make_nm_extension.py FOLDER [firefox]

Its background worker connects to the host, says hello and, once "authNew" has come, sends
"sawAuthNew" with the code it got. Prints the extension's identifier."""

BACKGROUND = """
const port = chrome.runtime.connectNative("7qzm4k1x9d.com.tervalon.lockmere");
port.onMessage.addListener((m) => {
  if (m.action === "authNew")
    port.postMessage({version: 4, action: "sawAuthNew", payload: {code: m.payload.code}});
});
port.postMessage({version: 4, action: "hello", payload: {extId: "ext-browser",
  capabilities: ["auth-sma-hmac256", "aead-cbchmac-256"], version: "4.7.1"}});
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
if sys.argv[2:] == ["firefox"]:
    addon_id = "nmcheck@tervalon.test"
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
