"""Read rates of the barcode filter's own readers at low resolution: pages
of symbols zint writes with random data (seeded), set at their printed size
by tests/tools/barcodepages.py, read by the filter with every symbology
asked (its default) through tests' read_barcodes tool.

    barcode_rates.py [--seed N] <read_barcodes> [type ...]

Types: postnet, royalmail, msi, imail, auspost, c25, pharmacode, patch,
msilong (all when none is given). The noise of each page is seeded, so a
run repeats; --seed N (default 0) damages the pages another way (the
symbols stay the same).

Pharmacode values are drawn from the whole range 3 to 131070, a quarter of
them with bars all narrow or all wide (3, 6, 7, ..., 65535, 131070); zint
prints them with the published geometry (narrow bar one unit, wide three,
spaces two; 0.5 mm units, 8 mm bars). Patch Code is drawn from its
published bars (zint has none), the six patches in turn. msilong: MSI of 56
to 66 digits, set as wide as the page allows (at 200 dpi modules of 1.8 to
2.2 pixels).

Prints one line per type and condition: symbols read with their right text
and type in their place, symbols missed, and reads that were not placed
(wrong text, wrong type or no symbol there).

Conditions: "clean" is the page as drawn (grey edges from the box filter
that scales the symbol to the page); "scanned" prints each bar edge an
eighth of a module wider (gain), blurs with a Gaussian of sigma 0.8 px,
adds Gaussian noise of sigma 12 grey levels and stores as JPEG of quality
40; "printed and scanned" prints with the same gain, blurs with sigma 1.0
px, adds noise of sigma 16 and thresholds at grey 128 (a scanner's
bitonal mode).

Contents: SYMBOLS, CONDITIONS, random_symbols, read_page, main.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import barcodepages as bp  # noqa: E402

CONDITIONS = {
    "clean": "none",
    "scanned": "gain=2,blur=0.8,noise=12,jpeg=40",
    "printed and scanned": "gain=2,blur=1.0,noise=16,threshold=128",
}


# Pharmacode values whose bars are all narrow or all wide: 2^n - 1 and
# 2^(n+1) - 2 for 2 to 16 bars.
PHARMA_ONE_CLASS = [(1 << n) - 1 for n in range(2, 17)] + [(1 << (n + 1)) - 2 for n in range(2, 17)]
PATCHES = [("WWNN", "Patch 1", "Patch 6"), ("WNNW", "Patch 2", "Patch 2"), ("WNWN", "Patch 3", "Patch T"),
           ("NWWN", "Patch 4", "Patch 4"), ("NNWW", "Patch 6", "Patch 1"), ("NWNW", "Patch T", "Patch 3")]
MSI_LONG_WIDTH = 7.4  # inches the long MSI symbols may take at most


def random_symbols(kind, count, rng):
    symbols = []
    for i in range(count):
        if kind == "postnet":
            data = "".join(rng.choice("0123456789") for _ in range(rng.choice((5, 9, 11))))
            symbols.append(bp.Symbol("zint", ["-b", "POSTNET", "-d", data, "--compliantheight"], 16, data, bp.POSTAL))
        elif kind == "royalmail":
            letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
            data = "".join(rng.choice(letters) for _ in range(rng.randint(6, 9)))
            symbols.append(bp.Symbol("zint", ["-b", "RM4SCC", "-d", data, "--compliantheight"], 41, data, bp.POSTAL))
        elif kind == "msi":
            data = "".join(rng.choice("0123456789") for _ in range(rng.randint(5, 9)))
            symbols.append(bp.Symbol("zint", ["-b", "MSI_PLESSEY", "--vers=1", "-d", data, "--height", "40",
                                              "--notext"], 30, data + bp.msi_check(data), 0.013))
        elif kind == "imail":
            tracking = rng.choice("0123456789") + rng.choice("01234") + "".join(
                rng.choice("0123456789") for _ in range(18))
            routing = "".join(rng.choice("0123456789") for _ in range(rng.choice((0, 5, 9, 11))))
            data = tracking + ("-" + routing if routing else "")
            symbols.append(bp.Symbol("zint", ["-b", "USPS_IMAIL", "-d", data, "--compliantheight"], 43,
                                     tracking + routing, bp.POSTAL))
        elif kind == "auspost":
            data = "".join(rng.choice("0123456789") for _ in range(8))
            symbols.append(bp.Symbol("zint", ["-b", "AUSPOST", "-d", data, "--compliantheight"], 42, "11" + data,
                                     bp.POSTAL))
        elif kind == "c25":
            data = "".join(rng.choice("0123456789") for _ in range(rng.randint(5, 12)))
            symbols.append(bp.Symbol("zint", ["-b", "C25IND", "-d", data, "--height", "40", "--notext"], 7, data,
                                     0.013))
        elif kind == "pharmacode":
            value = rng.choice(PHARMA_ONE_CLASS) if i % 4 == 0 else rng.randint(3, 131070)
            symbols.append(bp.Symbol("zint", ["-b", "PHARMA", "-d", str(value), "--height", "16"], 36, str(value),
                                     0.0197, directed=False, mirror=bp.pharmacode_mirror(value)))
        elif kind == "patch":
            bars, name, mirror = PATCHES[i % len(PATCHES)]
            symbols.append(bp.Symbol("patch", None, 8, name, 0.04, directed=False, mirror=mirror, bars=bars))
        elif kind == "msilong":
            symbols.append(bp.long_msi("".join(rng.choice("0123456789") for _ in range(rng.randint(55, 65))),
                                       MSI_LONG_WIDTH))
    return symbols


# Type, symbols, symbols a page, and the resolutions and conditions measured.
SYMBOLS = [
    ("postnet", 44, 12, [(300, "clean"), (200, "clean"), (200, "scanned"), (200, "printed and scanned"),
                         (150, "clean"), (150, "scanned"), (150, "printed and scanned")]),
    ("royalmail", 40, 12, [(300, "clean"), (200, "scanned"), (150, "clean"), (150, "scanned"),
                           (150, "printed and scanned")]),
    ("msi", 42, 12, [(300, "clean"), (200, "clean"), (200, "scanned"), (200, "printed and scanned")]),
    ("imail", 44, 12, [(300, "clean"), (200, "scanned"), (150, "clean"), (150, "scanned"),
                       (150, "printed and scanned")]),
    ("auspost", 40, 12, [(300, "clean"), (200, "scanned"), (150, "scanned"), (150, "printed and scanned")]),
    ("c25", 42, 12, [(300, "clean"), (200, "clean"), (200, "scanned"), (200, "printed and scanned")]),
    ("pharmacode", 44, 12, [(300, "clean"), (200, "scanned"), (200, "printed and scanned"), (150, "scanned")]),
    ("patch", 24, 12, [(300, "clean"), (200, "scanned"), (200, "printed and scanned"), (150, "scanned")]),
    ("msilong", 21, 7, [(300, "clean"), (200, "clean"), (200, "scanned"), (200, "printed and scanned")]),
]


def read_page(reader, pgm, dpi):
    out = subprocess.run([reader, "--dpi", str(dpi), "--symbologies", "-1", "--filter-only", pgm], check=True,
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        if line.startswith("filter "):
            parts = line.split(" ", 6)
            found.append((int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]), int(parts[5]),
                          parts[6] if len(parts) > 6 else ""))
    return found


def main():
    args = sys.argv[1:]
    seed = 0
    if args and args[0] == "--seed":
        seed, args = int(args[1]), args[2:]
    if not args or args[0] in ("-h", "--help"):
        raise SystemExit(__doc__)
    reader = args[0]
    kinds = [k.lower() for k in args[1:]] or [k for k, _, _, _ in SYMBOLS]
    with tempfile.TemporaryDirectory() as folder:
        for kind, count, per_page, conditions in SYMBOLS:
            if kind not in kinds:
                continue
            symbols = random_symbols(kind, count, random.Random(kind))
            for dpi, condition in conditions:
                damage = CONDITIONS[condition]
                gain = int(dict(i.split("=") for i in damage.split(",") if "=" in i).get("gain", 0))
                read = missed = wrong = 0
                for start in range(0, count, per_page):
                    part = symbols[start:start + per_page]
                    page, boxes = bp.lay_out(part, dpi, gain, 8.27, 11.69)
                    page = bp.damage(page, damage, dpi + start + 1000 * seed)
                    pgm = os.path.join(folder, "page.pgm")
                    page.save(pgm)
                    found = read_page(reader, pgm, dpi)
                    used = [False] * len(found)
                    for symbol, (x0, y0, x1, y1) in zip(part, boxes):
                        hit = [i for i, f in enumerate(found) if f[0] == symbol.type and f[5] == symbol.text and
                               f[1] < x1 and x0 < f[1] + f[3] and f[2] < y1 and y0 < f[2] + f[4]]
                        for i in hit:
                            used[i] = True
                        if len(hit) == 1:
                            read += 1
                        else:
                            missed += 1
                    wrong += used.count(False)
                print("%-10s %3d dpi %-20s read %2d of %2d (%5.1f %%), missed %2d, not placed %d" %
                      (kind, dpi, condition, read, count, 100.0 * read / count, missed, wrong), flush=True)


if __name__ == "__main__":
    main()
