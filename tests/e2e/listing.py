"""Prints the id (module.Class.method) of every test of the end-to-end test
modules named on the command line, one a line; CMake registers each as a
CTest test of its own. Exits 1 when a module cannot be loaded."""
import sys
import unittest


def ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from ids(test)
        else:
            yield test.id()


def main(modules):
    loader = unittest.TestLoader()
    for module in modules:
        found = list(ids(loader.loadTestsFromName(module)))
        if loader.errors or any(test.startswith("unittest.loader.") for test in found):
            sys.stderr.write("%s: %s\n" % (module, "\n".join(loader.errors) or "not loaded"))
            return 1
        for test in found:
            print(test)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
