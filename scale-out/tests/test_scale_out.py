"""The scale-out runs against one plain mimeinfo --jsonl run over the same archive.

Run with Debian's Python (python3-distributed, parallel installed):
  MIMEINFO=build/release/app/mimeinfo /usr/bin/python3 -m unittest discover -s scale-out/tests -v
"""

from __future__ import annotations

import glob
import gzip
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCALE_OUT = os.path.dirname(HERE)
REPO = os.path.dirname(SCALE_OUT)
MIMEINFO = os.path.abspath(os.environ.get("MIMEINFO", os.path.join(REPO, "build/release/app/mimeinfo")))
PYTHON = "/usr/bin/python3"  # the one Debian's python3-distributed serves

sys.path.insert(0, SCALE_OUT)
import shards  # noqa: E402


def message(n: int, broken: bool = False) -> bytes:
    """A small message of one of a few shapes, different for every n."""
    date = "31 Feb 2000 10:00:00 +0000" if broken else f"{1 + n % 28} Mar 2021 10:{n % 60:02d}:00 +0100"
    head = (f"From: Sender {n} <s{n}@example.org>\r\nTo: r{n}@example.net\r\n"
            f"Subject: =?UTF-8?Q?Nachricht_Nr=2E_{n}_=C3=BC?=\r\nDate: {date}\r\n"
            "MIME-Version: 1.0\r\n")
    shape = n % 4
    if shape == 0:
        body = head + "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello " + str(n) + "\r\n"
    elif shape == 1:
        body = (head + "Content-Type: text/plain; charset=iso-8859-1\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe, " + str(n) + "=\r\n!\r\n")
    elif shape == 2:
        body = (head + "Content-Type: multipart/mixed; boundary=\"b" + str(n) + "\"\r\n\r\n"
                f"--b{n}\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>{n}</p>\r\n"
                f"--b{n}\r\nContent-Type: application/octet-stream; name=\"a{n}.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgc=\r\n"
                f"--b{n}--\r\n")
    else:
        body = (head + "Content-Type: text/plain; charset=koi8-r\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n8NLJ18XU\r\n"
                "\r\nFrom here on a line that an mbox escapes\r\n")
    return body.encode("ascii")


def mbox(messages) -> bytes:
    out = []
    for i, m in enumerate(messages):
        out.append(f"From sender{i}@example.org Mon Mar  1 10:00:00 2021\n".encode())
        out.append(m.replace(b"\r\n", b"\n").replace(b"\nFrom ", b"\n>From ") + b"\n")
    return b"".join(out)


def make_archive(root: str, broken: bool = False) -> list:
    """2,350 messages: three mboxes, two Maildirs (one with a subfolder),
    and a folder of files. Returns the inputs in the order given to the runs."""
    n = 0

    def take(count):
        nonlocal n
        batch = [message(n + i) for i in range(count)]
        n += count
        return batch

    inputs = []
    for k in range(3):
        path = os.path.join(root, f"list-{k}.mbox")
        batch = take(400)
        if broken and k == 1:
            batch[200] = message(10_000, broken=True)
        with open(path, "wb") as f:
            f.write(mbox(batch))
        inputs.append(path)
    for k in range(2):
        maildir = os.path.join(root, f"Maildir-{k}")
        folders = [maildir] + ([os.path.join(maildir, ".Archive")] if k == 0 else [])
        for folder in folders:
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(folder, sub))
            for i, m in enumerate(take(150)):
                sub = "cur" if i % 3 else "new"
                name = f"{1600000000 + i}.M{i}P1.host" + (":2,S" if sub == "cur" else "")
                with open(os.path.join(folder, sub, name), "wb") as f:
                    f.write(m)
            with open(os.path.join(folder, "tmp", "half-written"), "wb") as f:
                f.write(b"never read")
        inputs.append(maildir)
    folder = os.path.join(root, "exported")
    os.makedirs(os.path.join(folder, "2021"))
    for i, m in enumerate(take(700)):
        sub = folder if i % 2 else os.path.join(folder, "2021")
        with open(os.path.join(sub, f"msg-{i:04d}.eml"), "wb") as f:
            f.write(m)
    # A link inside a walk is recorded as skipped, not followed.
    os.symlink("msg-0000.eml", os.path.join(folder, "2021", "zz-link.eml"))
    inputs.append(folder)
    return inputs


def single_run(inputs) -> bytes:
    done = subprocess.run([MIMEINFO, "--jsonl", "--quiet", "-j", "2", *inputs],
                          stdout=subprocess.PIPE, check=False)
    assert done.returncode in (0, 1), done.returncode
    return done.stdout


def read_manifest(outdir: str) -> list:
    with open(os.path.join(outdir, "manifest.tsv"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[1:]]


def joined_outputs(outdir: str) -> bytes:
    out = []
    for row in read_manifest(outdir):  # sorted by shard name = visiting order
        path = os.path.join(outdir, row["output"])
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as f:
            out.append(f.read())
    return b"".join(out)


class ScaleOutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(MIMEINFO, os.X_OK):
            raise unittest.SkipTest(f"no mimeinfo at {MIMEINFO}")
        cls.tmp = tempfile.TemporaryDirectory(prefix="scale-out-")
        cls.root = cls.tmp.name
        os.makedirs(os.path.join(cls.root, "good"))
        cls.inputs = make_archive(os.path.join(cls.root, "good"))
        cls.expected = single_run(cls.inputs)
        os.makedirs(os.path.join(cls.root, "bad"))
        cls.bad_inputs = make_archive(os.path.join(cls.root, "bad"), broken=True)
        cls.bad_expected = single_run(cls.bad_inputs)
        # mimeinfo must be found as "mimeinfo" by the workers too.
        os.environ["PATH"] = os.path.dirname(MIMEINFO) + os.pathsep + os.environ["PATH"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def outdir(self, name: str) -> str:
        return os.path.join(self.root, "out-" + name)

    def dask(self, inputs, outdir, *extra):
        return subprocess.run([PYTHON, os.path.join(SCALE_OUT, "dask_run.py"), "--workers", "2",
                               "--files-per-shard", "100", "-o", outdir, *extra, *inputs],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)

    def test_plan_keeps_the_visiting_order(self):
        plan = shards.plan(self.inputs, 100)
        kinds = [s.kind for s in plan]
        # exported/2021 holds a link, so it is walked whole; exported's own
        # 350 files come after it in 4 shards of at most 100.
        self.assertEqual(kinds, ["mbox"] * 3 + ["maildir"] * 2 + ["folder"] + ["files"] * 4)
        self.assertEqual([s.number for s in plan], list(range(1, len(plan) + 1)))
        self.assertTrue(plan[5].paths[0].endswith(b"exported/2021"), plan[5].paths)
        files = [p for s in plan[6:] for p in s.paths]
        self.assertEqual(len(files), 350)
        self.assertTrue(files[0].endswith(b"exported/msg-0001.eml"), files[0])

    def test_expected_run_reads_every_message(self):
        self.assertEqual(self.expected.count(b"\n"), 2351)  # the link's record too
        self.assertNotIn(b'"error"', self.expected)

    def test_dask_local_cluster_gives_the_single_run(self):
        outdir = self.outdir("dask")
        done = self.dask(self.inputs, outdir, "--compress")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(joined_outputs(outdir), self.expected)
        rows = read_manifest(outdir)
        self.assertEqual(sum(int(r["messages"]) for r in rows), 2351)
        self.assertEqual(sum(int(r["failures"]) for r in rows), 0)
        self.assertEqual(glob.glob(os.path.join(outdir, ".*.tmp")), [])

    def test_a_broken_message_shows_in_manifest_and_status(self):
        outdir = self.outdir("dask-bad")
        done = self.dask(self.bad_inputs, outdir)
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        self.assertEqual(joined_outputs(outdir), self.bad_expected)
        failed = [r for r in read_manifest(outdir) if r["failures"] != "0"]
        self.assertEqual([(r["kind"], r["failures"]) for r in failed], [("mbox", "1")])

    def test_a_worker_killed_mid_run_changes_nothing(self):
        from distributed import Client, LocalCluster
        outdir = self.outdir("dask-kill")
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            pids = sorted(client.run(os.getpid).values())
            run = subprocess.Popen([PYTHON, os.path.join(SCALE_OUT, "dask_run.py"),
                                    "--scheduler", cluster.scheduler_address,
                                    "--files-per-shard", "20", "-o", outdir, *self.inputs],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 120
            while not glob.glob(os.path.join(outdir, "shard-*")) and time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(pids[0], signal.SIGKILL)
            _, stderr = run.communicate(timeout=600)
            self.assertEqual(run.returncode, 0, stderr.decode())
            client.wait_for_workers(2)
            # The nanny started a new process in place of the one killed.
            self.assertNotIn(pids[0], client.run(os.getpid).values())
        self.assertEqual(joined_outputs(outdir), self.expected)

    def test_gnu_parallel_gives_the_single_run(self):
        outdir = self.outdir("parallel")
        done = subprocess.run(["bash", os.path.join(SCALE_OUT, "parallel_run.sh"), "-j", "2",
                               "--files-per-shard", "100", "-o", outdir, *self.bad_inputs],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        self.assertEqual(joined_outputs(outdir), self.bad_expected)
        rows = read_manifest(outdir)
        self.assertEqual(sum(int(r["messages"]) for r in rows), 2351)
        self.assertEqual(sum(int(r["failures"]) for r in rows), 1)


if __name__ == "__main__":
    unittest.main()
