#!/usr/bin/python3
"""Merges the shards' databases of a --sqlite run into one database.

  merge_sqlite.py -o DB OUTDIR        the shards of OUTDIR/manifest.tsv, in its order
  merge_sqlite.py -o DB SHARD.sqlite...   these, in the order given

Each shard's rows are copied with ATTACH and INSERT ... SELECT, column by
column by name, its message ids moved past those of the shards before it, so
the merged database is the one a single `mimeinfo --jsonl --sqlite` run over
the same inputs writes; the full-text index is built again from the texts
the shards keep. DB must not exist: it is written under a temporary name and
renamed when whole. A shard of another schema version than the first, of a
version this merge does not know, or with other tables or columns, is
refused before anything is written.

Exit status: 0 merged, 1 a shard was refused or missing, 2 bad usage.
"""

from __future__ import annotations

import argparse
import os
import sqlite3
import sys

# Version 2, and 3, which adds parts.derived_from: a column flows through
# by its name, so a version that only adds columns needs no more than its
# number here. One that changes what an id means must be looked at first.
KNOWN_VERSIONS = (2, 3)
# The tables ANALYZE keeps its statistics in.
STATISTICS = ("sqlite_stat1", "sqlite_stat4")
# The columns that hold a message's id (sources.id), moved by each shard's
# offset; "rowid" of the full-text table is that id too. A table not named
# here may hold ids the merge would leave wrong, so it is refused.
ID_COLUMNS = {
    "files": None,
    "sources": "id",
    "messages": "id",
    "addresses": "message",
    "parts": "message",
    "findings": "message",
}
FULL_TEXT = "message_text"


class MergeError(RuntimeError):
    pass


def _quote(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


class _Layout:
    """What a database holds: version, tables and their columns, the schema's SQL."""

    def __init__(self, db: sqlite3.Connection, schema: str, label: str):
        self.version = db.execute(f"PRAGMA {schema}.user_version").fetchone()[0]
        listed = db.execute(f"PRAGMA {schema}.table_list").fetchall()
        # (schema, name, type, ncol, wr, strict); "shadow" tables are the
        # full-text table's own, made with it; a view is refused below.
        self.tables = {}
        for _schema, name, kind, *_ in listed:
            if _schema != schema or name.startswith("sqlite_") or kind in ("shadow", "view"):
                continue
            columns = [row[1] for row in
                       db.execute(f"PRAGMA {schema}.table_info({_quote(name)})").fetchall()]
            self.tables[name] = columns
        self.creates = [row for row in db.execute(
            f"SELECT type, name, sql FROM {schema}.sqlite_schema WHERE sql IS NOT NULL "
            "ORDER BY rowid").fetchall()]
        self.label = label

    def check(self, first: "_Layout | None") -> None:
        if self.version not in KNOWN_VERSIONS:
            what = ("no archive of mimeinfo" if self.version == 0 else
                    f"schema version {self.version}")
            raise MergeError(f"{self.label}: {what}; this merge knows version "
                             + " and ".join(str(v) for v in KNOWN_VERSIONS))
        unknown = sorted(set(self.tables) - set(ID_COLUMNS) - {FULL_TEXT})
        if unknown:
            raise MergeError(f"{self.label}: table {unknown[0]} is not one this merge knows")
        missing = sorted(set(ID_COLUMNS) - set(self.tables))
        if missing:
            raise MergeError(f"{self.label}: no table {missing[0]}")
        # The first shard's schema is run as it stands in its file, which a
        # host of the cluster wrote: only what mimeinfo itself makes.
        for kind, name, sql in self.creates:
            if not _made_by_mimeinfo(kind, name, sql):
                raise MergeError(f"{self.label}: {kind} {name} is not one mimeinfo makes")
        if first is None:
            return
        if self.version != first.version:
            raise MergeError(f"{self.label}: schema version {self.version}, not "
                             f"{first.version} as {first.label}")
        for name in sorted(set(self.tables) | set(first.tables)):
            if sorted(self.tables.get(name, [])) != sorted(first.tables.get(name, [])):
                raise MergeError(f"{self.label}: the columns of {name} are not those of "
                                 f"{first.label}")


def _made_by_mimeinfo(kind: str, name: str, sql: str) -> bool:
    if kind == "table" and name in STATISTICS:
        return True  # ANALYZE's own; made again for the output
    words = sql.split(None, 4)
    head = " ".join(words[:3]).upper()
    if kind == "index":
        return head.startswith("CREATE INDEX") or head.startswith("CREATE UNIQUE INDEX")
    if kind != "table":
        return False  # no views or triggers: nothing else runs while rows are copied
    if name == FULL_TEXT:
        return head == "CREATE VIRTUAL TABLE" and " USING FTS5(" in sql.upper()
    return head.startswith("CREATE TABLE")


def _open_output(path: str) -> sqlite3.Connection:
    # A URI, so that ATTACH takes the shards' URIs (read-only) too.
    db = sqlite3.connect("file:" + _uri_path(path), uri=True, isolation_level=None)
    # The file is a scratch one until renamed: no journal to keep, no syncs.
    db.execute("PRAGMA page_size=16384")
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    db.execute("PRAGMA cache_size=-65536")
    db.execute("PRAGMA trusted_schema=OFF")
    return db


def _attach(db: sqlite3.Connection, path: str) -> None:
    if not os.path.isfile(path):
        raise MergeError(f"{path}: no such database")
    # mode=ro: a shard is read, never changed, and a path that is no
    # database is not made one.
    uri = "file:" + _uri_path(path) + "?mode=ro"
    try:
        db.execute("ATTACH DATABASE ? AS shard", (uri,))
    except sqlite3.DatabaseError as error:
        raise MergeError(f"{path}: {error}") from error


def _uri_path(path: str) -> str:
    from urllib.parse import quote
    return quote(os.path.abspath(path), safe="/")


def _copy_shard(db: sqlite3.Connection, layout: _Layout) -> int:
    """Copies the attached shard's rows; how many messages it held."""
    last = db.execute("SELECT coalesce(max(id), 0) FROM main.sources").fetchone()[0]
    first = db.execute("SELECT min(id) FROM shard.sources").fetchone()[0]
    # The shard's first id follows the last one before it, as one run
    # numbers the items of all the inputs in a row.
    offset = last - (first - 1) if first is not None else 0
    for table, id_column in ID_COLUMNS.items():
        columns = layout.tables[table]
        names = ", ".join(_quote(c) for c in columns)
        values = ", ".join(f"{_quote(c)} + ?1" if c == id_column else _quote(c) for c in columns)
        # The rows in their shard's order (rowid), as one run inserts them.
        db.execute(f"INSERT INTO main.{_quote(table)} ({names}) SELECT {values} "
                   f"FROM shard.{_quote(table)} ORDER BY rowid", (offset,) if id_column else ())
    if FULL_TEXT in layout.tables:
        columns = layout.tables[FULL_TEXT]
        names = ", ".join(_quote(c) for c in columns)
        db.execute(f"INSERT INTO main.{FULL_TEXT} (rowid, {names}) SELECT rowid + ?1, {names} "
                   f"FROM shard.{FULL_TEXT} ORDER BY rowid", (offset,))
    return db.execute("SELECT count(*) FROM shard.messages").fetchone()[0]


def merge(output: str, shard_paths, progress=None, expected=None) -> int:
    """Merges shard_paths, in order, into the new database output; its messages.

    expected: the messages of each shard, from the manifest, when known.
    """
    if not shard_paths:
        raise MergeError("no shard to merge")
    if os.path.lexists(output):
        raise MergeError(f"{output} exists; the merge writes a new database")
    # Every shard is looked at before anything is written.
    check = sqlite3.connect("file::memory:", uri=True, isolation_level=None)
    layouts = []
    try:
        for number, path in enumerate(shard_paths):
            _attach(check, path)
            try:
                layout = _Layout(check, "shard", path)
                layout.check(layouts[0] if layouts else None)
                held = check.execute("SELECT count(*) FROM shard.messages").fetchone()[0]
            except sqlite3.DatabaseError as error:
                raise MergeError(f"{path}: {error}") from error
            finally:
                check.execute("DETACH DATABASE shard")
            if expected is not None and held != expected[number]:
                raise MergeError(f"{path}: {held} messages, not the {expected[number]} of the "
                                 "manifest (a database of another run?)")
            layouts.append(layout)
    finally:
        check.close()

    temporary = f"{output}.{os.getpid()}.tmp"
    messages = 0
    try:
        db = _open_output(temporary)
        try:
            first = layouts[0]
            db.execute("BEGIN")
            for kind, name, sql in first.creates:
                if kind == "table" and (name in ID_COLUMNS or name == FULL_TEXT):
                    db.execute(sql)
            db.execute("COMMIT")
            # A shard a transaction: ATTACH and DETACH stand outside one.
            for path, layout in zip(shard_paths, layouts):
                _attach(db, path)
                db.execute("BEGIN")
                messages += _copy_shard(db, layout)
                db.execute("COMMIT")
                db.execute("DETACH DATABASE shard")
                if progress:
                    progress(path, messages)
            # One sorted build of each index at the end, as a run on a new
            # database does.
            db.execute("BEGIN")
            for kind, name, sql in first.creates:
                if kind == "index":
                    db.execute(sql)
            db.execute(f"PRAGMA user_version={int(first.version)}")
            # The query planner's statistics, as a run gathers them at its end.
            db.execute("ANALYZE")
            db.execute("COMMIT")
            db.execute("PRAGMA journal_mode=WAL")
        finally:
            db.close()
        os.replace(temporary, output)
    except sqlite3.DatabaseError as error:
        raise MergeError(f"{output}: {error}") from error
    finally:
        for leftover in (temporary, temporary + "-wal", temporary + "-shm"):
            if os.path.exists(leftover):
                os.unlink(leftover)
    return messages


def manifest_shards(outdir: str) -> list:
    """The databases of OUTDIR/manifest.tsv, in shard order, and the messages
    it gives each; a gap is refused."""
    path = os.path.join(outdir, "manifest.tsv")
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as error:
        raise MergeError(f"{path}: {error.strerror}") from error
    header = lines[0].split("\t") if lines else []
    if "shard" not in header or "output" not in header:
        raise MergeError(f"{path}: not a manifest of the scale-out drivers")
    rows = [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]
    rows.sort(key=lambda r: r["shard"])
    shards, counts = [], []
    for expected, row in enumerate(rows, 1):
        if row["shard"] != f"shard-{expected:06d}":
            raise MergeError(f"{path}: shard-{expected:06d} is missing (it was not run; "
                             "run the archive again)")
        if row["output"] == "-":
            raise MergeError(f"{path}: {row['shard']} could not be run (run the archive again)")
        if not row["output"].endswith(".sqlite"):
            raise MergeError(f"{path}: {row['output']} is no database (run with --sqlite)")
        # The manifest's own name, never a path it might smuggle in.
        shards.append(os.path.join(outdir, os.path.basename(row["output"])))
        try:
            counts.append(int(row["messages"]))
        except (KeyError, ValueError):
            raise MergeError(f"{path}: {row['shard']} has no count of messages") from None
    return shards, counts


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="merge_sqlite.py", description=__doc__.split("\n\n")[0],
                                     usage="merge_sqlite.py [-v] -o DB OUTDIR\n"
                                           "       merge_sqlite.py [-v] -o DB SHARD.sqlite...",
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-o", "--output", required=True, metavar="DB")
    parser.add_argument("-v", "--verbose", action="store_true", help="a line a shard merged")
    parser.add_argument("shards", nargs="+", metavar="OUTDIR or SHARD.sqlite",
                        help="the drivers' OUTDIR (its manifest's shards), or databases in order")
    args = parser.parse_args(argv)
    progress = None
    if args.verbose:
        def progress(path, messages):
            print(f"merge_sqlite: {path}: {messages} messages so far", file=sys.stderr)
    try:
        if len(args.shards) == 1 and os.path.isdir(args.shards[0]):
            paths, counts = manifest_shards(args.shards[0])
        else:
            paths, counts = args.shards, None
        messages = merge(args.output, paths, progress, counts)
    except MergeError as error:
        print(f"merge_sqlite: {error}", file=sys.stderr)
        return 1
    print(f"merge_sqlite: {len(paths)} shards, {messages} messages into {args.output}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
