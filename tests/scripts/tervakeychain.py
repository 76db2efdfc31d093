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
  tervakeychain.py write-item <folder> <password-hex> <uuid> <title> <details-json>
"""
import base64
import hashlib
import json
import os
import secrets
import sys
import uuid as uuidlib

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


def read_item(folder, password, uuid):
    keys, opened = read_keys(folder, password)
    with open(item_path(folder, uuid), "rb") as f:
        item = json.loads(f.read().decode("utf-8"))
    level = item.get("securityLevel") or ("SL3" if item["keyID"].upper() == keys["SL3"].upper() else "SL5")
    salt, ct = salted(b64(item["encrypted"]))
    k, iv = bytes_to_key(opened[level.upper()], salt)
    return item, aes_cbc(k, iv, ct, False).decode("utf-8")


def write_item(folder, password, uuid, title, details):
    keys, opened = read_keys(folder, password)
    salt = os.urandom(8)
    k, iv = bytes_to_key(opened["SL5"], salt)
    encrypted = b"Salted__" + salt + aes_cbc(k, iv, details.encode("utf-8"), True)
    item = {"keyID": keys["SL5"], "locationKey": "", "encrypted": base64.b64encode(encrypted).decode() + "\0",
            "typeName": "securenotes.SecureNote", "uuid": uuid, "updatedAt": 1700000000,
            "createdAt": 1700000000, "title": title, "securityLevel": "SL5"}
    with open(item_path(folder, uuid), "w", encoding="utf-8") as f:
        json.dump(item, f)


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
    elif command == "write-item":
        write_item(folder, password, argv[4], argv[5], argv[6])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
