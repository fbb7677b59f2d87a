"""Files made by other tools keep their pictures through the agent: a PDF
page whose picture does not fill it keeps the picture's proportions, stored
pages keep their colour model, and a bitonal page can be written as JPEG
2000. The fixtures come from img2pdf, ImageMagick and libtiff's tools."""
import json
import os
import random
import re
import subprocess
import tempfile
import unittest

import fixtures
from wsxagent import AgentTestCase

TIFF, PDF, JP2 = 196608, 1048576, 1310720


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs).stdout


def pbm_of_random_dots(width, height, seed):
    """A P4 page with about one black pixel in three."""
    rng = random.Random(seed)
    row_bytes = (width + 7) // 8
    rows = bytearray()
    for _ in range(height):
        bits = 0
        for x in range(row_bytes * 8):
            bits = (bits << 1) | (1 if x < width and rng.random() < 0.33 else 0)
        rows += bits.to_bytes(row_bytes, "big")
    return b"P4\n%d %d\n" % (width, height) + bytes(rows)


def page_boxes(pdf_path):
    """(MediaBox width, height) of every page of a PDF, in points."""
    text = run("qpdf", "--qdf", "--object-streams=disable", pdf_path, "-").decode("latin-1")
    boxes = re.findall(r"/MediaBox \[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]", text)
    return [(float(x1) - float(x0), float(y1) - float(y0)) for x0, y0, x1, y1 in boxes]


def image_list(pdf_path):
    """pdfimages -list rows as dictionaries of its columns."""
    lines = run("pdfimages", "-list", pdf_path).decode().splitlines()
    names = lines[0].split()
    return [dict(zip(names, line.split())) for line in lines[2:]]


def tiff_tags(path):
    """tiffinfo's text of the first directory of a TIFF."""
    return run("tiffinfo", path).decode()


class ImportedFidelityTest(AgentTestCase):
    def setUp(self):
        self.sid = self.agent.call("v1/createsession?app=fidelity&closeexisting=true")["SessionID"]
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.agent.call("v1/endsession?session=" + self.sid)
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def import_file(self, media_type, data):
        body = json.dumps({"FileData": fixtures.data_url(media_type, data), "PageSplitting": True})
        job = self.agent.call("v1/createimportjob?session=" + self.sid, method="POST", body=body,
                              headers={"Content-Type": "text/plain"})
        self.assertEqual((job["Status"], job["StatusCode"]), (0, 1), job)
        return job["ScanJobID"]

    def version(self, job, file_type, compression=0):
        reply = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=0&filetype=%d&compression=%d"
                                % (job, file_type, compression))
        self.assertEqual(reply["Status"], 0, reply)
        status, _, body = self.agent.request("v1/image?session=%s&imageid=%s" % (self.sid, reply["ImageID"]))
        self.assertEqual(status, 200)
        self.assertEqual(reply["ImageSize"], len(body))
        return reply, body

    def stored_page(self, job):
        return os.path.join(self.agent.data_folder, self.sid, job, "O_0.tif")

    def test_a_picture_smaller_than_its_pdf_page_keeps_its_proportions(self):
        # img2pdf fits the picture into an A4 page: across the whole width,
        # over less than half the height.
        run("convert", "-size", "613x419", "gradient:red-blue", "-depth", "8", self.path("picture.png"))
        run("img2pdf", "--pagesize", "A4", "-o", self.path("a4.pdf"), self.path("picture.png"))
        with open(self.path("a4.pdf"), "rb") as f:
            job = self.import_file("application/pdf", f.read())
        [source] = image_list(self.path("a4.pdf"))

        reply, body = self.version(job, PDF)
        info = reply["ImageInfo"]
        self.assertEqual((info["Width"], info["Height"]), (613, 419))
        self.assertEqual((info["XResolution"], info["YResolution"]),
                         (int(source["x-ppi"]), int(source["y-ppi"])))
        with open(self.path("written.pdf"), "wb") as f:
            f.write(body)
        [(width, height)] = page_boxes(self.path("written.pdf"))
        self.assertAlmostEqual(width / height, 613 / 419, delta=0.01)
        [written] = image_list(self.path("written.pdf"))
        self.assertEqual((written["width"], written["height"]), ("613", "419"))
        self.assertEqual((written["x-ppi"], written["y-ppi"]), (source["x-ppi"], source["y-ppi"]))
        # The picture fills the written page: red along its top, blue along its bottom.
        run("pdftoppm", "-r", source["x-ppi"], "-singlefile", self.path("written.pdf"), self.path("shown"))
        shown = fixtures.png_pixels(run("convert", self.path("shown.ppm"), "png:-"))
        top, bottom = shown[3][1], shown[3][-2]
        self.assertGreater(top[0], 200)
        self.assertGreater(bottom[2 + 3 * (len(bottom) // 6)], 200)

    def test_stored_pages_keep_their_colour_model(self):
        with open(self.path("dots.pbm"), "wb") as f:
            f.write(pbm_of_random_dots(320, 240, seed=7))
        run("convert", self.path("dots.pbm"), "-compress", "Group4", self.path("dots.tif"))
        run("img2pdf", "-o", self.path("bitonal.pdf"), self.path("dots.tif"))
        run("convert", "-size", "64x48", "gradient:white-black", "-colorspace", "Gray", "-depth", "8",
            self.path("grey.png"))
        run("img2pdf", "-o", self.path("grey.pdf"), self.path("grey.png"))
        run("convert", "-size", "64x48", "gradient:white-black", "-colorspace", "Gray", "-depth", "16",
            "-compress", "LZW", self.path("grey16.tif"))
        run("convert", "-size", "64x48", "gradient:red-blue", "-depth", "8", self.path("colour.png"))
        run("img2pdf", "-o", self.path("colour.pdf"), self.path("colour.png"))
        # (bits a sample, samples a pixel, TIFF photometric, the reported photometric)
        cases = (("bitonal PDF", "application/pdf", "bitonal.pdf", (1, 1, "min-is-white", 0)),
                 ("grey PDF", "application/pdf", "grey.pdf", (8, 1, "min-is-black", 0)),
                 ("colour PDF", "application/pdf", "colour.pdf", (8, 3, "RGB color", 4)),
                 ("16-bit grey TIFF", "image/tiff", "grey16.tif", (8, 1, "min-is-black", 0)))
        for name, media_type, file_name, (bits, samples, photometric, reported) in cases:
            with self.subTest(name):
                with open(self.path(file_name), "rb") as f:
                    job = self.import_file(media_type, f.read())
                tags = tiff_tags(self.stored_page(job))
                self.assertIn("Bits/Sample: %d" % bits, tags)
                self.assertIn("Samples/Pixel: %d" % samples, tags)
                self.assertIn("Photometric Interpretation: %s" % photometric, tags)
                self.assertNotIn("Extra Samples", tags)
                reply = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=0" % job)
                self.assertEqual(reply["ImageInfo"]["ColorFormat"],
                                 {"BitsPerSample": bits, "Photometric": reported, "SamplesPerPixel": samples})
                if name == "bitonal PDF":
                    # Stored as Group 4 again: about as small as it came.
                    self.assertLess(os.path.getsize(self.stored_page(job)),
                                    2 * os.path.getsize(self.path("dots.tif")))

    def test_bitonal_pages_are_written_as_jpeg_2000(self):
        for width, height in ((320, 240), (203, 97)):
            with self.subTest(size=(width, height)):
                with open(self.path("dots.pbm"), "wb") as f:
                    f.write(pbm_of_random_dots(width, height, seed=width))
                run("convert", self.path("dots.pbm"), "-compress", "Group4", self.path("dots.tif"))
                with open(self.path("dots.tif"), "rb") as f:
                    job = self.import_file("image/tiff", f.read())
                _, body = self.version(job, JP2)
                with open(self.path("dots.jp2"), "wb") as f:
                    f.write(body)
                run("opj_decompress", "-i", self.path("dots.jp2"), "-o", self.path("back.pgm"))
                run("convert", self.path("dots.pbm"), "-depth", "8", self.path("expected.pgm"))
                with open(self.path("back.pgm"), "rb") as back, open(self.path("expected.pgm"), "rb") as expected:
                    self.assertEqual(back.read()[-width * height:], expected.read()[-width * height:])


if __name__ == "__main__":
    unittest.main()
