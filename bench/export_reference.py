#!/usr/bin/env python3
"""The least a CSV export of a tervakeychain vault's logins does, written plainly: the vault's
index read with json for its logins, each login's item file read and parsed, its details opened
with the vault's item key (OpenSSL's salted AES-CBC through python3-cryptography) and parsed,
and python's csv module writing title, notes, username, password and url, one write of the file.
The keys are opened before the timing, as an export starts from an unlocked vault whose items
were never read. Prints "wall_ms cpu_ms" of the export alone.

usage: export_reference.py FOLDER PASSWORD OUT.csv
"""
import base64
import csv
import hashlib
import io
import json
import os
import sys
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def opened(key, iv, data):
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = decryptor.update(data) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(plain) + unpadder.finalize()


def unsalted(secret, sealed):
    # OpenSSL's salted form: key and IV from MD5 rounds over the secret and the salt.
    salt, body = sealed[8:16], sealed[16:]
    derived, block = b"", b""
    while len(derived) < 32:
        block = hashlib.md5(block + secret + salt).digest()
        derived += block
    return opened(derived[:16], derived[16:32], body)


def b64(text):
    return base64.b64decode(text.split("\0")[0])


def vault_keys(data, password):
    with open(os.path.join(data, "encryptionKeys.js"), "rb") as f:
        keys = json.loads(f.read())
    found = {}
    for entry in keys["list"]:
        sealed = b64(entry["data"])
        derived = hashlib.pbkdf2_hmac("sha1", password, sealed[8:16], entry.get("iterations") or 1000, 32)
        found[entry["identifier"].upper()] = opened(derived[:16], derived[16:], sealed[16:])
    return found


def field(details, designation):
    for f in details.get("fields", []):
        if f.get("designation") == designation:
            return f.get("value", "")
    return ""


def export(data, keys, out):
    with open(os.path.join(data, "contents.js"), "rb") as f:
        rows = json.loads(f.read())
    # The export's own quoting: every value quoted, a quote or backslash after a backslash.
    text = io.StringIO()
    text.write("title,notes,username,password,url")
    writer = csv.writer(text, quoting=csv.QUOTE_ALL, doublequote=False, escapechar="\\", lineterminator="")
    for row in rows:
        if row[1] != "webforms.WebForm" or row[7] == "Y":
            continue
        with open(os.path.join(data, row[0] + ".lockmere"), "rb") as f:
            item = json.loads(f.read())
        details = json.loads(unsalted(keys[item["keyID"].upper()], b64(item["encrypted"])))
        text.write("\r\n")
        writer.writerow([item.get("title", ""), details.get("notesPlain", ""), field(details, "username"),
                         field(details, "password"), item.get("location", "")])
    with open(out, "wb") as f:
        f.write(b"\xef\xbb\xbf" + text.getvalue().encode("utf-8"))


def main():
    folder, password, out = sys.argv[1:4]
    data = os.path.join(folder, "data", "default")
    keys = vault_keys(data, password.encode("utf-8"))
    wall, cpu = time.perf_counter(), time.process_time()
    export(data, keys, out)
    print("%.3f %.3f" % ((time.perf_counter() - wall) * 1000, (time.process_time() - cpu) * 1000))


if __name__ == "__main__":
    main()
