#!/usr/bin/env python3
"""Times the example queries of docs/sqlite.md on a database, cold and warm.

usage: sqlite_queries.py DB [--guide docs/sqlite.md] [--runs N] [--only 1,2,...]

Each query runs on a connection of its own: cold, after the database file's
pages are dropped from the page cache (posix_fadvise DONTNEED, which needs no
privileges but leaves pages another process holds dirty), then N times warm
(default 3, the median printed). Prints a line a query: its number, the rows
it returned, cold and warm seconds; and the rows of each table.
"""
import argparse
import os
import re
import sqlite3
import statistics
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def queries(guide):
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r"^### (\d+)\. [^\n]*\n(?:(?!^### ).)*?```sql\n(.*?)```", text,
                       re.S | re.M)
    return [(int(n), sql) for n, sql in found]


def drop_cache(path):
    for name in (path, path + "-wal"):
        if os.path.exists(name):
            fd = os.open(name, os.O_RDONLY)
            try:
                os.fsync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def timed(path, sql):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        started = time.perf_counter()
        rows = db.execute(sql).fetchall()
        return time.perf_counter() - started, len(rows)
    finally:
        db.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("db")
    ap.add_argument("--guide", default=os.path.join(HERE, "..", "docs", "sqlite.md"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", help="the numbers of the queries to run, as 1,3,5")
    args = ap.parse_args()
    wanted = {int(n) for n in args.only.split(",")} if args.only else None
    db = sqlite3.connect(f"file:{args.db}?mode=ro", uri=True)
    for table in ("files", "sources", "messages", "addresses", "parts", "findings",
                  "message_text"):
        print(f"rows\t{table}\t{db.execute(f'SELECT count(*) FROM {table}').fetchone()[0]}")
    db.close()
    print(f"bytes\t{os.path.getsize(args.db)}")
    print("query\trows\tcold_s\twarm_s")
    for number, sql in queries(args.guide):
        if wanted and number not in wanted:
            continue
        drop_cache(args.db)
        cold, count = timed(args.db, sql)
        warm = statistics.median(timed(args.db, sql)[0] for _ in range(args.runs))
        print(f"{number}\t{count}\t{cold:.3f}\t{warm:.3f}", flush=True)


if __name__ == "__main__":
    main()
