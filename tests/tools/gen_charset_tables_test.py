#!/usr/bin/env python3
"""The charset generator on registries of its own: the rows it refuses, and a
set added at the end, which must take the next id and leave every other id,
table and list as it was.

Each case copies the generator, its registry and the files it rewrites into a
scratch tree, changes the registry there and runs the generator on that tree;
the repository is never written.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What the generator reads besides the registry: the hand-written parts it
# keeps.
READ = ["tools/gen_charset_tables.py", "tools/charset_registry.py", "mimesplit/charset/charset.h",
        "completion/mimeinfo", "man/mimeinfo.1", "docs/mimeinfo-json.md"]

# A single-byte set with its table given in full: the Latin-1 upper half.
NEW_SET = '''    Charset("kTest", "X-TEST-1", "a test set",
            aliases=["testset"], name_tests=[begins(30, "X-TEST-1")],
            table=list(range(0x80, 0x100))),
'''


class Tree:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="gen_charset_tables_test.")
        for path in READ:
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            shutil.copyfile(os.path.join(SOURCE, path), os.path.join(self.root, path))

    def close(self):
        shutil.rmtree(self.root)

    def edit_registry(self, old, new):
        path = os.path.join(self.root, "tools/charset_registry.py")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if text.count(old) != 1:
            raise AssertionError(f"{old!r} is not in the registry once")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))

    def add_row(self, row):
        self.edit_registry("]\n# fmt: on", row + "]\n# fmt: on")

    def run(self):
        return subprocess.run([sys.executable, os.path.join(self.root, "tools/gen_charset_tables.py")],
                              capture_output=True, text=True)

    def read(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8") as f:
            return f.read()


def read_source(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


class Refusals(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.close()

    def test_rows_the_generator_refuses(self):
        cases = [
            # An alias that is another set's name, canonical or alias, as
            # FindCharset compares them.
            ('aliases=["latin2", "l2", "iso8859-2"]', 'aliases=["latin2", "l2", "iso8859-1"]',
             "alias 'iso8859-1' reads as a name of kIso1"),
            ('aliases=["cp1251"]', 'aliases=["cp1251", "CP_1252"]', "is not a lower-case word"),
            # Rows claim names in id order: the later set is refused.
            ('aliases=["cp1251"]', 'aliases=["cp1251", "cp-1252"]',
             "kWin1252: alias 'cp1252' reads as a name of kWin1251"),
            ('aliases=["ibm852"]', 'aliases=["ibm852", "ibm-852"]', "two aliases read alike"),
            # A blank would split the word in the completion's list.
            ('aliases=["ibm852"]', 'aliases=["ibm 852"]', "is not a lower-case word"),
            ('aliases=["ucs2"]', 'aliases=["ucs2", "utf-8"]', "reads as a name of kUtf8"),
            # An enumerator in the older, unscoped spelling.
            ('Charset("kKoi8R"', 'Charset("csKoi8R"', "csKoi8R: an enumerator is k and a capitalised word"),
            # Wide units convert in those units.
            ("unit_width=4, name_tests", "unit_width=4, conversion_width=2, name_tests",
             "a set of wide units converts in those units"),
        ]
        for old, new, message in cases:
            with self.subTest(new=new):
                tree = Tree()
                try:
                    tree.edit_registry(old, new)
                    result = tree.run()
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(message, result.stderr)
                finally:
                    tree.close()

    def test_a_second_row_of_one_enumerator(self):
        self.tree.add_row(NEW_SET.replace('"kTest"', '"kIso2"'))
        result = self.tree.run()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("kIso2 has two rows", result.stderr)


class SetAddedAtTheEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = Tree()
        cls.tree.add_row(NEW_SET)
        cls.result = cls.tree.run()

    @classmethod
    def tearDownClass(cls):
        cls.tree.close()

    def test_is_accepted(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_takes_the_next_id_and_keeps_the_others(self):
        def enumeration(text):
            return re.search(r"enum class TCharsetId : uint8_t \{\n(.*?)\};", text, re.S).group(1).split()

        before = enumeration(read_source("mimesplit/charset/charset.h"))
        after = enumeration(self.tree.read("mimesplit/charset/charset.h"))
        self.assertEqual(after, before + ["kTest,"])
        self.assertIn(f"kCharsetCount = {len(before) + 1};", self.tree.read("mimesplit/charset/charset.h"))

    def test_has_its_older_spelling_too(self):
        header = self.tree.read("mimesplit/charset/charset.h")
        self.assertIn("inline constexpr TCharsetId csTest = TCharsetId::kTest;", header)

    def test_its_table_stands_at_its_id(self):
        def tables(text):
            return re.search(r"kTables\[\] = \{\n(.*?)\};", text, re.S).group(1).splitlines()

        before = tables(read_source("mimesplit/charset/code_tables.cc"))
        after = tables(self.tree.read("mimesplit/charset/code_tables.cc"))
        self.assertEqual(after, before + ["  &kTestTable,"])

    def test_its_names_reach_every_list(self):
        names = self.tree.read("mimesplit/charset/internal/name_tables.h")
        self.assertIn('{"TESTSET", TCharsetId::kTest}', names)
        self.assertIn('{"testset", TCharsetId::kTest}', names)
        self.assertIn("testset'", self.tree.read("completion/mimeinfo"))
        self.assertIn(r"\%X\-TEST\-1.", self.tree.read("man/mimeinfo.1"))
        self.assertIn(r"\%testset \%(X\-TEST\-1).", self.tree.read("man/mimeinfo.1"))
        self.assertIn("`UTF-7`, `X-TEST-1`;", self.tree.read("docs/mimeinfo-json.md"))

    def test_widths_leave_it_single_byte(self):
        header = self.tree.read("mimesplit/charset/charset.h")
        self.assertIn("inline constexpr int kSingleByteCharsetCount = 26;", header)
        self.assertIn("return id == TCharsetId::kUcs2 ? 2 : id == TCharsetId::kUcs4 ? 4 : 1;", header)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main()
