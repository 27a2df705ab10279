#!/usr/bin/env python3
"""The release packages (scripts/package-linux, scripts/package-windows), as a player's machine
gets them.

  deb_test.py contents --deb <file>
      its files, its control fields and dependencies, apt's answer to installing it, and the
      programs in it (stripped, unbranded, built with Debian's hardening flags, read back from
      their ELF headers and dynamic symbols);
  deb_test.py e2e --deb <file> --e2e <tests/e2e/e2e_test.py> --port <port> --certs <folder>
                  --server <release_server.py> --out <folder>
      the program extracted from it, branded with the tool extracted from it for the loopback
      release server, clicked on screen with no APPDATA (its mods folder under HOME) and
      trusting the test CA through the system's bundle in a mount namespace of its own;
  deb_test.py refusals --out <folder> --program <tessaril> --publish <tessaril-publish>
                       [--windows-build <folder>]
      both scripts refuse a build that trusts an extra root certificate, by its cache or, once
      reconfigured without it and not rebuilt, by its programs, and package-linux programs built
      without Debian's hardening flags (this tree's own), and package nothing;
  deb_test.py windows-zip --windows-build <folder> --publish <tessaril-publish> --out <folder>
      the Windows zip of that build: its files, its program unbranded, and the protections of
      its programs as their PE headers say.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))

EXPECTED_FILES = {
    "./usr/bin/tessaril", "./usr/bin/tessaril-publish",
    "./usr/share/applications/tessaril.desktop", "./usr/share/doc/tessaril/copyright",
} | {"./usr/share/icons/hicolor/%dx%d/apps/tessaril.png" % (n, n)
     for n in (16, 24, 32, 64, 128, 256)}
# What the program links, by the package that holds it on Debian 12.
EXPECTED_DEPENDS = {"libc6", "libcurl4", "libssl3", "libstdc++6", "libgtk-3-0",
                    "libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0", "libglib2.0-0",
                    "zlib1g"}

failures = []


def check(ok, what):
    print("deb: %s %s" % ("ok  " if ok else "FAIL", what))
    if not ok:
        failures.append(what)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def extract(deb, into):
    shutil.rmtree(into, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, into], check=True)
    return os.path.join(into, "usr", "bin")


def contents(a):
    listing = run(["dpkg-deb", "-c", a.deb], check=True).stdout.splitlines()
    files = {line.split()[-1] for line in listing if not line.startswith("d")}
    check(files == EXPECTED_FILES, "files: %s" % (sorted(files ^ EXPECTED_FILES) or "as expected"))
    modes = {line.split()[-1]: line.split()[0] for line in listing}
    check(modes.get("./usr/bin/tessaril") == "-rwxr-xr-x" and
          all(line.split()[1] == "root/root" for line in listing),
          "programs executable, everything owned by root")

    fields = {k: run(["dpkg-deb", "-f", a.deb, k], check=True).stdout.strip()
              for k in ("Package", "Version", "Architecture", "Depends")}
    print("deb: Depends: %s" % fields["Depends"])
    check(fields["Package"] == "tessaril" and fields["Architecture"] == "amd64" and
          os.path.basename(a.deb) == "tessaril_%s_amd64.deb" % fields["Version"],
          "name, version and architecture: %s" % fields)
    names = {d.strip().split()[0] for d in fields["Depends"].split(",")}
    check(EXPECTED_DEPENDS <= names, "depends on what it links (missing: %s)"
          % sorted(EXPECTED_DEPENDS - names))
    check(not any(n.endswith("-dev") for n in names), "no development package among them")

    # apt's own answer: every dependency can be had on this Debian.
    sim = run(["apt-get", "install", "-s", os.path.abspath(a.deb)])
    check(sim.returncode == 0 and "Inst tessaril " in sim.stdout,
          "apt install ./%s resolves (%s)" % (os.path.basename(a.deb),
                                               (sim.stderr or sim.stdout).strip()[-300:]))

    bindir = extract(a.deb, os.path.join(a.out, "extracted"))
    program = os.path.join(bindir, "tessaril")
    shown = run([os.path.join(bindir, "tessaril-publish"), "show", program])
    check(shown.returncode == 0 and "hôte de publication: aucun\n" in shown.stdout and
          "réglages: aucun (programme non marqué)" in shown.stdout,
          "the packaged program is unbranded:\n" + shown.stdout + shown.stderr)
    sections = run(["objdump", "-h", program], check=True).stdout
    check(".debug_info" not in sections and ".symtab" not in sections, "programs stripped")
    for name in ("tessaril", "tessaril-publish"):
        hardening(os.path.join(bindir, name))


def hardening(program):
    """Debian's hardening flags, as the program shows them: PIE, full RELRO (GNU_RELRO and
    BIND_NOW), stack protector (__stack_chk_fail) and FORTIFY (some __*_chk function)."""
    header = run(["readelf", "-h", "-l", "-d", "--dyn-syms", "-W", program], check=True).stdout
    dynamic = [line for line in header.splitlines() if "(FLAGS" in line]
    symbols = set(re.findall(r" (__\w+_chk|__stack_chk_fail)(?:@|$)", header, re.M))
    found = {
        "PIE": re.search(r"Type:\s+DYN", header) is not None and
               any("PIE" in line for line in dynamic),
        "RELRO": "GNU_RELRO" in header,
        "BIND_NOW": any("BIND_NOW" in line or " NOW" in line for line in dynamic),
        "stack protector": "__stack_chk_fail" in symbols,
        "FORTIFY": any(s != "__stack_chk_fail" for s in symbols),
    }
    print("deb: %s: %s; %s" % (os.path.basename(program),
                               ", ".join(k for k, v in found.items() if v) or "no protection",
                               " ".join(sorted(symbols))))
    check(all(found.values()), "%s hardened (missing: %s)" % (
        os.path.basename(program), [k for k, v in found.items() if not v] or "none"))


def e2e(a):
    bindir = extract(a.deb, os.path.join(a.out, "extracted"))
    branded = os.path.join(a.out, "tessaril-branded")
    if os.path.exists(branded):
        os.remove(branded)
    r = run([os.path.join(bindir, "tessaril-publish"), "brand", os.path.join(bindir, "tessaril"),
             "--host", "127.0.0.1:%d" % a.port, "--output", branded])
    check(r.returncode == 0, "branded for 127.0.0.1:%d: %s" % (a.port, r.stderr.strip()))
    if r.returncode != 0:
        return
    wrap = "sh %s %s %s" % (os.path.join(HERE, "with_test_ca.sh"),
                            os.path.join(a.certs, "ca.pem"), os.path.join(a.out, "bundle.pem"))
    run_out = os.path.join(a.out, "run")
    p = subprocess.run([sys.executable, a.e2e, "--program", branded,
                        "--publish", os.path.join(bindir, "tessaril-publish"), "--server", a.server,
                        "--cert", os.path.join(a.certs, "server.pem"),
                        "--key", os.path.join(a.certs, "server.key"), "--port", str(a.port),
                        "--out", run_out, "--home", "--wrap", wrap])
    check(p.returncode == 0, "the extracted program's run end to end (see %s)" % run_out)


# A root certificate as a build that trusts one carries it.
PEM = ("-----BEGIN CERTIFICATE-----\n" + "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUgb2YgYSB0ZXN0IHJvb3QwCgYIKoZI\n" * 4 +
       "-----END CERTIFICATE-----\n")


def refusals(a):
    root = os.path.dirname(os.path.dirname(HERE))
    fake = os.path.join(a.out, "build-with-extra-root")
    os.makedirs(fake, exist_ok=True)
    with open(os.path.join(fake, "CMakeCache.txt"), "w") as f:
        f.write("TESSARIL_EXTRA_ROOT:FILEPATH=/srv/demo/ca.pem\nTESSARIL_RELEASE_HOST:STRING=\n")

    # Configured with a root, built, configured again without it and not built: the cache is
    # clean, the programs still hold the root (a copy with it added stands for them).
    stale = os.path.join(a.out, "stale-build")
    shutil.rmtree(stale, ignore_errors=True)
    windows = a.windows_build
    programs = {
        "src/shell/tessaril": a.program,
        "src/publish/tessaril-publish": a.publish,
        "tessaril.exe": os.path.join(windows, "tessaril.exe") if windows else a.program,
        "src/publish/tessaril-publish.exe":
            os.path.join(windows, "src/publish/tessaril-publish.exe") if windows else a.publish,
    }
    for name, source in programs.items():
        target = os.path.join(stale, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(source, "rb") as f, open(target, "wb") as out:
            out.write(f.read() + b"\0" + PEM.encode())
        os.chmod(target, 0o755)
    with open(os.path.join(stale, "CMakeCache.txt"), "w") as f:
        f.write("TESSARIL_EXTRA_ROOT:FILEPATH=\nTESSARIL_RELEASE_HOST:STRING=\n")

    # This tree's own programs, built without Debian's flags.
    plain = os.path.join(a.out, "plain-build")
    shutil.rmtree(plain, ignore_errors=True)
    for name, source in (("src/shell/tessaril", a.program),
                         ("src/publish/tessaril-publish", a.publish)):
        os.makedirs(os.path.dirname(os.path.join(plain, name)), exist_ok=True)
        shutil.copy(source, os.path.join(plain, name))
    shutil.copy(os.path.join(stale, "CMakeCache.txt"), plain)
    dist = os.path.join(a.out, "dist-plain")
    shutil.rmtree(dist, ignore_errors=True)
    r = run(["bash", os.path.join(root, "scripts", "package-linux"), "--from", plain,
             "--output-dir", dist])
    check(r.returncode == 1 and "is not built with Debian's hardening flags (missing:" in r.stderr
          and "BIND_NOW" in r.stderr and "stack protector" in r.stderr and
          not (os.path.isdir(dist) and os.listdir(dist)),
          "package-linux refuses programs built without the hardening flags: %s"
          % r.stderr.strip())

    for script in ("package-linux", "package-windows"):
        for folder, why, what in ((fake, "trusts an extra root certificate", "its cache"),
                                  (stale, "holds a PEM block", "its programs")):
            dist = os.path.join(a.out, "dist-" + script)
            shutil.rmtree(dist, ignore_errors=True)
            r = run(["bash", os.path.join(root, "scripts", script), "--from", folder,
                     "--output-dir", dist])
            check(r.returncode == 1 and why in r.stderr and "refusing to package it" in r.stderr
                  and not (os.path.isdir(dist) and os.listdir(dist)),
                  "%s refuses a build with an extra root, by %s: %s"
                  % (script, what, r.stderr.strip()))


def windows_zip(a):
    root = os.path.dirname(os.path.dirname(HERE))
    dist = os.path.join(a.out, "dist")
    shutil.rmtree(dist, ignore_errors=True)
    r = run(["bash", os.path.join(root, "scripts", "package-windows"), "--from", a.windows_build,
             "--output-dir", dist])
    print(r.stdout + r.stderr)
    check(r.returncode == 0, "package-windows --from %s" % a.windows_build)
    if r.returncode != 0:
        return
    check("release host: none, unbranded" in r.stdout, "it says the package is unbranded")
    (zipname,) = os.listdir(dist)
    top = zipname[:-len(".zip")]
    with zipfile.ZipFile(os.path.join(dist, zipname)) as z:
        names = set(z.namelist())
        for n in ("tessaril.exe", "WebView2Loader.dll", "tessaril-publish.exe"):
            check(top + "/" + n in names, "%s in the zip" % n)
        z.extract(top + "/tessaril.exe", a.out)
    shown = run([a.publish, "show", os.path.join(a.out, top, "tessaril.exe")])
    check("programme Windows (PE32+)" in shown.stdout and
          "hôte de publication: aucun\n" in shown.stdout and
          "signature Authenticode: non" in shown.stdout,
          "the zipped program is unbranded and unsigned:\n" + shown.stdout + shown.stderr)
    with zipfile.ZipFile(os.path.join(dist, zipname)) as z:
        for n in ("tessaril.exe", "tessaril-publish.exe"):
            pe_protections(n, z.read(top + "/" + n))


# IMAGE_DLLCHARACTERISTICS_* bits of the optional header.
PE_TRAITS = {"HIGH_ENTROPY_VA": 0x20, "DYNAMIC_BASE": 0x40, "NX_COMPAT": 0x100,
             "GUARD_CF": 0x4000}


def pe_protections(name, image):
    """ASLR (a relocatable image with high-entropy addresses) and DEP, from the PE headers; CFG
    is reported, as mingw-w64's GCC does not make it."""
    pe = struct.unpack_from("<I", image, 0x3c)[0]
    characteristics = struct.unpack_from("<H", image, pe + 22)[0]
    opt = pe + 24
    magic, = struct.unpack_from("<H", image, opt)
    traits, = struct.unpack_from("<H", image, opt + 70)
    dirs = opt + (112 if magic == 0x20b else 96)
    reloc_size = struct.unpack_from("<I", image, dirs + 5 * 8 + 4)[0]
    have = [t for t, bit in PE_TRAITS.items() if traits & bit]
    print("deb: %s: DllCharacteristics 0x%04x (%s), base relocations %d bytes%s"
          % (name, traits, " ".join(have), reloc_size,
             ", relocations stripped" if characteristics & 1 else ""))
    check(magic == 0x20b and all(t in have for t in ("HIGH_ENTROPY_VA", "DYNAMIC_BASE",
                                                      "NX_COMPAT")) and
          reloc_size > 0 and not characteristics & 1,
          "%s: ASLR with high-entropy addresses and a relocation table, DEP" % name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["contents", "e2e", "refusals", "windows-zip"])
    ap.add_argument("--deb")
    ap.add_argument("--windows-build")
    ap.add_argument("--publish")
    ap.add_argument("--program")
    ap.add_argument("--out", required=True)
    ap.add_argument("--e2e")
    ap.add_argument("--server")
    ap.add_argument("--certs")
    ap.add_argument("--port", type=int)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    {"contents": contents, "e2e": e2e, "refusals": refusals, "windows-zip": windows_zip}[a.mode](a)
    if failures:
        print("deb: %d failure(s)" % len(failures))
        return 1
    print("deb: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
