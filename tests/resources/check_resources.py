#!/usr/bin/env python3
"""Compiles resources/tessaril.rc to a .res with the MinGW resource compiler, reads it back, and
checks what Windows will find in the executable: the one icon group 3 with its six PNG images,
the version record, and the application manifest; also that tessaril.ico is what make_ico.py
builds from the committed images. Prints every mismatch and exits 1 if there is any."""
import argparse
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

SIZES = (256, 128, 64, 32, 24, 16)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

problems = []


def expect(cond, what):
    if not cond:
        problems.append(what)
    return cond


def expect_eq(got, want, what):
    return expect(got == want, "%s: got %r, want %r" % (what, got, want))


def read_id(data, pos):
    """A type or name field of a resource header: an ordinal or a UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(path):
    """The resources of a .res file as (type, name, language, data), the empty leading entry
    left out."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    pos = 0
    while pos < len(data):
        size, header_size = struct.unpack_from("<II", data, pos)
        kind, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = (p + 3) & ~3
        _, _, language = struct.unpack_from("<IHH", data, p)
        body = data[pos + header_size:pos + header_size + size]
        if not (kind == 0 and name == 0 and size == 0):
            out.append((kind, name, language, body))
        pos = (pos + header_size + size + 3) & ~3
    return out


def png_size(data):
    """(width, height, bit depth, colour type) of a PNG, or None when it is not one."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", data[16:26])


def check_png_image(data, size, what):
    expect_eq(png_size(data), (size, size, 8, 6), what + " (PNG width, height, depth, RGBA)")


def check_icon_file(resources, work):
    icon_dir = os.path.join(resources, "icon")
    with open(os.path.join(icon_dir, "tessaril.ico"), "rb") as f:
        ico = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    expect_eq((reserved, kind, count), (0, 1, 6), "tessaril.ico header (reserved, type, count)")
    for i, size in enumerate(SIZES[:count]):
        w, h, colours, _, planes, bits, length, offset = struct.unpack_from(
            "<BBBBHHII", ico, 6 + 16 * i)
        side = 0 if size == 256 else size
        expect_eq((w, h, colours, planes, bits), (side, side, 0, 1, 32),
                  "tessaril.ico image %d (width, height, colours, planes, bits)" % i)
        image = ico[offset:offset + length]
        check_png_image(image, size, "tessaril.ico image %d" % i)
        with open(os.path.join(icon_dir, "tessaril-%d.png" % size), "rb") as f:
            expect(image == f.read(), "tessaril.ico image %d differs from tessaril-%d.png"
                   % (i, size))

    rebuilt = os.path.join(work, "rebuilt.ico")
    run = subprocess.run([sys.executable, os.path.join(icon_dir, "make_ico.py"), icon_dir,
                          rebuilt], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if expect(run.returncode == 0, "make_ico.py failed: " + run.stderr.strip()):
        with open(rebuilt, "rb") as f:
            expect(f.read() == ico, "tessaril.ico is not what make_ico.py builds from the images")


def check_icons(res, resources):
    groups = [r for r in res if r[0] == RT_GROUP_ICON]
    expect_eq([g[1] for g in groups], [3], "icon groups")
    if not groups:
        return
    icons = {r[1]: r[3] for r in res if r[0] == RT_ICON}
    group = groups[0][3]
    expect_eq(struct.unpack_from("<HHH", group, 0), (0, 1, 6),
              "icon group header (reserved, type, count)")
    expect_eq(len(icons), 6, "number of icon images")
    for i, size in enumerate(SIZES):
        if 6 + 14 * (i + 1) > len(group):
            break
        w, h, colours, _, planes, bits, length, ident = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        side = 0 if size == 256 else size
        expect_eq((w, h, colours, planes, bits), (side, side, 0, 1, 32),
                  "icon group entry %d (width, height, colours, planes, bits)" % i)
        image = icons.get(ident, b"")
        expect_eq(len(image), length, "icon %d length" % ident)
        check_png_image(image, size, "icon %d" % ident)
        with open(os.path.join(resources, "icon", "tessaril-%d.png" % size), "rb") as f:
            expect(image == f.read(), "icon %d is not tessaril-%d.png" % (ident, size))


def check_fixed_version(res):
    versions = [r for r in res if r[0] == RT_VERSION]
    expect_eq([(v[1], v[2]) for v in versions], [(1, 0)], "version records (name, language)")
    if not versions:
        return
    data = versions[0][3]
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if not expect(at >= 0, "version record without fixed file information"):
        return
    (_, _, file_ms, file_ls, product_ms, product_ls, _, flags, os_, kind,
     subtype, _, _) = struct.unpack_from("<13I", data, at)
    expect_eq((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF), (1, 0, 0, 0),
              "fixed file version")
    expect_eq((product_ms, product_ls), (0, 0), "fixed product version")
    expect_eq(flags, 0, "file flags")
    expect_eq(os_, 0x40004, "file OS (VOS_NT_WINDOWS32)")
    expect_eq(kind, 0x1, "file type (VFT_APP)")
    expect_eq(subtype, 0, "file subtype")


def check_version_text(back_rc):
    """The version record as the resource compiler writes it back. It leaves out the fixed
    fields that are zero, so a missing one reads as 0."""
    m = re.search(r"^1 VERSIONINFO\n(.*?)^END$", back_rc, re.M | re.S)
    if not expect(m, "no VERSIONINFO 1 in the decompiled resources"):
        return
    record = m.group(1)
    fixed = dict(re.findall(r"^ (FILEVERSION|PRODUCTVERSION|FILEFLAGS|FILEOS|FILETYPE) (.+)$",
                            record, re.M))
    expect_eq(fixed.get("FILEVERSION"), "1, 0, 0, 0", "FILEVERSION")
    expect_eq(fixed.get("PRODUCTVERSION", "0, 0, 0, 0"), "0, 0, 0, 0", "PRODUCTVERSION")
    expect_eq(int(fixed.get("FILEFLAGS", "0"), 0), 0, "FILEFLAGS")
    expect_eq(int(fixed.get("FILEOS", "0"), 0), 0x40004, "FILEOS")
    expect_eq(int(fixed.get("FILETYPE", "0"), 0), 0x1, "FILETYPE")

    tables = re.findall(r'BLOCK "StringFileInfo"\s*BEGIN\s*BLOCK "([0-9A-Fa-f]+)"\s*BEGIN(.*?)END',
                        record, re.S)
    expect_eq([t[0] for t in tables], ["000004b0"], "string tables")
    if not tables:
        return
    values = dict(re.findall(r'VALUE "([^"]+)", "((?:[^"]|"")*)"', tables[0][1]))
    expect_eq(sorted(values), ["Comments", "CompanyName", "FileDescription", "LegalCopyright",
                               "ProductName", "ProductVersion"], "string table entries")
    for key in ("CompanyName", "FileDescription", "ProductName"):
        expect_eq(values.get(key), "tessaril", key)
    expect_eq(values.get("ProductVersion"), "1.0.0", "ProductVersion")
    for key in ("Comments", "LegalCopyright"):
        expect(values.get(key), key + " is empty")
    translation = re.search(r'VALUE "Translation", (\S+), (\S+)', record)
    expect(translation and (int(translation.group(1), 0), int(translation.group(2), 0))
           == (0, 1200), "Translation: want language 0, code page 1200")


def check_manifest(res, resources):
    manifests = [r for r in res if r[0] == RT_MANIFEST]
    expect_eq([m[1] for m in manifests], [1], "application manifests")
    if not manifests:
        return
    with open(os.path.join(resources, "tessaril.exe.manifest"), "rb") as f:
        expect(manifests[0][3] == f.read(), "manifest resource is not tessaril.exe.manifest")

    ns = {"v1": "urn:schemas-microsoft-com:asm.v1",
          "v3": "urn:schemas-microsoft-com:asm.v3",
          "compat": "urn:schemas-microsoft-com:compatibility.v1",
          "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
          "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
    root = ET.fromstring(manifests[0][3])
    expect_eq(root.tag, "{%s}assembly" % ns["v1"], "manifest root")
    expect_eq(root.get("manifestVersion"), "1.0", "manifestVersion")

    identity = root.find("v1:assemblyIdentity", ns)
    if expect(identity is not None, "manifest without assemblyIdentity"):
        expect_eq(identity.get("type"), "win32", "assemblyIdentity type")
        expect_eq(identity.get("version"), "1.0.0.0", "assemblyIdentity version")
        expect_eq(identity.get("processorArchitecture"), "*", "assemblyIdentity architecture")
        name = identity.get("name") or ""
        expect(re.fullmatch(r"[a-z][a-z0-9-]*(\.[a-z][a-z0-9-]*)+\.tessaril", name),
               "assemblyIdentity name %r is not a reverse-domain name ending in tessaril" % name)

    supported = [e.get("Id") for e in
                 root.findall("compat:compatibility/compat:application/compat:supportedOS", ns)]
    expect_eq(supported, ["{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   # Windows 7
                          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # Windows 8
                          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # Windows 8.1
                          "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"],  # Windows 10
              "supportedOS")

    settings = root.find("v3:application/v3:windowsSettings", ns)
    if expect(settings is not None, "manifest without windowsSettings"):
        aware = settings.find("ws2005:dpiAware", ns)
        awareness = settings.find("ws2016:dpiAwareness", ns)
        expect_eq(aware.text if aware is not None else None, "true", "dpiAware")
        expect_eq(awareness.text if awareness is not None else None, "permonitorv2,system",
                  "dpiAwareness")

    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                      "v3:requestedExecutionLevel", ns)
    expect_eq(None if level is None else (level.get("level"), level.get("uiAccess")),
              ("asInvoker", "false"), "requestedExecutionLevel (level, uiAccess)")

    deps = root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
    expect_eq([dict(d.attrib) for d in deps],
              [{"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                "version": "6.0.0.0", "processorArchitecture": "*",
                "publicKeyToken": "6595b64144ccf1df", "language": "*"}],
              "dependencies")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windres", required=True)
    ap.add_argument("--cpp", required=True)
    ap.add_argument("--resources", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    res_path = os.path.join(args.work, "tessaril.res")
    back_path = os.path.join(args.work, "tessaril.back.rc")
    # The compiler's own preprocessor is the MinGW gcc, which is not needed for anything else;
    # the script includes no header, so the host's preprocessor serves.
    subprocess.run([args.windres, "--preprocessor=" + args.cpp,
                    "--preprocessor-arg=-DRC_INVOKED", "-I", args.resources,
                    os.path.join(args.resources, "tessaril.rc"), "-O", "res", "-o", res_path],
                   check=True)
    subprocess.run([args.windres, "-i", res_path, "-o", back_path], check=True)

    res = read_res(res_path)
    expect_eq(sorted({r[0] for r in res}), [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST],
              "resource types")
    expect_eq({r[2] for r in res}, {0}, "resource languages")
    check_icons(res, args.resources)
    check_fixed_version(res)
    with open(back_path, encoding="latin-1") as f:
        check_version_text(f.read())
    check_manifest(res, args.resources)
    check_icon_file(args.resources, args.work)

    for p in problems:
        print("FAIL:", p)
    print("%d problem(s)" % len(problems) if problems else "resources: all values as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
