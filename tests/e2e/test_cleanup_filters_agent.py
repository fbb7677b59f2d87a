"""The "deskew" and "autocrop" filters through the running agent: pages of
text drawn by PIL with a DejaVu font, turned by PIL, straightened by the
agent and measured again by Leptonica (tests/tools/MeasureSkew.cpp)."""
import json
import os
import subprocess
import tempfile
import unittest

from PIL import Image, ImageChops

import textpages
from wsxagent import AgentTestCase

DPI = 100
# Half a page of text at 100 dpi keeps the sanitized runs short.
HALF_A4 = (8.27, 6.0)


def leptonica_skew(picture):
    program = os.path.join(os.environ["WSX_BINARY_DIR"], "tests", "measure_skew")
    with tempfile.NamedTemporaryFile(suffix=".png") as file:
        picture.save(file.name)
        out = subprocess.run([program, file.name], check=True, capture_output=True, text=True, timeout=60).stdout
    return float(out.split()[0])


def turned_by(page, degrees):
    """The page turned clockwise by `degrees` about its centre on a canvas
    that holds it all, the uncovered corners white."""
    fill = 255 if page.mode in ("L", "1") else (255, 255, 255)
    return page.rotate(-degrees, resample=Image.Resampling.NEAREST, expand=True, fillcolor=fill)


class CleanupFiltersThroughTheAgentTest(textpages.FilterSession, AgentTestCase):
    session_app = "cleanup"

    def import_page(self, page, dpi=DPI):
        return super().import_page(page, dpi)

    def assert_same_picture(self, got, want, label):
        self.assertEqual(got.size, want.size, label)
        difference = ImageChops.difference(got.convert("L"), want.convert("L")).point(lambda v: 255 if v > 64 else 0)
        self.assertLessEqual(difference.histogram()[255], want.width * want.height // 1000, label)

    def test_deskew_straightens_turned_text_pages(self):
        upright = textpages.text_page(HALF_A4, DPI)
        # (turned clockwise by, kind of page)
        cases = [(0.5, "bitonal"), (-0.5, "bitonal"), (2, "bitonal"), (-2, "grey"), (5, "bitonal"),
                 (-5, "bitonal"), (7, "colour"), (-7, "bitonal"), (2, "colour")]
        for degrees, kind in cases:
            label = (degrees, kind)
            page = upright.convert("RGB") if kind == "colour" else upright
            page = turned_by(page, degrees)
            if kind == "bitonal":
                page = textpages.bitonal(page)
            if abs(degrees) < 7:  # pixFindSkew sweeps +-7 degrees: the drawn turn is what it says
                self.assertAlmostEqual(leptonica_skew(page), -degrees, delta=0.3, msg=label)
            job = self.import_page(page)
            reply = self.process(job, [("deskew", {})])
            self.assertEqual(reply["Status"], 0, (label, reply))
            self.assertIsNone(self.results_of(reply, "deskew"), label)  # deskew reports nothing
            straightened = self.fetch(job, reply["ImageID"])
            self.assertLessEqual(abs(leptonica_skew(straightened)), 0.2, label)
            info = reply["ImageInfo"]
            self.assertEqual(info["ColorFormat"]["BitsPerSample"], 1 if kind == "bitonal" else 8, (label, info))
            if kind == "colour":
                self.assertEqual(straightened.mode, "RGB", label)
                self.assertGreater(info["Width"], page.width, label)  # the canvas holds the turned page

    def test_deskew_leaves_straight_and_white_pages_unchanged(self):
        for page in (textpages.bitonal(textpages.text_page(HALF_A4, DPI)), textpages.text_page(HALF_A4, DPI),
                     textpages.blank_page(HALF_A4, DPI), textpages.blank_page((0.01, 0.01), DPI)):
            job = self.import_page(page)
            reply = self.process(job, [("Deskew", {"FillColor": "not,a,colour"})])  # its settings are not read
            self.assertEqual(reply["Status"], 0, reply)
            self.assert_same_picture(self.fetch(job, reply["ImageID"]), page, page.size)

    def test_autocrop_modes(self):
        page = textpages.bitonal(textpages.text_page(HALF_A4, DPI, lines=6))
        left, top, right, bottom = Image.eval(page.convert("L"), lambda v: 255 - v).getbbox()
        margins = {"BottomMargin": page.height - bottom, "LeftMargin": left, "RightMargin": page.width - right,
                   "TopMargin": top}
        job = self.import_page(page)

        reply = self.process(job, [("autocrop", {})])
        self.assertEqual(json.loads(self.results_of(reply, "autocrop")["Margins"]), margins)
        self.assertEqual(list(self.results_of(reply, "autocrop")["Margins"]),
                         list('{"BottomMargin":%(BottomMargin)d,"LeftMargin":%(LeftMargin)d,'
                              '"RightMargin":%(RightMargin)d,"TopMargin":%(TopMargin)d}' % margins))
        self.assert_same_picture(self.fetch(job, reply["ImageID"]), page.crop((left, top, right, bottom)), "content")

        reply = self.process(job, [("AutoCrop", {"Mode": "2"})])
        self.assertEqual(json.loads(self.results_of(reply, "autocrop")["Margins"]), margins)
        self.assert_same_picture(self.fetch(job, reply["ImageID"]), page, "report only")

        # Fixed size of 5 x 4 inches: (VertAlign, HorAlign) -> the page's part at the new image's corner.
        width, height = 5 * DPI, 4 * DPI
        centred = ((page.width - width) // 2, (page.height - height) // 2)
        for vert, horz, (x, y) in (("0", "0", centred), ("1", "1", (0, 0)),
                                   ("2", "2", (page.width - width, page.height - height)),
                                   ("1", "2", (page.width - width, 0)), ("2", "0", (centred[0], page.height - height))):
            label = (vert, horz)
            reply = self.process(job, [("autocrop", {"Mode": "1", "Width": "5", "Height": "4", "Units": "1",
                                                     "VertAlign": vert, "HorAlign": horz})])
            self.assertEqual(self.results_of(reply, "autocrop"), {"Margins": "{}"}, label)
            self.assertEqual((reply["ImageInfo"]["Width"], reply["ImageInfo"]["Height"]), (width, height), label)
            self.assert_same_picture(self.fetch(job, reply["ImageID"]), page.crop((x, y, x + width, y + height)),
                                     label)
        # Larger than the page: white is added around it.
        reply = self.process(job, [("autocrop", {"Mode": "1", "Width": str(page.width + 40),
                                                 "Height": str(page.height), "HorAlign": "0"})])
        padded = Image.new("L", (page.width + 40, page.height), 255)
        padded.paste(page.convert("L"), (20, 0))
        self.assert_same_picture(self.fetch(job, reply["ImageID"]), padded, "padded")

        # A grey page is cropped to its content and stays grey; a white page stays as it is.
        grey = textpages.text_page(HALF_A4, DPI, lines=6)
        job = self.import_page(grey)
        reply = self.process(job, [("autocrop", {"Mode": "1", "Width": "5", "Height": "4", "Units": "1"})])
        self.assertEqual(json.loads(self.results_of(reply, "autocrop")["Margins"]).keys(), margins.keys())
        self.assertEqual(reply["ImageInfo"]["ColorFormat"]["BitsPerSample"], 8)
        grey_box = Image.eval(grey, lambda v: 255 - v).point(lambda v: 255 if v > 127 else 0).getbbox()
        # The agent binarises adaptively, PIL at half grey: the anti-aliased edges may differ by a pixel.
        self.assertAlmostEqual(reply["ImageInfo"]["Width"], grey_box[2] - grey_box[0], delta=2)
        self.assertAlmostEqual(reply["ImageInfo"]["Height"], grey_box[3] - grey_box[1], delta=2)
        for white in (textpages.bitonal(textpages.blank_page(HALF_A4, DPI)), textpages.blank_page((0.01, 0.01), DPI)):
            job = self.import_page(white)
            reply = self.process(job, [("autocrop", {})])
            self.assertEqual(json.loads(self.results_of(reply, "autocrop")["Margins"]),
                             {"BottomMargin": white.height, "LeftMargin": white.width, "RightMargin": white.width,
                              "TopMargin": white.height})
            self.assert_same_picture(self.fetch(job, reply["ImageID"]), white, "white")

    def test_autocrop_settings_errors(self):
        # Bitonal: only there does a fixed size become pixels (and can be too large).
        job = self.import_page(textpages.bitonal(textpages.blank_page(HALF_A4, 30)), 30)
        for props, status, setting in (({"Mode": "3"}, -31, "Mode"), ({"Mode": "x"}, -37, "Mode"),
                                       ({"VertAlign": "5"}, -31, "VertAlign"), ({"HorAlign": "-1"}, -31, "HorAlign"),
                                       ({"Units": "2"}, -31, "Units"), ({"Mode": "1"}, -31, "Width"),
                                       ({"Mode": "1", "Width": "2", "Height": "0"}, -31, "Height"),
                                       ({"Mode": "1", "Width": "2e9", "Height": "3"}, -31, "Width"),
                                       ({"Mode": "1", "Width": "wide", "Height": "3"}, -37, "Width")):
            reply = self.process(job, [("autocrop", props)])
            self.assertEqual(reply["Status"], status, (props, reply))
            self.assertTrue(reply["StatusMessage"].endswith(" Details: " + setting), reply)


if __name__ == "__main__":
    unittest.main()
