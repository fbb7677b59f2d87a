"""The shipped libWsxImaging.so exports its interface and nothing else.

The library is compiled with every symbol hidden; WSX_IMAGING_API marks the
C++ interface the agent uses, and the engine's C block in KvrPublic.h is
exported as a whole. This test reads the library's dynamic symbol table and
fails on any symbol outside that interface, on an agent that would keep a
tracer of its own, and on an engine entry that is missing: engine_entries.txt
(beside this file) lists every entry of the engine's public interface, each
of which KvrPublic.h must declare and the library must export; the header
declares nothing else.

It also fails on a test, benchmark or tool program that loads the shared
library: those link the static archive of the same objects, and a program
holding both would keep two copies of the engine's tables, the barcode engine
and the tracer.

Run by CTest with the library, the agent, KvrPublic.h and the build folder:
    library_exports.py <libWsxImaging.so> <wsx> <KvrPublic.h> <build folder>
"""

import glob
import os
import re
import subprocess
import sys
import unittest

LIBRARY, AGENT, KVR_HEADER, BINARY_DIR = sys.argv[1:5] if len(sys.argv) >= 5 else (None,) * 4
ENGINE_ENTRIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "engine_entries.txt")

# The C++ interface, by outermost name and, inside the library's namespaces,
# the name below it: the classes and functions the agent reaches and the
# SHA-256 data source, which belongs to the interface though nothing calls it.
INTERFACE = {
    "Tracer", "WsxException", "traceSwallowedException", "logMessage", "nsError2string",
    "WsxImageFilter",
    "wsximaging::WsxImage", "wsximaging::WsxImageImpl", "wsximaging::WsxImageStorage",
    "wsximaging::WsxImageStorageImpl", "wsximaging::ImageInfo", "wsximaging::ColorFormat",
    "wsximaging::initTracer", "wsximaging::builtFilterFactories",
    "platform::Bitmap", "platform::ColorSpace", "platform::Rect", "platform::AffineTransform",
    "platform::bitsPerPixel", "platform::minimalBytesPerRow",
    "platform::allocatePixelMemory", "platform::releasePixelMemory",
    "imvora::DataSource",
}
LIBRARY_NAMESPACES = {"wsximaging", "platform", "imvora"}

# Instantiations of the standard library's templates over interface types, and
# the types that Boost's and qpdf's headers mark visible themselves (their
# exceptions must be caught across libraries): not ours to hide.
THIRD_PARTY = re.compile(r"^(std|__gnu_cxx|boost|QPDF\w*|Pipeline|Pl_\w+)$")

# What the linker adds to every shared library.
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}

# Mangled prefixes of entities derived from a name: vtable, VTT, typeinfo and
# its name, guard variable, thread-local wrapper and init, thunks.
SPECIAL_PREFIX = re.compile(r"^_Z(?:T[VTIS]|GVZ?|T[WH]|Th[n]?\d+_|Tv[n]?\d+_[n]?\d+_|Z)")
SOURCE_NAME = re.compile(r"(\d+)")
STD_ABBREVIATIONS = ("St", "Sa", "Sb", "Ss", "Si", "So", "Sd")


def outer_names(mangled):
    """The outermost name of a mangled symbol and, when it is nested, the name
    below it ("std" for the standard library's abbreviations)."""
    rest = SPECIAL_PREFIX.sub("", mangled, count=1) if mangled.startswith("_Z") else mangled
    if rest.startswith("_Z"):
        rest = rest[2:]
    nested = rest.startswith("N")
    if nested:
        rest = rest[1:].lstrip("rVK").lstrip("RO")
    if rest.startswith(STD_ABBREVIATIONS):
        return ["std"]
    names = []
    while len(names) < (2 if nested else 1):
        match = SOURCE_NAME.match(rest)
        if not match:
            break
        length = int(match.group(1))
        start = match.end()
        names.append(rest[start:start + length])
        rest = rest[start + length:]
    return names


def in_interface(mangled):
    names = outer_names(mangled)
    if not names:
        return False
    if THIRD_PARTY.match(names[0]):
        return True
    if names[0] in LIBRARY_NAMESPACES:
        return len(names) > 1 and f"{names[0]}::{names[1]}" in INTERFACE
    return names[0] in INTERFACE


def dynamic_symbols(path, *options):
    out = subprocess.run(["nm", "-D", *options, path], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1]: line.split()[-2] for line in out.splitlines() if line.strip()}


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def needed_libraries(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def holds_library_code(path):
    """True when the program has the engine linked in (the static archive)."""
    out = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True).stdout
    return re.search(r" T KVR_\w+$", out, re.M) is not None


def is_elf_program(path):
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        return False
    with open(path, "rb") as program:
        return program.read(4) == b"\x7fELF"


def listed_entries(list_path=ENGINE_ENTRIES):
    """The entries of the engine's public interface, as engine_entries.txt
    lists them."""
    with open(list_path, encoding="utf-8") as listing:
        names = [line.strip() for line in listing]
    return [name for name in names if name and not name.startswith("#")]


def engine_entries(header_path):
    """The function names declared in KvrPublic.h's extern "C" block."""
    with open(header_path, encoding="utf-8") as header:
        text = re.sub(r"/\*.*?\*/|//[^\n]*", "", header.read(), flags=re.S)
    block = text[text.index('extern "C"'):]
    block = block[block.index("{") + 1:block.index("}")]
    return set(re.findall(r"(\w+)\s*\([^;]*\)\s*;", block))


@unittest.skipUnless(LIBRARY, "needs the library, the agent, KvrPublic.h and the build folder as arguments")
class LibraryExportsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exported = dynamic_symbols(LIBRARY, "--defined-only")

    def test_exports_nothing_outside_the_interface(self):
        entries = set(listed_entries())
        outside = sorted(name for name in self.exported
                         if name not in LINKER_SYMBOLS and name not in entries
                         and not (name.startswith("_Z") and in_interface(name)))
        self.assertEqual(demangled(outside) if outside else [], [],
                         "exported by libWsxImaging.so but not part of its interface")

    def test_exports_every_engine_entry(self):
        listed = listed_entries()
        self.assertEqual(len(listed), len(set(listed)), "an entry listed twice")
        self.assertIn("KVR_AdjustImageSize", listed)  # the list was read
        missing = [name for name in listed if self.exported.get(name) != "T"]
        self.assertEqual(missing, [], "engine entries that libWsxImaging.so does not export")

    def test_public_header_declares_every_listed_entry_and_no_other(self):
        listed, declared = set(listed_entries()), engine_entries(KVR_HEADER)
        self.assertIn("KVR_NewImage", declared)  # the header was read
        self.assertEqual(sorted(listed - declared), [], "engine entries that KvrPublic.h does not declare")
        self.assertEqual(sorted(declared - listed), [], "functions of KvrPublic.h that are no engine entry")

    def test_exports_what_the_agent_needs_across_the_boundary(self):
        needed = {
            "_ZN6Tracer11getInstanceEv": "Tracer::getInstance(), the one tracer of the process",
            "_ZTI12WsxException": "typeinfo for WsxException, caught by the agent",
            "_ZTI14WsxImageFilter": "typeinfo for WsxImageFilter, the base of the agent's filters",
            "_ZTIN10wsximaging8WsxImageE": "typeinfo for wsximaging::WsxImage",
        }
        missing = [what for name, what in needed.items() if name not in self.exported]
        self.assertEqual(missing, [])

    def test_agent_shares_the_library_tracer(self):
        # The agent compiles the tracer too. Its Tracer::getInstance must be
        # in its dynamic symbol table, either taken from the library or
        # exported to take the library's place; a private copy would give the
        # process two tracers writing every record twice.
        agent = dynamic_symbols(AGENT)
        self.assertIn("_ZN6Tracer11getInstanceEv", agent)

    def test_no_other_program_loads_the_shared_library(self):
        programs = [path for folder in ("tests", "bench") for path in glob.glob(os.path.join(BINARY_DIR, folder, "*"))
                    if is_elf_program(path)]
        self.assertTrue(any(os.path.basename(path).startswith("test_") for path in programs), programs)
        self.assertIn("libWsxImaging.so", needed_libraries(AGENT))  # the check reads what it should
        self.assertTrue(any(holds_library_code(path) for path in programs), "no program holds the archive")
        # A program built before the archive existed loads the shared library
        # alone; only one holding both copies is at fault.
        loading = [path for path in programs
                   if "libWsxImaging.so" in needed_libraries(path) and holds_library_code(path)]
        self.assertEqual(loading, [], "programs that link the static archive and load the shared library too")

    def test_symbol_names_are_read_as_intended(self):
        cases = {
            "_ZN10wsximaging9ImageInfoC2Ev": ["wsximaging", "ImageInfo"],
            "_ZTVN10wsximaging12WsxImageImplE": ["wsximaging", "WsxImageImpl"],
            "_ZNK8platform6Bitmap8copyDataEv": ["platform", "Bitmap"],
            "_ZTI12WsxException": ["WsxException"],
            "_Z10logMessageRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPK13PlatformError":
                ["logMessage"],
            "_ZNSt6vectorIiSaIiEE12emplace_backIJiEEERiDpOT_": ["std"],
            "_ZSt12__niter_baseIPiSt6vectorIiSaIiEEET_N9__gnu_cxx17__normal_iteratorIS4_T0_EE": ["std"],
            "_ZZN5boost6system6detail15to_std_categoryERKNS0_14error_categoryEE4map_": ["boost", "system"],
            "_ZGVZN5boost6system6detail15to_std_categoryERKNS0_14error_categoryEE4map_": ["boost", "system"],
            "_ZThn8_N10wsximaging12WsxImageImplD1Ev": ["wsximaging", "WsxImageImpl"],
        }
        for mangled, names in cases.items():
            with self.subTest(mangled=mangled):
                self.assertEqual(outer_names(mangled), names)
        self.assertFalse(in_interface("_ZN10wsximaging14ImageConverter21convertImageToBitmapEv"))
        self.assertFalse(in_interface("_ZN6imvora8RawImageC1Ev"))
        self.assertTrue(in_interface("_ZN10wsximaging11ColorFormat14PhotometricRGBE"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
