#!/usr/bin/python3
"""Backup archives for the restore tests, made with python's zipfile and tarfile as another
program would make them.

  make_archives.py hostile FOLDER ABSPATH  -> zips and tar.gz files that try to write outside
                                              (ABSPATH is an absolute path they aim at)
  make_archives.py oldtar VAULT OUT ROOT   -> a tar.gz of the vault folder under ROOT ("lockmere"
                                              or a vault folder name) with macOS "._" files,
                                              PaxHeader entries and an entry outside any vault
  make_archives.py kinds FOLDER            -> the files of the backup kind table
"""
import gzip
import io
import os
import sys
import tarfile
import zipfile

# Four times the floor past which the ratio limit looks: big enough to trip it, quick to write.
BOMB = 256 << 20


def zeros_zip(path, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("default/big.bin", "w", force_zip64=True) as member:
            chunk = bytes(1 << 24)
            for _ in range(size // len(chunk)):
                member.write(chunk)


def zeros_tar(path, size):
    class Zeros(io.RawIOBase):
        def __init__(self, left):
            self.left = left

        def readable(self):
            return True

        def readinto(self, b):
            n = min(len(b), self.left)
            b[:n] = bytes(n)
            self.left -= n
            return n

    with tarfile.open(path, "w:gz", compresslevel=1) as t:
        info = tarfile.TarInfo("lockmere/data/default/big.bin")
        info.size = size
        t.addfile(info, io.BufferedReader(Zeros(size), 1 << 20))


def tar_with(path, members):
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as t:
        for info, data in members:
            t.addfile(info, io.BytesIO(data) if data is not None else None)


def file_info(name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    return info, data


def hostile(folder, target):
    for name, entry in (("dotdot", "../x"), ("abs", target), ("backslash", "..\\..\\x")):
        with zipfile.ZipFile(os.path.join(folder, "zip-%s.lmvault_zip" % name), "w") as z:
            z.writestr("default/profile.js", "var profile={};")
            z.writestr(entry, "escaped")
    with zipfile.ZipFile(os.path.join(folder, "zip-link.lmvault_zip"), "w") as z:
        z.writestr("default/profile.js", "var profile={};")
        info = zipfile.ZipInfo("default/link")
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, "/etc")
    with zipfile.ZipFile(os.path.join(folder, "zip-device.lmvault_zip"), "w") as z:
        info = zipfile.ZipInfo("default/null")
        info.create_system = 3
        info.external_attr = 0o020644 << 16
        z.writestr(info, "")
    zeros_zip(os.path.join(folder, "zip-bomb.lmvault_zip"), BOMB)

    ok = file_info("lockmere/data/default/encryptionKeys.js", b"{}")
    cases = {
        "dotdot": [ok, file_info("lockmere/../x", b"escaped")],
        "inner": [ok, file_info("Home.tervakeychain/../../x", b"escaped")],
        "abs": [ok, file_info(target, b"escaped")],
    }
    link = tarfile.TarInfo("lockmere/data/link")
    link.type, link.linkname = tarfile.SYMTYPE, "/etc"
    cases["link"] = [ok, (link, None)]
    hard = tarfile.TarInfo("lockmere/data/hard")
    hard.type, hard.linkname = tarfile.LNKTYPE, "lockmere/data/default/encryptionKeys.js"
    cases["hardlink"] = [ok, (hard, None)]
    device = tarfile.TarInfo("lockmere/data/null")
    device.type, device.devmajor, device.devminor = tarfile.CHRTYPE, 1, 3
    cases["device"] = [ok, (device, None)]
    for name, members in cases.items():
        tar_with(os.path.join(folder, "tar-%s.tervakeychain_backup" % name), members)
    zeros_tar(os.path.join(folder, "tar-bomb.tervakeychain_backup"), BOMB)


def oldtar(vault, out, root):
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
        t.add(vault, arcname=root)
        for info, data in (file_info(root + "/data/default/._encryptionKeys.js", b"\x00\x05\x16\x07mac"),
                           file_info("PaxHeader/" + root, b"path=x\n"),
                           file_info(root + "/PaxHeader/junk", b"junk"),
                           file_info("Other Folder/readme.txt", b"not a vault")):
            t.addfile(info, io.BytesIO(data))


def kinds(folder):
    zip_bytes = io.BytesIO()
    with zipfile.ZipFile(zip_bytes, "w") as z:
        z.writestr("a", "a")
    for name in ("x.lm4_zip", "x.LM4_ZIP", "x.lmvault_zip"):
        open(os.path.join(folder, name), "wb").write(zip_bytes.getvalue())
    good = bytearray(gzip.compress(b"data"))
    good[3] = 31
    open(os.path.join(folder, "flags31.tervakeychain_backup"), "wb").write(good)
    good[3] = 32
    open(os.path.join(folder, "flags32.tervakeychain_backup"), "wb").write(good)
    open(os.path.join(folder, "nine.tervakeychain_backup"), "wb").write(bytes(good[:9]))
    open(os.path.join(folder, "text.lmvault_zip"), "wb").write(b"not an archive at all")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "hostile":
        hostile(sys.argv[2], sys.argv[3])
    elif command == "oldtar":
        oldtar(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "kinds":
        kinds(sys.argv[2])
    else:
        sys.exit(2)
