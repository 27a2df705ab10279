#!/usr/bin/env python3
"""tessaril-publish.exe under Wine on a release folder with non-ASCII names, given as arguments
as an admin would type them, holding Linux links (Wine shows a Linux link as what it leads to, and
makes neither junctions nor Windows links of its own): the links that leave the folder are refused
as on Linux, a link inside is published, and the manifest and its check work.

    publish_wine_test.py WINE_RUN TESSARIL-PUBLISH.exe
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile

from wine_tool import WineTool, windows

tool = WineTool(sys.argv[1], sys.argv[2])
check, publish = tool.check, tool.run

base = tempfile.mkdtemp(prefix="tessaril-publish-wine-")
try:
    # Wine's user (an ordinary one when this runs as root) reads the folder and writes the output.
    os.chmod(base, 0o777)
    root = os.path.join(base, "relé", "模组")
    outside = os.path.join(base, "ailleurs")
    os.makedirs(os.path.join(root, "sous dossier"))
    os.makedirs(outside)
    files = {"a.jar": b"alpha", "sous dossier/\u00fc.jar": b"\xc3\xbc"}
    for rel, content in files.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(content)
    with open(os.path.join(outside, "secret.jar"), "wb") as f:
        f.write(b"not for publishing")
    os.symlink(os.path.join(outside, "secret.jar"), os.path.join(root, "out.jar"))
    os.symlink(outside, os.path.join(root, "sous dossier", "ext"))
    os.symlink("a.jar", os.path.join(root, "lien.jar"))
    for folder, dirs, names in os.walk(base):
        for name in dirs + names:
            if not os.path.islink(os.path.join(folder, name)):
                os.chmod(os.path.join(folder, name), 0o777)

    manifest = os.path.join(base, "manifest.json")
    status, out = publish(windows(root), "--base-url", "https://h/p", "--version", "1",
                          "--output", windows(manifest))
    check(status == 1, f"links leaving the folder refused (status {status})\n{out}")
    check("refusé: out.jar: lien symbolique qui sort du dossier" in out, "file link named")
    check("refusé: sous dossier/ext: lien symbolique qui sort du dossier" in out,
          "folder link named")
    check(not os.path.exists(manifest), "no manifest written")

    os.remove(os.path.join(root, "out.jar"))
    os.remove(os.path.join(root, "sous dossier", "ext"))
    status, out = publish(windows(root), "--base-url", "https://h/p", "--version", "1",
                          "--output", windows(manifest))
    check(status == 0, f"published (status {status})\n{out}")
    listed = {}
    if os.path.exists(manifest):
        with open(manifest, encoding="utf-8") as f:
            listed = {e["path"]: e["sha256"] for e in json.load(f)["files"]}
    want = {rel: hashlib.sha256(c).hexdigest() for rel, c in files.items()}
    want["lien.jar"] = want["a.jar"]
    check(listed == want, f"manifest lists {sorted(listed)}")

    status, out = publish("--check", windows(manifest), windows(root))
    check(status == 0 and "3 fichier(s) listé(s), 0 problème" in out,
          f"the folder checks against it (status {status})\n{out}")
finally:
    shutil.rmtree(base, ignore_errors=True)

tool.finish()
