"""Small image files made in code for the end-to-end tests: PNG, multi-page
TIFF and PDF files whose pages are single images."""
import base64
import struct
import zlib


def gradient(width, height, channels=3):
    """Rows of pixel bytes with a pattern that changes along both axes."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            for c in range(channels):
                row.append((x * 7 + y * 3 + c * 50) % 256)
        rows.append(bytes(row))
    return rows


def png(width, height, channels=3, rows=None):
    """A PNG of the gradient pattern (or the given rows), at 300 dpi."""
    rows = rows or gradient(width, height, channels)
    return png_bytes(width, height, channels, b"".join(rows))


def png_bytes(width, height, channels, pixels, dpi=(300, 300)):
    """A PNG file of 8-bit grey (1 channel) or RGB (3) rows, with its resolution."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    colour = 0 if channels == 1 else 2
    raw = b"".join(b"\x00" + pixels[y * width * channels:(y + 1) * width * channels] for y in range(height))
    ppm = [round(d / 0.0254) for d in dpi]
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + chunk(b"pHYs", struct.pack(">IIB", ppm[0], ppm[1], 1))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_pixels(data):
    """(width, height, channels, rows) of a non-interlaced 8-bit grey, grey+alpha, RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert interlace == 0
    raw = zlib.decompress(idat)
    if depth == 1:
        stride = (width + 7) // 8
        rows, prev = [], bytearray(stride)
        for y in range(height):
            line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            assert raw[y * (stride + 1)] == 0
            rows.append(bytes(255 if line[x // 8] & (0x80 >> (x % 8)) else 0 for x in range(width)))
        return width, height, 1, rows
    assert depth == 8
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def tiff(pages):
    """A multi-page TIFF of uncompressed 8-bit RGB pages; pages = [(width, height), ...]."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    previous_next_offset_at = 4
    for index, (width, height) in enumerate(pages):
        data = b"".join(gradient(width, height, 3))
        data_offset = len(out)
        out += data
        if len(out) % 2:
            out += b"\x00"
        bits_offset = len(out)
        out += struct.pack("<HHH", 8, 8, 8)
        res_offset = len(out)
        out += struct.pack("<II", 200 + index, 1)
        entries = [
            (256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_offset), (259, 3, 1, 1),
            (262, 3, 1, 2), (273, 4, 1, data_offset), (277, 3, 1, 3), (278, 4, 1, height),
            (279, 4, 1, len(data)), (282, 5, 1, res_offset), (283, 5, 1, res_offset), (296, 3, 1, 2),
        ]
        ifd_offset = len(out)
        struct.pack_into("<I", out, previous_next_offset_at, ifd_offset)
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            if kind == 3 and count == 1:
                out += struct.pack("<HHIHH", tag, kind, count, value, 0)
            else:
                out += struct.pack("<HHII", tag, kind, count, value)
        previous_next_offset_at = len(out)
        out += struct.pack("<I", 0)
    return bytes(out)


def shared_strip_tiff(pages, side=16384):
    """A bitonal TIFF of `pages` directories that all name one Group 4 strip
    of a white side x side page: a few kilobytes that decode to pages of
    side * side pixels each."""
    # Every row of a white page over a white row above it is one code, "1".
    strip = b"\xff" * (side // 8) + b"\x00\x10\x01"
    out = bytearray(b"II*\x00\x00\x00\x00\x00") + strip
    if len(out) % 2:
        out += b"\x00"
    entries = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 1, 1), (259, 3, 1, 4), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, side), (279, 4, 1, len(strip))]
    previous_next_offset_at = 4
    for _ in range(pages):
        struct.pack_into("<I", out, previous_next_offset_at, len(out))
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0) if kind == 3 else \
                struct.pack("<HHII", tag, kind, count, value)
        previous_next_offset_at = len(out)
        out += struct.pack("<I", 0)
    return bytes(out)


def pdf(pages):
    """A PDF whose every page shows one RGB image; pages = [(width, height), ...]."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    page_ids = []
    catalog = add(None)
    tree = add(None)
    for width, height in pages:
        data = zlib.compress(b"".join(gradient(width, height, 3)))
        image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                    b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(data))
                    + data + b"\nendstream")
        content = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (width, height)
        content_id = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        page_ids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                            b"/Resources << /XObject << /Im0 %d 0 R >> >> >>"
                            % (tree, width, height, content_id, image)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % p for p in page_ids)
                         + b"] /Count %d >>" % len(page_ids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    return bytes(out)


def data_url(media_type, data):
    return "data:%s;base64,%s" % (media_type, base64.b64encode(data).decode())
