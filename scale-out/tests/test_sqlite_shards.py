"""A database a shard, merged, against one mimeinfo --sqlite run over the same archive.

Run as the other scale-out tests:
  MIMEINFO=build/release/app/mimeinfo /usr/bin/python3 -m unittest discover -s scale-out/tests -v
"""

from __future__ import annotations

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_scale_out as base  # noqa: E402  (its archive; a module, so its tests run once)

SCALE_OUT = base.SCALE_OUT
MIMEINFO = base.MIMEINFO
PYTHON = base.PYTHON
MERGE = os.path.join(SCALE_OUT, "merge_sqlite.py")
sys.path.insert(0, SCALE_OUT)
import shards  # noqa: E402


# The drivers run under Debian's Python, which serves python3-distributed.
HAVE_DASK = subprocess.run([PYTHON, "-c", "import distributed"], stderr=subprocess.DEVNULL,
                           check=False).returncode == 0 if os.path.exists(PYTHON) else False
HAVE_PARALLEL = shutil.which("parallel") is not None


def make_inputs(root: str) -> list:
    """The scale-out archive (a failing message among them) and a folder of
    250 loose files, one with a name of a newline, a tab and a byte that is
    no UTF-8, so that shards of files are cut too."""
    inputs = base.make_archive(root, broken=True)
    loose = os.path.join(root, "loose")
    os.makedirs(loose)
    for i in range(250):
        name = f"m-{i:03d}.eml".encode() if i != 123 else b"odd\n\tname-\xff.eml"
        with open(os.path.join(os.fsencode(loose), name), "wb") as f:
            f.write(base.message(5000 + i))
    return inputs + [loose]


def whole_run(inputs, db: str) -> None:
    done = subprocess.run([MIMEINFO, "--jsonl", "--sqlite", db, "--quiet", "-j", "2", *inputs],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1), done.stderr


def contents(path: str) -> dict:
    """Every table's rows in their order, the schema and the version."""
    db = sqlite3.connect(path)
    db.text_factory = bytes  # paths need not be UTF-8
    try:
        out = {"version": db.execute("PRAGMA user_version").fetchone(),
               "integrity": db.execute("PRAGMA integrity_check").fetchall(),
               "schema": db.execute("SELECT type, name, tbl_name, sql FROM sqlite_schema "
                                    "ORDER BY name").fetchall()}
        for table in ("files", "sources", "messages", "addresses", "parts", "findings"):
            out[table] = db.execute(f"SELECT * FROM {table} ORDER BY rowid").fetchall()
        out["message_text"] = db.execute(
            "SELECT rowid, * FROM message_text ORDER BY rowid").fetchall()
        # The index, not only the texts it was built from.
        out["match"] = db.execute("SELECT rowid FROM message_text WHERE message_text "
                                  "MATCH 'nachricht AND sender' ORDER BY rowid").fetchall()
        return out
    finally:
        db.close()


def merge(*args) -> subprocess.CompletedProcess:
    return subprocess.run([PYTHON, MERGE, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=300)


class ShardedDatabaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(MIMEINFO, os.X_OK):
            raise unittest.SkipTest(f"no mimeinfo at {MIMEINFO}")
        cls.tmp = tempfile.TemporaryDirectory(prefix="sqlite-shards-")
        cls.root = cls.tmp.name
        os.makedirs(os.path.join(cls.root, "mail"))
        cls.inputs = make_inputs(os.path.join(cls.root, "mail"))
        cls.whole = os.path.join(cls.root, "whole.db")
        whole_run(cls.inputs, cls.whole)
        cls.expected = contents(cls.whole)
        os.environ["PATH"] = os.path.dirname(MIMEINFO) + os.pathsep + os.environ["PATH"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_archive_is_what_the_test_needs(self):
        kinds = [s.kind for s in shards.plan(self.inputs, 100)]
        # exported/'s 350 files and loose/'s 250, 100 a shard: one shard
        # holds the files of both.
        self.assertEqual(kinds.count("files"), 6)
        self.assertIn("mbox", kinds)
        self.assertIn("maildir", kinds)
        # Messages, a failure with its finding, attachments, a skipped link.
        self.assertEqual(len(self.expected["messages"]), 2350 + 250)
        self.assertTrue(any(row[-1] is not None for row in self.expected["messages"]))
        self.assertTrue(self.expected["findings"])
        self.assertTrue(any(row[-1] is not None for row in self.expected["sources"]))
        self.assertTrue(self.expected["match"])

    def assert_same(self, merged: str) -> None:
        got = contents(merged)
        for key in self.expected:
            self.assertEqual(got[key], self.expected[key], key)

    @unittest.skipUnless(HAVE_DASK, "no python3-distributed")
    def test_dask_shards_merged_from_the_manifest_give_the_single_run(self):
        out = os.path.join(self.root, "out-dask")
        done = subprocess.run([PYTHON, os.path.join(SCALE_OUT, "dask_run.py"), "--sqlite",
                               "--workers", "2", "--files-per-shard", "100", "-o", out,
                               *self.inputs], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=600)
        # One message fails: exit status 1, and the manifest says where.
        self.assertEqual(done.returncode, 1, done.stderr)
        rows = base.read_manifest(out)
        self.assertTrue(all(r["output"] == r["shard"] + ".sqlite" for r in rows))
        self.assertEqual(sum(int(r["messages"]) for r in rows), 2600)
        self.assertEqual(sum(int(r["failures"]) for r in rows), 1)
        self.assertEqual(sum(int(r["skipped"]) for r in rows), 1)
        self.assertEqual([n for n in os.listdir(out) if n.startswith(".")], [])
        merged = os.path.join(self.root, "dask.db")
        done = merge("-o", merged, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_same(merged)

    @unittest.skipUnless(HAVE_PARALLEL, "no GNU parallel")
    def test_gnu_parallel_shards_merged_by_name_give_the_single_run(self):
        out = os.path.join(self.root, "out-parallel")
        done = subprocess.run([os.path.join(SCALE_OUT, "parallel_run.sh"), "--sqlite", "-j", "2",
                               "--files-per-shard", "100", "-o", out, *self.inputs],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 1, done.stderr)
        names = sorted(os.path.join(out, r["output"]) for r in base.read_manifest(out))
        merged = os.path.join(self.root, "parallel.db")
        done = merge("-o", merged, *names)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_same(merged)

    @unittest.skipUnless(HAVE_PARALLEL, "no GNU parallel")
    def test_gnu_parallel_over_ssh_sends_the_databases_back(self):
        home = os.path.join(self.root, "host-home")
        os.makedirs(home)
        ssh = base.write_fake_ssh(self.root)
        out = os.path.join(self.root, "out-ssh")
        done = subprocess.run([os.path.join(SCALE_OUT, "parallel_run.sh"), "--sqlite",
                               "-S", "2/somehost", "--mimeinfo", MIMEINFO,
                               "--files-per-shard", "100", "-o", out, *self.inputs],
                              env={**os.environ, "PARALLEL_SSH": ssh, "HOME": home},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 1, done.stderr)
        merged = os.path.join(self.root, "ssh.db")
        done = merge("-o", merged, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_same(merged)
        scratch = os.path.join(home, ".parallel", "tmp")
        left = [os.path.join(d, f) for d, _, fs in os.walk(scratch) for f in fs
                if not os.path.relpath(d, scratch).startswith("sshlogin")]
        self.assertEqual(left, [])

    def test_a_last_shard_that_could_not_be_run_stops_the_merge(self):
        # mimeinfo dies on the last shard only: every other database is
        # whole, and no gap in the numbers would show the one missing.
        fake = os.path.join(self.root, "dies-on-loose")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nfor a; do\n  if [ "$prev" = --files-from ] && grep -q loose "$a"; '
                    'then kill -9 $$; fi\n  prev=$a\ndone\n'
                    f'exec "{MIMEINFO}" "$@"\n')
        os.chmod(fake, 0o755)
        inputs = self.inputs[:2] + self.inputs[-1:]  # two mboxes, the loose files
        runs = []
        if HAVE_DASK:
            runs.append(("dask", [PYTHON, os.path.join(SCALE_OUT, "dask_run.py"), "--workers",
                                  "2", "--retries", "0"]))
        if HAVE_PARALLEL:
            runs.append(("parallel", [os.path.join(SCALE_OUT, "parallel_run.sh"), "-j", "2"]))
        for name, command in runs:
            with self.subTest(driver=name):
                out = os.path.join(self.root, f"out-lost-{name}")
                done = subprocess.run([*command, "--sqlite", "--mimeinfo", fake,
                                       "--files-per-shard", "100", "-o", out, *inputs],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=600)
                self.assertEqual(done.returncode, 1, done.stderr)
                rows = base.read_manifest(out)
                self.assertEqual([r["output"] for r in rows],
                                 ["shard-000001.sqlite", "shard-000002.sqlite", "-", "-", "-"])
                merged = os.path.join(self.root, f"lost-{name}.db")
                done = merge("-o", merged, out)
                self.assertEqual(done.returncode, 1)
                self.assertIn("shard-000003 could not be run", done.stderr)
                self.assertFalse(os.path.exists(merged))

    def test_drivers_refuse_what_a_database_cannot_hold(self):
        for command in ([PYTHON, os.path.join(SCALE_OUT, "dask_run.py"), "--workers", "1"],
                        [os.path.join(SCALE_OUT, "parallel_run.sh")]):
            for extra in ("--compress", "--text", "--follow"):
                out = os.path.join(self.root, "out-refused")
                done = subprocess.run([*command, "--sqlite", extra, "-o", out, self.inputs[0]],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(done.returncode, 2, (command, extra))
                self.assertIn(b"--sqlite does not go with", done.stderr)
                self.assertFalse(os.path.exists(out))


def threaded_mboxes(root: str) -> list:
    """Three mboxes whose threads cross them: a reply in the second to a
    message of the first, one in the third tied by References alone."""
    boxes = []
    for k in range(3):
        lines = []
        for i in range(4):
            n = 10 * k + i
            head = [f"From: p{n}@example.org", f"Subject: s{n}", f"Message-ID: <m{n}@x>",
                    f"Date: {1 + n % 28} Mar 2021 10:00:00 +0000"]
            if k == 1 and i == 0:
                head.append("In-Reply-To: <m2@x>")
            if k == 2 and i == 3:
                head.append("References: <m0@x> <m10@x>")
            if k == 2 and i == 1:
                head.append("In-Reply-To: <m21@x>")  # a reply to itself
            lines += ["From p@example.org Mon Mar  1 10:00:00 2021", *head, "", f"Body {n}", ""]
        path = os.path.join(root, f"box-{k}.mbox")
        with open(path, "w") as f:
            f.write("\n".join(lines))
        boxes.append(path)
    return boxes


class ThreadsAfterMergeTest(unittest.TestCase):
    """A shard's run sees only its own messages; one --threads run over the
    merged database threads them all, as one run over the inputs does."""

    def test_threads_across_shards_after_the_merge(self):
        if not os.access(MIMEINFO, os.X_OK):
            self.skipTest(f"no mimeinfo at {MIMEINFO}")
        with tempfile.TemporaryDirectory(prefix="sqlite-threads-") as root:
            boxes = threaded_mboxes(root)
            whole = os.path.join(root, "whole.db")
            whole_run([*boxes, "--threads"], whole)
            out = os.path.join(root, "out")
            os.makedirs(out)
            for shard in shards.plan(boxes):
                shards.run_shard(shard, out, MIMEINFO, sqlite=True)
            merged = os.path.join(root, "merged.db")
            done = merge("-o", merged, out + "/shard-000001.sqlite", out + "/shard-000002.sqlite",
                         out + "/shard-000003.sqlite")
            self.assertEqual(done.returncode, 0, done.stderr)
            whole_run([*boxes, "--threads"], merged)
            expected, got = contents(whole), contents(merged)
            threads = {row[0]: row[8] for row in expected["messages"]}
            # The second box's first message answers m2 of the first box,
            # which answers none: that is its thread. The third box's last
            # is tied to the first two boxes by References alone. A shard's
            # run could see neither.
            self.assertEqual(threads[5], b"m2@x")
            self.assertIn(threads[12], (b"m0@x", b"m2@x"))
            for key in expected:
                self.assertEqual(got[key], expected[key], key)


class MergeRulesTest(unittest.TestCase):
    """What the merge refuses, and a column it does not know of."""

    @classmethod
    def setUpClass(cls):
        if not os.access(MIMEINFO, os.X_OK):
            raise unittest.SkipTest(f"no mimeinfo at {MIMEINFO}")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sqlite-merge-")
        self.root = self.tmp.name
        self.shards = []
        for k in range(2):
            folder = os.path.join(self.root, f"mail-{k}")
            os.makedirs(folder)
            path = os.path.join(folder, "box.mbox")
            with open(path, "wb") as f:
                f.write(base.mbox(base.message(10 * k + i) for i in range(3)))
            db = os.path.join(self.root, f"shard-{k + 1:06d}.sqlite")
            whole_run([path], db)
            self.shards.append(db)
        self.output = os.path.join(self.root, "merged.db")

    def tearDown(self):
        self.tmp.cleanup()

    def change(self, path: str, *statements) -> None:
        db = sqlite3.connect(path, isolation_level=None)
        for sql in statements:
            db.execute(sql)
        db.close()

    def assert_refused(self, message: str, *paths) -> None:
        done = merge("-o", self.output, *paths)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(message, done.stderr)
        self.assertFalse(os.path.exists(self.output))
        self.assertEqual(sorted(n for n in os.listdir(self.root) if n.startswith("merged")), [])

    def test_other_schema_versions_are_refused_before_anything_is_written(self):
        cases = [
            (1, "schema version 1; this merge knows version 2 and 3"),
            (99, "schema version 99; this merge knows"),
            (2, "schema version 2, not 3 as"),  # known, but not the first's
        ]
        for version, message in cases:
            with self.subTest(version=version):
                self.change(self.shards[1], f"PRAGMA user_version={version}")
                self.assert_refused(message, *self.shards)

    def test_a_database_of_another_program_is_refused(self):
        other = os.path.join(self.root, "other.db")
        self.change(other, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)")
        self.assert_refused("no archive of mimeinfo", self.shards[0], other)
        with open(os.path.join(self.root, "text.db"), "w") as f:
            f.write("not a database at all, " * 100)
        self.assert_refused("file is not a database", os.path.join(self.root, "text.db"))
        self.assert_refused("no such database", os.path.join(self.root, "absent.db"))

    def test_shards_with_other_tables_columns_or_code_are_refused(self):
        cases = [
            (1, ["ALTER TABLE parts ADD COLUMN extra TEXT"],
             "the columns of parts are not those of"),
            (0, ["CREATE TABLE notes (message INTEGER)"],
             "table notes is not one this merge knows"),
            (1, ["DROP TABLE findings"], "no table findings"),
            # The first shard's schema is run for the output: nothing that
            # would run while the rows are copied.
            (0, ["CREATE TRIGGER t AFTER INSERT ON parts BEGIN DELETE FROM files; END"],
             "trigger t is not one mimeinfo makes"),
            (0, ["CREATE VIEW v AS SELECT 1"], "view v is not one mimeinfo makes"),
        ]
        for index, statements, message in cases:
            with self.subTest(message=message):
                copies = []
                for k, path in enumerate(self.shards):
                    copy = os.path.join(self.root, f"case-{k}.sqlite")
                    shutil.copy(path, copy)
                    copies.append(copy)
                self.change(copies[index], *statements)
                self.assert_refused(message, *copies)

    def test_an_existing_output_is_left_alone(self):
        with open(self.output, "wb") as f:
            f.write(b"mine")
        done = merge("-o", self.output, *self.shards)
        self.assertEqual(done.returncode, 1)
        self.assertIn("exists", done.stderr)
        with open(self.output, "rb") as f:
            self.assertEqual(f.read(), b"mine")

    def test_a_new_column_flows_through_by_name(self):
        # The parts of a coming schema version gain a column; the merge names
        # none of it, yet copies it, and takes its columns in any order.
        for k, path in enumerate(self.shards):
            self.change(path, "ALTER TABLE parts ADD COLUMN coming TEXT",
                        f"UPDATE parts SET coming = 'from-' || message || '-{k}'")
        expected = []
        for k, path in enumerate(self.shards):
            db = sqlite3.connect(path)
            # The second shard's messages 1-3 are the merged 4-6; the
            # column's values are copied as they are, not renumbered.
            expected += [(m + 3 * k, d) for m, d in db.execute(
                "SELECT message, coming FROM parts ORDER BY rowid")]
            db.close()
        self.assertGreater(len(expected), 6)  # a multipart message among them
        done = merge("-o", self.output, *self.shards)
        self.assertEqual(done.returncode, 0, done.stderr)
        db = sqlite3.connect(self.output)
        self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 3)
        rows = db.execute("SELECT message, coming FROM parts ORDER BY rowid").fetchall()
        db.close()
        self.assertEqual(rows, expected)

    def test_a_gap_in_the_manifest_is_refused(self):
        out = os.path.join(self.root, "out")
        os.makedirs(out)
        header = "\t".join(shards.MANIFEST_COLUMNS) + "\n"
        for k in (1, 3):
            shutil.copy(self.shards[0], os.path.join(out, f"shard-{k:06d}.sqlite"))
        with open(os.path.join(out, "manifest.tsv"), "w") as f:
            f.write(header + "".join(f"shard-{k:06d}\tmbox\tshard-{k:06d}.sqlite\t3\t0\t1\t0\t0\n"
                                     for k in (1, 3)))
        self.assert_refused("shard-000002 is missing", out)
        # Whole, but shard-000003 is the database of another run.
        shutil.copy(self.shards[0], os.path.join(out, "shard-000002.sqlite"))
        with open(os.path.join(out, "manifest.tsv"), "w") as f:
            f.write(header + "".join(f"shard-{k:06d}\tmbox\tshard-{k:06d}.sqlite\t{n}\t0\t1\t0\t0\n"
                                     for k, n in ((1, 3), (2, 3), (3, 4))))
        self.assert_refused("shard-000003.sqlite: 3 messages, not the 4 of the manifest", out)

    def test_a_shard_mimeinfo_dies_in_fails_and_leaves_nothing(self):
        fake = os.path.join(self.root, "dying-mimeinfo")
        with open(fake, "w") as f:
            # Writes some of the database, as a killed run does, then dies.
            f.write(f'#!/bin/sh\n"{MIMEINFO}" "$@"\nkill -9 $$\n')
        os.chmod(fake, 0o755)
        out = os.path.join(self.root, "out")
        os.makedirs(out)
        mbox = os.path.join(self.root, "mail-0", "box.mbox")
        shard = shards.Shard(1, "mbox", [os.fsencode(mbox)])
        with self.assertRaisesRegex(shards.ShardError, "killed by SIGKILL"):
            shards.run_shard(shard, out, fake, sqlite=True)
        self.assertEqual(os.listdir(out), [])
        row = shards.run_shard(shard, out, MIMEINFO, sqlite=True)
        self.assertEqual((row["output"], row["messages"], row["failures"]),
                         ("shard-000001.sqlite", 3, 0))


if __name__ == "__main__":
    unittest.main()
