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
    """A small message of one of a few shapes, different for every n; broken,
    one that fails: more parts than mimeinfo's limit."""
    if broken:
        return (f"From: Sender {n} <s{n}@example.org>\r\nSubject: parts\r\n"
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
                "--b\r\n\r\nx\r\n" * 10_001 + "--b--\r\n").encode("ascii")
    date = f"{1 + n % 28} Mar 2021 10:{n % 60:02d}:00 +0100"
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
        # The link's record is a skipped entry, not a message.
        self.assertEqual(sum(int(r["messages"]) for r in rows), 2350)
        self.assertEqual(sum(int(r["skipped"]) for r in rows), 1)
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

    def test_gnu_parallel_keeps_relative_inputs_as_given(self):
        relative = [os.path.relpath(p, self.root) for p in self.inputs]
        outdir = self.outdir("parallel-relative")
        done = subprocess.run(["bash", os.path.join(SCALE_OUT, "parallel_run.sh"), "-j", "2",
                               "--files-per-shard", "300", "-o", outdir, *relative],
                              cwd=self.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        single = subprocess.run([MIMEINFO, "--jsonl", "--quiet", *relative], cwd=self.root,
                                stdout=subprocess.PIPE, check=True)
        self.assertEqual(joined_outputs(outdir), single.stdout)

    def test_gnu_parallel_gives_the_single_run(self):
        outdir = self.outdir("parallel")
        done = subprocess.run(["bash", os.path.join(SCALE_OUT, "parallel_run.sh"), "-j", "2",
                               "--files-per-shard", "100", "-o", outdir, *self.bad_inputs],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        self.assertEqual(joined_outputs(outdir), self.bad_expected)
        rows = read_manifest(outdir)
        self.assertEqual(sum(int(r["messages"]) for r in rows), 2350)
        self.assertEqual(sum(int(r["skipped"]) for r in rows), 1)
        self.assertEqual(sum(int(r["failures"]) for r in rows), 1)

    def test_a_remote_job_that_cannot_start_fails_the_run(self):
        # parallel itself reports such a job as done, with no output sent back.
        home = self.outdir("no-shell-home")
        os.makedirs(home)
        outdir = self.outdir("no-shell")
        done = subprocess.run(["bash", os.path.join(SCALE_OUT, "parallel_run.sh"),
                               "-S", "2/somehost", "--mimeinfo", MIMEINFO,
                               "--files-per-shard", "300", "-o", outdir, *self.inputs],
                              env={**os.environ, "PARALLEL_SSH": write_fake_ssh(home),
                                   "HOME": home, "FAKE_NO_SHELL": "1"},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        for n in range(1, len(shards.plan(self.inputs, 300)) + 1):
            self.assertIn(f"parallel_run.sh: shard-{n:06d} gave no result".encode(), done.stderr)


def make_linked_archive(root: str) -> str:
    """A tree of links, as a copy made with cp -s and hand-made links are:
    a folder of 150 linked files, two links to one folder (read once), a
    link back up (a loop), a dangling link, a link to a FIFO (left out), a
    linked Maildir and a linked mbox. Returns the input."""
    store = os.path.join(root, "store")
    os.makedirs(os.path.join(store, "loose"))
    for i in range(150):
        with open(os.path.join(store, "loose", f"m-{i:03d}.eml"), "wb") as f:
            f.write(message(i))
    os.makedirs(os.path.join(store, "shared"))
    with open(os.path.join(store, "shared", "s.eml"), "wb") as f:
        f.write(message(500))
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(store, "md", sub))
    with open(os.path.join(store, "md", "cur", "1.host:2,S"), "wb") as f:
        f.write(message(600))
    with open(os.path.join(store, "box.mbox"), "wb") as f:
        f.write(mbox([message(700 + i) for i in range(5)]))
    os.mkfifo(os.path.join(store, "fifo"))
    linked = os.path.join(root, "linked")
    os.makedirs(os.path.join(linked, "files"))
    for i in range(150):
        os.symlink(f"../../store/loose/m-{i:03d}.eml",
                   os.path.join(linked, "files", f"m-{i:03d}.eml"))
    for name, target in (("a-shared", "../store/shared"), ("b-shared", "../store/shared"),
                         ("box", "../store/box.mbox"), ("fifo", "../store/fifo"),
                         ("gone", "../store/gone"), ("loop", "."), ("mail", "../store/md")):
        os.symlink(target, os.path.join(linked, name))
    # Its name is no UTF-8 and holds a character that turns text around:
    # the record the plan writes for it must still be mimeinfo's own.
    os.symlink(b"../store/gone", os.path.join(os.fsencode(linked), b"gone-\xff\xe2\x80\xae"))
    return linked


class FollowTest(unittest.TestCase):
    """--follow through the plan and the runners: the single run's records."""

    @classmethod
    def setUpClass(cls):
        if not os.access(MIMEINFO, os.X_OK):
            raise unittest.SkipTest(f"no mimeinfo at {MIMEINFO}")
        cls.tmp = tempfile.TemporaryDirectory(prefix="scale-out-follow-")
        cls.root = cls.tmp.name
        cls.input = make_linked_archive(cls.root)
        done = subprocess.run([MIMEINFO, "--jsonl", "--quiet", "--follow", cls.input],
                              stdout=subprocess.PIPE, check=False)
        assert done.returncode == 1, done.returncode  # the dangling link
        cls.expected = done.stdout
        os.environ["PATH"] = os.path.dirname(MIMEINFO) + os.pathsep + os.environ["PATH"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_expected_run_follows_every_link_once(self):
        records = self.expected.splitlines()
        # 150 + 1 + 5 + 1 messages, the second link to shared/ and the loop
        # skipped, the dangling links errors; the FIFO left out.
        self.assertEqual(len(records), 161)
        self.assertEqual(self.expected.count(b'"skipped": '), 2)
        self.assertEqual(self.expected.count(b'"error": "cannot follow '), 2)
        self.assertIn(b'gone-\\udcff\\u202e"', self.expected)

    def test_plan_follows_links_by_the_same_rule(self):
        plan = shards.plan([self.input], 100, follow=True)
        kinds = [s.kind for s in plan]
        # a-shared/s.eml; b-shared, the same folder; box; (fifo left out);
        # files/ in shards of at most 100; gone, gone-\xff...; loop; mail.
        self.assertEqual(kinds, ["files", "record", "mbox", "files", "files", "record", "record",
                                 "record", "maildir"])
        self.assertEqual([len(s.paths) for s in plan if s.kind == "files"], [1, 100, 50])
        self.assertTrue(plan[0].paths[0].endswith(b"linked/a-shared/s.eml"), plan[0].paths)
        self.assertTrue(plan[3].paths[0].endswith(b"linked/files/m-000.eml"), plan[3].paths)
        # Without follow the folder of links is walked whole, links skipped.
        self.assertEqual([s.kind for s in shards.plan([self.input], 100)], ["folder"])

    def test_dask_and_gnu_parallel_give_the_single_run(self):
        for runner in ("dask", "parallel"):
            with self.subTest(runner=runner):
                outdir = os.path.join(self.root, "out-" + runner)
                if runner == "dask":
                    command = [PYTHON, os.path.join(SCALE_OUT, "dask_run.py"), "--workers", "2"]
                else:
                    command = ["bash", os.path.join(SCALE_OUT, "parallel_run.sh"), "-j", "2"]
                done = subprocess.run([*command, "--follow", "--files-per-shard", "100",
                                       "-o", outdir, self.input],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
                self.assertEqual(done.returncode, 1, done.stderr.decode())
                self.assertEqual(joined_outputs(outdir), self.expected)
                rows = read_manifest(outdir)
                self.assertEqual(sum(int(r["messages"]) for r in rows), 159)
                self.assertEqual(sum(int(r["skipped"]) for r in rows), 2)
                self.assertEqual(sum(int(r["failures"]) for r in rows), 2)


# Stands in for mimeinfo in the tests of a run that dies: it runs the real
# one, except that on an input whose path holds "crash" it writes half a
# record and kills itself, as a crash or the out-of-memory killer would (on
# one whose path holds "late", after writing every record); with
# FAKE_BIG_LINE it writes one record of that many bytes instead.
FAKE_MIMEINFO = r"""#!/usr/bin/python3
import os, signal, subprocess, sys
real, args = os.environ["REAL_MIMEINFO"], sys.argv[1:]
big = int(os.environ.get("FAKE_BIG_LINE", "0"))
if big:
    out = sys.stdout.buffer
    out.write(b'{"source": {"path": "big", "index": 1, "offset": 0, "size": 0}, "header": {"subject": "')
    for _ in range(big // 65536):
        out.write(b"A" * 65536)
    out.write(b'"}, "error": "a long one"}\n')
    out.flush()
    sys.exit(1)
listing = args[args.index("--files-from") + 1]
with open(listing, "rb") as f:
    paths = [p for p in f.read().split(b"\0") if p]
crash = [i for i, p in enumerate(paths) if b"crash" in os.path.basename(p)]
late = any(b"late" in os.path.basename(p) for p in paths)
if not crash and not late:
    os.execv(real, [real, *args])
if not crash:  # dies once its records are written
    subprocess.run([real, *args], check=False)
    os.kill(os.getpid(), signal.SIGSEGV)
before = paths[:crash[0]]
sys.stdout.flush()
if before:
    with open(listing, "wb") as f:
        f.write(b"".join(p + b"\0" for p in before))
    subprocess.run([real, *args], check=False)
elif paths[0].endswith(b".mbox"):
    done = subprocess.run([real, *args], stdout=subprocess.PIPE, check=False)
    sys.stdout.buffer.write(b"".join(done.stdout.splitlines(True)[:3]))
sys.stdout.buffer.write(b'{"source": {"pa')
sys.stdout.flush()
os.kill(os.getpid(), signal.SIGSEGV)
"""


# Stands in for ssh in the tests of parallel_run.sh -S: drops the options
# and the host and runs the command here, from $HOME and with the login
# shell in SHELL as sshd's login would (FAKE_NO_SHELL: a host whose login
# sets none); rsync goes through it too.
FAKE_SSH = r"""#!/bin/bash
while [[ $# -gt 0 ]]; do
  case "$1" in
    -o|-l|-p|-S|-i|-F|-c|-e) shift 2 ;;
    -*) shift ;;
    *) shift; break ;;
  esac
done
[[ ${1:-} == -- ]] && shift
cd "$HOME"
if [[ -n ${FAKE_NO_SHELL:-} ]]; then unset SHELL; else export SHELL=/bin/bash; fi
exec bash -c "$*"
"""


def write_fake_ssh(directory: str) -> str:
    path = os.path.join(directory, "fake-ssh")
    with open(path, "w", encoding="ascii") as f:
        f.write(FAKE_SSH)
    os.chmod(path, 0o755)
    return path


def write_fake(directory: str) -> str:
    path = os.path.join(directory, "fake-mimeinfo")
    with open(path, "w", encoding="ascii") as f:
        f.write(FAKE_MIMEINFO)
    os.chmod(path, 0o755)
    return path


class ShardRunTest(unittest.TestCase):
    """One shard's run when mimeinfo dies or writes a huge record."""

    @classmethod
    def setUpClass(cls):
        if not os.access(MIMEINFO, os.X_OK):
            raise unittest.SkipTest(f"no mimeinfo at {MIMEINFO}")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="shard-run-")
        self.root = self.tmp.name
        self.fake = write_fake(self.root)
        os.environ["REAL_MIMEINFO"] = MIMEINFO
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)

    def tearDown(self):
        os.environ.pop("FAKE_BIG_LINE", None)
        self.tmp.cleanup()

    def files(self, count: int, crash_at, late_at=()) -> list:
        paths = []
        for i in range(count):
            name = (f"crash-{i:03d}.eml" if i in crash_at else
                    f"late-{i:03d}.eml" if i in late_at else f"m-{i:03d}.eml")
            path = os.path.join(self.root, name)
            with open(path, "wb") as f:
                f.write(message(i))
            paths.append(os.fsencode(path))
        return paths

    def read(self, row) -> bytes:
        with open(os.path.join(self.out, row["output"]), "rb") as f:
            return f.read()

    def test_a_file_mimeinfo_dies_on_fails_alone(self):
        # 300 files, two of which kill mimeinfo: with more than a batch in
        # flight, the fault is found among them and every other record kept.
        paths = self.files(300, {7, 250})
        row = shards.run_shard(shards.Shard(1, "files", paths), self.out, self.fake)
        lines = self.read(row).splitlines(True)
        expected = single_run([os.fsdecode(p) for p in paths]).splitlines(True)
        for i in (7, 250):
            expected[i] = ('{"source": {"path": "' + os.fsdecode(paths[i]) + '", "index": 1, '
                           '"offset": 0, "size": 0}, "error": "mimeinfo was killed by SIGSEGV '
                           'while reading it"}\n').encode()
        self.assertEqual(lines, expected)
        self.assertEqual((row["messages"], row["failures"]), (300, 2))

    def test_a_file_whose_record_was_written_before_the_death_is_not_failed(self):
        # Run alone after the first death, the file at 20 writes its record
        # and then mimeinfo dies: the record stands, once.
        paths = self.files(50, {7}, {20})
        row = shards.run_shard(shards.Shard(1, "files", paths), self.out, self.fake)
        lines = self.read(row).splitlines(True)
        expected = single_run([os.fsdecode(p) for p in paths]).splitlines(True)
        expected[7] = ('{"source": {"path": "' + os.fsdecode(paths[7]) + '", "index": 1, '
                       '"offset": 0, "size": 0}, "error": "mimeinfo was killed by SIGSEGV '
                       'while reading it"}\n').encode()
        self.assertEqual(lines, expected)
        self.assertEqual((row["messages"], row["failures"]), (50, 1))

    def test_an_mbox_mimeinfo_dies_in_keeps_what_was_written(self):
        path = os.path.join(self.root, "crash.mbox")
        with open(path, "wb") as f:
            f.write(mbox([message(i) for i in range(10)]))
        row = shards.run_shard(shards.Shard(1, "mbox", [os.fsencode(path)]), self.out, self.fake)
        lines = self.read(row).splitlines(True)
        self.assertEqual(lines[:3], single_run([path]).splitlines(True)[:3])
        self.assertEqual(len(lines), 4)
        self.assertIn(b'"error": "mimeinfo was killed by SIGSEGV after 3 records; the rest of '
                      b'this input was not read"}', lines[3])
        self.assertEqual((row["messages"], row["failures"]), (4, 1))

    def test_a_huge_record_is_never_held_whole(self):
        # The runner in a process of its own, so its peak memory is its own.
        size = 128 << 20
        # (VmHWM, not getrusage: a child started by vfork inherits its
        # parent's peak there.)
        code = ("import re, sys; sys.path.insert(0, sys.argv[1]); import shards; "
                "row = shards.run_shard(shards.Shard(1, 'files', [b'x']), sys.argv[2], sys.argv[3]); "
                "peak = re.search(r'VmHWM:\\s*(\\d+)', open('/proc/self/status').read()).group(1); "
                "print(row['messages'], row['failures'], peak)")
        done = subprocess.run([PYTHON, "-c", code, SCALE_OUT, self.out, self.fake],
                              env={**os.environ, "FAKE_BIG_LINE": str(size)},
                              stdout=subprocess.PIPE, check=True, timeout=300)
        messages, failures, peak_kib = map(int, done.stdout.split())
        self.assertEqual((messages, failures), (1, 1))
        self.assertLess(peak_kib, 64 << 10)  # a record of 128 MiB, under 64 MiB held
        self.assertEqual(os.path.getsize(os.path.join(self.out, "shard-000001.jsonl")),
                         size + 114)  # the record around the subject


class ScaleOutSurvivalTest(unittest.TestCase):
    """20,000 files with 200-byte names: shard lists far past a pipe's buffer
    and a command line's limit, and two runs at once on one scheduler."""

    @classmethod
    def setUpClass(cls):
        if not os.access(MIMEINFO, os.X_OK):
            raise unittest.SkipTest(f"no mimeinfo at {MIMEINFO}")
        cls.tmp = tempfile.TemporaryDirectory(prefix="scale-out-names-")
        cls.root = cls.tmp.name
        cls.folder = os.path.join(cls.root, "long-names")
        os.makedirs(cls.folder)
        for i in range(20_000):
            name = f"{i:05d}-" + "n" * 190 + ".eml"
            with open(os.path.join(cls.folder, name), "wb") as f:
                f.write(message(i))
        cls.expected = single_run([cls.folder])
        cls.other = os.path.join(cls.root, "other")
        os.makedirs(cls.other)
        for i in range(300):
            with open(os.path.join(cls.other, f"o-{i:03d}.eml"), "wb") as f:
                f.write(message(50_000 + i))
        cls.other_expected = single_run([cls.other])
        os.environ["PATH"] = os.path.dirname(MIMEINFO) + os.pathsep + os.environ["PATH"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_expected_run_reads_every_file(self):
        self.assertEqual(self.expected.count(b"\n"), 20_000)
        self.assertNotIn(b'"error"', self.expected)

    def test_dask_with_the_default_shard_size(self):
        outdir = os.path.join(self.root, "out-dask")
        done = subprocess.run([PYTHON, os.path.join(SCALE_OUT, "dask_run.py"), "--workers", "2",
                               "-o", outdir, self.folder],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(len(read_manifest(outdir)), 10)
        self.assertEqual(joined_outputs(outdir), self.expected)

    def test_gnu_parallel_with_the_default_shard_size(self):
        outdir = os.path.join(self.root, "out-parallel")
        done = subprocess.run(["bash", os.path.join(SCALE_OUT, "parallel_run.sh"), "-j", "2",
                               "-o", outdir, self.folder],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(len(read_manifest(outdir)), 10)
        self.assertEqual(joined_outputs(outdir), self.expected)
        self.assertEqual(sorted(os.listdir(outdir)),
                         ["manifest.tsv"] + [f"shard-{n:06d}.jsonl" for n in range(1, 11)])

    def test_gnu_parallel_over_ssh(self):
        # Each job gets the runner and its shard's file sent, and sends its
        # output back, with nothing left behind on the host.
        home = os.path.join(self.root, "host-home")
        os.makedirs(home)
        ssh = write_fake_ssh(self.root)
        outdir = os.path.join(self.root, "out-ssh")
        done = subprocess.run(["bash", os.path.join(SCALE_OUT, "parallel_run.sh"),
                               "-S", "2/somehost", "--mimeinfo", MIMEINFO, "-o", outdir,
                               self.folder],
                              env={**os.environ, "PARALLEL_SSH": ssh, "HOME": home},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(joined_outputs(outdir), self.expected)
        # (parallel's own notes of the host stay under sshlogin/.)
        scratch = os.path.join(home, ".parallel", "tmp")
        left = [os.path.join(d, f) for d, _, fs in os.walk(scratch) for f in fs
                if not os.path.relpath(d, scratch).startswith("sshlogin")]
        self.assertEqual(left, [])

    def test_two_runs_at_once_on_one_scheduler_keep_their_own_results(self):
        from distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster):
            runs = [(subprocess.Popen([PYTHON, os.path.join(SCALE_OUT, "dask_run.py"),
                                       "--scheduler", cluster.scheduler_address,
                                       "--files-per-shard", "100", "-o", outdir, inputs],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE), outdir)
                    for inputs, outdir in ((self.other, os.path.join(self.root, "out-a")),
                                           (self.other, os.path.join(self.root, "out-b")))]
            for run, _ in runs:
                _, stderr = run.communicate(timeout=600)
                self.assertEqual(run.returncode, 0, stderr.decode())
        for _, outdir in runs:
            self.assertEqual(joined_outputs(outdir), self.other_expected)


if __name__ == "__main__":
    unittest.main()
