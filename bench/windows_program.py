#!/usr/bin/env python3
"""The Windows program as a player starts it, under Wine with the stand-in WebView2 runtime on a
headless Chromium, against the Linux program on the same page, in the same run:

1. start-up: from process start to the window shown (mapped, as each X server reports it),
   rounds taken in turn, one warm-up round not counted; medians and their ratio;
2. memory: the peak resident size of the program's own process during an install run of many
   small files from a loopback HTTPS release server (the web engine's processes are apart on
   both sides and not counted); the two peaks and their ratio.

Run by bench/windows_program.sh, which builds what it needs.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import screen  # noqa: E402


def wine_where(wine_run):
    out = subprocess.run([wine_run, "--display", "--where"], capture_output=True, text=True,
                         check=True, timeout=300).stdout
    return dict(line.split("=", 1) for line in out.split())


class Chromium:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="tessaril-bench-chromium-")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-sync", "--disable-background-networking",
             "--disable-component-update", "--disable-default-apps", "--disable-dev-shm-usage",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             "--user-data-dir=" + self.profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        active = os.path.join(self.profile, "DevToolsActivePort")
        screen.wait_for("Chromium's DevTools endpoint",
                        lambda: os.path.exists(active) and open(active).read().count("\n") >= 1, 60)
        self.port = open(active).read().split()[0]

    def stop(self):
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=30)
        shutil.rmtree(self.profile, ignore_errors=True)


def windows_env(a, chromium, manifest_url="", root=""):
    variables = {
        "TESSARIL_STAND_IN_WEBVIEW2_VERSION": "120.0.2210.91",
        "TESSARIL_STAND_IN_DEVTOOLS": chromium.port,
        "TESSARIL_TEST_MANIFEST_URL": manifest_url,
        "TESSARIL_TEST_EXTRA_ROOT_PEM": root,
    }
    env = dict(os.environ, **variables)
    env["TESSARIL_WINE_PASSENV"] = " ".join(variables)
    return env


def end_windows_program(folder):
    # The Windows process is Wine's own, not a child of wine-run's shell: ended by its name.
    subprocess.run(["pkill", "-f", os.path.join(folder, "tessaril_test.exe")], check=False)
    screen.wait_for("the Windows program to end", lambda: subprocess.run(
        ["pgrep", "-f", os.path.join(folder, "tessaril_test.exe")],
        capture_output=True).returncode != 0, 30)


def timed_start(a, command, env, end):
    """Milliseconds from start to the first window, by the timer; `end` then ends the program.
    The program's own output goes elsewhere, so the timer's line is all the pipe carries (a
    Windows program under Wine outlives the timer's SIGTERM and would hold the pipe open)."""
    timer = subprocess.Popen([a.timer, "/bin/sh", "-c", 'exec "$@" >/dev/null 2>&1', "sh"] + command,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    line = timer.stdout.readline()  # the timer gives up after 60 s
    end()
    try:
        _, err = timer.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        timer.kill()
        raise SystemExit("startup round: the timer did not end: %s" % " ".join(command))
    if not line.strip():
        raise SystemExit("startup round failed: %s" % err)
    return float(line)


def startup(a, where, chromium, folder, linux_display):
    linux, windows = [], []
    exe = os.path.join(folder, "tessaril_test.exe")
    for i in range(a.rounds + 1):
        ms_linux = timed_start(a, [a.linux_program], dict(os.environ, DISPLAY=linux_display),
                               lambda: None)
        ms_windows = timed_start(a, [a.wine_run, "--display", exe],
                                 dict(windows_env(a, chromium), DISPLAY=where["DISPLAY"]),
                                 lambda: end_windows_program(folder))
        if i > 0:
            linux.append(ms_linux)
            windows.append(ms_windows)
    return linux, windows


def make_release(root, port, files, size):
    entries = []
    for i in range(files):
        data = hashlib.sha256(b"bench %d" % i).digest() * (size // 32)
        path = "files/mod-%03d.jar" % i
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
        entries.append({"path": "mod-%03d.jar" % i, "url": "https://127.0.0.1:%d/%s" % (port, path),
                        "sha256": hashlib.sha256(data).hexdigest()})
    os.makedirs(os.path.join(root, "releases"), exist_ok=True)
    with open(os.path.join(root, "releases", "manifest.json"), "w") as f:
        json.dump({"version": "bench", "files": entries}, f)


def peak_kib(pattern):
    """VmHWM of the process whose command line holds `pattern`, in KiB."""
    pids = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True).stdout.split()
    best = 0
    for pid in pids:
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        best = max(best, int(line.split()[1]))
        except OSError:
            pass
    return best


def one_run(window, log, files):
    """Clicks the button and waits for the run's last download and its end on the page."""
    button, before = screen.click_button(window, log + ".png")
    screen.wait_for("the run's %d requests" % (files + 1),
                    lambda: open(log).read().count('"GET ') >= files + 1, 600, interval=0.5)
    screen.wait_for("the run's end", lambda: screen.button_enabled(
        screen.capture(window, log + ".png"), button), 120, interval=0.5)


def memory(a, where, chromium, folder, work, linux_display):
    release = os.path.join(work, "release")
    make_release(release, a.port, a.files, a.size)
    # The Linux test build trusts the CA it was built with; the Windows one is given its own (RSA:
    # Wine's chain engine has been seen to refuse P-256 signatures).
    root = open(os.path.join(a.windows_certs, "ca.pem")).read()
    results = {}
    for side in ("linux", "windows"):
        log = os.path.join(work, "server-%s.log" % side)
        certs = a.certs if side == "linux" else a.windows_certs
        server = subprocess.Popen(
            [sys.executable, a.server, "--root", release, "--cert",
             os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
             "--port", str(a.port)], stdout=open(log, "w"), stderr=subprocess.STDOUT,
            start_new_session=True)
        time.sleep(1)
        try:
            if side == "linux":
                appdata = os.path.join(work, "appdata")
                shutil.rmtree(appdata, ignore_errors=True)
                env = dict(os.environ, DISPLAY=linux_display, APPDATA=appdata,
                           XDG_DATA_HOME=os.path.join(work, "xdg"))
                program = subprocess.Popen([a.linux_e2e], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True)
                os.environ["DISPLAY"] = linux_display
                window = screen.find_window(program.pid)
                one_run(window, log, a.files)
                results[side] = peak_kib(a.linux_e2e)
                os.killpg(program.pid, signal.SIGTERM)
                program.wait(timeout=30)
            else:
                roaming = os.path.join(where["WINEPREFIX"], "drive_c", "users", where["WINEUSER"],
                                       "AppData", "Roaming", ".minecraft")
                shutil.rmtree(roaming, ignore_errors=True)
                exe = os.path.join(folder, "tessaril_test.exe")
                env = windows_env(a, chromium, "https://127.0.0.1:%d/releases/manifest.json"
                                  % a.port, root)
                program = subprocess.Popen([a.wine_run, "--display", exe], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           start_new_session=True)
                os.environ["DISPLAY"] = where["DISPLAY"]
                try:
                    window = screen.find_window(None, timeout=120)
                    one_run(window, log, a.files)
                    results[side] = peak_kib(exe)
                finally:
                    # Wine's process outlives a failed run otherwise, and its window would be
                    # taken for the next run's.
                    end_windows_program(folder)
                program.wait(timeout=30)
        finally:
            os.killpg(server.pid, signal.SIGTERM)
            server.wait(timeout=30)
    return results


def main():
    ap = argparse.ArgumentParser()
    for name in ("linux-program", "linux-e2e", "windows-program", "stand-in", "wine-run", "timer",
                 "server", "certs", "windows-certs"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--size", type=int, default=64 * 1024)
    a = ap.parse_args()
    linux_display = os.environ["DISPLAY"]
    where = wine_where(a.wine_run)
    work = tempfile.mkdtemp(prefix="tessaril-bench-windows-")
    folder = tempfile.mkdtemp(prefix="tessaril-bench-program-")
    os.chmod(folder, 0o755)
    for f in (a.windows_program, a.stand_in):
        shutil.copy(f, folder)
    chromium = Chromium()
    try:
        linux, windows = startup(a, where, chromium, folder, linux_display)
        peaks = memory(a, where, chromium, folder, work, linux_display)
    finally:
        chromium.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
    ml, mw = statistics.median(linux), statistics.median(windows)
    print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("start-up to window shown, %d rounds each (median):" % a.rounds)
    print("  linux program:            %s ms (median %.0f)" % (" ".join("%.0f" % x for x in linux), ml))
    print("  windows program (wine):   %s ms (median %.0f)" % (" ".join("%.0f" % x for x in windows), mw))
    print("  windows / linux:          %.2fx" % (mw / ml))
    print("peak resident memory of the program's own process, install run of %d x %d KiB:"
          % (a.files, a.size // 1024))
    print("  linux program:            %.1f MiB" % (peaks["linux"] / 1024))
    print("  windows program (wine):   %.1f MiB" % (peaks["windows"] / 1024))
    print("  windows / linux:          %.2fx" % (peaks["windows"] / peaks["linux"]))


if __name__ == "__main__":
    main()
