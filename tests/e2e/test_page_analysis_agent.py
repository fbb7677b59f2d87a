"""The "blank" and "autorotation" filters through the running agent: POSTed
chains on imported pages of text drawn by PIL with a DejaVu font."""
import unittest

from PIL import ImageChops

import textpages
from textpages import A4, LEGAL
from wsxagent import AgentTestCase


class PageAnalysisThroughTheAgentTest(textpages.FilterSession, AgentTestCase):
    session_app = "pages"

    def assert_same_picture(self, got, want, label):
        self.assertEqual(got.size, want.size, label)
        difference = ImageChops.difference(got.convert("L"), want.convert("L")).point(lambda v: 255 if v > 64 else 0)
        differing = difference.histogram()[255]
        self.assertLess(differing, want.width * want.height // 1000, label)

    def test_blank_pages_at_every_level(self):
        dpi = 150
        pages = {
            "white": textpages.blank_page(A4, dpi),
            "specks": textpages.specks(textpages.blank_page(A4, dpi), 40),
            "grey cast": textpages.blank_page(A4, dpi, grey=200),
            # One line: its band of inked rows rules it out up to level 2;
            # level 4 tolerates two such bands of few runs. At level 3 the
            # verdict rests on the line's run count, which lies close to the
            # level's limit, so it is not asserted.
            "one line": textpages.text_page(A4, dpi, lines=1),
            "text": textpages.text_page(A4, dpi),
            # A sheet-fed scanner's grey scan: streaks down the page, the
            # shadow of the sheet's edge; neither is writing.
            "streaked sheet": textpages.streaked(textpages.blank_page(A4, dpi)),
            "one line, streaked": textpages.streaked(textpages.text_page(A4, dpi, lines=1)),
        }
        expected = {
            "white": "TTTTT",
            "specks": "TTTTT",
            "grey cast": "TTTTT",
            "one line": "FFF?T",
            "text": "FFFFF",
            "streaked sheet": "TTTTT",
            "one line, streaked": "FFF?T",
        }
        jobs = {name: self.import_page(page, dpi) for name, page in pages.items()}
        for name, outcome in expected.items():
            for level, want in enumerate(outcome):
                if want == "?":
                    continue
                reply = self.process(jobs[name], [("blank", {"DirtyLevel": str(level)})])
                blank = self.results_of(reply, "blank")
                self.assertEqual(blank, {"Blank": "True" if want == "T" else "False"}, (name, level))

        # The page comes back as it went in.
        reply = self.process(jobs["one line"], [("Blank", {})])
        self.assertEqual(self.results_of(reply, "blank"), {"Blank": "False"})
        self.assertEqual((reply["ImageInfo"]["Width"], reply["ImageInfo"]["Height"]), pages["one line"].size)
        self.assert_same_picture(self.fetch(jobs["one line"], reply["ImageID"]), pages["one line"], "unchanged")

    def test_pages_turned_upright(self):
        text, table = textpages.text_page, textpages.table_page
        # (page, paper, dpi, bitonal, turned clockwise by, "RotationResult")
        cases = [
            (text, A4, 150, False, 0, "0"),
            (text, A4, 150, False, 90, "2"),
            (text, A4, 150, False, 180, "3"),
            (text, A4, 150, False, 270, "1"),
            (text, A4, 300, True, 90, "2"),
            (text, LEGAL, 300, False, 180, "3"),
            (text, LEGAL, 150, True, 270, "1"),
            (text, A4, 600, True, 270, "1"),
        ]
        # A price list: its figures carry their mass on the right and stand
        # flush right, as letters upside down would; its heading and the
        # figures' baseline tell which way up it is.
        cases += [(table, A4, 150, False, degrees, rotation)
                  for degrees, rotation in ((0, "0"), (90, "2"), (180, "3"), (270, "1"))]
        for draw, paper, dpi, bitonal, degrees, rotation in cases:
            label = (draw.__name__, paper, dpi, bitonal, degrees)
            upright = draw(paper, dpi)
            if bitonal:
                upright = textpages.bitonal(upright)
            job = self.import_page(textpages.turned(upright, degrees), dpi)
            reply = self.process(job, [("autorotation", {})])
            self.assertEqual(self.results_of(reply, "autorotation"), {"RotationResult": rotation}, label)
            info = reply["ImageInfo"]
            self.assertEqual((info["Width"], info["Height"]), upright.size, label)
            self.assertEqual(info["ColorFormat"]["BitsPerSample"], 1 if bitonal else 8, label)
            self.assert_same_picture(self.fetch(job, reply["ImageID"]), upright, label)

    def test_settings_errors(self):
        job = self.import_page(textpages.blank_page(A4, 30), 30)
        for filters, setting in (([("blank", {"DirtyLevel": "5"})], "DirtyLevel"),
                                 ([("blank", {"dirtylevel": "-1"})], "DirtyLevel"),
                                 ([("autorotation", {"Mode": "3"})], "Mode"),
                                 ([("AutoRotation", {"mode": "-1"})], "Mode")):
            reply = self.process(job, filters)
            self.assertEqual(reply["Status"], -31, (filters, reply))
            self.assertTrue(reply["StatusMessage"].endswith(" Details: " + setting), reply)


if __name__ == "__main__":
    unittest.main()
