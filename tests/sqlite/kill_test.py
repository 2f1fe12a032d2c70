#!/usr/bin/env python3
"""A run of mimeinfo --jsonl --sqlite killed with SIGKILL at several moments
leaves a database that passes PRAGMA integrity_check and holds whole
messages only (each message with all its parts and its text row); the run
after it, over the same inputs, finishes what was left.

usage: kill_test.py MIMEINFO
"""
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

MIMEINFO = sys.argv[1]
COUNT = 40000


def archive(path):
    with open(path, "w") as f:
        for i in range(COUNT):
            f.write("From x Mon Jan  5 00:00:00 2026\nFrom: a%d@example.org\nSubject: n%d\n"
                    "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext %d\n--b\n"
                    "Content-Type: application/zip\n\nzip\n--b--\n\n" % (i % 50, i, i))


def check(db_path):
    db = sqlite3.connect(db_path)
    assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    if "messages" not in tables:
        # Killed before the schema was committed (a slow start, as under the
        # sanitizers): nothing of it may be there, and the next run starts
        # the database afresh.
        assert not tables, tables
        db.close()
        return 0
    torn = db.execute("SELECT count(*) FROM messages m WHERE m.parts != "
                      "(SELECT count(*) FROM parts p WHERE p.message = m.id) "
                      "OR NOT EXISTS (SELECT 1 FROM message_text t WHERE t.rowid = m.id) "
                      "OR m.parts != 3").fetchone()[0]
    assert torn == 0, torn
    count = db.execute("SELECT count(*) FROM messages").fetchone()[0]
    sources = db.execute("SELECT count(*) FROM sources").fetchone()[0]
    assert count == sources, (count, sources)
    db.close()
    return count


def main():
    with tempfile.TemporaryDirectory(prefix="sqlite-kill-") as folder:
        mbox = os.path.join(folder, "a.mbox")
        archive(mbox)
        db = os.path.join(folder, "a.db")
        seen = []
        for delay in (0.05, 0.2, 0.4):
            proc = subprocess.Popen([MIMEINFO, "--jsonl", "-q", "-j", "4", "--sqlite", db, mbox])
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            seen.append(check(db))
        subprocess.run([MIMEINFO, "--jsonl", "-q", "-j", "4", "--sqlite", db, mbox], check=True)
        assert check(db) == COUNT
        # Unchanged now: the next run skips it and the rows stay.
        subprocess.run([MIMEINFO, "--jsonl", "-q", "--sqlite", db, mbox], check=True)
        assert check(db) == COUNT
        print("killed with %s messages in; then %d" % (seen, COUNT))


main()
