#!/usr/bin/env python3
"""End to end: the test build of the program against a local HTTPS release server.

1. A release (manifest + four mod files, one in a subfolder) and a mods folder holding one listed
   file up to date, one listed file with old content, one unlisted file; two listed files missing.
2. The program starts with APPDATA pointing there; the test clicks its button like a user.
3. Checks: the mods folder (every listed file present with its digest, the old one replaced, the
   up-to-date one and the unlisted one untouched, no temporary download file), the requests the
   server saw, and the screenshot: the bar full and "Mise à jour terminée" on the status line.
4. A second click, everything now up to date: the server sees the manifest alone, the page ends
   on "Mise à jour terminée" and a full bar again.
5. The server is replaced by one that answers 503 to everything; a third click. Checks: the status
   line shows the error, the bar is empty (the click emptied it and a manifest failure leaves it
   there), and the mods folder is as the first run left it.

With --font-family, the Linux program sees every font family it asks for (the page's Inter, Arial
and sans-serif, the web view's control font) as that one, through a fontconfig file of the test's
own: the button, the bar and the text then fall on other rows and heights than with the machine's
fonts, and the status line must still read.

With --home, APPDATA is unset and the Linux program's mods folder is the one under HOME (the
Linux rule). With --wrap, the Linux program is started through that command (its words, then the
program).

Two programs: the Linux one (--program), with APPDATA pointing into --out, on the X display of the
test run; or the Windows one (--windows-program, with --wine-run and --stand-in), under Wine on the
display prefix's own X server, with the stand-in WebView2 runtime on a headless Chromium beside it,
its mods folder in the Wine user's own %APPDATA%. The Windows run also reads the stand-in's record
and fails on any fault it holds.

Needs an X display for the Linux program (run under xvfb-run -a). Screenshots and logs stay in
--out.
"""
import argparse
import glob
import hashlib
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ there
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402
from screen import Fail  # noqa: E402


class Processes:
    """What this test started, each in its own process group, stopped on every way out."""

    def __init__(self):
        self.running = {}

    def start(self, name, argv, log, env=None):
        out = open(log, "wb")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             env=env, start_new_session=True)
        out.close()
        self.running[name] = p
        return p

    def stop(self, name):
        p = self.running.pop(name, None)
        if p is None or p.poll() is not None:
            return
        for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 5)):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                return
            try:
                p.wait(timeout=grace)
                return
            except subprocess.TimeoutExpired:
                pass

    def stop_all(self):
        for name in list(self.running):
            self.stop(name)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


def content(name, size):
    """Deterministic bytes that differ from one file to the next."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(("%s:%d" % (name, counter)).encode()).digest()
        counter += 1
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def port_is_free(port):
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


# The release: (path in the manifest, file on the server, size). gamma is large enough that its
# download takes many blocks.
RELEASE = [
    ("alpha.jar", "files/alpha-1.2.jar", 40_000),
    ("beta.jar", "files/beta-3.0.jar", 70_000),
    ("gamma.jar", "files/gamma-2.1.jar", 3_000_000),
    ("extras/delta.jar", "files/extras/delta-0.9.jar", 12_345),
]
UNLISTED = ("notes.txt", b"my own notes, not part of the release\n")


def make_release(root, port):
    files = []
    for path, served, size in RELEASE:
        data = content(served, size)
        write(os.path.join(root, served), data)
        files.append({"path": path, "url": "https://127.0.0.1:%d/%s" % (port, served),
                      "sha256": hashlib.sha256(data).hexdigest()})
    manifest = {"version": "2024.06-e2e", "files": files}
    write(os.path.join(root, "releases", "manifest.json"), json.dumps(manifest, indent=2).encode())
    return {f["path"]: f["sha256"] for f in files}


def make_mods(mods):
    """alpha up to date, gamma with old content, an unlisted file; beta and extras/ missing."""
    write(os.path.join(mods, "alpha.jar"), content("files/alpha-1.2.jar", 40_000))
    write(os.path.join(mods, "gamma.jar"), content("gamma, the old release", 50_000))
    write(os.path.join(mods, UNLISTED[0]), UNLISTED[1])
    # Old enough that a rewrite would show in the modification time.
    for name in ("alpha.jar", UNLISTED[0]):
        os.utime(os.path.join(mods, name), (1_600_000_000, 1_600_000_000))


def listing(mods):
    """{relative path: (sha256, mtime)} of every file under the mods folder."""
    out = {}
    for folder, _, names in os.walk(mods):
        for n in names:
            p = os.path.join(folder, n)
            out[os.path.relpath(p, mods)] = (sha256(p), os.stat(p).st_mtime)
    return out


def check_mods(mods, expected):
    now = listing(mods)
    problems = []
    want = dict(expected)
    want[UNLISTED[0]] = hashlib.sha256(UNLISTED[1]).hexdigest()
    for path, digest in want.items():
        if path not in now:
            problems.append("%s missing" % path)
        elif now[path][0] != digest:
            problems.append("%s has digest %s, not %s" % (path, now[path][0], digest))
    for path in now:
        if path not in want:
            problems.append("unexpected file %s" % path)
    for path in ("alpha.jar", UNLISTED[0]):
        if path in now and now[path][1] != 1_600_000_000:
            problems.append("%s was rewritten (modification time changed)" % path)
    return problems


def requests(log):
    """[(path, status)] of the GET requests in the server's log."""
    with open(log, encoding="utf-8", errors="replace") as f:
        return [(m.group(1), int(m.group(2)))
                for m in re.finditer(r'"GET (\S+) HTTP/[\d.]+" (\d{3})', f.read())]


def free_port():
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
    finally:
        s.close()


# What the page asks fontconfig for: its stylesheet's families, and the names the web view's
# control font, which the button keeps, goes by (GTK's "Sans" without a desktop's settings).
PAGE_FONTS = ("Inter", "Arial", "sans-serif", "Sans", "system-ui")


def font_mapping(family, path):
    """Writes a fontconfig file that keeps the system's configuration and then replaces every
    family asked for with `family`, bound strongly so that the web view takes it for the one it
    asked for. Fails unless fontconfig then answers `family` for each of the page's fonts (the
    family not installed: scripts/setup installs it)."""
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                "<fontconfig>\n  <include>/etc/fonts/fonts.conf</include>\n"
                '  <match target="pattern">\n'
                '    <edit name="family" mode="assign_replace" binding="strong">'
                "<string>%s</string></edit>\n  </match>\n</fontconfig>\n" % escape(family))
    env = dict(os.environ, FONTCONFIG_FILE=path)
    for name in PAGE_FONTS:
        for style in ("", ":bold"):
            got = subprocess.run(["fc-match", "-f", "%{family[0]}", name + style], env=env,
                                 capture_output=True, text=True).stdout
            if got != family:
                raise Fail("fontconfig gives %r, not %r, for %s%s under %s (is %s installed?)"
                           % (got, family, name, style, path, family))


class LinuxProgram:
    """The Linux test build: its release host is fixed at build time (--port)."""

    def __init__(self, a, out):
        self.a, self.out = a, out
        self.port = a.port
        self.appdata = out("home" if a.home else "appdata")
        self.mods = os.path.join(self.appdata, ".minecraft", "mods")
        self.fonts = None
        if a.font_family:
            self.fonts = out("fonts.conf")
            font_mapping(a.font_family, self.fonts)

    def prepare(self, manifest_url):
        pass

    def start(self, procs):
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.pop("APPDATA", None)
        env["HOME" if self.a.home else "APPDATA"] = self.appdata
        for var in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env[var] = self.out(var.lower())
        if self.fonts:
            env["FONTCONFIG_FILE"] = self.fonts
        self.process = procs.start("program", self.a.wrap.split() + [self.a.program],
                                   self.out("program.log"), env)
        return screen.find_window(self.process.pid)

    def own(self, path):
        pass

    def finish(self, procs, window, check):
        procs.stop("program")


class WindowsProgram:
    """The Windows test build under Wine, with the stand-in WebView2 runtime on a Chromium of this
    side. Its release manifest and extra root come from its environment; its mods folder is the
    Wine user's own."""

    def __init__(self, a, out):
        self.a, self.out = a, out
        self.port = free_port()
        where = dict(line.split("=", 1) for line in
                     screen.run([a.wine_run, "--display", "--where"], timeout=300).split())
        os.environ["DISPLAY"] = where["DISPLAY"]  # screen.py looks at the display prefix's server
        self.user = pwd.getpwnam(where["WINEUSER"])
        roaming = glob.glob(os.path.join(where["WINEPREFIX"], "drive_c", "users", where["WINEUSER"],
                                         "AppData", "Roaming"))
        if not roaming:
            raise Fail("no AppData\\Roaming for %s in %s" % (where["WINEUSER"], where["WINEPREFIX"]))
        self.appdata = roaming[0]
        self.mods = os.path.join(self.appdata, ".minecraft", "mods")
        shutil.rmtree(os.path.join(self.appdata, ".minecraft"), ignore_errors=True)
        # The program and the runtime together in a folder the Wine user can read, its record too.
        self.folder = tempfile.mkdtemp(prefix="tessaril-e2e-")
        for f in (a.windows_program, a.stand_in):
            shutil.copy(f, self.folder)
        self.report = os.path.join(self.folder, "stand-in-report.json")
        self.own(self.folder)
        os.chmod(self.folder, 0o755)

    def own(self, path):
        for folder, dirs, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.chown(name, self.user.pw_uid, self.user.pw_gid)

    def prepare(self, manifest_url):
        self.manifest_url = manifest_url

    def start(self, procs):
        profile = tempfile.mkdtemp(prefix="tessaril-e2e-chromium-")
        self.profile = profile
        procs.start("chromium", [
            "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-sync", "--disable-background-networking",
            "--disable-component-update", "--disable-default-apps", "--disable-dev-shm-usage",
            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
            "--user-data-dir=" + profile, "about:blank"], self.out("chromium.log"))
        active = os.path.join(profile, "DevToolsActivePort")
        screen.wait_for("Chromium's DevTools endpoint", lambda: os.path.exists(active) and
                        open(active).read().count("\n") >= 1, 60)
        with open(self.a.cert_root) as f:
            root = f.read()
        variables = {
            "TESSARIL_STAND_IN_WEBVIEW2_VERSION": "120.0.2210.91",
            "TESSARIL_STAND_IN_DEVTOOLS": open(active).read().split()[0],
            "TESSARIL_STAND_IN_REPORT": "Z:" + self.report.replace("/", "\\"),
            "TESSARIL_TEST_MANIFEST_URL": self.manifest_url,
            "TESSARIL_TEST_EXTRA_ROOT_PEM": root,
        }
        env = dict(os.environ, **variables)
        env["TESSARIL_WINE_PASSENV"] = " ".join(variables)
        exe = os.path.join(self.folder, os.path.basename(self.a.windows_program))
        self.process = procs.start("program", [self.a.wine_run, "--display", exe],
                                   self.out("program.log"), env)
        return screen.find_window(None, timeout=120)

    def finish(self, procs, window, check):
        """Closes the window as a user would and reads the stand-in's record."""
        screen.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        screen.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=False)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the program ended with status 0 when its window was closed (%s)" % code)
        procs.stop("program")
        procs.stop("chromium")
        shutil.rmtree(self.profile, ignore_errors=True)
        try:
            with open(self.report) as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            check(False, "the stand-in's record can be read: %s" % e)
            return
        shutil.copy(self.report, self.out("stand-in-report.json"))
        check("exit" in report, "the stand-in wrote its final record")
        check(report.get("faults") == [], "no fault of the program recorded by the stand-in: %s"
              % report.get("faults"))
        requests_seen = [r["uri"] for r in report.get("requests", [])]
        check(all(u.startswith("http://tessaril.localhost/") for u in requests_seen) and
              all(r.get("answer") == "fulfilled" for r in report.get("requests", [])),
              "every request of the page went to the page origin and was answered by the program")
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", help="the Linux test build")
    ap.add_argument("--windows-program", help="the Windows test build, run under Wine")
    ap.add_argument("--wine-run", help="scripts/windows/wine-run")
    ap.add_argument("--stand-in", help="the stand-in WebView2Loader.dll")
    ap.add_argument("--cert-root", help="the test CA (Windows: given to the program)")
    ap.add_argument("--server", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--out", required=True)
    ap.add_argument("--home", action="store_true", help="no APPDATA: mods under HOME")
    ap.add_argument("--wrap", default="", help="command that starts the program")
    ap.add_argument("--font-family", help="the one font family the Linux program gets")
    a = ap.parse_args()
    if a.font_family and a.windows_program:
        ap.error("--font-family is for the Linux program")

    # A test runner's time-out or ^C ends the test through the cleanup below, not around it.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))

    if not a.windows_program and not os.environ.get("DISPLAY"):
        print("e2e: no X display; run under xvfb-run -a")
        return 1

    shutil.rmtree(a.out, ignore_errors=True)
    os.makedirs(a.out)
    out = lambda name: os.path.join(a.out, name)  # noqa: E731
    failures = []
    procs = Processes()

    def check(ok, what):
        print("e2e: %s %s" % ("ok  " if ok else "FAIL", what))
        if not ok:
            failures.append(what)

    try:
        target = WindowsProgram(a, out) if a.windows_program else LinuxProgram(a, out)
    except Fail as e:
        print("e2e: FAIL %s" % e)
        return 1
    release, mods = out("release"), target.mods
    expected = make_release(release, target.port)
    make_mods(mods)
    target.own(os.path.dirname(mods))
    target.prepare("https://127.0.0.1:%d/releases/manifest.json" % target.port)

    def start_server(log, fail=False):
        try:
            screen.wait_for("port %d on 127.0.0.1 to be free (the test build of the program is "
                            "fixed to it; CMake: TESSARIL_E2E_PORT)" % target.port,
                            lambda: port_is_free(target.port), 15)
        except Fail as e:
            try:
                holder = screen.run(["ss", "-Htlnp", "sport = :%d" % target.port], check=False)
            except Fail:
                holder = ""
            raise Fail("%s; held by: %s" % (e, holder.strip() or "?"))
        port_file = out("port" + ("-fail" if fail else ""))
        argv = [sys.executable, a.server, "--root", release, "--cert", a.cert, "--key", a.key,
                "--port", str(target.port), "--port-file", port_file] + (["--fail"] if fail else [])
        server = procs.start("server", argv, log)
        screen.wait_for("the release server to listen",
                        lambda: os.path.exists(port_file) or server.poll() is not None, 30)
        if server.poll() is not None:
            raise Fail("the release server ended at start (see %s)" % log)

    def status_text(img, bar, name):
        text = screen.read_text(img, screen.status_box(img, bar), out(name))
        print("e2e: read below the bar: %r" % text)
        return text

    window = None
    try:
        start_server(out("server.log"))
        window = target.start(procs)
        button, before = screen.click_button(window, out("1-before.png"))
        bar = screen.Bar(before, button)
        print("e2e: window 0x%x; button x %d..%d, y %d..%d (%d rows); %s"
              % (window, button[0], button[2], button[1], button[3], button[3] - button[1] + 1,
                 bar.describe(before)))
        check(bar.is_empty(before), "bar empty before the click")
        check(abs((bar.right - bar.left) - (button[2] - button[0])) <= 2,
              "the track is as wide as the button (%d px, %d px)"
              % (bar.right - bar.left + 1, button[2] - button[0] + 1))
        text = status_text(before, bar, "1-before-ocr")
        check(screen.similarity("Prêt", text) >= 0.75,
              "status line reads \"Prêt\" before the click")
        check(re.search(r"(^|\s)0\s*%", text) is not None, "percentage reads 0% before the click")

        # The run: UpdateMods answers after the last file is in place, so once the page shows the
        # end, the mods folder must be final.
        screen.wait_end(window, button, bar, before, out("1-after.png"), 120)
        img = screen.wait_settled(window, out("1-after.png"))
        text = status_text(img, bar, "1-after-ocr")

        problems = check_mods(mods, expected)
        check(not problems, "mods folder after the run: " + ("; ".join(problems) or "as released"))
        leftovers = [p for p in listing(mods) if p.endswith(".download")]
        check(not leftovers, "no temporary download file left (%s)" % ", ".join(leftovers))

        # Exactly the manifest, then each missing or changed file once, in the manifest's order.
        seen = requests(out("server.log"))
        wanted = [("/releases/manifest.json", 200)] + [
            ("/" + served, 200) for path, served, _ in RELEASE if path != "alpha.jar"]
        check(seen == wanted, "server saw exactly the manifest and the three downloads (%s)" % seen)

        check(bar.is_full(img), "bar full after success, the fill spanning the track: "
              + bar.describe(img))
        check(screen.button_enabled(img, button), "button enabled again")
        score = screen.similarity("Mise à jour terminée", text)
        check(score >= 0.8, "status line reads \"Mise à jour terminée\" (similarity %.2f)"
              % score)
        check(re.search(r"100\s*%", text) is not None, "percentage reads 100%")
        state_after_first = listing(mods)

        # Second run from Idle: everything is up to date. The page ends as it was, so the end is
        # known from the server's log and the button.
        screen.click(window, (button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
        screen.wait_for("the second run's manifest request",
                        lambda: len(requests(out("server.log"))) > len(wanted), 60)
        state = {}

        def second_done():
            state["img"] = screen.capture(window, out("2-after.png"))
            return screen.button_enabled(state["img"], button) and bar.is_full(state["img"])
        screen.wait_for("the end of the second run", second_done, 60, interval=0.3)
        img = screen.wait_settled(window, out("2-after.png"))
        text = status_text(img, bar, "2-after-ocr")
        check(requests(out("server.log"))[len(wanted):] == [("/releases/manifest.json", 200)],
              "the second run asked for the manifest alone")
        check(screen.similarity("Mise à jour terminée", text) >= 0.8 and
              re.search(r"100\s*%", text) is not None,
              "the second run ends on \"Mise à jour terminée\" and 100%")
        check(listing(mods) == state_after_first, "the second run changed nothing")

        # Third run against a failing server.
        procs.stop("server")
        start_server(out("server-fail.log"), fail=True)
        before = img
        screen.click(window, (button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
        screen.wait_end(window, button, bar, before, out("3-after.png"), 60)
        img = screen.wait_settled(window, out("3-after.png"))
        text = status_text(img, bar, "3-after-ocr")

        check(bar.is_empty(img), "bar empty after the manifest failure: " + bar.describe(img))
        check(screen.button_enabled(img, button), "button enabled again after the failure")
        expected_error = "Erreur: manifest HTTP status invalide: 503 Service Unavailable"
        score = screen.similarity(expected_error, text)
        check(score >= 0.8 and "503" in text,
              "status line reads \"%s\" (similarity %.2f)" % (expected_error, score))
        check(re.search(r"(^|\s)0\s*%", text) is not None, "percentage reads 0%")
        check(requests(out("server-fail.log")) == [("/releases/manifest.json", 503)],
              "the failing server was asked for the manifest alone")
        check(listing(mods) == state_after_first, "the failed run left the mods folder as it was")

        check(target.process.poll() is None, "the program is still running")
        target.finish(procs, window, check)
    except Fail as e:
        failures.append(str(e))
        print("e2e: FAIL %s" % e)
    finally:
        procs.stop_all()
        for name in os.listdir(a.out):  # the raw copies of the screenshots; the PNGs stay
            if name.endswith(".ppm"):
                os.remove(out(name))

    if failures:
        print("e2e: %d failure(s); screenshots and logs in %s" % (len(failures), a.out))
        for name in ("program.log", "server.log", "server-fail.log", "stand-in-report.json"):
            if os.path.exists(out(name)):
                with open(out(name), errors="replace") as f:
                    print("---- %s (last lines)\n%s" % (name, "".join(f.readlines()[-30:])))
        return 1
    print("e2e: passed; screenshots in %s" % a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
