#!/usr/bin/env python3
"""Looks at the program's window on an X display: finds it, takes screenshots, finds the button
and the progress bar by their colours, clicks, and reads text with tesseract.

Used by the end-to-end test and by scripts/demo (which calls the small command line at the end).
Needs xdotool, ImageMagick (import, convert) and, for reading text, tesseract with French.
Every wait has a time limit; nothing here waits on a process it did not start itself.
"""
import difflib
import os
import re
import subprocess
import sys
import time
import unicodedata

# The page's colours (its stylesheet): button and bar fill, bar track, card background.
YELLOW = (0xFF, 0xCC, 0x36)
TRACK = (0x3A, 0x3A, 0x3A)
CARD = (0x22, 0x22, 0x22)


class Fail(Exception):
    """A check or a wait that did not succeed; the message says what was expected."""


def run(argv, timeout=20, check=True):
    """Runs a short helper command and returns its standard output as text."""
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Fail("%s did not finish within %d s" % (argv[0], timeout))
    except OSError as e:
        raise Fail("cannot run %s: %s" % (argv[0], e))
    if check and p.returncode != 0:
        raise Fail("%s failed (%d): %s" % (" ".join(argv), p.returncode, p.stderr.strip()))
    return p.stdout


def wait_for(what, probe, timeout, interval=0.25):
    """Calls probe() until it returns something true, for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Fail as e:
            last = e
        if time.monotonic() >= deadline:
            raise Fail("waited %g s for %s%s" % (timeout, what, ": %s" % last if last else ""))
        time.sleep(interval)


def find_window(pid, title="Tessaril", timeout=60):
    """The id of the visible top-level window with this title that process `pid` shows, or, with
    no pid (a program under Wine, whose X windows name Wine's own process), the only one on the
    display."""
    def probe():
        argv = ["xdotool", "search", "--all", "--onlyvisible"]
        if pid is not None:
            argv += ["--pid", str(pid)]
        out = run(argv + ["--name", "^%s$" % re.escape(title)], check=False)
        ids = [int(w) for w in out.split()]
        return ids[0] if ids else None
    owner = "process %d" % pid if pid is not None else "any process"
    return wait_for("a visible window titled %r of %s" % (title, owner), probe, timeout)


class Image:
    """An RGB screenshot, read from the PPM that ImageMagick writes."""

    def __init__(self, png, ppm):
        self.png = png
        run(["convert", png, "-depth", "8", ppm])
        with open(ppm, "rb") as f:
            data = f.read()
        fields = []
        pos = 0
        while len(fields) < 4:  # magic, width, height, maximum, separated by blanks
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Fail("unexpected image format from convert: %r" % fields)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def inside(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height

    def rows_near(self, colour, tol=4):
        """{row: (first x, last x, count)} of the pixels near `colour`. Every pixel is looked at:
        a font one pixel taller or shorter moves the page's edges by one row, which a sampling
        would miss."""
        # One pass of the regular expression engine over the whole picture, tried at every byte
        # (the look-ahead matches no bytes) and kept where a pixel starts.
        pattern = re.compile(b"(?=%s)" % b"".join(
            b"[\\x%02x-\\x%02x]" % (max(0, c - tol), min(255, c + tol)) for c in colour))
        rows = {}
        for m in pattern.finditer(self.pixels):
            if m.start() % 3 == 0:
                y, x = divmod(m.start() // 3, self.width)
                first, _, count = rows.get(y, (x, x, 0))
                rows[y] = (first, x, count + 1)
        return rows


def capture(window, png):
    """A screenshot of the window alone, saved as `png`. The window is raised first: `import`
    reads the screen, so any window lying over ours would be in the picture."""
    run(["xdotool", "windowraise", str(window)], check=False)
    run(["import", "-window", str(window), png])
    return Image(png, os.path.splitext(png)[0] + ".ppm")


def near(p, colour, tol=4):
    return all(abs(a - b) <= tol for a, b in zip(p, colour))


def find_button(img):
    """The button's box (x0, y0, x1, y1), inclusive: the first rows, top down, that hold the
    button's colour, up to the first row without it. The bar's fill, of the same colour, lies
    below a gap of card. The rounded corners' blended pixels are not the colour; the middle rows
    give the sides. None while the page is not painted (or the button is dimmed)."""
    rows = img.rows_near(YELLOW)
    if not rows:
        return None
    y0 = y1 = min(rows)
    while y1 + 1 in rows:
        y1 += 1
    run = [rows[y] for y in range(y0, y1 + 1)]
    box = (min(r[0] for r in run), y0, max(r[1] for r in run), y1)
    area = (box[2] - box[0] + 1) * (box[3] - box[1] + 1)
    # Mostly of its colour (the label is small): not a few stray pixels of a half-painted page.
    if box[2] - box[0] < 100 or box[3] - box[1] < 20 or 2 * sum(r[2] for r in run) < area:
        return None
    return box


def button_enabled(img, button):
    """A disabled button is drawn at reduced opacity, so its own colour shows only when enabled.
    Looks just inside its left end, clear of the label and of the rounded corners."""
    x0, y0, x1, y1 = button
    cy = (y0 + y1) // 2
    return all(near(img.at(x, cy), YELLOW) for x in range(x0 + 8, x0 + 14))


class Bar:
    """Where the progress bar is: the row through its middle, and the track's ends on it. Found
    on a screenshot where it is empty or full; the window does not move, so it stays valid."""

    def __init__(self, img, button):
        x0, _, x1, y1 = button
        cx = (x0 + x1) // 2
        y = y1 + 1
        while y < img.height and not (near(img.at(cx, y), TRACK) or near(img.at(cx, y), YELLOW)):
            y += 1
        top = y
        while y < img.height and (near(img.at(cx, y), TRACK) or near(img.at(cx, y), YELLOW)):
            y += 1
        if top >= img.height or y - top < 8:
            raise Fail("no progress bar below the button (looked down column %d from row %d)"
                       % (cx, y1 + 1))
        self.top, self.bottom = top, y - 1
        self.row = (top + y - 1) // 2
        # The run of bar colours through the middle column; anything else on the row (the page's
        # scroll bar, for one) is not part of it.
        self.left = self.right = cx
        while self.left > 0 and self.kind(img, self.left - 1) != "other":
            self.left -= 1
        while self.right < img.width - 1 and self.kind(img, self.right + 1) != "other":
            self.right += 1

    def kind(self, img, x):
        p = img.at(x, self.row)
        return "fill" if near(p, YELLOW) else "track" if near(p, TRACK) else "other"

    def measure(self, img):
        """(fill pixels, track pixels, first and last fill column) on the middle row."""
        kinds = [self.kind(img, x) for x in range(self.left, self.right + 1)]
        fill = [self.left + i for i, k in enumerate(kinds) if k == "fill"]
        return (len(fill), kinds.count("track"), fill[0] if fill else None,
                fill[-1] if fill else None)

    def is_full(self, img):
        fill, track, first, last = self.measure(img)
        # The fill's rounded ends may blend their outermost pixel into the card.
        return track == 0 and first is not None and first <= self.left + 2 \
            and last >= self.right - 2 and fill >= self.right - self.left - 3

    def is_empty(self, img):
        fill, track, _, _ = self.measure(img)
        return fill == 0 and track >= self.right - self.left - 3

    def describe(self, img):
        fill, track, first, last = self.measure(img)
        return ("track x %d..%d (%d px) on row %d: %d px of fill (%s), %d px of track"
                % (self.left, self.right, self.right - self.left + 1, self.row, fill,
                   "none" if first is None else "x %d..%d" % (first, last), track))


def card_bottom(img, bar):
    """The last row of the card below the bar: its padding, left of the track, stays card-coloured
    down to the border."""
    x = bar.left - 16
    y = bar.bottom + 1
    while y < img.height and near(img.at(x, y), CARD):
        y += 1
    return y - 1


def read_text(img, box, out_prefix):
    """Tesseract's reading (French) of a box of the screenshot, light text on a dark ground, made
    dark on light and enlarged four times first. Keeps the enlarged crop beside the screenshot."""
    x0, y0, x1, y1 = box
    crop = out_prefix + ".png"
    run(["convert", img.png, "-crop", "%dx%d+%d+%d" % (x1 - x0 + 1, y1 - y0 + 1, x0, y0),
         "+repage", "-colorspace", "Gray", "-negate", "-resize", "400%", crop])
    return run(["tesseract", crop, "stdout", "-l", "fra", "--psm", "6"], timeout=60)


def plain(text):
    """Lower case, accents dropped, blanks collapsed: what a loose comparison of OCR needs."""
    text = unicodedata.normalize("NFKD", text)
    text = "".join(c for c in text if not unicodedata.combining(c))
    return " ".join(text.lower().split())


def similarity(expected, text):
    """How well `expected` appears somewhere in `text` (0 to 1), both taken plain."""
    expected, text = plain(expected), plain(text)
    if not text:
        return 0.0
    n = len(expected)
    best = 0.0
    for start in range(0, max(1, len(text) - n + 1)):
        for size in (n - 2, n, n + 2):
            piece = text[start:start + max(1, size)]
            best = max(best, difflib.SequenceMatcher(None, expected, piece).ratio())
    return best


def click(window, x, y):
    """Gives the window the input focus and clicks with the first button at (x, y) inside it."""
    run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
    run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])


def click_button(window, shot, timeout=60):
    """Waits until the page is painted and its button has stayed in place on two screenshots in a
    row (a first frame can come before the page's last layout), then clicks the middle of it.
    Returns the button's box and the screenshot taken just before the click."""
    state = {}

    def probe():
        img = state["img"] = capture(window, shot)
        last, state["button"] = state.get("button"), find_button(img)
        return state["button"] if state["button"] is not None and state["button"] == last \
            else None
    button = wait_for("the page's button to be painted and in place", probe, timeout,
                      interval=0.3)
    x0, y0, x1, y1 = button
    click(window, (x0 + x1) // 2, (y0 + y1) // 2)
    return button, state["img"]


def status_box(img, bar):
    """The part of the card below the bar: the percentage and the status line."""
    return (bar.left - 4, bar.bottom + 2, bar.right + 4, card_bottom(img, bar) - 2)


def same_area(a, b, box):
    x0, y0, x1, y1 = box
    return all(a.pixels[3 * (y * a.width + x0):3 * (y * a.width + x1 + 1)] ==
               b.pixels[3 * (y * b.width + x0):3 * (y * b.width + x1 + 1)]
               for y in range(y0, y1 + 1))


def wait_end(window, button, bar, before, shot, timeout):
    """Waits for the end of the run started by a click made just after `before` was taken: the
    button enabled again, the text below the bar no longer what it was, and the bar at rest, full
    or empty. Returns the last screenshot, whichever way the run ended."""
    box = status_box(before, bar)
    state = {}

    def probe():
        img = state["img"] = capture(window, shot)
        return button_enabled(img, button) and not same_area(img, before, box) and \
            (bar.is_full(img) or bar.is_empty(img))
    try:
        wait_for("the end of the run (button enabled again, a new status, the bar at rest)",
                 probe, timeout, interval=0.3)
    except Fail as e:
        img = state.get("img")
        raise Fail("%s; last screenshot %s%s" % (e, shot, "" if img is None else
                   ": button %s, %s" % ("enabled" if button_enabled(img, button) else "disabled",
                                        bar.describe(img))))
    return state["img"]


def wait_settled(window, shot, timeout=20, calm=3):
    """Captures the window until `calm` screenshots in a row, 0.3 s apart, are the same: the last
    repaint has reached the screen, however slow the machine. Returns that screenshot."""
    state = {"same": 0}

    def probe():
        img = capture(window, shot)
        last = state.get("img")
        same = last is not None and (last.width, last.height, last.pixels) == \
            (img.width, img.height, img.pixels)
        state["same"] = state["same"] + 1 if same else 0
        state["img"] = img
        return state["same"] >= calm - 1
    wait_for("the window to stop changing", probe, timeout, interval=0.3)
    return state["img"]


def main(argv):
    """Command line for scripts/demo:
    screen.py click-and-wait PID SHOT.png TIMEOUT  finds the window of PID, clicks its button,
        waits until the run has ended, saves the screenshot; exit status 0 when the bar is full
        at the end (success), 1 otherwise."""
    if len(argv) == 4 and argv[0] == "click-and-wait":
        pid, shot, timeout = int(argv[1]), argv[2], float(argv[3])
        window = find_window(pid)
        try:
            button, before = click_button(window, shot)
            bar = Bar(before, button)
            print("clicked the button at (%d, %d) in window 0x%x" % (
                (button[0] + button[2]) // 2, (button[1] + button[3]) // 2, window))
            sys.stdout.flush()
            wait_end(window, button, bar, before, shot, timeout)
            full = bar.is_full(wait_settled(window, shot))
        finally:
            ppm = os.path.splitext(shot)[0] + ".ppm"
            if os.path.exists(ppm):
                os.remove(ppm)
        print("the run has ended with the bar %s" % ("full" if full else "empty"))
        return 0 if full else 1
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Fail as e:
        print("screen.py: %s" % e, file=sys.stderr)
        sys.exit(1)
