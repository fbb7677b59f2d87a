"""Pages of printed text drawn with PIL and a DejaVu font, for the page
analysis filters: an independent hand draws the letters the agent has to
read the orientation of; and the steps that send such a page through the
running agent's filters."""
import base64
import io
import json
import math
import random
import time

from PIL import Image, ImageChops, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
# Paper sizes in inches.
A4 = (8.27, 11.69)
LEGAL = (8.5, 14.0)

PROSE = (
    "The scanning agent receives pages from the document feeder and hands them to the web "
    "application that asked for them. Before a page is stored it may be turned upright, its "
    "borders removed and its blank sheets dropped, so that a batch of letters, invoices and "
    "forms arrives in the order and the shape in which a person would have filed them by hand. "
    "Every filter works on the page as it came from the scanner and reports what it found. "
)


def blank_page(paper, dpi, grey=255):
    width, height = (round(side * dpi) for side in paper)
    return Image.new("L", (width, height), grey)


def text_page(paper, dpi, lines=None, points=11):
    """Left-aligned lines of prose with one-inch margins; `lines` limits
    their number (None fills the page)."""
    page = blank_page(paper, dpi)
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(FONT, round(points * dpi / 72))
    margin = dpi
    line_height = round(points * 1.5 * dpi / 72)
    right = page.width - margin
    words = (PROSE * 40).split()
    y, count = margin, 0
    while y + line_height < page.height - margin and (lines is None or count < lines):
        line = ""
        while words and draw.textlength(line + " " + words[0], font=font) < right - margin:
            line = (line + " " + words.pop(0)).strip()
        draw.text((margin, y), line, fill=0, font=font)
        y += line_height
        count += 1
    return page


def streaked(page, streaks=(0.3, 0.75), shadow=8):
    """The page as a sheet-fed scanner delivers it: grey paper with sensor
    noise, faint streaks down the page (at these fractions of the width, 3
    pixels wide, 40 levels darker) and the shadow of the sheet's left edge,
    `shadow` pixels deep."""
    page = ImageChops.add(page.point(lambda v: 40 + v * 190 // 255), Image.effect_noise(page.size, 4), 1, -128)
    pixels = page.load()
    for fraction in streaks:
        x0 = int(page.width * fraction)
        for y in range(page.height):
            for x in range(x0, x0 + 3):
                pixels[x, y] = max(0, pixels[x, y] - 40)
    for x in range(shadow):
        for y in range(page.height):
            pixels[x, y] = pixels[x, y] * (3 + 7 * x // shadow) // 10
    return page


def table_page(paper, dpi, points=10):
    """A price list: a heading, then ruled rows of figures set flush right
    in five columns."""
    page = blank_page(paper, dpi)
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(FONT, round(points * dpi / 72))
    rng = random.Random(3)
    margin, row = dpi, round(points * 2 * dpi / 72)
    draw.text((margin, margin), "Price list of the delivery", fill=0, font=font)
    width = (page.width - 2 * margin) // 5
    for y in range(margin + 2 * row, page.height - margin - row, row):
        draw.line((margin, y, page.width - margin, y), fill=0, width=max(1, dpi // 150))
        for column in range(5):
            figures = "%d.%02d" % (rng.randrange(10000), rng.randrange(100))
            right = margin + (column + 1) * width - dpi // 20
            draw.text((right - draw.textlength(figures, font=font), y + row // 5), figures, fill=0, font=font)
    return page


def photograph(paper, dpi, cell=6):
    """A halftone photograph over the page within half-inch margins: a
    45-degree screen of round dots whose size follows smooth light and
    shadow."""
    page = blank_page(paper, dpi)
    draw = ImageDraw.Draw(page)
    margin = dpi // 2
    pitch = cell / math.sqrt(2)
    for j in range(int(page.height / pitch) + 1):
        for i in range(int(page.width / cell) + 1):
            x = i * cell + (cell / 2 if j % 2 else 0)
            y = j * pitch
            if not (margin <= x < page.width - margin and margin <= y < page.height - margin):
                continue
            u, v = x / page.width, y / page.height
            dark = 0.4 + 0.2 * math.sin(7 * u + 2 * math.cos(5 * v)) + 0.15 * math.cos(11 * v - 3 * u)
            radius = 0.45 * cell * math.sqrt(min(max(dark, 0), 1))
            if radius > 0.5:
                draw.ellipse((x - radius, y - radius, x + radius, y + radius), fill=0)
    return page


def specks(page, count, seed=7):
    """`count` single black pixels scattered over the page."""
    rng = random.Random(seed)
    pixels = page.load()
    for _ in range(count):
        pixels[rng.randrange(page.width), rng.randrange(page.height)] = 0
    return page


def turned(page, degrees):
    """The page turned clockwise by 0, 90, 180 or 270 degrees."""
    return page.rotate(-degrees, expand=True) if degrees else page


def bitonal(page):
    return page.point(lambda v: 255 if v >= 128 else 0).convert("1", dither=Image.Dither.NONE)


def png(page, dpi):
    out = io.BytesIO()
    page.save(out, format="PNG", dpi=(dpi, dpi))
    return out.getvalue()


def decode(data):
    return Image.open(io.BytesIO(data))


PNG = 1245184
# Hang detector for one filter run on a large page under the sanitizers on a
# busy machine.
SLOW_REQUEST = 300


class FilterSession:
    """Mixed into an AgentTestCase: a session of its own for each test, pages
    imported into it, filter chains POSTed on them and their results fetched.
    `session_app` names the session's application."""
    session_app = "pages"

    def setUp(self):
        reply = self.agent.call("v1/createsession?app=%s&closeexisting=true" % self.session_app)
        self.assertEqual(reply["Status"], 0, reply)
        self.session = reply["SessionID"]

    def tearDown(self):
        self.agent.call("v1/endsession?session=" + self.session)

    def import_page(self, page, dpi):
        """(job, image id) of the page imported as a PNG at `dpi`."""
        body = json.dumps({"FileData": "data:image/png;base64," + base64.b64encode(png(page, dpi)).decode(),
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
        """The reply to a chain of (name, {property: value}) filters run on
        an imported page, its result asked for as PNG."""
        job, image = page
        body = json.dumps({"ImageOutput": {"FileType": PNG, "Compression": 0},
                           "Filters": [{"Name": name, "Properties": [{"Name": k, "Value": v} for k, v in props.items()]}
                                       for name, props in filters]})
        return self.agent.call("v1/%s/%s/%s" % (self.session, job, image), method="POST", body=body,
                               headers={"Content-Type": "application/json"}, timeout=SLOW_REQUEST)

    def results_of(self, reply, name):
        """The results one filter of a successful chain reported, None where
        it reported nothing."""
        self.assertEqual(reply["Status"], 0, reply)
        results = {r["Name"]: {e["Name"]: e["Value"] for e in r["Results"]} for r in reply["FilterResults"]}
        return results.get(name)

    def fetch(self, page, image_id):
        """An image of the imported page's job, fetched as PNG."""
        status, _, body = self.agent.request("v1/%s/%s/%s?filetype=%d" % (self.session, page[0], image_id, PNG),
                                             timeout=SLOW_REQUEST)
        self.assertEqual(status, 200)
        return decode(body)
