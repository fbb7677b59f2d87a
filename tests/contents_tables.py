"""Every name in a source file's contents table exists in the code.

Many files open with a comment that lists what they hold, a table of
indented lines under a heading word:

     *    Transforms    _KvrRotate90Ptr, _KvrRotate270Ptr, Rotate180Local,
     *                  KvrComplementBytes (on plain rows)

or a list of functions with a note each (" *      packBitonalRows()   ...").
A name left there after its function was renamed or removed sends a reader
looking for code that is not there. This test reads the first comment of
every C++ file in the folders below, takes each code name of its table
(a word with an underscore or an inner capital, or one of capitals only;
notes in brackets and text after a colon are prose), and fails on a name
that is no identifier of the code outside comments. A name followed by
.cpp or .h is a file of the same folder or of the tree and must exist.

Run by CTest with the source folder:  contents_tables.py <source folder>
"""

import os
import re
import sys
import unittest

SOURCE_DIR = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["WsxImaging", "Imvora", "Platform", "WsxService", "DefaultCapture", "InternalCommon"]

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# A table line: the comment's star, then at least four spaces of indent.
TABLE_LINE = re.compile(r"^\s*\*\s{4,}(\S.*)$")


def code_name(word):
    """True for a word that reads as a name in the code, not as prose."""
    if "_" in word:
        return True
    if any(c.isupper() for c in word[1:]):
        return True
    return len(word) >= 3 and word.isupper()


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', text)


def first_comment(text):
    match = re.match(r"\s*/\*(.*?)\*/", text, flags=re.S)
    return match.group(1) if match else ""


def table_names(comment):
    """The (name, is_file) pairs of a comment's contents table."""
    lines = [m.group(1) for m in map(TABLE_LINE.match, comment.splitlines()) if m]
    text = " ".join(lines)
    # Notes in brackets are prose (they may run over several lines).
    while True:
        stripped = re.sub(r"\([^()]*\)", " ", text)
        if stripped == text:
            break
        text = stripped
    names = []
    for entry in re.split(r"(?<=,)|\s{2,}", text):
        entry = entry.split(":", 1)[0]  # "DoFatten: black grows by n pixels"
        for match in re.finditer(r"(?<![A-Za-z0-9_])([A-Za-z_][A-Za-z0-9_]*)(\.(?:cpp|h)\b)?", entry):
            word, extension = match.group(1), match.group(2)
            if extension:
                names.append((word + extension, True))
            elif code_name(word):
                names.append((word, False))
    return names


def source_files(root):
    for folder in FOLDERS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(directory, name)


class ContentsTables(unittest.TestCase):
    def test_every_listed_name_exists(self):
        files = list(source_files(SOURCE_DIR))
        self.assertGreater(len(files), 100, "no sources found under " + SOURCE_DIR)
        texts = {}
        for path in files:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        identifiers = set()
        for text in texts.values():
            identifiers.update(IDENTIFIER.findall(strip_comments(text)))
        file_names = {os.path.basename(path) for path in files}

        missing, tables = [], 0
        for path, text in texts.items():
            names = table_names(first_comment(text))
            tables += bool(names)
            for name, is_file in names:
                known = name in file_names if is_file else name in identifiers
                if not known:
                    missing.append("%s: %s" % (os.path.relpath(path, SOURCE_DIR), name))
        self.assertGreater(tables, 20, "no contents tables found: has their layout changed?")
        self.assertEqual(missing, [], "names in contents tables that the code does not have")

    def test_reader_sees_a_stale_name(self):
        # The reader itself: a table naming one real and one unknown function.
        comment = """
 *    Rows        ImageShiftDown, NoSuchFunction (a note: NotAName),
 *                helperFunction: prose After a colon
 """
        self.assertEqual(table_names(comment),
                         [("ImageShiftDown", False), ("NoSuchFunction", False), ("helperFunction", False)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
