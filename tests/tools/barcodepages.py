"""Pages of barcodes for the barcode reading tests, drawn by an independent
hand: zint writes each symbol (Patch Code, which zint does not write, is
drawn from its published bars), PIL sets it on a page of printed text at its
real size for the page's resolution, with some print gain, then turns the
page and damages it as scanning and storing do (blur, noise, JPEG).

    barcodepages.py <set> <dpi> <turn> <damage> <page.pgm> <manifest.txt>

<set>     own: the symbologies of the library's own readers; checks: those
          with a check part, each twice, the second with a wrong check (its
          manifest text is empty: nothing may be read there); msilong:
          three MSI symbols of 65 and 66 digits as wide as an A4 page
          allows; all: every symbology the barcode filter reads, on an A4
          page; mail: a #10
          envelope with an address block, an Intelligent Mail barcode close
          under it, a POSTNET above it and a stamp; patchsheet: an A4 patch
          sheet with Patch T along its top and left edges, scanned on a dark
          background; and pages without any barcode: text (10 pt prose and
          headings), table (ruled cells, groups of three rules 2, 4 and 2 px
          wide 6 and 3 px apart, sized for 300 dpi), music (staffs, notes,
          bar lines, final double bars), halftone (screened grey ramps at 0
          and 45 degrees), marks (dark blocks, stamps, punch holes, a
          scanner edge, strokes) and hatching (shapes filled with slanted
          lines, some outlined); or the path of a page image (PNG, JPEG:
          a real page, read as grey at <dpi> as it stands).
<turn>    degrees clockwise (multiples of 90 are exact quarter turns).
<damage>  comma list of gain=<sixteenths of a module each bar edge grows
          when printed>, blur=<sigma px>, noise=<sigma grey>,
          jpeg=<quality>, threshold=<grey level below which a pixel
          turns black, all others white>, applied in the order given; or
          none.

The manifest has one line per symbol: type, expected orientation, the box
the symbol's bars cover on the final page (left top right bottom), and the
text, tab-separated. A symbol without a reading direction (Pharmacode,
Patch Code) reads from its other end when turned half a turn; its line then
carries the text it reads that way.
"""
import ctypes
import io
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LIBC = ctypes.CDLL(None)
OVERSAMPLE = 16  # pixels a module when zint draws, before the page's size
PROSE = ("Please find enclosed the documents for the second quarter together with the forms that the "
         "office asked for in its letter of the fourteenth. The batch is separated by patch sheets. ")


class Symbol:
    """One symbol: its zint arguments (or own bars), type number and text,
    the size of its module in inches, and whether it has a reading direction."""

    def __init__(self, kind, args, type_, text, module, directed=True, width=None, mirror=None, bars=None, turn=0):
        self.kind, self.args, self.type, self.text = kind, args, type_, text
        self.module, self.directed, self.width, self.mirror, self.bars = module, directed, width, mirror, bars
        self.turn = turn  # degrees clockwise the symbol stands on the page before the page turns


def zint_image(args):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "s.png")
        subprocess.run(["zint", "--scale", str(OVERSAMPLE / 2), "-o", path] + args, check=True,
                       stdout=subprocess.DEVNULL)
        return Image.open(path).convert("L")


def zint_rows(args):
    out = subprocess.run(["zint", "--dump"] + args, check=True, capture_output=True, text=True).stdout
    return ["".join(bin(int(c, 16))[2:].zfill(4) for c in line.replace(" ", "")) for line in out.split("\n")
            if line.strip()]


def four_state_image(letters):
    """4-state bars (F, A, D, T) drawn as zint draws them: bar one module,
    pitch two, eight modules high, the tracker the middle two."""
    m = OVERSAMPLE
    image = Image.new("L", (len(letters) * 2 * m - m, 8 * m), 255)
    draw = ImageDraw.Draw(image)
    for i, letter in enumerate(letters):
        top = 0 if letter in "FA" else 3 * m
        bottom = 8 * m if letter in "FD" else 5 * m
        draw.rectangle([2 * i * m, top, 2 * i * m + m - 1, bottom - 1], fill=0)
    return image


def postnet_image(full_bars):
    m = OVERSAMPLE
    image = Image.new("L", (len(full_bars) * 2 * m - m, 6 * m), 255)
    draw = ImageDraw.Draw(image)
    for i, full in enumerate(full_bars):
        draw.rectangle([2 * i * m, 0 if full else int(3.6 * m), 2 * i * m + m - 1, 6 * m - 1], fill=0)
    return image


def patch_image(pattern):
    """Patch Code in units of 0.04 inch: narrow bars and spaces 2, wide bars 5; bars 1 inch long."""
    m = OVERSAMPLE
    widths = [5 if c == "W" else 2 for c in pattern]
    image = Image.new("L", ((sum(widths) + 2 * 3) * m, 25 * m), 255)
    draw = ImageDraw.Draw(image)
    x = 0
    for w in widths:
        draw.rectangle([x * m, 0, (x + w) * m - 1, 25 * m - 1], fill=0)
        x += w + 2
    return image.crop((0, 0, (x - 2) * m, 25 * m))


def symbol_image(symbol):
    if symbol.kind == "zint":
        return zint_image(symbol.args)
    if symbol.kind == "patch":
        return patch_image(symbol.bars)
    if symbol.kind == "fourstate":
        return four_state_image(symbol.bars)
    return postnet_image(symbol.bars)


PATCH_MIRROR = {"Patch 1": "Patch 6", "Patch 6": "Patch 1", "Patch 3": "Patch T", "Patch T": "Patch 3",
                "Patch 2": "Patch 2", "Patch 4": "Patch 4"}


def pharmacode_mirror(value):
    bars = []
    while value > 0:
        bars.append(2 if value % 2 == 0 else 1)
        value = (value - bars[-1]) // 2
    mirrored = 0
    for weight in bars:  # bars[0] is the rightmost: it becomes the leftmost
        mirrored = mirrored * 2 + weight
    return str(mirrored)


POSTAL = 0.0227  # inches a module of the postal codes (bar pitch 0.0455)


def own_symbols():
    return [
        Symbol("zint", ["-b", "C25IND", "-d", "4711083", "--height", "40", "--notext"], 7, "4711083", 0.013),
        Symbol("zint", ["-b", "MSI_PLESSEY", "--vers=1", "-d", "8052301", "--height", "40", "--notext"], 30,
               "80523012", 0.013),
        Symbol("zint", ["-b", "PHARMA", "-d", "1234", "--height", "16"], 36, "1234", 0.0197, directed=False,
               mirror="1835"),
        Symbol("patch", None, 8, "Patch 2", 0.04, directed=False, mirror="Patch 2", bars="WNNW"),
        Symbol("patch", None, 8, "Patch T", 0.04, directed=False, mirror="Patch 3", bars="NWNW"),
        Symbol("zint", ["-b", "POSTNET", "-d", "902101234", "--compliantheight"], 16, "902101234", POSTAL),
        Symbol("zint", ["-b", "RM4SCC", "-d", "SN34RD1A", "--compliantheight"], 41, "SN34RD1A", POSTAL),
        Symbol("zint", ["-b", "AUSPOST", "-d", "3998752012345", "--compliantheight"], 42, "593998752012345",
               POSTAL),
        Symbol("zint", ["-b", "USPS_IMAIL", "-d", "01234567094987654321-01234567891", "--compliantheight"], 43,
               "0123456709498765432101234567891", POSTAL),
    ]


def changed_letters(args, change):
    rows = zint_rows(args)
    used = rows[1].rfind("1") + 1
    letters = ["F" if rows[0][m] == "1" and rows[2][m] == "1" else "A" if rows[0][m] == "1" else
               "D" if rows[2][m] == "1" else "T" for m in range(0, used, 2)]
    change(letters)
    return "".join(letters)


def check_symbols():
    """Each symbology with a check, twice: as zint writes it, and with its
    check part made wrong (empty text: nothing may be read there)."""
    def rm_swap(letters):  # the first character's bars replaced by the second's
        letters[1:5] = letters[5:9]

    def imb_flip(letters):
        letters[30] = {"F": "T", "T": "F", "A": "D", "D": "A"}[letters[30]]

    def aus_three(letters):  # three of the Reed-Solomon symbols changed: more than it mends
        for s in (1, 3, 5):
            letters[2 + 3 * s] = {"F": "T", "T": "F", "A": "D", "D": "A"}[letters[2 + 3 * s]]

    postnet = zint_rows(["-b", "POSTNET", "-d", "902101234"])
    full = [postnet[0][m] == "1" for m in range(0, postnet[1].rfind("1") + 1, 2)]
    full[11:16] = full[21:26]  # the third digit (2) made a copy of the fifth (0): the sum is off by 2
    rm = ["-b", "RM4SCC", "-d", "SN34RD1A"]
    aus = ["-b", "AUSPOST", "-d", "39987520"]
    imb = ["-b", "USPS_IMAIL", "-d", "01234567094987654321-01234567891"]
    return [
        Symbol("zint", ["-b", "MSI_PLESSEY", "--vers=1", "-d", "8052301", "--height", "40", "--notext"], 30,
               "80523012", 0.013),
        Symbol("zint", ["-b", "MSI_PLESSEY", "-d", "80523011", "--height", "40", "--notext"], 30, "", 0.013),
        Symbol("zint", ["-b", "POSTNET", "-d", "902101234", "--compliantheight"], 16, "902101234", POSTAL),
        Symbol("postnet", None, 16, "", POSTAL, bars=full),
        Symbol("zint", rm + ["--compliantheight"], 41, "SN34RD1A", POSTAL),
        Symbol("fourstate", None, 41, "", POSTAL, bars=changed_letters(rm, rm_swap)),
        Symbol("zint", aus + ["--compliantheight"], 42, "1139987520", POSTAL),
        Symbol("fourstate", None, 42, "", POSTAL, bars=changed_letters(aus, aus_three)),
        Symbol("zint", imb + ["--compliantheight"], 43, "0123456709498765432101234567891", POSTAL),
        Symbol("fourstate", None, 43, "", POSTAL, bars=changed_letters(imb, imb_flip)),
    ]


def all_symbols():
    """One symbol of every symbology the barcode filter reads."""
    z = lambda *args: ["-b"] + list(args)
    return own_symbols()[:5] + [
        Symbol("zint", z("EANX", "-d", "1234567"), 1, "12345670", 0.013),
        Symbol("zint", z("EANX", "-d", "978020137962+12"), 2, "9780201379624", 0.013),
        Symbol("zint", z("CODE39", "-d", "CODE39 A1", "--height", "40"), 3, "CODE39 A1", 0.013),
        Symbol("zint", z("C25INTER", "-d", "12345678901234", "--height", "40"), 4, "12345678901234", 0.013),
        Symbol("zint", z("CODABAR", "-d", "A123456B", "--height", "40"), 12, "123456", 0.013),
        Symbol("zint", z("UPCE", "-d", "0123456"), 13, "01234565", 0.013),
        Symbol("zint", z("CODE93", "-d", "C93-TEST", "--height", "40"), 14, "C93-TEST", 0.013),
        Symbol("zint", z("CODE128", "-d", "WSX-128-0042", "--height", "40"), 15, "WSX-128-0042", 0.013),
        Symbol("zint", z("UPCA", "-d", "03600029145+51234"), 18, "036000291452", 0.013),
        Symbol("zint", z("PDF417", "-d", "PDF417 line 1234"), 31, "PDF417 line 1234", 0.013),
        Symbol("zint", z("GS1_128", "-d", "[01]09501101530003[10]ABC", "--height", "40"), 32,
               "010950110153000310ABC", 0.013),
        Symbol("zint", z("AZTEC", "-d", "AZTEC-9"), 37, "AZTEC-9", 0.02),
        Symbol("zint", z("DATAMATRIX", "-d", "DM-PAGE-77"), 38, "DM-PAGE-77", 0.02),
        # Mode 2: the structured carrier message (postal code, country,
        # class) before the message, the fields separated by GS.
        Symbol("zint", z("MAXICODE", "--mode=2", "--primary=152382802840001", "-d", "MAXI-PAGE-39"), 39,
               "152382802\x1d840\x1d001\x1dMAXI-PAGE-39", None, width=1.11),
        Symbol("zint", z("QRCODE", "-d", "https://example.test/q?id=7"), 40, "https://example.test/q?id=7", 0.02),
    ] + own_symbols()[5:]


def add_on_lines(symbols):
    """The add-ons the EAN-13 and UPC-A symbols above carry, as their own results."""
    return [(21, "12", "9780201379624"), (22, "51234", "036000291452")]


def placed(symbol, dpi, gain):
    # Print gain: dark grows by `gain` sixteenths of a module an edge.
    image = symbol_image(symbol)
    if gain:
        image = image.filter(ImageFilter.MinFilter(2 * gain + 1))
    # MaxiCode's hexagons have no square module: it is set at its printed width.
    scale = symbol.width * dpi / image.width if symbol.width else symbol.module * dpi / OVERSAMPLE
    size = (max(1, round(image.width * scale)), max(1, round(image.height * scale)))
    return image.resize(size, Image.Resampling.BOX)


def lay_out(symbols, dpi, gain, width_in, height_in):
    width, height = round(width_in * dpi), round(height_in * dpi)
    page = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(FONT, round(9 * dpi / 72))
    margin = round(0.4 * dpi)
    gap = round(0.35 * dpi)
    x, y, row_height = margin, margin, 0
    boxes = []
    words = (PROSE * 20).split()
    for symbol in symbols:
        image = placed(symbol, dpi, gain)
        if x + image.width > width - margin:
            # A line of prose below each row of symbols, as on a form or a letter.
            y += row_height + gap // 2
            line = " ".join(words[:14])
            words = words[14:] + words[:14]
            draw.text((margin, y), line, fill=0, font=font)
            y += round(0.2 * dpi) + gap // 2
            x, row_height = margin, 0
        if y + image.height > height - margin:
            raise SystemExit("the symbols do not fit on the page")
        page.paste(ImageChops.darker(page.crop((x, y, x + image.width, y + image.height)), image), (x, y))
        boxes.append(dark_box(image, x, y))
        x += image.width + gap
        row_height = max(row_height, image.height)
    y += row_height + gap // 2
    while y + round(0.2 * dpi) < height - margin:
        draw.text((margin, y), " ".join(words[:14]), fill=0, font=font)
        words = words[14:] + words[:14]
        y += round(0.2 * dpi)
    return page, boxes


def turn(page, boxes, degrees):
    w, h = page.size
    quarter = {0: None, 90: Image.Transpose.ROTATE_270, 180: Image.Transpose.ROTATE_180,
               270: Image.Transpose.ROTATE_90}
    if degrees % 90 == 0:
        turned = page.transpose(quarter[degrees % 360]) if degrees % 360 else page
    else:
        turned = page.rotate(-degrees, resample=Image.Resampling.BICUBIC, expand=True, fillcolor=255)
    nw, nh = turned.size
    t = math.radians(degrees)

    def move(x, y):
        dx, dy = x - w / 2, y - h / 2
        return (nw / 2 + dx * math.cos(t) - dy * math.sin(t), nh / 2 + dx * math.sin(t) + dy * math.cos(t))

    moved = []
    for (x0, y0, x1, y1) in boxes:
        corners = [move(x, y) for x in (x0, x1) for y in (y0, y1)]
        moved.append((min(c[0] for c in corners), min(c[1] for c in corners), max(c[0] for c in corners),
                      max(c[1] for c in corners)))
    return turned, moved


def damage(page, options, seed):
    for item in filter(None, options.split(",")):
        if item == "none":
            continue
        name, value = item.split("=")
        if name == "gain":
            continue
        if name == "blur":
            page = page.filter(ImageFilter.GaussianBlur(float(value)))
        elif name == "noise":
            # PIL draws its noise from the C library's rand(): seeding that
            # makes the same page come out damaged the same way every run.
            LIBC.srand(seed & 0xFFFFFFFF)
            noise = Image.effect_noise(page.size, float(value))
            page = ImageChops.add(page, noise, 1.0, -128)
        elif name == "threshold":
            # A scanner's bitonal mode: every pixel black or white.
            page = page.point(lambda v, level=int(value): 0 if v < level else 255)
        elif name == "jpeg":
            out = io.BytesIO()
            page.save(out, format="JPEG", quality=int(value))
            page = Image.open(io.BytesIO(out.getvalue())).convert("L")
        else:
            raise SystemExit("unknown damage " + name)
    return page


def orientation(degrees):
    d = degrees % 360
    if d <= 6 or d >= 354:
        return 1
    for band, code in ((90, 2), (180, 3), (270, 4)):
        if abs(d - band) <= 6:
            return code
    return 0


def mail_piece(dpi, gain):
    """A #10 envelope on cream paper: sender lines, a stamp, the address block
    with a POSTNET above it and an Intelligent Mail barcode 0.05 inch under it."""
    width, height = round(9.5 * dpi), round(4.125 * dpi)
    page = Image.new("L", (width, height), 232)
    draw = ImageDraw.Draw(page)
    small = ImageFont.truetype(FONT, round(8 * dpi / 72))
    big = ImageFont.truetype(FONT, round(11 * dpi / 72))
    for i, line in enumerate(["Lumacore Records Office", "1200 Harbour Street", "Portland OR 97201"]):
        draw.text((round(0.3 * dpi), round((0.3 + 0.15 * i) * dpi)), line, fill=20, font=small)
    draw.rectangle([width - round(1.2 * dpi), round(0.25 * dpi), width - round(0.3 * dpi), round(1.2 * dpi)], fill=70)
    symbols = [
        Symbol("zint", ["-b", "POSTNET", "-d", "902101234", "--compliantheight"], 16, "902101234", POSTAL),
        Symbol("zint", ["-b", "USPS_IMAIL", "-d", "00270123456200800001-902101234", "--compliantheight"], 43,
               "00270123456200800001902101234", POSTAL),
    ]
    left, top = round(3.8 * dpi), round(1.6 * dpi)
    boxes = []
    postnet = placed(symbols[0], dpi, gain)
    page.paste(ImageChops.darker(page.crop((left, top, left + postnet.width, top + postnet.height)), postnet),
               (left, top))
    boxes.append(dark_box(postnet, left, top))
    y = top + postnet.height + round(0.1 * dpi)
    for line in ["MS ALEXANDRA PETROVNA", "OFFICE OF RECORDS 214B", "4410 BEVERLY HILLS BLVD", "BEVERLY HILLS CA 90210-1234"]:
        draw.text((left, y), line, fill=15, font=big)
        y += round(0.18 * dpi)
    imb = placed(symbols[1], dpi, gain)
    y += round(0.05 * dpi)
    page.paste(ImageChops.darker(page.crop((left, y, left + imb.width, y + imb.height)), imb), (left, y))
    boxes.append(dark_box(imb, left, y))
    return page, symbols, boxes


def patch_sheet(dpi, gain):
    """An A4 patch sheet: Patch T 0.3 inch from the top edge (bars across
    it) and along the left edge (turned a quarter), a large printed label,
    and the scanner's dark background 0.2 inch around the sheet."""
    sheet_w, sheet_h = round(8.27 * dpi), round(11.69 * dpi)
    border = round(0.2 * dpi)
    page = Image.new("L", (sheet_w + 2 * border, sheet_h + 2 * border), 30)
    page.paste(Image.new("L", (sheet_w, sheet_h), 245), (border, border))
    draw = ImageDraw.Draw(page)
    label = ImageFont.truetype(FONT, round(48 * dpi / 72))
    draw.text((border + round(2.5 * dpi), border + round(5 * dpi)), "PATCH T", fill=10, font=label)
    patch = Symbol("patch", None, 8, "Patch T", 0.04, directed=False, mirror="Patch 3", bars="NWNW")
    image = placed(patch, dpi, gain)
    # Bars 2 inches long for the feeder's patch reader.
    image = image.resize((image.width, 2 * image.height))
    top = (border + round(3.5 * dpi), border + round(0.3 * dpi))
    turned = image.transpose(Image.Transpose.ROTATE_270)
    side = (border + round(0.3 * dpi), border + round(7.5 * dpi))
    boxes = []
    for img, (x, y) in ((image, top), (turned, side)):
        page.paste(ImageChops.darker(page.crop((x, y, x + img.width, y + img.height)), img), (x, y))
        boxes.append(dark_box(img, x, y))
    side_patch = Symbol("patch", None, 8, "Patch T", 0.04, directed=False, mirror="Patch 3", bars="NWNW", turn=90)
    return page, [patch, side_patch], boxes


def plain_page(name, dpi):
    """A 3.4 x 2.8 inch page without any barcode (textpage: an A4 page of text)."""
    width, height = (round(8.27 * dpi), round(11.69 * dpi)) if name == "textpage" else (round(3.4 * dpi),
                                                                                        round(2.8 * dpi))
    name = "text" if name == "textpage" else name
    page = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(page)
    px = lambda inches: round(inches * dpi)
    at300 = lambda pixels: max(1, round(pixels * dpi / 300))
    font = ImageFont.truetype(FONT, round(10 * dpi / 72))
    bold = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", round(22 * dpi / 72))
    words = (PROSE * 8).split()
    if name == "text":
        draw.text((px(0.2), px(0.1)), "Only mill III", fill=0, font=bold)
        y = px(0.55)
        while y + px(0.17) < height:
            draw.text((px(0.2), y), " ".join(words[:7 * (width // dpi) // 3]), fill=0, font=font)
            words = words[7 * (width // dpi) // 3:] + words[:7 * (width // dpi) // 3]
            y += px(0.17)
    elif name == "table":
        # Cell rules, and groups of three rules (2, 4, 2 px, gaps 6 and 3 px at 300 dpi) 400 px long.
        for y in range(px(0.1), height - px(0.1), px(0.3)):
            draw.rectangle([px(0.1), y, width - px(0.1), y + at300(1) - 1], fill=0)
        x = px(0.15)
        while x + at300(17) < width - px(0.1):
            left = x
            for w, gap in ((2, 6), (4, 3), (2, 0)):
                draw.rectangle([left, px(0.3), left + at300(w) - 1, px(0.3) + at300(400) - 1], fill=0)
                left += at300(w) + at300(gap)
            x += px(0.55)
        for row, y in enumerate(range(px(0.14), height - px(0.3), px(0.3))):
            draw.text((px(0.3), y), "%d.%02d" % (row * 7 + 3, row * 13 % 100), fill=0, font=font)
    elif name == "music":
        gap = at300(21)
        for top in range(px(0.2), height - 5 * gap, px(0.6)):
            for k in range(5):
                draw.rectangle([px(0.1), top + k * gap, width - px(0.1), top + k * gap + at300(2) - 1], fill=0)
            for x in range(px(0.25), width - px(0.4), px(0.18)):
                y = top + ((x // 7) % 8) * gap // 2
                draw.ellipse([x, y - gap // 2, x + at300(26), y + gap // 2], fill=0)
                draw.rectangle([x + at300(24), y - 3 * gap, x + at300(26), y], fill=0)
            for x in range(px(0.2), width - px(0.3), px(1.0)):
                draw.rectangle([x, top, x + at300(3) - 1, top + 4 * gap + at300(2) - 1], fill=0)
            end = width - px(0.1)
            draw.rectangle([end - at300(18), top, end - at300(15), top + 4 * gap + at300(2) - 1], fill=0)
            draw.rectangle([end - at300(10), top, end, top + 4 * gap + at300(2) - 1], fill=0)
    elif name == "halftone":
        # A grey ramp screened at 85 lines an inch, straight in the upper half, at 45 degrees below.
        cell = dpi / 85.0
        for half, angle in ((0, 0.0), (1, math.pi / 4)):
            c, s = math.cos(angle), math.sin(angle)
            for y in range(half * height // 2, (half + 1) * height // 2):
                for x in range(width):
                    u, v = (x * c + y * s) / cell, (-x * s + y * c) / cell
                    du, dv = u - math.floor(u) - 0.5, v - math.floor(v) - 0.5
                    tone = x / width
                    if (du * du + dv * dv) * 4 < tone * 1.3:
                        page.putpixel((x, y), 0)
    elif name == "marks":
        draw.rectangle([0, 0, px(0.12), height], fill=25)  # the scanner's edge
        draw.rectangle([px(0.4), px(0.2), px(1.1), px(0.5)], fill=0)
        draw.ellipse([px(2.6), px(0.2), px(2.9), px(0.5)], fill=0)
        draw.ellipse([px(2.6), px(2.2), px(2.9), px(2.5)], fill=0)
        draw.rectangle([px(1.5), px(1.0), px(2.3), px(1.6)], outline=40, width=at300(6))
        for k in range(6):
            draw.line([(px(0.4 + 0.1 * k), px(1.2)), (px(0.5 + 0.12 * k), px(2.2))], fill=0, width=at300(3 + k))
        for k in range(3):
            draw.rectangle([px(1.4 + 0.3 * k), px(2.0), px(1.4 + 0.3 * k) + at300(6 * (k + 1)), px(2.5)], fill=0)
    elif name == "hatching":
        # Boxes and ovals filled with thin parallel lines (size, angle, pitch,
        # line width and outline sized for 300 dpi), as in charts and drawings.
        shapes = [((30, 30, 283, 165), 60, 8, 1, 1, "rect"), ((330, 30, 567, 332), 15, 9, 2, 3, "rect"),
                  ((620, 30, 804, 264), 15, 12, 1, 3, "ellipse"), ((30, 380, 191, 669), 135, 5, 1, 1, "rect"),
                  ((240, 380, 529, 633), 75, 8, 3, 2, "ellipse"), ((600, 380, 843, 547), -45, 4, 3, 3, "rect")]
        for (x0, y0, x1, y1), angle, pitch, line, outline, shape in shapes:
            box = [at300(x0), at300(y0), at300(x1), at300(y1)]
            mask = Image.new("L", page.size, 0)
            (ImageDraw.Draw(mask).rectangle if shape == "rect" else ImageDraw.Draw(mask).ellipse)(box, fill=255)
            lines = Image.new("L", page.size, 255)
            c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
            reach = int(math.hypot(box[2] - box[0], box[3] - box[1]))
            cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
            for k in range(-reach, reach, max(3, at300(pitch))):
                ox, oy = cx - k * s, cy + k * c
                ImageDraw.Draw(lines).line([(ox - reach * c, oy - reach * s), (ox + reach * c, oy + reach * s)], fill=0,
                                           width=at300(line))
            page.paste(lines, (0, 0), mask)
            (draw.rectangle if shape == "rect" else draw.ellipse)(box, outline=0, width=at300(outline))
    else:
        raise SystemExit("unknown set " + name)
    return page


PLAIN = ("text", "table", "music", "halftone", "marks", "hatching", "textpage")


def single_symbols():
    """Pages of one symbol each, for reads that once came out as another type or twice."""
    return {
        "postnet": Symbol("zint", ["-b", "POSTNET", "-d", "902101234", "--compliantheight"], 16, "902101234", POSTAL),
        "msi": Symbol("zint", ["-b", "MSI_PLESSEY", "--vers=1", "-d", "8052301", "--height", "40", "--notext"], 30,
                      "80523012", 0.013),
        "royalmail": Symbol("zint", ["-b", "RM4SCC", "-d", "SN34RD1A", "--compliantheight"], 41, "SN34RD1A", POSTAL),
        "ean13": Symbol("zint", ["-b", "EANX", "-d", "400638133393"], 2, "4006381333931", 0.013),
    }


def msi_check(digits):
    """MSI's modulo 10 check digit (every other digit doubled from the right)."""
    total = 0
    for i, c in enumerate(reversed(digits)):
        d = int(c) * (2 if i % 2 == 0 else 1)
        total += d // 10 + d % 10
    return str((10 - total % 10) % 10)


def long_msi(data, width_in):
    """MSI of `data` with its check digit, set `width_in` inches wide (modules
    of 3 for the start, 12 a digit, 4 for the stop)."""
    modules = 3 + 12 * (len(data) + 1) + 4
    return Symbol("zint", ["-b", "MSI_PLESSEY", "--vers=1", "-d", data, "--height", "40", "--notext"], 30,
                  data + msi_check(data), min(0.013, width_in / modules))


def long_msi_symbols():
    """Three MSI symbols of 65 and 66 digits as wide as a page allows: at 200
    dpi modules of 1.85 to 1.91 pixels."""
    return [long_msi(data, 7.4) for data in ("6884820978802676120880904384023334278956336357352433290330456944",
                                              "66852855084634352861203482591628864640061253772677001772453880843",
                                              "615351807416718585438091760932766165409757799559563270530011821")]


def dark_box(image, x, y):
    dark = image.point(lambda v: 255 if v < 128 else 0).getbbox()
    return (x + dark[0], y + dark[1], x + dark[2], y + dark[3])


def main():
    name, dpi, degrees, options, page_path, manifest_path = sys.argv[1:7]
    dpi, degrees = int(dpi), int(degrees)
    if name == "own":
        symbols, size = own_symbols(), (8.0, 5.0)
    elif name == "checks":
        symbols, size = check_symbols(), (8.0, 4.0)
    elif name == "all":
        symbols, size = all_symbols(), (8.27, 11.69)
    elif name in single_symbols():
        symbols, size = [single_symbols()[name]], (3.5, 2.0)
    elif name == "msilong":
        symbols, size = long_msi_symbols(), (8.27, 3.6)
    elif name not in ("mail", "patchsheet") + PLAIN and not os.path.isfile(name):
        raise SystemExit("unknown set " + name)
    gain = int(dict(item.split("=") for item in options.split(",") if "=" in item).get("gain", 0))
    if name == "mail":
        page, symbols, boxes = mail_piece(dpi, gain)
    elif name == "patchsheet":
        page, symbols, boxes = patch_sheet(dpi, gain)
    elif name in PLAIN:
        page, symbols, boxes = plain_page(name, dpi), [], []
    elif os.path.isfile(name):
        page, symbols, boxes = Image.open(name).convert("L"), [], []
    else:
        page, boxes = lay_out(symbols, dpi, gain, *size)
    page, boxes = turn(page, boxes, degrees)
    page = damage(page, options, dpi + degrees)
    page.save(page_path)
    with open(manifest_path, "w") as out:
        for symbol, box in zip(symbols, boxes):
            total = degrees + symbol.turn
            code = orientation(total)
            text = symbol.text
            if not symbol.directed:
                # Read left to right (bars upright) or top to bottom (bars lying).
                d = total % 360
                text = symbol.mirror if 135 <= d < 315 else symbol.text
                code = 1 if code in (1, 3) else 2 if code in (2, 4) else 0
            out.write("%d\t%d\t%d\t%d\t%d\t%d\t%s\n" % (symbol.type, code, round(box[0]), round(box[1]),
                                                         round(box[2]), round(box[3]), text))
        if name == "all":
            for type_, text, main_text in add_on_lines(symbols):
                box = boxes[[s.text for s in symbols].index(main_text)]
                out.write("%d\t%d\t%d\t%d\t%d\t%d\t%s\n" % (type_, orientation(degrees), round(box[0]),
                                                             round(box[1]), round(box[2]), round(box[3]), text))


if __name__ == "__main__":
    main()
