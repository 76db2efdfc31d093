#!/usr/bin/python3
"""An independent reader and writer of tervakeychain vaults, written from the file layouts alone.

Keys file "data/default/encryptionKeys.js": {"SL3": id, "SL5": id, "list": [{identifier, data,
validation, iterations}]}; data = base64("Salted__" | salt8 | AES-128-CBC(key)) with key and IV
the first 32 bytes of PBKDF2-HMAC-SHA1(password, salt, iterations); validation =
base64("Salted__" | salt8 | AES-128-CBC(key)) with key and IV from OpenSSL's EVP_BytesToKey (MD5,
one round) over the key bytes and the salt. Item files: JSON with "encrypted" = base64 of the
salted format under the item's vault key (EVP_BytesToKey again), "keyID" naming the key.

Usage (JSON on stdout):
  tervakeychain.py read-keys <folder> <password-hex>          -> {"SL3": hexkey, "SL5": hexkey}
  tervakeychain.py write-keys <folder> <password-hex> <iterations> [<sl3-password-hex>]
                                                              -> {"SL3": hexkey, "SL5": hexkey}
  tervakeychain.py read-item <folder> <password-hex> <uuid>   -> the decrypted details
  tervakeychain.py read-all <folder> <password-hex>           -> {"items": {uuid: {"title", "details"}},
                                                                 "index": the rows of contents.js}
  tervakeychain.py write-item <folder> <password-hex> <uuid> <title> <details-json> [<typeName>]
                                                              (a secure note unless a type is named)
  tervakeychain.py make-fixture <folder> <password-hex>       -> the identifiers it used
                                                                 (a whole vault: items of each
                                                                 kind, folders, a tombstone,
                                                                 attachments, a thumbnail)
"""
import base64
import hashlib
import json
import os
import plistlib
import secrets
import sys
import uuid as uuidlib
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes_cbc(key, iv, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    if encrypt:
        padder = padding.PKCS7(128).padder()
        data = padder.update(data) + padder.finalize()
        op = cipher.encryptor()
        return op.update(data) + op.finalize()
    op = cipher.decryptor()
    plain = op.update(data) + op.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(plain) + unpadder.finalize()


def bytes_to_key(password, salt):
    out, last = b"", b""
    while len(out) < 32:
        last = hashlib.md5(last + password + salt).digest()
        out += last
    return out[:16], out[16:32]


def salted(data):
    assert data[:8] == b"Salted__"
    return data[8:16], data[16:]


def keys_path(folder):
    return os.path.join(folder, "data", "default", "encryptionKeys.js")


def b64(text):
    return base64.b64decode(text.split("\0")[0])


def read_keys(folder, password):
    with open(keys_path(folder), "rb") as f:
        keys = json.loads(f.read().decode("utf-8"))
    result = {}
    for level in ("SL3", "SL5"):
        entry = next(e for e in keys["list"] if e["identifier"].upper() == keys[level].upper())
        salt, ct = salted(b64(entry["data"]))
        derived = hashlib.pbkdf2_hmac("sha1", password, salt, entry.get("iterations") or 1000, 32)
        key = aes_cbc(derived[:16], derived[16:], ct, False)
        vsalt, vct = salted(b64(entry["validation"]))
        k, iv = bytes_to_key(key, vsalt)
        if aes_cbc(k, iv, vct, False) != key:
            raise SystemExit("validation of %s failed" % level)
        result[level] = key
    return keys, result


def write_keys(folder, password, iterations, sl3_password):
    keys = {"list": []}
    result = {}
    for level, pw in (("SL3", sl3_password), ("SL5", password)):
        ident = uuidlib.uuid4().hex.upper()
        key = bytes(32 + secrets.randbelow(95) for _ in range(64))
        salt = os.urandom(8)
        derived = hashlib.pbkdf2_hmac("sha1", pw, salt, iterations, 32)
        data = b"Salted__" + salt + aes_cbc(derived[:16], derived[16:], key, True)
        vsalt = os.urandom(8)
        k, iv = bytes_to_key(key, vsalt)
        validation = b"Salted__" + vsalt + aes_cbc(k, iv, key, True)
        keys[level] = ident
        keys["list"].append({"identifier": ident, "level": level, "iterations": iterations,
                             "data": base64.b64encode(data).decode() + "\0",
                             "validation": base64.b64encode(validation).decode() + "\0"})
        result[level] = key
    os.makedirs(os.path.dirname(keys_path(folder)), exist_ok=True)
    with open(keys_path(folder), "w", encoding="utf-8") as f:
        json.dump(keys, f)
    return result


def item_path(folder, uuid):
    return os.path.join(folder, "data", "default", uuid + ".lockmere")


def read_item(folder, password, uuid, opened_keys=None):
    keys, opened = opened_keys or read_keys(folder, password)
    with open(item_path(folder, uuid), "rb") as f:
        item = json.loads(f.read().decode("utf-8"))
    level = item.get("securityLevel") or ("SL3" if item["keyID"].upper() == keys["SL3"].upper() else "SL5")
    salt, ct = salted(b64(item["encrypted"]))
    k, iv = bytes_to_key(opened[level.upper()], salt)
    return item, aes_cbc(k, iv, ct, False).decode("utf-8")


def read_all(folder, password):
    data = os.path.join(folder, "data", "default")
    items = {}
    opened = read_keys(folder, password)
    for name in sorted(os.listdir(data)):
        if not name.endswith(".lockmere"):
            continue
        item, details = read_item(folder, password, name[:-len(".lockmere")], opened)
        items[item["uuid"]] = {"title": item.get("title", ""), "details": json.loads(details)}
    with open(os.path.join(data, "contents.js"), "rb") as f:
        index = json.loads(f.read().decode("utf-8"))
    return {"items": items, "index": index}


def write_item(folder, password, uuid, title, details, type_name="securenotes.SecureNote"):
    keys, opened = read_keys(folder, password)
    salt = os.urandom(8)
    k, iv = bytes_to_key(opened["SL5"], salt)
    encrypted = b"Salted__" + salt + aes_cbc(k, iv, details.encode("utf-8"), True)
    item = {"keyID": keys["SL5"], "locationKey": "", "encrypted": base64.b64encode(encrypted).decode() + "\0",
            "typeName": type_name, "uuid": uuid, "updatedAt": 1700000000,
            "createdAt": 1700000000, "title": title, "securityLevel": "SL5"}
    with open(item_path(folder, uuid), "w", encoding="utf-8") as f:
        json.dump(item, f)


def seal(key, plain):
    salt = os.urandom(8)
    k, iv = bytes_to_key(key, salt)
    return b"Salted__" + salt + aes_cbc(k, iv, plain, True)


def new_id():
    return uuidlib.uuid4().hex.upper()


def make_fixture(folder, password):
    keys = write_keys(folder, password, 1000, password)
    with open(keys_path(folder), encoding="utf-8") as f:
        ids = json.load(f)
    sl3, sl5 = ids["SL3"], ids["SL5"]
    data = os.path.join(folder, "data", "default")
    u = {name: new_id() for name in ("login", "note", "card", "finance", "top", "tombstone", "foreign")}
    rows = []

    def item(name, type_name, title, details, key="SL5", extra=None, row=True):
        record = {"keyID": sl5 if key == "SL5" else sl3, "uuid": u[name], "typeName": type_name, "title": title,
                  "createdAt": 1600000000, "updatedAt": 1700000000}
        if details is not None:
            record["encrypted"] = base64.b64encode(seal(keys[key], json.dumps(details).encode())).decode() + "\0"
        record.update(extra or {})
        with open(os.path.join(data, u[name] + ".lockmere"), "w", encoding="utf-8") as f:
            # Compact, as the clients of this format write their files.
            json.dump(record, f, ensure_ascii=False, separators=(",", ":"))
        if row:
            rows.append([u[name], type_name, title, record.get("locationKey", ""), 1700000000,
                         record.get("folderUuid", ""), 0, "Y" if record.get("trashed") else "N"])

    item("login", "webforms.WebForm", "Bank l\u00f6gin",
         {"fields": [{"designation": "username", "name": "user", "value": "alice"},
                     {"designation": "password", "name": "pass", "value": "s3cret"}],
          "URLs": [{"url": "https://bank.example.com/login"}, {"url": "https://m.bank.example.com"}],
          "notesPlain": "line one\nline two"},
         extra={"location": "https://bank.example.com/login", "locationKey": "example.com",
                "folderUuid": u["finance"], "securityLevel": "SL5",
                "openContents": {"autosubmit": "never", "tags": ["money", "work"], "faveIndex": 3}})
    # The level names the key, whatever "keyID" says.
    item("note", "securenotes.SecureNote", "Secret note", {"notesPlain": "only SL3 opens this"}, key="SL3",
         extra={"keyID": sl5, "securityLevel": "SL3"})
    item("card", "wallet.financial.CreditCard", "Old card",
         {"sections": [{"name": "", "title": "", "fields": [{"n": "ccnum", "v": "4111111111111111", "k": "string"}]}]},
         extra={"trashed": True})
    item("finance", "system.folder.Regular", "Finance", {}, extra={"folderUuid": u["top"]})
    item("top", "system.folder.Regular", "Top", {})
    item("foreign", "securenotes.SecureNote", "Foreign", None,
         extra={"keyID": new_id(), "encrypted": base64.b64encode(os.urandom(48)).decode()})
    with open(os.path.join(data, u["tombstone"] + ".lockmere"), "w") as f:
        f.write("{}")
    with open(os.path.join(data, "contents.js"), "w", encoding="utf-8") as f:
        json.dump(rows, f, separators=(",", ":"))

    files = os.path.join(folder, "a", "default", "files", u["login"])
    os.makedirs(files)
    a = {name: new_id() for name in ("text", "plist", "deleted", "missing")}
    text = b"hello attachment"
    with open(os.path.join(files, a["text"] + ".def"), "w", encoding="utf-8") as f:
        json.dump({"filename": "doc \"one\".txt", "encryptionKey": sl5, "contentsHash": format(zlib.crc32(text), "x"),
                   "encrypted": True}, f)
    with open(os.path.join(files, a["text"]), "wb") as f:
        f.write(seal(keys["SL5"], text))
    with open(os.path.join(files, a["plist"] + ".def"), "wb") as f:
        plistlib.dump({"encryptionKey": sl3, "filename": "scan.pdf", "encrypted": True}, f)
    with open(os.path.join(files, a["plist"]), "wb") as f:
        f.write(seal(keys["SL3"], b"%PDF-1.4 fixture"))
    open(os.path.join(files, a["deleted"] + ".tombstone"), "w").close()
    with open(os.path.join(files, a["missing"] + ".def"), "w") as f:
        json.dump({"filename": "gone.bin", "encryptionKey": sl5, "contentsHash": "0", "encrypted": True}, f)
    thumbs = os.path.join(folder, "a", "default", "thumb", "s")
    os.makedirs(thumbs)
    with open(os.path.join(thumbs, u["login"]), "wb") as f:
        f.write(b"\x89PNG fixture thumbnail")
    return {"items": u, "attachments": a, "SL3": sl3, "SL5": sl5}


def main(argv):
    command, folder, password = argv[1], argv[2], bytes.fromhex(argv[3])
    if command == "read-keys":
        _, opened = read_keys(folder, password)
        print(json.dumps({k: v.hex() for k, v in opened.items()}))
    elif command == "write-keys":
        sl3 = bytes.fromhex(argv[5]) if len(argv) > 5 else password
        print(json.dumps({k: v.hex() for k, v in write_keys(folder, password, int(argv[4]), sl3).items()}))
    elif command == "read-item":
        item, details = read_item(folder, password, argv[4])
        print(json.dumps({"item": item, "details": json.loads(details)}))
    elif command == "read-all":
        print(json.dumps(read_all(folder, password)))
    elif command == "make-fixture":
        print(json.dumps(make_fixture(folder, password)))
    elif command == "write-item":
        write_item(folder, password, argv[4], argv[5], argv[6], *argv[7:8])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
