#!/usr/bin/env python3
"""The least an import of a CSV file of logins does, written plainly: the file read with python's
csv module, each login's texts made with json and sealed with the primitives the vault format
uses (python3-cryptography), one write for each file the vault gains and one flush of the file
system at the end. Prints "wall_ms cpu_ms" of that work alone (interpreter start and module
loading left out).

usage: import_reference.py lmvault|tervakeychain CSV FOLDER
"""
import base64
import csv
import ctypes
import hashlib
import hmac
import json
import os
import sys
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def cbc(key, iv, plain):
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def envelope(enc, mac, plain):
    iv = os.urandom(16)
    body = b"opdata01" + len(plain).to_bytes(8, "little") + iv + cbc(enc, iv, plain)
    return base64.b64encode(body + hmac.new(mac, body, hashlib.sha256).digest()).decode()


def salted(password, plain):
    # OpenSSL's salted form: key and IV from MD5 rounds over password and salt.
    salt = os.urandom(8)
    derived, block = b"", b""
    while len(derived) < 48:
        block = hashlib.md5(block + password + salt).digest()
        derived += block
    return b"Salted__" + salt + cbc(derived[:32], derived[32:48], plain)


def details_of(row):
    return json.dumps({"notesPlain": row["notes"], "fields": [
        {"designation": "username", "name": "username", "value": row["username"]},
        {"designation": "password", "name": "password", "value": row["password"]}]})


def lmvault(rows, folder):
    master = (os.urandom(32), os.urandom(32))
    overview = (os.urandom(32), os.urandom(32))
    bands = {}
    for row in rows:
        uuid = os.urandom(16).hex().upper()
        item = os.urandom(64)
        iv = os.urandom(16)
        wrapped = iv + cbc(master[0], iv, item)
        k = base64.b64encode(wrapped + hmac.new(master[1], wrapped, hashlib.sha256).digest()).decode()
        o = envelope(*overview, json.dumps({"title": row["title"], "url": row["url"],
                                            "ainfo": row["username"]}).encode())
        d = envelope(item[:32], item[32:], details_of(row).encode())
        record = {"category": "001", "created": 1500000000, "d": d, "k": k, "o": o,
                  "tx": 1500000000, "updated": 1500000000, "uuid": uuid}
        signed = "".join(str(record[key]) for key in sorted(record)).encode()
        record["hmac"] = base64.b64encode(hmac.new(overview[1], signed, hashlib.sha256).digest()).decode()
        bands.setdefault(uuid[0], {})[uuid] = record
    os.makedirs(folder, exist_ok=True)
    for band, records in bands.items():
        with open(os.path.join(folder, "band_" + band + ".js"), "w") as out:
            out.write("ld(" + json.dumps(records) + ");")


def tervakeychain(rows, folder):
    key = base64.b64encode(os.urandom(1024))
    data = os.path.join(folder, "data", "default")
    os.makedirs(data, exist_ok=True)
    index = []
    for row in rows:
        uuid = os.urandom(16).hex().upper()
        details = details_of(row).encode()
        domain = row["url"].split("/")[2]
        item = {"keyID": "0" * 32, "locationKey": domain,
                "encrypted": base64.b64encode(salted(key, details)).decode(),
                "typeName": "webforms.WebForm", "location": row["url"], "uuid": uuid,
                "updatedAt": 1500000000, "createdAt": 1500000000, "title": row["title"],
                "contentsHash": hashlib.sha1(details + row["title"].encode()).hexdigest()[:8],
                "securityLevel": "SL5",
                "openContents": {"autosubmit": "default", "usernameHash": hashlib.sha256(
                    (domain + row["username"]).encode()).hexdigest()}}
        with open(os.path.join(data, uuid + ".1password"), "w") as out:
            out.write(json.dumps(item))
        index.append([uuid, "webforms.WebForm", row["title"], domain, 1500000000, "", 0, "N"])
    with open(os.path.join(data, "contents.js"), "w") as out:
        out.write(json.dumps(index))


def main():
    kind, source, folder = sys.argv[1:4]
    libc = ctypes.CDLL(None, use_errno=True)
    wall, cpu = time.perf_counter(), time.process_time()
    with open(source, newline="", encoding="utf-8") as text:
        rows = list(csv.DictReader(text))
    (lmvault if kind == "lmvault" else tervakeychain)(rows, folder)
    flushed = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    libc.syncfs(flushed)
    os.close(flushed)
    print("%.3f %.3f" % ((time.perf_counter() - wall) * 1000, (time.process_time() - cpu) * 1000))


if __name__ == "__main__":
    main()
