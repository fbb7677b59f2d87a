"""Pages of printed text drawn with PIL and a DejaVu font, for the page
analysis filters: an independent hand draws the letters the agent has to
read the orientation of."""
import io
import random

from PIL import Image, ImageDraw, ImageFont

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
