"""The "despeckle", "overscanremoval" and "lineremoval" filters through the
running agent, on pages of text drawn by PIL with a DejaVu font: specks
scattered by the test, a scanner's black border of a different width on each
side, and rules drawn across and down the text."""
import random
import unittest

from PIL import Image, ImageDraw

import textpages
from wsxagent import AgentTestCase

# A small sheet keeps the pages cheap under the sanitizers.
SHEET = (4.0, 3.0)


def black_pixels(page):
    """Set of (x, y) of the dark pixels of a page."""
    grey = page.convert("L")
    width, height = grey.size
    data = grey.tobytes()
    return {(i % width, i // width) for i, v in enumerate(data) if v < 128}


def components(black):
    """8-connected components of a set of pixels, as lists of pixels."""
    left = set(black)
    found = []
    while left:
        seed = left.pop()
        stack, part = [seed], [seed]
        while stack:
            x, y = stack.pop()
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    n = (x + dx, y + dy)
                    if n in left:
                        left.remove(n)
                        stack.append(n)
                        part.append(n)
        found.append(part)
    return found


def is_speck_sized(part, limit=3):
    xs = [x for x, _ in part]
    ys = [y for _, y in part]
    return max(xs) - min(xs) < limit and max(ys) - min(ys) < limit


class CleanupThroughTheAgentTest(textpages.FilterSession, AgentTestCase):
    session_app = "cleanup"

    def run_filter(self, page, dpi, name, props=None):
        """The filter's result page, fetched as PNG."""
        imported = self.import_page(page, dpi)
        reply = self.process(imported, [(name, props or {})])
        self.assertEqual(reply["Status"], 0, reply)
        return self.fetch(imported, reply["ImageID"])

    def test_despeckle_removes_specks_and_keeps_the_characters(self):
        dpi = 300
        text = textpages.text_page((5.0, 3.5), dpi, points=10)
        text_parts = components(black_pixels(text))
        ink = black_pixels(text)
        # Specks of 1 to 3 pixels square, at least 8 pixels from any ink and
        # from each other, so each stays an object of its own.
        rng = random.Random(11)
        page = text.copy()
        draw = ImageDraw.Draw(page)
        taken = set(ink)
        specks = []
        while len(specks) < 300:
            size = rng.randint(1, 3)
            x, y = rng.randrange(8, page.width - 12), rng.randrange(8, page.height - 12)
            near = {(x + dx, y + dy) for dx in range(-8, size + 8) for dy in range(-8, size + 8)}
            if near & taken:
                continue
            taken |= near
            specks.append((x, y, size))
            draw.rectangle((x, y, x + size - 1, y + size - 1), fill=0)

        result = self.run_filter(page, dpi, "despeckle")
        self.assertEqual(result.size, page.size)
        self.assertEqual(result.mode in ("1", "L"), True, result.mode)
        left_black = black_pixels(result)
        remaining = sum(1 for x, y, s in specks
                        if any((x + dx, y + dy) in left_black for dx in range(s) for dy in range(s)))
        self.assertLessEqual(remaining, len(specks) // 10, "specks left: %d of %d" % (remaining, len(specks)))
        kept_parts = [p for p in components(left_black) if not is_speck_sized(p)]
        big_text_parts = [p for p in text_parts if not is_speck_sized(p)]
        self.assertGreater(len(big_text_parts), 150)
        self.assertGreaterEqual(len(kept_parts), 0.95 * len(big_text_parts),
                                (len(kept_parts), len(big_text_parts)))
        # The characters keep their ink.
        self.assertGreaterEqual(len(left_black & ink), 0.97 * len(ink))

    def test_overscan_removal_cuts_a_border_of_four_widths(self):
        dpi = 150
        page = textpages.text_page(SHEET, dpi)
        width, height = page.size
        borders = {"left": 30, "top": 18, "right": 45, "bottom": 26}
        framed = page.copy()
        draw = ImageDraw.Draw(framed)
        draw.rectangle((0, 0, borders["left"] - 1, height - 1), fill=0)
        draw.rectangle((0, 0, width - 1, borders["top"] - 1), fill=0)
        draw.rectangle((width - borders["right"], 0, width - 1, height - 1), fill=0)
        draw.rectangle((0, height - borders["bottom"], width - 1, height - 1), fill=0)

        result = self.run_filter(framed, dpi, "overscanremoval")
        self.assertLessEqual(abs(result.width - (width - borders["left"] - borders["right"])), 3, result.size)
        self.assertLessEqual(abs(result.height - (height - borders["top"] - borders["bottom"])), 3, result.size)
        # No border is left along any edge of the cut page.
        grey = result.convert("L")
        for x in (0, 1, 2, result.width - 3, result.width - 2, result.width - 1):
            column = [grey.getpixel((x, y)) for y in range(result.height)]
            self.assertLess(sum(v < 128 for v in column), result.height // 4, "column %d" % x)
        for y in (0, 1, 2, result.height - 3, result.height - 2, result.height - 1):
            row = [grey.getpixel((x, y)) for x in range(result.width)]
            self.assertLess(sum(v < 128 for v in row), result.width // 4, "row %d" % y)
        # A colour page stays a colour page.
        colour = self.run_filter(framed.convert("RGB"), dpi, "overscanremoval")
        self.assertEqual(colour.mode, "RGB")
        self.assertEqual(colour.size, result.size)

    def test_line_removal_removes_rules_and_keeps_crossed_characters(self):
        dpi = 150
        text = textpages.text_page((5.0, 3.5), dpi)
        width, height = text.size
        ink = black_pixels(text)
        ruled = text.copy()
        draw = ImageDraw.Draw(ruled)
        # Full-length rules across the page through text lines, and down it.
        rule_rows = [dpi + 12, dpi + 60, dpi + 120, dpi + 200]
        rule_columns = [dpi + 40, width // 2, width - dpi - 30]
        for y in rule_rows:
            draw.rectangle((0, y, width - 1, y + 2), fill=0)
        for x in rule_columns:
            draw.rectangle((x, 0, x + 2, height - 1), fill=0)

        result = self.run_filter(ruled, dpi, "lineremoval")
        self.assertEqual(result.size, ruled.size)
        grey = result.convert("L")
        for y in rule_rows:
            for row in range(y, y + 3):
                dark = sum(grey.getpixel((x, row)) < 128 for x in range(width))
                self.assertLess(dark, width // 5, "rule row %d" % row)
        for x in rule_columns:
            for column in range(x, x + 3):
                dark = sum(grey.getpixel((column, y)) < 128 for y in range(height))
                self.assertLess(dark, height // 5, "rule column %d" % column)
        # The characters the rules crossed keep their ink outside the rules,
        # and the text falls apart into about as many pieces as before.
        on_rules = {(x, y) for x, y in ink
                    if any(r <= y < r + 3 for r in rule_rows) or any(c <= x < c + 3 for c in rule_columns)}
        left_black = black_pixels(result)
        # (Pixels right beside a rule go with it unless a stroke crosses.)
        kept = len((ink - on_rules) & left_black)
        self.assertGreaterEqual(kept, 0.93 * len(ink - on_rules), (kept, len(ink - on_rules)))
        before, after = len(components(ink)), len(components(left_black))
        self.assertLessEqual(abs(after - before), 0.05 * before, (before, after))

    def test_white_pages_stay_white_and_settings_are_ignored(self):
        dpi = 150
        white = textpages.blank_page(SHEET, dpi)
        for name in ("despeckle", "overscanremoval", "lineremoval"):
            result = self.run_filter(white, dpi, name, {"Anything": "x", "Mode": "-5"})
            self.assertEqual(result.size, white.size, name)
            self.assertEqual(result.convert("L").getextrema(), (255, 255), name)
        # Names match without regard to case; an unknown name is refused.
        imported = self.import_page(white, dpi)
        self.assertEqual(self.process(imported, [("DeSpeckle", {})])["Status"], 0)
        self.assertEqual(self.process(imported, [("despeckles", {})])["Status"], -31)


if __name__ == "__main__":
    unittest.main()
