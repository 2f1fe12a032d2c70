"""dask_records.py against one plain mimeinfo --jsonl run over the same archive.

The workers import the mimesplit module: run with it on PYTHONPATH (the CI
stage .ci/stages/scale_out.sh sets build/release/python), and with Debian's
python3-distributed and python3-pandas.
"""

from __future__ import annotations

import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from test_scale_out import MIMEINFO, PYTHON, SCALE_OUT, make_archive, mbox, message

sys.path.insert(0, SCALE_OUT)
import dask_records  # noqa: E402

try:
    import mimesplit  # noqa: F401  (the workers import it by the same path)
    import pandas
    MISSING = ""
except ImportError as error:
    MISSING = f"{error.name} is not importable (PYTHONPATH=build/release/python?)"


def single_run(inputs, *options) -> list:
    done = subprocess.run([MIMEINFO, "--jsonl", "--quiet", *options, "--", *inputs],
                          stdout=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1), done.returncode
    return [json.loads(line) for line in done.stdout.splitlines()]


def cells(frame) -> list:
    """The rows of frame as lists, a missing value None whatever its dtype:
    a shard without a failure has no "error" column before the frames meet."""
    return [[None if isinstance(v, float) and math.isnan(v) else v for v in row]
            for row in frame.astype(object).values.tolist()]


@unittest.skipIf(MISSING, MISSING)
class DaskRecordsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from distributed import Client, LocalCluster
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        # Three mboxes (one message past the part limit), two Maildirs, a
        # folder of files with a link in it, and an input that is not there.
        cls.inputs = make_archive(root, broken=True) + [os.path.join(root, "missing.eml")]
        cls.expected = single_run(cls.inputs)
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.tmp.cleanup()

    def scheduler_tasks(self) -> int:
        return self.client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))

    def test_the_archive_is_what_the_single_run_reads(self):
        self.assertEqual(len(self.expected), 2352)
        self.assertEqual(sum("error" in r for r in self.expected), 2)
        self.assertEqual(sum("skipped" in r["source"] for r in self.expected), 1)

    def test_records_are_those_of_one_run_in_input_order(self):
        # Shards of 50 files and a window of three: far more shards than the
        # window, and results taken in order while later ones run.
        plan = dask_records.shards.plan(self.inputs, 50)
        self.assertEqual({s.kind for s in plan}, {"mbox", "maildir", "folder", "files"})
        self.assertGreater(len(plan), 10)
        got = list(dask_records.records(self.client, self.inputs, files_per_shard=50,
                                        in_flight=3))
        self.assertEqual(got, self.expected)

    def test_a_worker_killed_mid_run_loses_no_record(self):
        # Shards of 20 files: the killed worker holds finished results
        # waiting for their turn as well as the task it runs.
        pids = sorted(self.client.run(os.getpid).values())
        stream = dask_records.records(self.client, self.inputs, files_per_shard=20, in_flight=6)
        got = [next(stream)]
        os.kill(pids[0], signal.SIGKILL)
        got.extend(stream)
        self.assertEqual(got, self.expected)
        self.client.wait_for_workers(2)
        self.assertNotIn(pids[0], self.client.run(os.getpid).values())

    def test_options_reach_the_tasks(self):
        path = os.path.join(self.tmp.name, "text.mbox")
        with open(path, "wb") as f:
            f.write(mbox([message(n) for n in range(40)]))
        got = list(dask_records.records(self.client, [path], text=True, jobs=2))
        self.assertEqual(got, single_run([path], "--text"))
        self.assertIn("text", got[0]["parts"][0])
        with self.assertRaises(TypeError):
            next(dask_records.records(self.client, [path], follow=True))

    def test_frame_is_the_records_normalized(self):
        frame = dask_records.frame(self.client, self.inputs, files_per_shard=300)
        expected = pandas.json_normalize(self.expected)
        self.assertEqual(sorted(frame.columns), sorted(expected.columns))
        self.assertEqual(cells(frame[expected.columns]), cells(expected))
        self.assertEqual(list(frame.index), list(range(len(self.expected))))

    def test_leaving_early_cancels_the_shards_left(self):
        stream = dask_records.records(self.client, self.inputs, files_per_shard=100, in_flight=4)
        self.assertEqual(next(stream), self.expected[0])
        stream.close()
        deadline = time.monotonic() + 30
        while self.scheduler_tasks() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.scheduler_tasks(), 0)

    def test_program_writes_the_frame_and_says_a_message_failed(self):
        out = os.path.join(self.tmp.name, "frame.pkl")
        done = subprocess.run([PYTHON, os.path.join(SCALE_OUT, "dask_records.py"), "--workers",
                               "2", "--files-per-shard", "500", "-o", out, *self.inputs],
                              stderr=subprocess.PIPE, check=False)
        self.assertEqual(done.returncode, 1, done.stderr.decode(errors="replace"))
        self.assertIn(b"2352 records, 2 failed", done.stderr)
        frame = pandas.read_pickle(out)
        self.assertEqual(list(frame["source.path"]), [r["source"]["path"] for r in self.expected])


if __name__ == "__main__":
    unittest.main()
