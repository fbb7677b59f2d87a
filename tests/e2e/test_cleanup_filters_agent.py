"""The "deskew" and "autocrop" filters through the running agent: pages of
text drawn by PIL with a DejaVu font, turned by PIL, straightened by the
agent and measured again by Leptonica (tests/tools/MeasureSkew.cpp)."""
import base64
import json
import os
import subprocess
import tempfile
import time
import unittest

from PIL import Image, ImageChops

import textpages
from wsxagent import AgentTestCase

PNG = 1245184
DPI = 100
# Hang detector for one filter run under the sanitizers on a busy machine.
SLOW_REQUEST = 300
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


class CleanupFiltersThroughTheAgentTest(AgentTestCase):
    def setUp(self):
        reply = self.agent.call("v1/createsession?app=cleanup&closeexisting=true")
        self.assertEqual(reply["Status"], 0, reply)
        self.session = reply["SessionID"]

    def tearDown(self):
        self.agent.call("v1/endsession?session=" + self.session)

    def import_page(self, page, dpi=DPI):
        body = json.dumps({"FileData": "data:image/png;base64," + base64.b64encode(textpages.png(page, dpi)).decode(),
                           "PageSplitting": True})
        reply = self.agent.call("v1/createimportjob?session=" + self.session, method="POST", body=body,
                                headers={"Content-Type": "application/json"}, timeout=SLOW_REQUEST)
        self.assertEqual(reply["Status"], 0, reply)
        job = reply["TokenID"]
        deadline = time.time() + SLOW_REQUEST
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.05)
            reply = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.session, job))
        self.assertEqual(reply["StatusCode"], 1, reply)
        reply = self.agent.call("v1/getimageid?session=%s&scanjob=%s&imagenumber=0" % (self.session, job))
        self.assertEqual(reply["Status"], 0, reply)
        return job, reply["ImageID"]

    def process(self, page, filters):
        job, image = page
        body = json.dumps({"ImageOutput": {"FileType": PNG, "Compression": 0},
                           "Filters": [{"Name": name, "Properties": [{"Name": k, "Value": v} for k, v in props.items()]}
                                       for name, props in filters]})
        return self.agent.call("v1/%s/%s/%s" % (self.session, job, image), method="POST", body=body,
                               headers={"Content-Type": "application/json"}, timeout=SLOW_REQUEST)

    def results_of(self, reply, name):
        self.assertEqual(reply["Status"], 0, reply)
        results = {r["Name"]: {e["Name"]: e["Value"] for e in r["Results"]} for r in reply["FilterResults"]}
        return results.get(name)

    def fetch(self, page, image_id):
        status, _, body = self.agent.request("v1/%s/%s/%s?filetype=%d" % (self.session, page[0], image_id, PNG),
                                             timeout=SLOW_REQUEST)
        self.assertEqual(status, 200)
        return textpages.decode(body)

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


if __name__ == "__main__":
    unittest.main()
