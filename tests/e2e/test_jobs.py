"""Import jobs, image versions, image files in every form, multi-page files,
multipart data and job release, against the running agent."""
import base64
import json
import os
import subprocess
import tempfile
import time
import unittest

import fixtures
from wsxagent import AgentTestCase

TIFF, BMP, GIF, JPEG, PDF, PNG, JP2 = 196608, 393216, 524288, 720896, 1048576, 1245184, 1310720
MAGIC = {TIFF: (b"II*\x00", b"MM\x00*"), BMP: (b"BM",), GIF: (b"GIF8",), JPEG: (b"\xff\xd8\xff",),
         PDF: (b"%PDF",), PNG: (b"\x89PNG",), JP2: (b"\x00\x00\x00\x0cjP  ", b"\xff\x4f\xff\x51")}


class JobsTest(AgentTestCase):
    def setUp(self):
        self.sid = self.agent.call("v1/createsession?app=jobs&closeexisting=true")["SessionID"]

    def tearDown(self):
        self.agent.call("v1/endsession?session=" + self.sid)

    def import_file(self, media_type, data, split=True, https=False, sid=None):
        body = json.dumps({"FileData": fixtures.data_url(media_type, data), "PageSplitting": split})
        return self.agent.call("v1/createimportjob?session=" + (sid or self.sid), method="POST", body=body,
                               headers={"Content-Type": "text/plain"}, https=https)

    def image_bytes(self, query, https=False):
        status, headers, body = self.agent.request("v1/image?session=%s&%s" % (self.sid, query), https=https)
        self.assertEqual(status, 200, body)
        return headers, body

    def test_import_splits_pages_and_keeps_the_imported_file(self):
        png = fixtures.png(30, 20)
        job = self.import_file("image/png", png)
        self.assertEqual((job["Status"], job["StatusCode"], job["NumberOfScannedImages"]), (0, 1, 1), job)
        self.assertEqual(job["ScanJobID"], self.sid + "_0")
        status, headers, body = self.agent.request("v1/%s/%s" % (self.sid, job["ScanJobID"]))
        self.assertEqual((status, headers["Content-Type"], body), (200, "image/png", png))
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        self.assertEqual(headers["Content-Security-Policy"], "sandbox")
        self.assertTrue(os.path.isfile(os.path.join(self.agent.data_folder, self.sid, job["ScanJobID"], "O_0.tif")))

        three = self.import_file("image/tiff", fixtures.tiff([(30, 20), (10, 12), (5, 5)]))
        self.assertEqual((three["StatusCode"], three["NumberOfScannedImages"], three["ScanJobID"]),
                         (1, 3, self.sid + "_2"))
        info = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=2&filetype=%d&compression=1"
                               % (three["ScanJobID"], TIFF))
        self.assertEqual((info["ImageInfo"]["Width"], info["ImageInfo"]["Height"], info["ImageNumber"]), (5, 5, 2))

        pdf = self.import_file("application/pdf", fixtures.pdf([(30, 20), (16, 16)]))
        self.assertEqual((pdf["StatusCode"], pdf["NumberOfScannedImages"]), (1, 2), pdf)

        unsplit = self.import_file("image/png", png, split=False)
        self.assertEqual((unsplit["StatusCode"], unsplit["NumberOfScannedImages"]), (1, 0))

        # A media type that is no type/subtype token is not echoed.
        odd = self.import_file("text/html x", png, split=False)
        _, headers, _ = self.agent.request("v1/%s/%s" % (self.sid, odd["ScanJobID"]))
        self.assertEqual(headers["Content-Type"], "application/octet-stream")
        # An active type keeps its media type but runs sandboxed, without the agent's origin.
        page = b"<script>alert(1)</script>"
        html = self.import_file("text/html", page, split=False)
        status, headers, body = self.agent.request("v1/%s/%s" % (self.sid, html["ScanJobID"]))
        self.assertEqual((status, headers["Content-Type"], body), (200, "text/html", page))
        self.assertEqual(headers["Content-Security-Policy"], "sandbox")
        # Image bytes carry the same sandbox.
        image_headers, _ = self.image_bytes("imageid=I_0&filetype=%d" % PNG)
        self.assertEqual(image_headers["Content-Security-Policy"], "sandbox")

    def test_bad_data_fails_without_blocking_the_session(self):
        body = json.dumps({"FileData": "data:image/png;base64,@@@@", "PageSplitting": True})
        reply = self.agent.call("v1/createimportjob?session=" + self.sid, method="POST", body=body)
        self.assertEqual((reply["Status"], reply["StatusMessage"]), (-1, "invalid character found in base64 string"))
        self.assertEqual(self.import_file("image/png", fixtures.png(4, 4))["StatusCode"], 1)
        # Data that is no image: the job fails, the imported file stays.
        broken = self.import_file("image/png", b"not an image at all")
        self.assertEqual((broken["StatusCode"], broken["Status"]), (3, -1))
        status, _, body = self.agent.request("v1/%s/%s" % (self.sid, broken["ScanJobID"]))
        self.assertEqual((status, body), (200, b"not an image at all"))
        missing = self.agent.call("v1/createimportjob?session=" + self.sid, method="POST", body="{}")
        self.assertEqual((missing["Status"], missing["StatusMessage"]), (-1, "not a string"))

    def test_versions_in_every_file_type(self):
        job = self.import_file("image/png", fixtures.png(30, 20))["ScanJobID"]
        # No file type and no compression: the stored compression is kept, but
        # file type 0 differs from the stored TIFF, so a version is written.
        first = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=0" % job)
        self.assertEqual(first["ImageID"], "I_1")
        self.assertEqual((first["ImageInfo"]["FileType"], first["ImageNumber"]), (0, 0))
        versions = []
        for file_type, compression in ((TIFF, 5), (BMP, 0), (GIF, 0), (JPEG, 0), (PDF, 0), (PNG, 0), (JP2, 0)):
            reply = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=%s&filetype=%d&compression=%d"
                                    % (job, versions[-1] if versions else "0", file_type, compression))
            self.assertEqual(reply["Status"], 0, reply)
            self.assertRegex(reply["ImageID"], r"^I_\d+$")
            self.assertEqual((reply["ImageNumber"], reply["MetaData"]["SheetNumber"]), (0, 0))
            self.assertEqual(reply["ImageInfo"]["FileType"], file_type)
            _, body = self.image_bytes("imageid=" + reply["ImageID"])
            self.assertTrue(body.startswith(MAGIC[file_type]), (file_type, body[:12]))
            self.assertEqual(reply["ImageSize"], len(body))
            versions.append(reply["ImageID"])
        self.assertEqual(len(set(versions)), len(versions))
        # The stored type and compression again: the same image, nothing written.
        again = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=%s&filetype=%d&compression=%d"
                                % (job, versions[-1], JP2, reply["ImageInfo"]["Compression"]))
        self.assertEqual(again["ImageID"], versions[-1])
        # Processing the first version again removes every later version.
        folder = os.path.join(self.agent.data_folder, self.sid, job)
        redo = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=%s&filetype=%d&compression=1"
                               % (job, versions[0], TIFF))
        for old in versions[1:]:
            self.assertFalse(os.path.exists(os.path.join(folder, old + ".img")), old)
            status, _, _ = self.agent.request("v1/image?session=%s&imageid=%s" % (self.sid, old))
            self.assertEqual(status, 500)
        self.assertTrue(os.path.exists(os.path.join(folder, redo["ImageID"] + ".img")))

        # Content type follows the requested file type; the path form processes afresh.
        headers, _ = self.image_bytes("imageid=I_0&filetype=%d" % JPEG)
        self.assertEqual(headers["Content-Type"], "image/jpeg")
        status, headers, body = self.agent.request("v1/%s/%s/0?filetype=%d" % (self.sid, job, PNG))
        self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
        self.assertTrue(body.startswith(MAGIC[PNG]))
        # An unknown image: HTTP 500 with the envelope.
        status, _, body = self.agent.request("v1/image?session=%s&imageid=I_999" % self.sid)
        self.assertEqual((status, json.loads(body)["Status"]), (500, -1))
        # Without the session, images are not handed out.
        status, _, body = self.agent.request("v1/image?imageid=I_0")
        self.assertEqual((status, json.loads(body)["Status"]), (500, -4))

    def test_chain_filter_posts_and_clones(self):
        job = self.import_file("image/tiff", fixtures.tiff([(30, 20), (10, 12)]))["ScanJobID"]
        filters = self.agent.call("v1/%s/filters" % self.sid)
        self.assertEqual(filters["FilterSettings"]["ImageOutput"], {"Compression": 0, "FileType": 0})
        self.assertEqual([f["Name"] for f in filters["FilterSettings"]["Filters"]],
                         sorted(f["Name"] for f in filters["FilterSettings"]["Filters"]))
        # An unknown filter fails the whole request; the body must be declared as JSON.
        chain = json.dumps({"ImageOutput": {"FileType": PNG, "Compression": 0},
                            "Filters": [{"Name": "nosuchfilter", "Properties": None}]})
        reply = self.agent.call("v1/%s/%s/1" % (self.sid, job), method="POST", body=chain,
                                headers={"Content-Type": "application/json"})
        self.assertEqual(reply["Status"], -31)
        chain = json.dumps({"ImageOutput": {"FileType": PNG, "Compression": 0}, "Filters": []})
        reply = self.agent.call("v1/%s/%s/1" % (self.sid, job), method="POST", body=chain,
                                headers={"Content-Type": "application/json"})
        self.assertEqual((reply["ImageNumber"], reply["ImageInfo"]["FileType"]), (1, PNG))
        reply = self.agent.call("v1/%s/%s/1" % (self.sid, job), method="POST", body=chain,
                                headers={"Content-Type": "text/plain"})
        self.assertEqual(reply["Status"], -1)

        clone = json.dumps({"Source": "1", "JobID": job})
        one = self.agent.call("v1/" + self.sid, method="POST", body=clone, headers={"Content-Type": "application/json"})
        self.assertEqual((one["Status"], one["Target"]), (0, "2"))
        whole = self.agent.call("v1/" + self.sid, method="POST", body=json.dumps({"Source": "", "JobID": job}),
                                headers={"Content-Type": "application/json"})
        self.assertEqual(whole["Target"], self.sid + "_2")
        status = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.sid, whole["Target"]))
        self.assertEqual(status["StatusCode"], 1)
        # Page order is kept: chain 0 of the copy is the first page (30 x 20), then its version.
        widths = [self.agent.call("v1/getimageid?scanjob=%s&imagenumber=%d&filetype=%d&compression=1"
                                  % (whole["Target"], n, TIFF))["ImageInfo"]["Width"] for n in range(4)]
        self.assertEqual(widths, [30, 10, 10, 10])

    def test_multi_page_file_and_slices(self):
        job = self.import_file("image/tiff", fixtures.tiff([(30, 20), (10, 12), (5, 5)]))["ScanJobID"]
        started = self.agent.call("v1/getmultipageid?session=%s&idlist=I_0,I_1,I_2&filetype=%d" % (self.sid, TIFF))
        self.assertEqual(started["Status"], 0, started)
        multi_id, token = started["ImageID"], started["TokenID"]
        for _ in range(200):
            status = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.sid, token))
            if status["StatusCode"] != 0:
                break
            time.sleep(0.05)
        self.assertEqual((status["StatusCode"], status["NumberOfPages"], status["NumberOfProcessedPages"]),
                         (1, 3, 3), status)
        data = b""
        while True:
            piece = self.agent.call("v1/getimagedatastring?session=%s&imageid=%s&offset=%d&size=1000&encoding=1"
                                    % (self.sid, multi_id, len(data)))
            self.assertEqual(piece["Status"], 0, piece)
            chunk = base64.b64decode(piece["Data"])
            if not chunk:
                break
            data += chunk
        self.assertEqual(len(data), status["FileSize"])
        with tempfile.NamedTemporaryFile(suffix=".tif") as f:
            f.write(data)
            f.flush()
            info = subprocess.run(["tiffinfo", f.name], capture_output=True, text=True).stdout
        self.assertEqual(info.count("TIFF Directory"), 3)

        reply = self.agent.call("v1/getimagedatastring?session=%s&imageid=I_0&offset=0&size=4&encoding=0" % self.sid)
        self.assertEqual((reply["Status"], reply["StatusMessage"]), (-33, ""))
        reply = self.agent.call("v1/getmultipageid?session=%s&idlist=I_0,I_77&filetype=%d" % (self.sid, TIFF))
        self.assertEqual((reply["Status"], reply["StatusMessage"]), (-11, "Invalid filename. Details: I_77"))
        reply = self.agent.call("v1/getmultipageid?session=%s&idlist=I_0,,I_1&filetype=%d" % (self.sid, TIFF))
        self.assertEqual(reply["Status"], -1)  # the empty piece names no image
        # A file type the storage does not write ends the task with its error code.
        bad = self.agent.call("v1/getmultipageid?session=%s&idlist=I_0&filetype=12345" % self.sid)
        for _ in range(100):
            status = self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.sid, bad["TokenID"]))
            if status["StatusCode"] != 0:
                break
            time.sleep(0.05)
        self.assertEqual(status["StatusCode"], 3)
        self.assertNotEqual(status["Status"], 0)

    def test_multipart_form_data_is_the_exact_body(self):
        job = self.import_file("image/png", fixtures.png(8, 8))["ScanJobID"]
        stored = open(os.path.join(self.agent.data_folder, self.sid, job, "O_0.tif"), "rb").read()
        status, headers, body = self.agent.request(
            "v1/getmultipartformdata?session=%s&imageid=I_0&boundary=XyZ-123" % self.sid)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "multipart/form-data; boundary=XyZ-123")
        expected = (b'--XyZ-123\r\nContent-Disposition: form-data; name="filename"\r\n\r\nfile\r\n'
                    b'--XyZ-123\r\nContent-Disposition: form-data; name="filetype"\r\n\r\ntif\r\n'
                    b'--XyZ-123\r\nContent-Disposition: form-data; name="file"; filename="file";\r\n'
                    b'Content-Type: application/octet-stream\r\n\r\n' + stored + b'\r\n--XyZ-123--\r\n')
        self.assertEqual(body, expected)
        reply = self.agent.call("v1/getmultipartformdata?session=%s&imageid=I_0&boundary=%s" % (self.sid, "b" * 71))
        self.assertEqual(reply["Status"], -31)

    def test_endpoints_are_apart_and_ending_an_old_job_keeps_the_current(self):
        https_sid = self.agent.call("v1/createsession?app=jobs&closeexisting=true", https=True)["SessionID"]
        try:
            first = self.import_file("image/png", fixtures.png(6, 6))["ScanJobID"]
            other = self.import_file("image/png", fixtures.png(9, 9), https=True, sid=https_sid)["ScanJobID"]
            # Both sessions number their images from I_0, and neither sees the other's.
            over_https = self.agent.call("v1/getimageid?scanjob=%s&imagenumber=I_0&filetype=%d&compression=1"
                                         % (other, TIFF), https=True)
            self.assertEqual(over_https["ImageInfo"]["Width"], 9)
            self.assertEqual(self.agent.call("v1/getimageid?scanjob=%s&imagenumber=I_0" % other)["Status"], -20)
            second = self.import_file("image/png", fixtures.png(7, 7))["ScanJobID"]
            ended = self.agent.call("v1/endscanjob?scanjob=" + first)
            self.assertEqual(ended["Status"], 0)
            self.assertFalse(os.path.exists(os.path.join(self.agent.data_folder, self.sid, first)))
            self.assertEqual(self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.sid, second))["StatusCode"], 1)
            self.assertTrue(os.path.isdir(os.path.join(self.agent.data_folder, https_sid, other)))
            # Ending the current job clears it; its token is then unknown.
            self.agent.call("v1/endscanjob?scanjob=" + second)
            self.assertEqual(self.agent.call("v1/getstatus?session=%s&tokenid=%s" % (self.sid, second))["Status"], -20)
        finally:
            self.agent.call("v1/endsession?session=" + https_sid, https=True)


if __name__ == "__main__":
    unittest.main()
