"""Cutting an archive into shards and running mimeinfo --jsonl on one shard.

A shard is a list of inputs for one `mimeinfo --jsonl` run: one mbox, one
Maildir (its Maildir++ subfolders with it), or up to N message files; a
folder holding links or special files is one shard of its own, walked by
mimeinfo, which records links as skipped rather than following them. The
shards are cut in the order a single `mimeinfo --jsonl` run visits the same
inputs, so the outputs put in shard order are that run's records, byte for
byte.

With follow (mimeinfo's --follow), the plan follows links as that run
does: a link is taken for what it leads to, no directory is entered twice
(by device and inode, over the whole plan), and what the run would say of
a link in a record of its own (a directory already walked, a dangling link
or a loop of links) is a one-record shard, written without running
mimeinfo. A Maildir is still walked by the run of its shard, which knows
only its own directories: a directory inside it that the rest of the plan
reached first is read there again (the plan says so on standard error).

Only the standard library: the same module serves the Dask program, the GNU
parallel wrapper (copied to each host) and the tests.
"""

from __future__ import annotations

import dataclasses
import gzip
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import uuid

DEFAULT_FILES_PER_SHARD = 2000


@dataclasses.dataclass
class Shard:
    number: int  # from 1, in visiting order
    # "mbox", "maildir", "folder" (walked whole), "files", or "record" (the
    # one record of record, for its one path, written as it is)
    kind: str
    paths: list  # bytes paths, in visiting order
    record: bytes = b""

    def name(self) -> str:
        return f"shard-{self.number:06d}"

    def to_json(self) -> str:
        obj = {"number": self.number, "kind": self.kind,
               "paths": [os.fsdecode(p) for p in self.paths]}
        if self.record:
            obj["record"] = os.fsdecode(self.record)
        return json.dumps(obj)

    @staticmethod
    def from_json(text: str) -> "Shard":
        obj = json.loads(text)
        return Shard(obj["number"], obj["kind"], [os.fsencode(p) for p in obj["paths"]],
                     os.fsencode(obj.get("record", "")))


def _is_mbox(path: bytes) -> bool:
    try:
        with open(path, "rb") as f:
            return f.read(5) == b"From "
    except OSError:
        return False  # mimeinfo reports it in a record of its own


def _is_maildir(path: bytes, follow: bool = False) -> bool:
    return all(os.path.isdir(os.path.join(path, sub)) and
               (follow or not os.path.islink(os.path.join(path, sub)))
               for sub in (b"cur", b"new"))


def _identity(st) -> tuple:
    return (st.st_dev, st.st_ino)


def _maildir_directories(path: bytes):
    """The directories a walk of the Maildir path enters, following links.

    Its cur/ and new/, and each Maildir++ subfolder (a dot name) with its
    own, the walk's order kept; an explicit stack, as everywhere here.
    """
    pending = [path]
    while pending:
        folder = pending.pop()
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            continue
        below = []
        for name in names:
            if name not in (b"cur", b"new") and not (len(name) > 1 and name.startswith(b".")):
                continue
            inner = _join(folder, name)
            try:
                st = os.stat(inner)
            except OSError:
                continue
            if stat.S_ISDIR(st.st_mode):
                yield inner, st
                if name.startswith(b".") and _is_maildir(inner, True):
                    below.append(inner)
        pending.extend(reversed(below))


def _skipped_record(path: bytes, why: str) -> bytes:
    return ('{"source": {"path": ' + _json_text(os.fsdecode(path)) + ', "skipped": ' +
            _json_text(why) + "}}\n").encode("utf-8", "surrogateescape")


def _entry_mode(path: bytes) -> int:
    try:
        return os.lstat(path).st_mode
    except OSError:
        return 0  # vanished: whatever mimeinfo's own walk makes of it


def _join(directory: bytes, name: bytes) -> bytes:
    # The same spelling mimeinfo gives a walked path, so records compare.
    return directory + name if directory.endswith(b"/") else directory + b"/" + name


def plan(inputs, files_per_shard: int = DEFAULT_FILES_PER_SHARD, follow: bool = False) -> list:
    """The shards of inputs (paths as str or bytes), in visiting order.

    follow: links inside the inputs are followed, as mimeinfo --follow does.
    """
    shards: list = []
    batch: list = []
    entered: set = set()  # with follow: every directory the run enters

    def flush():
        if batch:
            shards.append(Shard(len(shards) + 1, "files", batch.copy()))
            batch.clear()

    def add_file(path: bytes):
        batch.append(path)
        if len(batch) >= files_per_shard:
            flush()

    def add_whole(kind: str, path: bytes, record: bytes = b""):
        flush()
        shards.append(Shard(len(shards) + 1, kind, [path], record))

    # An explicit stack instead of recursion: a deep tree of folders must not
    # reach Python's recursion limit. Inputs named by the caller are followed
    # when they are links, as mimeinfo follows them.
    pending = [(os.fsencode(p), True) for p in reversed(list(inputs))]
    while pending:
        path, named = pending.pop()
        try:
            st = os.stat(path) if named or follow else os.lstat(path)
        except OSError as error:
            if follow and not named:
                # A link that leads nowhere: the run's own error record.
                add_whole("record", path, _rest_record(
                    path, f"cannot follow {os.fsdecode(path)}: {os.strerror(error.errno)}"))
            else:
                add_file(path)  # vanished or unreadable: mimeinfo says which
            continue
        if stat.S_ISDIR(st.st_mode):
            if follow:
                if _identity(st) in entered:
                    why = ("symbolic link to a directory already walked"
                           if not named and os.path.islink(path) else "directory already walked")
                    add_whole("record", path, _skipped_record(path, why))
                    continue
                entered.add(_identity(st))
            if _is_maildir(path, follow):
                add_whole("maildir", path)
                if follow:
                    for inner, inner_st in _maildir_directories(path):
                        if _identity(inner_st) in entered:
                            sys.stderr.write(f"shards.py: {os.fsdecode(inner)} is read again "
                                             "in its Maildir's shard\n")
                        entered.add(_identity(inner_st))
                continue
            try:
                names = sorted(os.listdir(path))
            except OSError:
                add_file(path)
                continue
            if follow:
                # What is neither a file nor a directory behind a link (a
                # FIFO, a device) is left out by the run without a record,
                # as it is without a link; a link that leads nowhere is
                # kept for its record.
                entries = []
                for n in names:
                    entry = _join(path, n)
                    mode = _entry_mode(entry)
                    if stat.S_ISLNK(mode):
                        try:
                            mode = os.stat(entry).st_mode
                        except OSError:
                            entries.append((n, mode))
                            continue
                    if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
                        entries.append((n, mode))
                pending.extend((_join(path, n), False) for n, _ in reversed(entries))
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
    """mimeinfo could not run the shard at all (bad usage, not found)."""


# A record line up to this size is looked at whole; past it only its start
# and its end are kept (the "source" member comes first, "error" and
# "skipped" last), so a record of any size costs this much memory at most.
_LINE_KEPT = 1 << 20
_BLOCK = 1 << 20
# Messages mimeinfo may hold between reading and writing, per worker thread
# and beyond: its batches of 32 messages, jobs + 4 of them in flight.
_IN_FLIGHT_PER_JOB = 32


class _RecordCounter:
    """Counts the records of a stream of JSON lines as they pass through."""

    def __init__(self):
        self.records = 0  # whole lines
        self.messages = 0
        self.failures = 0
        self.skipped = 0
        self.last_head = b""  # the start of the last whole record

    def line(self, head, tail, whole: bool) -> None:
        self.records += 1
        self.last_head = head
        # A skipped entry is a short record: {"source": {"path": ..., "skipped": ...}}.
        obj = _loads_if(head, (b'"error"', b'"skipped"')) if whole else _last_member(tail)
        source = obj.get("source") if obj is not None else None
        if isinstance(source, dict) and "skipped" in source:
            self.skipped += 1
            return
        self.messages += 1
        if obj is not None and "error" in obj:
            self.failures += 1


def _source_path(head) -> bytes | None:
    """The source path a record begins with, from its first bytes."""
    prefix = b'{"source": '
    if not head.startswith(prefix):
        return None
    try:
        source, _ = json.JSONDecoder().raw_decode(bytes(head[len(prefix):]).decode(
            "utf-8", "surrogateescape"))
    except ValueError:
        return None
    path = source.get("path") if isinstance(source, dict) else None
    return os.fsencode(path) if isinstance(path, str) else None


def _loads_if(line, needles) -> dict | None:
    if not any(n in line for n in needles):
        return None
    try:
        obj = json.loads(line)
    except ValueError:
        return None
    return obj if isinstance(obj, dict) else None


def _last_member(tail: bytes) -> dict | None:
    """The record's "error", its last member when it has one, as a dict."""
    # Inside a JSON string every quote is escaped, so these bytes only stand
    # where a member begins.
    at = tail.rfind(b', "error": ')
    if at < 0:
        return None
    try:
        obj = json.loads(b"{" + tail[at + 2:])
    except ValueError:
        return None
    return obj if isinstance(obj, dict) else None


class _RecordCopier:
    """Copies mimeinfo's records to out in blocks, never holding a record.

    Only whole lines reach out: the line in progress is held up to
    _LINE_KEPT bytes and beyond that spilled into a scratch file, so a run
    that dies mid-record leaves out holding whole records only.
    """

    def __init__(self, out, scratch_dir: str):
        self.out = out
        self.scratch_dir = scratch_dir
        self.counter = _RecordCounter()
        self.head = bytearray()  # the start of the line in progress
        self.tail = bytearray()  # its last _LINE_KEPT bytes, once spilled
        self.spill = None  # scratch file of the line in progress

    def feed(self, block: bytes) -> None:
        start = 0
        while start < len(block):
            newline = block.find(b"\n", start)
            end = len(block) if newline < 0 else newline + 1
            self._add(block[start:end])
            if newline >= 0:
                self._end_line()
            start = end

    def _add(self, piece: bytes) -> None:
        if self.spill is None and len(self.head) + len(piece) <= _LINE_KEPT:
            self.head += piece
            return
        if self.spill is None:
            self.spill = tempfile.TemporaryFile(dir=self.scratch_dir, prefix=".record-")
            self.spill.write(self.head)
            self.tail = bytearray(self.head)
        self.spill.write(piece)
        self.tail += piece
        if len(self.tail) > 2 * _LINE_KEPT:
            del self.tail[:-_LINE_KEPT]

    def _end_line(self) -> None:
        if self.spill is None:
            self.out.write(self.head)
            self.counter.line(self.head, b"", True)
        else:
            self.spill.seek(0)
            while True:
                chunk = self.spill.read(_BLOCK)
                if not chunk:
                    break
                self.out.write(chunk)
            self.spill.close()
            self.spill = None
            self.counter.line(self.head[:_LINE_KEPT], bytes(self.tail), False)
        self.head = bytearray()
        self.tail = bytearray()

    def drop_partial(self) -> bool:
        """Forgets a line left unfinished; True when there was one."""
        partial = bool(self.head) or self.spill is not None
        if self.spill is not None:
            self.spill.close()
            self.spill = None
        self.head = bytearray()
        self.tail = bytearray()
        return partial


def _drain(stream, keep: int, kept: list) -> None:
    # Standard error is read as it comes, so mimeinfo never blocks on it;
    # only its last bytes are kept for the report.
    buffer = bytearray()
    while True:
        chunk = stream.read1(65536) if hasattr(stream, "read1") else stream.read(65536)
        if not chunk:
            break
        buffer += chunk
        if len(buffer) > 2 * keep:
            del buffer[:-keep]
    kept.append(bytes(buffer[-keep:]))


def _run_once(command, paths, copier):
    """Runs mimeinfo over paths, copying its records; its status and stderr tail."""
    # The list goes through a file, not a pipe: mimeinfo reads it as it goes
    # while its records fill our end of the other pipe, and a pipe written
    # whole before reading would deadlock once both fill. The file is in the
    # system's scratch folder, so a task killed here leaves nothing among the
    # outputs.
    with tempfile.NamedTemporaryFile(prefix="mimeinfo-list-") as listing:
        for path in paths:
            listing.write(path + b"\0")
        listing.flush()
        with subprocess.Popen([*command, "--null", "--files-from", listing.name],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as proc:
            kept: list = []
            reader = threading.Thread(target=_drain, args=(proc.stderr, 8192, kept), daemon=True)
            reader.start()
            while True:
                block = proc.stdout.read1(_BLOCK)
                if not block:
                    break
                copier.feed(block)
            status = proc.wait()
            reader.join()
    return status, kept[0] if kept else b""


def _resume_at(inputs, counter, done: int) -> int:
    """Where the inputs not yet read begin, after a run that wrote done records.

    An input gives one record, as a rule: done is the answer. The last
    record's own path says so for sure, should an input have given more or
    none (a file that turned into an mbox since the plan).
    """
    if done == 0:
        return 0
    path = _source_path(counter.last_head)
    if path is None or (done <= len(inputs) and inputs[done - 1] == path):
        return min(done, len(inputs))
    found = [i for i, p in enumerate(inputs) if p == path]
    if not found:
        return min(done, len(inputs))
    return min(found, key=lambda i: abs(i - (done - 1))) + 1


# What mimeinfo escapes beyond what json.dumps does: each byte of a name
# that is no UTF-8 (a lone surrogate here, from surrogateescape) and the
# characters a terminal would act on.
_ESCAPED = re.compile("[\udc80-\udcff\u0080-\u009f\u061c\u200e\u200f\u202a-\u202e"
                      "\u2066-\u2069]")


def _json_text(value: str) -> str:
    """value as mimeinfo writes a JSON string, so a record made here is its own."""
    return _ESCAPED.sub(lambda m: f"\\u{ord(m.group()):04x}",
                        json.dumps(value, ensure_ascii=False))


def _failed_record(path: bytes, error: str) -> bytes:
    # The shape of mimeinfo's own record for a message it could not read.
    return ('{"source": {"path": ' + _json_text(os.fsdecode(path)) +
            ', "index": 1, "offset": 0, "size": 0}, "error": ' + _json_text(error) +
            "}\n").encode("utf-8", "surrogateescape")


def _rest_record(path: bytes, error: str) -> bytes:
    return ('{"source": {"path": ' + _json_text(os.fsdecode(path)) + '}, "error": ' +
            _json_text(error) + "}\n").encode("utf-8", "surrogateescape")


def _how_it_ended(status: int) -> str:
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        return f"mimeinfo was killed by {name}"
    return f"mimeinfo exited with status {status}"


def _sqlite_counts(path: str) -> tuple:
    """Messages, failed messages and skipped links of a shard's database."""
    import sqlite3
    db = sqlite3.connect(path)
    try:
        return db.execute(
            "SELECT (SELECT count(*) FROM messages), "
            "(SELECT count(*) FROM messages WHERE error IS NOT NULL), "
            "(SELECT count(*) FROM sources WHERE skipped IS NOT NULL)").fetchone()
    finally:
        db.close()


def _run_sqlite_shard(shard: Shard, output_dir: str, mimeinfo: str, extra_args,
                      jobs: int) -> dict:
    """run_shard's --sqlite form: the shard into output_dir/shard-NNNNNN.sqlite.

    The database is written under a temporary name and renamed when whole. A
    mimeinfo that dies leaves whole messages in it, but not all of the
    shard's: the task fails (Dask runs it again) and keeps nothing, since a
    merge of an incomplete shard would lose messages without a word.
    """
    if shard.kind == "record":
        raise ShardError(f"{shard.name()}: a shard of one record (with --follow) has no "
                         "database; run without --sqlite")
    final = os.path.join(output_dir, shard.name() + ".sqlite")
    temporary = os.path.join(output_dir, f".{shard.name()}.{uuid.uuid4().hex}.tmp")
    started = time.monotonic()
    try:
        with tempfile.NamedTemporaryFile(prefix="mimeinfo-list-") as listing:
            for path in shard.paths:
                listing.write(path + b"\0")
            listing.flush()
            try:
                proc = subprocess.Popen(
                    [mimeinfo, "--jsonl", "--sqlite", temporary, "--quiet", "--jobs", str(jobs),
                     *extra_args, "--null", "--files-from", listing.name],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            except OSError as error:
                raise ShardError(f"{shard.name()}: cannot run {mimeinfo}: {error}") from error
            with proc:
                kept: list = []
                _drain(proc.stderr, 8192, kept)
                status = proc.wait()
        if status not in (0, 1):
            ended = (_how_it_ended(status) if status < 0 else
                     f"{mimeinfo} exited with {status}")
            raise ShardError(f"{shard.name()}: {ended}: "
                             f"{(kept[0] if kept else b'').decode(errors='replace').strip()}")
        messages, failures, skipped = _sqlite_counts(temporary)
        os.replace(temporary, final)
    finally:
        for leftover in (temporary, temporary + "-wal", temporary + "-shm"):
            if os.path.exists(leftover):
                os.unlink(leftover)
    return {
        "shard": shard.name(),
        "kind": shard.kind,
        "output": os.path.basename(final),
        "messages": messages,
        "failures": failures,
        "bytes": _input_bytes(shard.paths),
        "seconds": round(time.monotonic() - started, 3),
        "skipped": skipped,
    }


def run_shard(shard: Shard, output_dir: str, mimeinfo: str = "mimeinfo",
              extra_args=(), compress: bool = False, jobs: int = 1,
              sqlite: bool = False) -> dict:
    """Runs mimeinfo --jsonl on one shard into output_dir; returns its manifest row.

    The records are written under a temporary name and renamed when whole, so
    a task that dies or is retried never leaves half a file under the final
    name, and a retry simply writes it again. When mimeinfo itself dies (a
    crash, the out-of-memory killer), the records it wrote stay; in a shard of
    files each message it dies on becomes a failed record and the others are
    read, and in a shard of one mbox, Maildir or folder the rest of that
    input becomes one failed record. The records pass through in blocks: no
    record is held whole, however large.

    sqlite: the shard goes into a database of its own (mimeinfo --sqlite),
    output_dir/shard-NNNNNN.sqlite, for merge_sqlite.py to join.
    """
    if sqlite:
        return _run_sqlite_shard(shard, output_dir, mimeinfo, extra_args, jobs)
    final = os.path.join(output_dir, shard.name() + (".jsonl.gz" if compress else ".jsonl"))
    temporary = os.path.join(output_dir, f".{shard.name()}.{uuid.uuid4().hex}.tmp")
    command = [mimeinfo, "--jsonl", "--quiet", "--jobs", str(jobs), *extra_args]
    started = time.monotonic()
    try:
        opener = gzip.open if compress else open
        with opener(temporary, "wb") as out:
            copier = _RecordCopier(out, output_dir)
            # The record the run would have written is known from the plan.
            remaining = [] if shard.kind == "record" else list(shard.paths)
            if shard.kind == "record":
                copier.feed(shard.record)
            alone = 0  # inputs still to run one a process, after a crash
            while remaining:
                count = 1 if alone else len(remaining)
                before = copier.counter.records
                try:
                    status, errors = _run_once(command, remaining[:count], copier)
                except OSError as error:
                    raise ShardError(f"{shard.name()}: cannot run {mimeinfo}: {error}") from error
                copier.drop_partial()
                done = copier.counter.records - before
                if status >= 0 and status not in (0, 1):
                    # Refused (bad usage) or broken: not the messages' fault,
                    # so the task fails and may be retried.
                    raise ShardError(f"{shard.name()}: {mimeinfo} exited with {status}: "
                                     f"{errors.decode(errors='replace').strip()}")
                if status >= 0:
                    remaining = remaining[count:]
                    alone = max(alone - 1, 0)
                    continue
                ended = _how_it_ended(status)
                if shard.kind != "files":
                    copier.feed(_rest_record(remaining[0], ended + f" after {done} records; "
                                             "the rest of this input was not read"))
                    break
                if alone:
                    # Dead after its record was written, the input is read.
                    if done == 0:
                        copier.feed(_failed_record(remaining[0], ended + " while reading it"))
                    remaining = remaining[1:]
                    alone -= 1
                    continue
                # A file shard's records follow its inputs in order, so the
                # message at fault is among the next ones in flight: each of
                # those runs alone, to keep every record but its own. They
                # begin after the input of the last record written.
                remaining = remaining[_resume_at(remaining, copier.counter, done):]
                alone = min(len(remaining), _IN_FLIGHT_PER_JOB * (jobs + 4))
        os.replace(temporary, final)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
    counter = copier.counter
    return {
        "shard": shard.name(),
        "kind": shard.kind,
        "output": os.path.basename(final),
        "messages": counter.messages,
        "failures": counter.failures,
        "bytes": _input_bytes(shard.paths),
        "seconds": round(time.monotonic() - started, 3),
        "skipped": counter.skipped,
    }


def missing_row(shard: Shard) -> dict:
    """The manifest row of a --sqlite shard that could not be run: no output."""
    return {"shard": shard.name(), "kind": shard.kind, "output": "-", "messages": 0,
            "failures": 0, "bytes": _input_bytes(shard.paths), "seconds": 0, "skipped": 0}


MANIFEST_COLUMNS = ("shard", "kind", "output", "messages", "failures", "bytes", "seconds",
                    "skipped")


def manifest_line(row: dict) -> str:
    return "\t".join(str(row[c]) for c in MANIFEST_COLUMNS) + "\n"


def write_manifest(path: str, rows) -> None:
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("\t".join(MANIFEST_COLUMNS) + "\n")
        for row in sorted(rows, key=lambda r: r["shard"]):
            f.write(manifest_line(row))
    os.replace(path + ".tmp", path)


def write_plan(shard_list, directory: str) -> list:
    """Writes each shard to directory/shard-NNNNNN.json; their paths, in order.

    A shard goes to a job as a file, never as an argument: a shard of 2,000
    long paths is far past any command line's limit.
    """
    os.makedirs(directory, exist_ok=True)
    names = []
    for shard in shard_list:
        path = os.path.join(directory, shard.name() + ".json")
        with open(path, "w", encoding="ascii") as f:
            f.write(shard.to_json() + "\n")
        names.append(path)
    return names


def read_shard(path: str) -> Shard:
    with open(path, encoding="ascii") as f:
        return Shard.from_json(f.read())


def main(argv=None) -> int:
    """Command line of the module itself, used by the GNU parallel wrapper:

      shards.py plan [--files-per-shard N] --write DIR [--relative-to BASE] [--absolute]
                     [--follow] INPUT...
                      writes DIR/shard-NNNNNN.json a shard, prints their paths
                      (relative to BASE when given) a line each; --follow:
                      links followed as mimeinfo --follow follows them
      shards.py run SHARD_FILE OUTPUT_DIR [--mimeinfo P] [--compress | --sqlite] [--jobs N]
                    [-- ARGS]
                      runs it, prints its manifest line; --sqlite: into a
                      database of its own, shard-NNNNNN.sqlite
    """
    import argparse
    parser = argparse.ArgumentParser(prog="shards.py")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plan")
    p.add_argument("--files-per-shard", type=int, default=DEFAULT_FILES_PER_SHARD)
    p.add_argument("--write", required=True, metavar="DIR")
    p.add_argument("--relative-to", metavar="BASE")
    p.add_argument("--absolute", action="store_true",
                   help="name the inputs by absolute paths (links in them kept)")
    p.add_argument("--follow", action="store_true",
                   help="follow links inside the inputs, as mimeinfo --follow does")
    p.add_argument("inputs", nargs="+")
    r = sub.add_parser("run")
    r.add_argument("shard_file")
    r.add_argument("output_dir")
    r.add_argument("--mimeinfo", default="mimeinfo")
    r.add_argument("--compress", action="store_true")
    r.add_argument("--jobs", type=int, default=1)
    r.add_argument("--sqlite", action="store_true")
    argv = list(sys.argv[1:] if argv is None else argv)
    # What follows "--" goes to mimeinfo as it is. argparse would take the
    # empty list for the optional positional before the options between,
    # and then refuse the words after "--".
    extra = []
    if argv[:1] == ["run"] and "--" in argv:
        at = argv.index("--")
        argv, extra = argv[:at], argv[at + 1:]
    args = parser.parse_args(argv)
    if args.command == "run":
        args.extra = extra
    if args.command == "plan":
        inputs = [os.path.abspath(p) for p in args.inputs] if args.absolute else args.inputs
        for path in write_plan(plan(inputs, args.files_per_shard, args.follow),
                                                 args.write):
            if args.relative_to:
                path = os.path.relpath(path, args.relative_to)
            sys.stdout.write(path + "\n")
        return 0
    os.makedirs(args.output_dir, exist_ok=True)
    if args.sqlite and args.compress:
        parser.error("--sqlite writes a database, which --compress does not take")
    row = run_shard(read_shard(args.shard_file), args.output_dir, args.mimeinfo,
                    args.extra, args.compress, args.jobs, args.sqlite)
    sys.stdout.write(manifest_line(row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
