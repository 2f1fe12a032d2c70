"""Cutting an archive into shards and running mimeinfo --jsonl on one shard.

A shard is a list of inputs for one `mimeinfo --jsonl` run: one mbox, one
Maildir (its Maildir++ subfolders with it), or up to N message files; a
folder holding links or special files is one shard of its own, walked by
mimeinfo, which records links as skipped rather than following them. The
shards are cut in the order a single `mimeinfo --jsonl` run visits the same
inputs, so the outputs put in shard order are that run's records, byte for
byte.

Only the standard library: the same module serves the Dask program, the GNU
parallel wrapper (copied to each host) and the tests.
"""

from __future__ import annotations

import dataclasses
import gzip
import json
import os
import stat
import subprocess
import sys
import time
import uuid

DEFAULT_FILES_PER_SHARD = 2000


@dataclasses.dataclass
class Shard:
    number: int  # from 1, in visiting order
    kind: str  # "mbox", "maildir", "folder" (walked whole) or "files"
    paths: list  # bytes paths, in visiting order

    def name(self) -> str:
        return f"shard-{self.number:06d}"

    def to_json(self) -> str:
        return json.dumps({"number": self.number, "kind": self.kind,
                           "paths": [os.fsdecode(p) for p in self.paths]})

    @staticmethod
    def from_json(text: str) -> "Shard":
        obj = json.loads(text)
        return Shard(obj["number"], obj["kind"], [os.fsencode(p) for p in obj["paths"]])


def _is_mbox(path: bytes) -> bool:
    try:
        with open(path, "rb") as f:
            return f.read(5) == b"From "
    except OSError:
        return False  # mimeinfo reports it in a record of its own


def _is_maildir(path: bytes) -> bool:
    return all(os.path.isdir(os.path.join(path, sub)) and
               not os.path.islink(os.path.join(path, sub)) for sub in (b"cur", b"new"))


def _entry_mode(path: bytes) -> int:
    try:
        return os.lstat(path).st_mode
    except OSError:
        return 0  # vanished: whatever mimeinfo's own walk makes of it


def _join(directory: bytes, name: bytes) -> bytes:
    # The same spelling mimeinfo gives a walked path, so records compare.
    return directory + name if directory.endswith(b"/") else directory + b"/" + name


def plan(inputs, files_per_shard: int = DEFAULT_FILES_PER_SHARD) -> list:
    """The shards of inputs (paths as str or bytes), in visiting order."""
    shards: list = []
    batch: list = []

    def flush():
        if batch:
            shards.append(Shard(len(shards) + 1, "files", batch.copy()))
            batch.clear()

    def add_file(path: bytes):
        batch.append(path)
        if len(batch) >= files_per_shard:
            flush()

    def add_whole(kind: str, path: bytes):
        flush()
        shards.append(Shard(len(shards) + 1, kind, [path]))

    # An explicit stack instead of recursion: a deep tree of folders must not
    # reach Python's recursion limit. Inputs named by the caller are followed
    # when they are links, as mimeinfo follows them.
    pending = [(os.fsencode(p), True) for p in reversed(list(inputs))]
    while pending:
        path, named = pending.pop()
        try:
            st = os.stat(path) if named else os.lstat(path)
        except OSError:
            add_file(path)  # vanished or unreadable: mimeinfo says which
            continue
        if stat.S_ISDIR(st.st_mode):
            if _is_maildir(path):
                add_whole("maildir", path)
                continue
            try:
                names = sorted(os.listdir(path))
            except OSError:
                add_file(path)
                continue
            entries = [(n, _entry_mode(_join(path, n))) for n in names]
            if any(not (stat.S_ISREG(m) or stat.S_ISDIR(m)) for _, m in entries):
                # A link inside a walk gives a "skipped" record and a FIFO
                # or device is left out: only a walk of the folder itself
                # does that, so the folder stays one shard.
                add_whole("folder", path)
                continue
            pending.extend((_join(path, n), False) for n, _ in reversed(entries))
        elif stat.S_ISREG(st.st_mode) and _is_mbox(path):
            add_whole("mbox", path)
        else:
            add_file(path)
    flush()
    return shards


def _input_bytes(paths) -> int:
    total = 0
    for path in paths:
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode):
            total += st.st_size
        elif stat.S_ISDIR(st.st_mode):
            for root, _dirs, files in os.walk(path):
                for name in files:
                    try:
                        fst = os.lstat(os.path.join(root, name))
                    except OSError:
                        continue
                    if stat.S_ISREG(fst.st_mode):
                        total += fst.st_size
    return total


class ShardError(RuntimeError):
    """mimeinfo could not run the shard at all (bad usage, a crash)."""


def _has_error_key(line: bytes) -> bool:
    if b'"error"' not in line:
        return False
    try:
        return "error" in json.loads(line)
    except ValueError:
        return False


def run_shard(shard: Shard, output_dir: str, mimeinfo: str = "mimeinfo",
              extra_args=(), compress: bool = False, jobs: int = 1) -> dict:
    """Runs mimeinfo --jsonl on one shard into output_dir; returns its manifest row.

    The records are written under a temporary name and renamed when whole, so
    a task that dies or is retried never leaves half a file under the final
    name, and a retry simply writes it again.
    """
    final = os.path.join(output_dir, shard.name() + (".jsonl.gz" if compress else ".jsonl"))
    temporary = os.path.join(output_dir, f".{shard.name()}.{uuid.uuid4().hex}.tmp")
    command = [mimeinfo, "--jsonl", "--quiet", "--jobs", str(jobs), *extra_args,
               "--null", "--files-from", "-"]
    started = time.monotonic()
    messages = failures = 0
    try:
        opener = gzip.open if compress else open
        with opener(temporary, "wb") as out:
            with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) as proc:
                # The list goes in first and whole: it is small beside the
                # records, and mimeinfo reads it before writing much.
                proc.stdin.write(b"".join(p + b"\0" for p in shard.paths))
                proc.stdin.close()
                for line in proc.stdout:
                    out.write(line)
                    messages += 1
                    if _has_error_key(line):
                        failures += 1
                errors = proc.stderr.read()
                status = proc.wait()
        if status not in (0, 1):
            raise ShardError(f"{shard.name()}: {mimeinfo} exited with {status}: "
                             f"{errors.decode(errors='replace').strip()}")
        os.replace(temporary, final)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
    return {
        "shard": shard.name(),
        "kind": shard.kind,
        "output": os.path.basename(final),
        "messages": messages,
        "failures": failures,
        "bytes": _input_bytes(shard.paths),
        "seconds": round(time.monotonic() - started, 3),
    }


MANIFEST_COLUMNS = ("shard", "kind", "output", "messages", "failures", "bytes", "seconds")


def manifest_line(row: dict) -> str:
    return "\t".join(str(row[c]) for c in MANIFEST_COLUMNS) + "\n"


def write_manifest(path: str, rows) -> None:
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("\t".join(MANIFEST_COLUMNS) + "\n")
        for row in sorted(rows, key=lambda r: r["shard"]):
            f.write(manifest_line(row))
    os.replace(path + ".tmp", path)


def main(argv=None) -> int:
    """Command line of the module itself, used by the GNU parallel wrapper:

      shards.py plan [--files-per-shard N] INPUT...    one shard as JSON per line
      shards.py run SHARD_JSON OUTPUT_DIR [--mimeinfo P] [--compress] [--jobs N] [-- ARGS]
                                                      runs it, prints its manifest line
    """
    import argparse
    parser = argparse.ArgumentParser(prog="shards.py")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plan")
    p.add_argument("--files-per-shard", type=int, default=DEFAULT_FILES_PER_SHARD)
    p.add_argument("inputs", nargs="+")
    r = sub.add_parser("run")
    r.add_argument("shard_json")
    r.add_argument("output_dir")
    r.add_argument("--mimeinfo", default="mimeinfo")
    r.add_argument("--compress", action="store_true")
    r.add_argument("--jobs", type=int, default=1)
    r.add_argument("extra", nargs="*")
    args = parser.parse_args(argv)
    if args.command == "plan":
        for shard in plan(args.inputs, args.files_per_shard):
            print(shard.to_json())
        return 0
    os.makedirs(args.output_dir, exist_ok=True)
    row = run_shard(Shard.from_json(args.shard_json), args.output_dir, args.mimeinfo,
                    args.extra, args.compress, args.jobs)
    sys.stdout.write(manifest_line(row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
