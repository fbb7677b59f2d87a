"""Filters through the running agent: getimageid's rotation, size, brightness,
contrast and bitonal conversion, POSTed chains with "crop", settings errors,
and the barcode filter on a generated A4 page."""
import base64
import json
import os
import subprocess
import tempfile
import time
import unittest

from fixtures import png_bytes, png_pixels
from wsxagent import AgentTestCase

PNG = 1245184


def expected_level(value, brightness, contrast):
    """The brightness and contrast formula on one 8-bit value."""
    b = 0.0 if brightness in (0, 127) else brightness / 255.0 * 2 - 1
    k = 1.0
    if contrast not in (0, 127):
        k = (contrast - 127) / 127.0 * 3 + 1 if contrast > 126 else contrast / 127.0
    v = (value / 255.0 - 0.5) * k + 0.5 + b
    return int(round(min(1.0, max(0.0, v)) * 255))


def colour_at(x, y):
    return (x % 256, y % 256, (x * 3 + y) % 256)


class FiltersThroughTheAgentTest(AgentTestCase):
    def setUp(self):
        reply = self.agent.call("v1/createsession?app=filters&closeexisting=true")
        self.assertEqual(reply["Status"], 0, reply)
        self.session = reply["SessionID"]

    def tearDown(self):
        self.agent.call("v1/endsession?session=" + self.session)

    def import_png(self, data):
        body = json.dumps({"FileData": "data:image/png;base64," + base64.b64encode(data).decode(),
                           "PageSplitting": True})
        reply = self.agent.call("v1/createimportjob?session=" + self.session, method="POST", body=body,
                                headers={"Content-Type": "application/json"})
        self.assertEqual(reply["Status"], 0, reply)
        job = reply["TokenID"]
        deadline = time.time() + 30
        while reply.get("StatusCode", 0) == 0 and time.time() < deadline:
            time.sleep(0.05)
            reply = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.session, job))
        self.assertEqual(reply["StatusCode"], 1, reply)
        return job

    def colour_page(self, width=300, height=200, dpi=(300, 200)):
        pixels = bytes(v for y in range(height) for x in range(width) for v in colour_at(x, y))
        return self.import_png(png_bytes(width, height, 3, pixels, dpi))

    def get_image_id(self, job, **params):
        query = "&".join("%s=%s" % item for item in params.items())
        reply = self.agent.call("v1/getimageid?session=%s&scanjob=%s&imagenumber=0&%s" % (self.session, job, query))
        return reply

    def fetch_png(self, job, image_id):
        status, _, body = self.agent.request("v1/%s/%s/%s?filetype=%d" % (self.session, job, image_id, PNG))
        self.assertEqual(status, 200)
        return png_pixels(body)

    def process(self, job, image, filters):
        body = json.dumps({"ImageOutput": {"FileType": PNG, "Compression": 0},
                           "Filters": [{"Name": name, "Properties": [{"Name": k, "Value": v} for k, v in props.items()]}
                                       for name, props in filters]})
        return self.agent.call("v1/%s/%s/%s" % (self.session, job, image), method="POST", body=body,
                               headers={"Content-Type": "application/json"})

    def test_rotation_size_colour_and_bitonal_through_getimageid(self):
        job = self.colour_page()
        reply = self.get_image_id(job, rotation=1, filetype=PNG)
        self.assertEqual(reply["Status"], 0, reply)
        info = reply["ImageInfo"]
        self.assertEqual((info["Width"], info["Height"]), (200, 300))
        self.assertEqual((info["XResolution"], info["YResolution"]), (200, 300))
        width, height, channels, rows = self.fetch_png(job, reply["ImageID"])
        self.assertEqual((width, height), (200, 300))
        # Clockwise: source (x, y) lands at (199 - y, x).
        for x, y in ((0, 0), (17, 5), (299, 199), (150, 100)):
            self.assertEqual(tuple(rows[x][(199 - y) * channels:(199 - y) * channels + 3]), colour_at(x, y))

        info = self.get_image_id(job, width=150, filetype=PNG)["ImageInfo"]
        self.assertEqual((info["Width"], info["Height"]), (150, 100))
        info = self.get_image_id(job, height=50, filetype=PNG)["ImageInfo"]
        self.assertEqual((info["Width"], info["Height"]), (75, 50))

        reply = self.get_image_id(job, brightness=160, contrast=200, filetype=PNG)
        _, _, channels, rows = self.fetch_png(job, reply["ImageID"])
        for x, y in ((3, 4), (100, 50), (250, 190)):
            got = tuple(rows[y][x * channels:x * channels + 3])
            want = tuple(expected_level(v, 160, 200) for v in colour_at(x, y))
            for g, w in zip(got, want):
                self.assertLessEqual(abs(g - w), 1, (x, y, got, want))

        grey = self.import_png(png_bytes(64, 32, 1, bytes((x * 4) % 256 for y in range(32) for x in range(64))))
        reply = self.get_image_id(grey, brightness=90, filetype=PNG)
        self.assertEqual(reply["ImageInfo"]["ColorFormat"]["Photometric"], 0)
        _, _, channels, rows = self.fetch_png(grey, reply["ImageID"])
        self.assertEqual(channels, 1)
        for x in (0, 10, 40, 63):
            self.assertLessEqual(abs(rows[5][x] - expected_level((x * 4) % 256, 90, 127)), 1)

        reply = self.get_image_id(job, converttobinary="true", filetype=PNG)
        self.assertEqual(reply["Status"], 0, reply)
        self.assertEqual(reply["ImageInfo"]["ColorFormat"]["BitsPerSample"], 1)

    def test_crop_chain_and_settings_errors(self):
        job = self.colour_page()
        reply = self.process(job, "I_0", [("crop", {"rectangle": "10,20,110,70"})])
        self.assertEqual(reply["Status"], 0, reply)
        self.assertEqual((reply["ImageInfo"]["Width"], reply["ImageInfo"]["Height"]), (100, 50))
        width, height, channels, rows = self.fetch_png(job, reply["ImageID"])
        self.assertEqual((width, height), (100, 50))
        for x, y in ((0, 0), (99, 49), (42, 17)):
            self.assertEqual(tuple(rows[y][x * channels:x * channels + 3]), colour_at(x + 10, y + 20))

        cases = [
            ([("crop", {"rectangle": "400,300,500,400"})], -31, "rectangle"),
            ([("crop", {"rectangle": "1,2,3"})], -31, "rectangle"),
            ([("crop", {"rectangle": "1,,2,3"})], -37, "rectangle"),
            ([("Transformation", {"Rotation": "9"})], -31, "rotation"),
            ([("transformation", {"rotation": "x"})], -37, "rotation"),
            ([("transformation", {"width": "100000"})], -31, "width"),
            ([("colortransformation", {"brightness": "300"})], -31, "brightness"),
            ([("barcodes", {"Confidence": "101"})], -31, "Confidence"),
        ]
        for filters, status, setting in cases:
            reply = self.process(job, "I_0", filters)
            self.assertEqual(reply["Status"], status, (filters, reply))
            self.assertTrue(reply["StatusMessage"].endswith(" Details: " + setting), reply)

    def test_barcodes_on_an_a4_page(self):
        # The page is drawn with ZXing's writer by a helper program of the tests.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "page.pgm")
            program = os.path.join(os.environ["WSX_BINARY_DIR"], "tests", "write_barcode_page")
            subprocess.run([program, path], check=True)
            with open(path, "rb") as f:
                data = f.read()
        header = data.split(b"\n", 3)
        width, height = map(int, header[1].split())
        pixels = header[3][:width * height]
        placed = [line.split(" ", 5) for line in header[3][width * height:].decode().splitlines()]
        job = self.import_png(png_bytes(width, height, 1, pixels))

        reply = self.process(job, "I_0", [("barcodes", {})])
        self.assertEqual(reply["Status"], 0, reply)
        results = {r["Name"]: r["Results"] for r in reply["FilterResults"]}
        self.assertEqual([r["Name"] for r in results["barcodes"]], ["barcodes"])
        text = results["barcodes"][0]["Value"]
        self.assertTrue(text.startswith('[{\n    "Type": '), text)
        found = json.loads(text)
        self.assertEqual(len(found), len(placed), text)
        for type_, x, y, w, h, content in placed:
            match = [f for f in found if f["Text"] == content]
            self.assertEqual(len(match), 1, (content, text))
            f = match[0]
            self.assertEqual(f["Type"], int(type_))
            self.assertEqual(list(f), ["Type", "Text", "PosX", "PosY", "Width", "Height", "Orientation"])
            self.assertLessEqual(abs(f["PosX"] - int(x)), 2)
            self.assertLessEqual(abs(f["PosY"] - int(y)), 8)
            self.assertLessEqual(abs(f["Width"] - int(w)), 3)
            self.assertLessEqual(abs(f["Height"] - int(h)), 12)

        reply = self.process(job, "I_0", [("barcodes", {"Symbologies": "38,37"})])
        found = json.loads({r["Name"]: r["Results"] for r in reply["FilterResults"]}["barcodes"][0]["Value"])
        self.assertEqual(sorted(f["Type"] for f in found), [37, 38])


if __name__ == "__main__":
    unittest.main()
