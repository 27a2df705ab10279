"""What the tests of tessaril-publish.exe under Wine share: running it, Windows paths for Linux
ones, and the checks with their summary."""
import subprocess
import sys


class WineTool:
    def __init__(self, wine_run, program):
        self.wine_run, self.program = wine_run, program
        self.failures = []
        self.checks = 0

    def check(self, ok, what):
        self.checks += 1
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)

    def run(self, *args):
        done = subprocess.run([self.wine_run, self.program, *args], capture_output=True)
        out = (done.stdout + done.stderr).decode("utf-8", "replace").replace("\r\n", "\n")
        return done.returncode, out

    def finish(self):
        print(f"{self.checks - len(self.failures)} passed, {len(self.failures)} failed")
        sys.exit(1 if self.failures else 0)


def windows(path):
    return "Z:" + path.replace("/", "\\")
