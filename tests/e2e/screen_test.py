#!/usr/bin/env python3
"""screen.py on drawn pages: a card, the yellow button with its dark label, the bar's track and
fill, the text below, all with anti-aliased rounded corners, at every parity of the button's and
the bar's first row and height. Each box must be found to the pixel, as a font that makes the
button one row taller or shorter moves every edge by one.

Needs ImageMagick (the images are read back through `convert`, as the screenshots are).
"""
import itertools
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ there
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen  # noqa: E402

PAGE = (0x16, 0x16, 0x16)
BORDER = (0x33, 0x33, 0x33)
LABEL = (0x11, 0x11, 0x11)
TEXT = (0xFF, 0xFF, 0xFF)
GREY = (0xD7, 0xD7, 0xD7)


class Canvas:
    """RGB pixels with shapes drawn as a browser paints them: each pixel blended with what lies
    under it by how much of it the shape covers."""

    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.pixels = bytearray(bytes(colour) * (width * height))

    def blend(self, x, y, colour, cover):
        i = 3 * (y * self.width + x)
        self.pixels[i:i + 3] = bytes(round(c * cover + o * (1 - cover))
                                     for c, o in zip(colour, self.pixels[i:i + 3]))

    def rounded(self, x0, y0, x1, y1, r, colour, opacity=1.0):
        """A rectangle from (x0, y0) to (x1, y1), edges exclusive and possibly fractional, with
        corners of radius r."""
        def inside(sx, sy):
            cx = min(max(sx, x0 + r), x1 - r)
            cy = min(max(sy, y0 + r), y1 - r)
            return x0 <= sx < x1 and y0 <= sy < y1 and (sx - cx) ** 2 + (sy - cy) ** 2 <= r * r

        def cover(x, y):
            # Sampled (8 x 8) only where the arc crosses the pixel: a pixel whose centre lies
            # farther than half its diagonal from the arc is wholly in or out of it.
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - min(max(px, x0 + r), x1 - r), py - min(max(py, y0 + r), y1 - r))
            if d >= r + 0.71:
                return 0.0
            if d <= r - 0.71:
                return (min(x + 1, x1) - max(x, x0)) * (min(y + 1, y1) - max(y, y0))
            n = sum(inside(x + (i + 0.5) / 8, y + (j + 0.5) / 8)
                    for i in range(8) for j in range(8))
            return n / 64

        # Between the corners' columns a row is covered evenly: blended as one run when what
        # lies under it is one colour, as it is for every shape of the page.
        lo, hi = max(0, math.floor(x0)), min(self.width, math.ceil(x1))
        straight_lo, straight_hi = max(lo, math.ceil(x0 + r)), min(hi, math.floor(x1 - r))
        for y in range(max(0, math.floor(y0)), min(self.height, math.ceil(y1))):
            in_corner_rows = y < y0 + r or y + 1 > y1 - r
            oy = min(y + 1, y1) - max(y, y0)
            i, j = 3 * (y * self.width + straight_lo), 3 * (y * self.width + straight_hi)
            n = straight_hi - straight_lo
            if n > 0 and self.pixels[i:j] == self.pixels[i:i + 3] * n:
                self.blend(straight_lo, y, colour, oy * opacity)
                self.pixels[i:j] = self.pixels[i:i + 3] * n
            else:
                for x in range(straight_lo, straight_hi):
                    self.blend(x, y, colour, oy * opacity)
            for x in itertools.chain(range(lo, straight_lo),
                                     range(max(straight_lo, straight_hi), hi)):
                if in_corner_rows:
                    c = cover(x, y)
                else:
                    c = (min(x + 1, x1) - max(x, x0)) * oy
                if c > 0:
                    self.blend(x, y, colour, c * opacity)

    def block(self, x0, y0, x1, y1, colour):
        """Text stands in as a solid block with a half-covered rim, like a glyph's edge."""
        self.rounded(x0 - 0.5, y0 - 0.5, x1 + 0.5, y1 + 0.5, 0, colour)

    def save(self, folder, name):
        ppm = os.path.join(folder, name + "-drawn.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(self.pixels))
        png = os.path.join(folder, name + ".png")
        subprocess.run(["convert", ppm, png], check=True)
        return screen.Image(png, os.path.join(folder, name + ".ppm"))


BUTTON_X = (93, 507)  # the card's content box, as wide as the bar


def draw_page(folder, name, button_top, button_height, gap, bar_height, fill=0.0, shift=0.0,
              enabled=True):
    """The page as the program shows it, the card, the button and the bar moved down by `shift`
    (a fraction of a pixel). Returns the image, the card's rectangle and the text blocks below
    the bar."""
    c = Canvas(600, 420, PAGE)
    bar_top = button_top + button_height + gap
    text_top = bar_top + bar_height + 8
    card = (61, button_top - 150 + shift, 540, text_top + 75 + shift)
    c.rounded(*card, 18, BORDER)
    c.rounded(card[0] + 1, card[1] + 1, card[2] - 1, card[3] - 1, 17, screen.CARD)
    c.block(230, button_top - 120, 370, button_top - 95, TEXT)  # title
    c.block(100, button_top - 75, 500, button_top - 60, GREY)  # description
    c.block(180, button_top - 50, 420, button_top - 35, GREY)
    x0, x1 = BUTTON_X
    top = button_top + shift
    c.rounded(x0, top, x1, top + button_height, 12, screen.YELLOW, 1.0 if enabled else 0.65)
    mid = button_top + button_height // 2
    c.block(250, mid - 6, 350, mid + 6, LABEL)
    top = bar_top + shift
    c.rounded(x0, top, x1, top + bar_height, bar_height / 2, screen.TRACK)
    if fill:
        c.rounded(x0, top, x0 + (x1 - x0) * fill, top + bar_height, bar_height / 2,
                  screen.YELLOW)
    texts = [(285, text_top, 315, text_top + 12), (240, text_top + 34, 360, text_top + 52)]
    for t in texts:
        c.block(*t, GREY)
    return c.save(folder, name), card, texts


class ScreenOnDrawnPages(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="screen-test-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def check_page(self, img, button, bar_rows, card, texts):
        found = screen.find_button(img)
        bar = screen.Bar(img, found)  # first: where a box one row short made the demo fail
        self.assertEqual(found, button, "the button's box")
        self.assertTrue(screen.button_enabled(img, found))
        self.assertEqual((bar.top, bar.bottom), bar_rows, "the bar's rows")
        self.assertEqual((bar.left, bar.right), (BUTTON_X[0], BUTTON_X[1] - 1), "the track's ends")
        self.assertTrue(bar.is_empty(img), bar.describe(img))
        self.assertFalse(bar.is_full(img), bar.describe(img))
        # The status box holds all the text below the bar and nothing of the bar or the border.
        x0, y0, x1, y1 = screen.status_box(img, bar)
        for t in texts:
            self.assertTrue(x0 <= t[0] - 1 and t[2] + 1 <= x1 and y0 <= t[1] - 1
                            and t[3] + 1 <= y1, "text %s inside the status box %s"
                            % (t, (x0, y0, x1, y1)))
        self.assertLess(y1, card[3] - 1, "status box above the card's border")
        strays = {img.at(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)
                  if not (screen.near(img.at(x, y), screen.CARD) or
                          any(t[0] - 1 <= x <= t[2] + 1 and t[1] - 1 <= y <= t[3] + 1
                              for t in texts))}
        self.assertEqual(strays, set(), "pixels in the status box that are neither card nor text")

    def test_every_parity_of_the_button_and_the_bar(self):
        # Top row and height of the button, gap to the bar (so its top row), bar height. The
        # first is the page of the machine the fault was found on: rows 231-277, bar 306-321.
        for top, height, gap, bar_height in itertools.product((231, 232), (47, 46), (28, 29),
                                                              (16, 15)):
            with self.subTest(button_rows=(top, top + height - 1), gap=gap,
                              bar_height=bar_height):
                img, card, texts = draw_page(self.folder, "page", top, height, gap, bar_height)
                bar_top = top + height + gap
                self.check_page(img, (BUTTON_X[0], top, BUTTON_X[1] - 1, top + height - 1),
                                (bar_top, bar_top + bar_height - 1), card, texts)

    def test_edges_between_pixels(self):
        # Scaled or fractional layouts blend the first and last row of each shape with the card:
        # the boxes are the rows of the shape's own colour, and the bar is found below the
        # button's blended row.
        for top, height in ((231, 47), (232, 46)):
            with self.subTest(button_rows=(top, top + height - 1)):
                img, card, texts = draw_page(self.folder, "half", top, height, 28, 16, shift=0.5)
                bar_top = top + height + 28
                self.check_page(img, (BUTTON_X[0], top + 1, BUTTON_X[1] - 1, top + height - 1),
                                (bar_top + 1, bar_top + 15), card, texts)

    def test_bar_states(self):
        # The button is found once, on an empty bar; the bar's state is then read on later
        # screenshots of the same layout.
        img, _, _ = draw_page(self.folder, "empty", 231, 47, 28, 16)
        button = screen.find_button(img)
        bar = screen.Bar(img, button)
        for fill, full, empty in ((0.0, False, True), (0.5, False, False), (1.0, True, False)):
            with self.subTest(fill=fill):
                later, _, _ = draw_page(self.folder, "later", 231, 47, 28, 16, fill=fill)
                self.assertEqual((bar.is_full(later), bar.is_empty(later)), (full, empty),
                                 bar.describe(later))
                # A full bar is the button's colour too, but it is not part of the button.
                self.assertEqual(screen.find_button(later), button)

    def test_disabled_button(self):
        img, _, _ = draw_page(self.folder, "enabled", 231, 47, 28, 16)
        button = screen.find_button(img)
        dimmed, _, _ = draw_page(self.folder, "disabled", 231, 47, 28, 16, enabled=False)
        self.assertFalse(screen.button_enabled(dimmed, button))
        # Before the page is painted (or while it is busy) there is no button to click.
        self.assertIsNone(screen.find_button(dimmed))


if __name__ == "__main__":
    unittest.main()
