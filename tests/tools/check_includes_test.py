#!/usr/bin/env python3
"""tools/check_includes.sh on scratch trees: which includes of a module's
internal/ headers it lets through and which it refuses, and that it still
refuses an include that names no file.

Each case writes a tree of a few files, with one including file, and runs
the check on it; the repository is never read beyond the script itself.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "tools", "check_includes.sh")

# What every case's tree holds besides the including file.
HEADERS = ["mimesplit/mime/message_part.h", "mimesplit/mime/internal/delimiter_index.h",
           "mimesplit/charset/charset.h", "app/save_parts.h", "tests/support/scratch_dir.h"]


def check(including_file, include):
    root = tempfile.mkdtemp(prefix="check_includes_test.")
    try:
        # The folders the check reads, each there as in the repository.
        for folder in ["mimesplit", "app", "tests", "fuzz", "bench", "examples"]:
            os.makedirs(os.path.join(root, folder))
        files = {path: "#pragma once\n" for path in HEADERS}
        files[including_file] = f"#include <{include}>\n"
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return subprocess.run(["bash", SCRIPT, root], capture_output=True, text=True)
    finally:
        shutil.rmtree(root)


class InternalHeaders(unittest.TestCase):
    def test_the_module_its_tests_the_fuzz_targets_and_benchmarks_may_include_them(self):
        internal = "mimesplit/mime/internal/delimiter_index.h"
        for including in ["mimesplit/mime/decompose.cc", "mimesplit/mime/part_tree.h",
                          "mimesplit/mime/internal/other.h", "tests/mime/decompose_test.cc",
                          "fuzz/message_fuzz.cc", "bench/header_bench.cc"]:
            with self.subTest(including=including):
                result = check(including, internal)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_another_module_or_a_program_may_not(self):
        internal = "mimesplit/mime/internal/delimiter_index.h"
        for including in ["mimesplit/charset/charset.cc", "mimesplit/mimex/a.cc",
                          "app/mimeinfo.cc", "tests/charset/charset_test.cc",
                          "tests/app/mimeinfo_test.cc", "tests/support/scratch_dir.cc",
                          "examples/consumer/main.cc"]:
            with self.subTest(including=including):
                result = check(including, internal)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"{including}:1: #include <{internal}> is internal to mimesplit/mime",
                              result.stderr)

    def test_a_path_through_dot_or_dot_dot_is_refused(self):
        for include in ["mimesplit/charset/../mime/internal/delimiter_index.h",
                        "mimesplit/mime/./message_part.h"]:
            with self.subTest(include=include):
                result = check("app/mimeinfo.cc", include)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("goes through . or ..", result.stderr)


class EveryInclude(unittest.TestCase):
    def test_public_headers_resolve_from_anywhere(self):
        for including, include in [("app/mimeinfo.cc", "mimesplit/mime/message_part.h"),
                                   ("mimesplit/mime/part_tree.cc", "mimesplit/charset/charset.h"),
                                   ("tests/app/x_test.cc", "app/save_parts.h"),
                                   ("tests/mime/x_test.cc", "support/scratch_dir.h")]:
            with self.subTest(include=include):
                result = check(including, include)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_missing_file_is_refused(self):
        result = check("mimesplit/mime/part_tree.cc", "mimesplit/mime/internal/gone.h")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("names no file (mimesplit/mime/internal/gone.h)", result.stderr)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main()
