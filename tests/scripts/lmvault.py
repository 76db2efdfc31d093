#!/usr/bin/python3
"""An independent reader and writer of lmvault vault folders, written from the format's layouts
(python3-cryptography and hashlib), to check what the program writes and to write what it must
read. The password and other secrets come on stdin.

  lmvault.py dump FOLDER            < password   -> JSON of the profile, items, folders, attachments
  lmvault.py make FOLDER ITERATIONS [COUNT] < password -> writes a vault (see make)
  lmvault.py seal HEXKEY            < plain      -> base64 envelope, printable padding
  lmvault.py open HEXKEY            < base64     -> plain bytes (exit 1 when it does not open)
"""
import base64
import hashlib
import hmac
import json
import os
import struct
import sys
import uuid as uuidlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAGIC = b"lmdata01"


def aes(key, iv, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def mac(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def seal_raw(plain, pair, zero_padding=False):
    enc, mkey = pair[:32], pair[32:]
    pad = 16 - len(plain) % 16
    if zero_padding:
        padding = bytes(pad)
    elif pad == 16:
        padding = os.urandom(16)
    else:
        padding = bytes(32 + b % 95 for b in os.urandom(pad))
    iv = os.urandom(16)
    body = MAGIC + struct.pack("<Q", len(plain)) + iv + aes(enc, iv, padding + plain, True)
    return body + mac(mkey, body)


def seal(plain, pair):
    return base64.b64encode(seal_raw(plain, pair)).decode()


def open_raw(raw, pair):
    enc, mkey = pair[:32], pair[32:]
    if len(raw) < 32:
        return None
    body, tag = raw[:-32], raw[-32:]
    if not hmac.compare_digest(mac(mkey, body), tag):
        return None
    if len(body) < 32 or body[:8] != MAGIC:
        return None
    (length,) = struct.unpack("<Q", body[8:16])
    if length == 0:
        return None
    plain = aes(enc, body[16:32], body[32:], False)
    return plain[-length:] if len(plain) > length else plain


def open_b64(text, pair):
    return open_raw(base64.b64decode(text, validate=True), pair)


def derive(password, profile):
    return hashlib.pbkdf2_hmac("sha512", password.encode("utf-8"), base64.b64decode(profile["salt"]),
                               int(profile.get("iterations", 40000)), 64)


def trim(text):
    return text[text.index("{"):text.rindex("}") + 1]


def unlock(folder, password):
    with open(os.path.join(folder, "default", "profile.js"), encoding="utf-8") as f:
        profile = json.loads(trim(f.read()))
    derived = derive(password, profile)
    overview = open_b64(profile["overviewKey"], derived)
    master = open_b64(profile["masterKey"], derived)
    if overview is None or master is None:
        return profile, None, None
    return profile, hashlib.sha512(master).digest(), hashlib.sha512(overview).digest()


def unwrap_item_key(k, master):
    raw = base64.b64decode(k)
    body, tag = raw[:-32], raw[-32:]
    if not hmac.compare_digest(mac(master[32:], body), tag):
        return None
    pair = aes(master[:32], body[:16], body[16:], False)
    return pair if len(pair) == 64 else None


def item_hmac(record, overview):
    text = b""
    for name in sorted(record, key=lambda n: n.lower()):
        if name.lower() == "hmac":
            continue
        value = record[name]
        text += name.encode()
        if value is True:
            text += b"1"
        elif value is False:
            text += b"0"
        elif isinstance(value, str):
            text += value.encode()
        else:
            text += json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    return base64.b64encode(mac(overview[32:], text)).decode()


def read_object(path):
    with open(path, encoding="utf-8") as f:
        return json.loads(trim(f.read()))


def dump(folder, password):
    profile, master, overview = unlock(folder, password)
    out = {"uuid": profile.get("uuid"), "iterations": profile.get("iterations"), "unlocked": master is not None,
           "items": {}, "folders": {}, "attachments": {}}
    if master is None:
        return out
    # Names the key pairs without showing them, so that a caller can tell whether they changed.
    out["keys_id"] = hashlib.sha256(master + overview).hexdigest()[:16]
    data = os.path.join(folder, "default")
    for name in sorted(os.listdir(data)):
        path = os.path.join(data, name)
        if name.startswith("band_") and name.endswith(".js"):
            for uuid, record in read_object(path).items():
                item = {"band": name, "record": {k: v for k, v in record.items() if k not in ("o", "d", "k")}}
                o = open_b64(record["o"], overview) if "o" in record else None
                item["overview"] = json.loads(o) if o else None
                key = unwrap_item_key(record["k"], master) if "k" in record else None
                d = open_b64(record["d"], key) if key and "d" in record else None
                item["details"] = json.loads(d) if d else None
                item["hmac_ok"] = record.get("hmac") == item_hmac(record, overview)
                out["items"][uuid] = item
        elif name == "folders.js":
            for uuid, record in read_object(path).items():
                o = open_b64(record["overview"], overview)
                out["folders"][uuid] = {"title": json.loads(o)["title"] if o else None,
                                        "parent": record.get("parent"), "trashed": record.get("trashed", False)}
        elif name.endswith(".attachment"):
            out["attachments"][name] = read_attachment(path, folder, master, overview)
    return out


def read_attachment(path, folder, master, overview):
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:7] != b"LMCLDAT" or raw[7] != 2:
        return None
    (size,) = struct.unpack("<H", raw[8:10])
    meta = json.loads(raw[16:16 + size])
    result = {"meta": meta, "zeros": raw[10:16] == bytes(6)}
    if "overview" not in meta:
        return result
    band = read_object(os.path.join(folder, "default", "band_%s.js" % meta["itemUUID"][0]))
    key = unwrap_item_key(band[meta["itemUUID"]]["k"], master)
    name = open_b64(meta["overview"], overview)
    result["filename"] = json.loads(name)["filename"] if name else None
    contents = open_raw(raw[16 + size:], key)
    result["sha256"] = hashlib.sha256(contents).hexdigest() if contents is not None else None
    return result


def make(folder, password, iterations, count=1):
    """A vault written from the layouts alone. One secure note in band A; with a count, that
    many items spread over the bands: item i is a note, login or card by i % 3, trashed when
    i % 7 == 0, a favourite at position i when i % 100 == 0, titled "Item i" and tagged
    "t<i % 10>". Prints the uuid of the first item."""
    salt = os.urandom(16)
    profile = {"uuid": uuidlib.uuid4().hex.upper(), "salt": base64.b64encode(salt).decode(),
               "iterations": iterations, "createdAt": 1700000000, "updatedAt": 1700000000}
    derived = hashlib.pbkdf2_hmac("sha512", password.encode("utf-8"), salt, iterations, 64)
    master_material, overview_material = os.urandom(256), os.urandom(64)
    profile["masterKey"] = seal(master_material, derived)
    profile["overviewKey"] = seal(overview_material, derived)
    data = os.path.join(folder, "default")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "profile.js"), "w", encoding="utf-8") as f:
        f.write("var profile=" + json.dumps(profile, separators=(",", ":")) + ";")
    master = hashlib.sha512(master_material).digest()
    overview = hashlib.sha512(overview_material).digest()
    bands = {}
    first = None
    for i in range(count):
        item_key = os.urandom(64)
        iv = os.urandom(16)
        body = iv + aes(master[:32], iv, item_key, True)
        k = base64.b64encode(body + mac(master[32:], body)).decode()
        uuid = ("A" + uuidlib.uuid4().hex.upper()[1:]) if i == 0 else uuidlib.uuid4().hex.upper()
        first = first or uuid
        if count == 1:
            category, ov, details = "003", {"title": "Python note", "ainfo": "from python"}, \
                {"notesPlain": "written by python \u00e9"}
        else:
            category = ("003", "001", "002")[i % 3]
            ov, details = {"title": "Item %d" % i, "tags": ["t%d" % (i % 10)]}, {"notesPlain": "n%d" % i}
        record = {"category": category, "created": 1700000000 + i, "updated": 1700000001, "tx": 1700000001,
                  "uuid": uuid, "k": k, "o": seal(json.dumps(ov).encode(), overview),
                  "d": seal(json.dumps(details).encode(), item_key)}
        if count > 1 and i % 7 == 0:
            record["trashed"] = True
        if count > 1 and i % 100 == 0 and i > 0:
            record["fave"] = i
        record["hmac"] = item_hmac(record, overview)
        bands.setdefault(uuid[0], {})[uuid] = record
    for band, records in bands.items():
        with open(os.path.join(data, "band_%s.js" % band), "w", encoding="utf-8") as f:
            f.write("ld(" + json.dumps(dict(sorted(records.items(), key=lambda r: r[0].lower())),
                                       separators=(",", ":")) + ");")
    return first


def main():
    command = sys.argv[1]
    if command == "dump":
        print(json.dumps(dump(sys.argv[2], sys.stdin.read()), ensure_ascii=False))
    elif command == "make":
        print(make(sys.argv[2], sys.stdin.read(), int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1))
    elif command == "seal":
        print(seal(sys.stdin.buffer.read(), bytes.fromhex(sys.argv[2])))
    elif command == "open":
        plain = open_b64(sys.stdin.read().strip(), bytes.fromhex(sys.argv[2]))
        if plain is None:
            sys.exit(1)
        sys.stdout.buffer.write(plain)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
