#!/usr/bin/env python3
"""tessaril-publish.exe --upstream under Wine, on packs at non-ASCII paths: a .mrpack whose own
files are published under the base URL and copied out, a packwiz pack likewise, and a .mrpack
whose entries overlap, refused with nothing written. What needs no network: the Windows build's
zip and TOML reading and its file writing (the fetching is the client's, tested on its own).

    upstream_wine_test.py WINE_RUN TESSARIL-PUBLISH.exe
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import zipfile

from wine_tool import WineTool, windows

tool = WineTool(sys.argv[1], sys.argv[2])
check, publish = tool.check, tool.run


def listed(manifest):
    if not os.path.exists(manifest):
        return {}
    with open(manifest, encoding="utf-8") as f:
        return {e["path"]: (e["url"], e["sha256"]) for e in json.load(f)["files"]}


def sha(data):
    return hashlib.sha256(data).hexdigest()


base = tempfile.mkdtemp(prefix="tessaril-upstream-wine-")
try:
    # Wine's user (an ordinary one when this runs as root) reads the packs and writes the output.
    os.chmod(base, 0o777)
    packs = os.path.join(base, "paquets é", "模组")
    os.makedirs(packs)
    index = json.dumps({"formatVersion": 1, "game": "minecraft", "versionId": "1", "files": []})
    mrpack = os.path.join(packs, "pack été.mrpack")
    with zipfile.ZipFile(mrpack, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("modrinth.index.json", index)
        z.writestr("overrides/mods/été.jar", b"own")
        z.writestr("overrides/config/a.toml", b"x")

    pw = os.path.join(packs, "pw")
    os.makedirs(os.path.join(pw, "mods"))
    with open(os.path.join(pw, "mods", "own.jar"), "wb") as f:
        f.write(b"carried")
    idx = ('hash-format = "sha256"\n[[files]]\nfile = "mods/own.jar"\nhash = "%s"\n'
           % sha(b"carried"))
    with open(os.path.join(pw, "index.toml"), "w") as f:
        f.write(idx)
    with open(os.path.join(pw, "pack.toml"), "w") as f:
        f.write('name = "p"\n[index]\nfile = "index.toml"\nhash-format = "sha256"\nhash = "%s"\n'
                % sha(idx.encode()))
    for folder, dirs, names in os.walk(base):
        for name in dirs + names:
            os.chmod(os.path.join(folder, name), 0o777)

    manifest = os.path.join(base, "manifest.json")
    out_dir = os.path.join(base, "upload")
    status, out = publish("--upstream", windows(mrpack), "--version", "1", "--base-url",
                          "https://h/p", "--overrides-out", windows(out_dir), "--output",
                          windows(manifest))
    check(status == 0, f".mrpack published (status {status})\n{out}")
    check(listed(manifest) == {"été.jar": ("https://h/p/%C3%A9t%C3%A9.jar", sha(b"own"))},
          f"its own file listed: {listed(manifest)}")
    copy = os.path.join(out_dir, "été.jar")
    check(os.path.exists(copy) and open(copy, "rb").read() == b"own", "and copied out")
    check("overrides/config/a.toml" in out, "the file outside mods/ named in the warning")

    os.remove(manifest)
    status, out = publish("--upstream", windows(os.path.join(pw, "pack.toml")), "--version", "1",
                          "--base-url", "https://h/p", "--overrides-out", windows(out_dir),
                          "--output", windows(manifest))
    check(status == 0, f"packwiz pack published (status {status})\n{out}")
    check(listed(manifest) == {"own.jar": ("https://h/p/own.jar", sha(b"carried"))},
          f"its own file listed: {listed(manifest)}")

    # Two entries whose central records point at the same bytes.
    bad = os.path.join(packs, "recouvrement.mrpack")
    with zipfile.ZipFile(bad, "w") as z:
        z.writestr("modrinth.index.json", index)
        z.writestr("overrides/mods/a.jar", b"same")
    data = bytearray(open(bad, "rb").read())
    central = data.rfind(b"PK\x01\x02")
    record = data[central:data.rfind(b"PK\x05\x06")]
    twin = record.replace(b"overrides/mods/a.jar", b"overrides/mods/b.jar")
    end = data.rfind(b"PK\x05\x06")
    eocd = bytearray(data[end:])
    eocd[8:10] = (int.from_bytes(eocd[8:10], "little") + 1).to_bytes(2, "little")
    eocd[10:12] = (int.from_bytes(eocd[10:12], "little") + 1).to_bytes(2, "little")
    eocd[12:16] = (int.from_bytes(eocd[12:16], "little") + len(twin)).to_bytes(4, "little")
    with open(bad, "wb") as f:
        f.write(data[:end] + twin + eocd)
    os.chmod(bad, 0o777)
    os.remove(manifest)
    shutil.rmtree(out_dir)
    status, out = publish("--upstream", windows(bad), "--version", "1", "--base-url",
                          "https://h/p", "--overrides-out", windows(out_dir), "--output",
                          windows(manifest))
    check(status == 1 and "se chevauchent" in out, f"overlapping entries refused\n{out}")
    check(not os.path.exists(manifest) and not os.path.exists(out_dir), "nothing written")
finally:
    shutil.rmtree(base, ignore_errors=True)

tool.finish()
