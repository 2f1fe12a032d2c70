#!/usr/bin/env python3
"""The example queries of docs/sqlite.md on a generated archive, each answer
checked against one computed from the --jsonl --threads --text=best records
of the same archive (addresses read with Python's email.utils, dates with datetime,
threads the records' thread_id); the parts' digests against hashlib; the
saved_as of --save, and the usage errors of the database mode.

usage: queries_test.py MIMEINFO DOCS_SQLITE_MD
"""
import datetime
import email.utils
import hashlib
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

MIMEINFO, GUIDE = sys.argv[1], sys.argv[2]

DOMAINS = ["example.org", "Example.NET", "lists.example.com"]
PEOPLE = ["anna", "bruno", "chloe", "dmitri", "eva"]
ZONES = ["+0000", "+0200", "-0500", "+0930"]
WORDS = ["meeting", "budget", "report", "lunch", "travel", "notes"]


def message(i, in_reply_to=None, body_extra="", references=None):
    sender = "%s@%s" % (PEOPLE[i % 5], DOMAINS[i % 3])
    to = "%s <%s@%s>" % (PEOPLE[(i + 1) % 5].title(), PEOPLE[(i + 1) % 5], DOMAINS[(i + 2) % 3])
    cc = "%s@%s" % (PEOPLE[(i + 3) % 5], DOMAINS[i % 2]) if i % 4 == 0 else None
    # Around the turn of March and April, so that zones move some messages
    # into the other month.
    day = datetime.datetime(2026, 2, 20) + datetime.timedelta(hours=17 * i)
    date = day.strftime("%a, %d %b %Y %H:%M:%S ") + ZONES[i % 4]
    word = WORDS[i % len(WORDS)]
    lines = ["From: %s" % sender, "To: %s" % to]
    if cc:
        lines.append("Cc: %s" % cc)
    lines += ["Subject: %s %d" % (word, i), "Date: %s" % date,
              "Message-ID: <m%d@archive.example>" % i]
    if in_reply_to is not None:
        lines.append("In-Reply-To: <m%d@archive.example>" % in_reply_to)
    if references is not None:
        lines.append("References: <m%d@archive.example>" % references)
    text = "About the %s.%s\n" % (word, body_extra)
    attach = (i // 2) % 3
    if attach == 0:
        lines += ["Content-Type: text/plain; charset=utf-8", "", text]
    else:
        lines += ["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b%d"' % i, "",
                  "--b%d" % i, "Content-Type: text/plain; charset=utf-8", "", text]
        if attach == 1:
            lines += ["--b%d" % i, 'Content-Type: application/zip; name="files%d.zip"' % i,
                      'Content-Disposition: attachment; filename="files%d.zip"' % i,
                      "Content-Transfer-Encoding: base64", "", "UEsDBAo=" * (1 + i % 7)]
        else:
            lines += ["--b%d" % i, "Content-Type: application/pdf",
                      'Content-Disposition: attachment; filename="r%d.PDF"' % i,
                      "Content-Transfer-Encoding: base64", "", "JVBERi0=" * (1 + i % 11)]
        lines += ["--b%d--" % i, ""]
    return "\n".join(lines) + "\n"


def build(folder):
    mbox = []
    for i in range(60):
        reply = None
        extra = ""
        if i == 7:
            extra = " Invoice INV-2026-0042 is due."
        if i in (12, 20):
            reply = 7 if i == 12 else 12
        if i == 33:
            reply = 5
        # In the invoice's thread by References alone, which In-Reply-To
        # does not show.
        references = 20 if i == 41 else None
        mbox.append("From sender Mon Jan  5 00:00:00 2026\n" + message(i, reply, extra, references))
    with open(os.path.join(folder, "archive.mbox"), "w", encoding="utf-8") as f:
        f.write("\n".join(mbox))
    os.makedirs(os.path.join(folder, "loose"))
    for i in range(60, 66):
        with open(os.path.join(folder, "loose", "%d.eml" % i), "w", encoding="utf-8") as f:
            f.write(message(i, 20 if i == 61 else None))
    return ["archive.mbox", "loose", "missing.eml"]


def queries():
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    found = re.findall(r"^### (\d+)\. .*?\n```sql\n(.*?)```", guide, re.S | re.M)
    assert [int(n) for n, _ in found] == list(range(1, 12)), [n for n, _ in found]
    return [sql for _, sql in found]


def utc(iso):
    if not iso:
        return None
    return datetime.datetime.fromisoformat(iso.replace("-00:00", "+00:00")).astimezone(
        datetime.timezone.utc)


def header_id(header, name):
    for line in header["other_headers"]:
        if line.lower().startswith(name.lower() + ":"):
            ids = re.findall(r"<([^>]*)>", line)
            return ids[0] if ids else None
    return None


def parts_of(root):
    """(section, part) in pre-order, without recursion."""
    out = []
    stack = [("0", root)]
    while stack:
        section, part = stack.pop()
        out.append((section, part))
        children = part.get("children", [])
        for n in range(len(children), 0, -1):
            stack.append((str(n) if section == "0" else "%s.%d" % (section, n), children[n - 1]))
    return out


def tokens(text):
    return re.findall(r"[0-9a-z]+", text.lower())


def expected(records):
    msgs = []
    for number, rec in enumerate(records, 1):
        if "skipped" in rec["source"]:
            continue
        m = {"id": number, "rec": rec, "error": rec.get("error")}
        h = rec.get("header")
        if h is not None:
            m["subject"] = h["subject"]
            m["utc"] = utc(h["date_iso"])
            m["message_id"] = header_id(h, "Message-ID")
            m["in_reply_to"] = header_id(h, "In-Reply-To")
            m["from"] = [a for _, a in email.utils.getaddresses([h["sender"]]) if a]
            m["to"] = [a for _, a in email.utils.getaddresses(h["recipients"] + h["copy_recipients"]) if a]
            names = email.utils.getaddresses([h["sender"]] + h["recipients"] + h["copy_recipients"])
            parts = parts_of(rec["root"]) if "root" in rec else []
            m["parts"] = parts
            # The full-text table's body is what --text=best reads.
            body = rec.get("body_text") or ""
            m["tokens"] = tokens(" ".join([h["subject"], body] + [n + " " + a for n, a in names]))
        msgs.append(m)
    ok = [m for m in msgs if "subject" in m]

    def attachment(p):
        return (p["disposition"].lower() == "attachment" or p["attachment_name"] != ""
                or p["media_kind"] not in ("text", "multipart", "message"))

    def domain(address):
        return address.rsplit("@", 1)[1].lower()

    answers = []
    # 1
    answers.append([(m["id"], m["subject"]) for m in ok
                    if m["utc"] and (m["utc"].year, m["utc"].month) == (2026, 3)
                    and any(domain(a) == "example.org" for a in m["from"])
                    and any(attachment(p) and (p["media_subtype"].lower() == "zip"
                                               or p["attachment_name"].lower().endswith(".zip"))
                            for _, p in m["parts"])])
    # 2
    phrase = ["inv", "2026", "0042"]
    found = {m["id"] for m in ok
             if any(m["tokens"][k:k + 3] == phrase for k in range(len(m["tokens"])))}
    while True:
        ids = {m["message_id"] for m in ok if m["id"] in found}
        parents = {m["in_reply_to"] for m in ok if m["id"] in found}
        more = {m["id"] for m in ok if m["in_reply_to"] in ids or m["message_id"] in parents}
        if more <= found:
            break
        found |= more
    answers.append([(i,) for i in sorted(found)])
    # 3
    att = [(m["id"], s, p["attachment_name"] or None, p["decoded_size"])
           for m in ok for s, p in m["parts"] if attachment(p)]
    answers.append(sorted(att, key=lambda r: (-r[3], r[0], r[1]))[:20])
    # 4
    pairs = {}
    for m in ok:
        for f in m["from"]:
            for t in m["to"]:
                pairs[(f, t)] = pairs.get((f, t), 0) + 1
    answers.append(sorted(((f, t, n) for (f, t), n in pairs.items()),
                          key=lambda r: (-r[2], r[0], r[1]))[:10])
    # 5
    months = {}
    for m in ok:
        if m["utc"]:
            key = m["utc"].strftime("%Y-%m")
            months[key] = months.get(key, 0) + 1
    answers.append(sorted(months.items()))
    # 6
    answers.append([(m["rec"]["source"]["path"],
                     m["rec"]["source"].get("index") if m["rec"]["source"]["path"].endswith(".mbox") else None,
                     m["error"]) for m in msgs if m["error"]])
    # 7
    answers.append([(m["id"],) for m in ok if "budget" in m["tokens"]])
    # 8
    types = {}
    for m in ok:
        for _, p in m["parts"]:
            if attachment(p):
                key = (p["media_type"] + "/" + p["media_subtype"]).lower()
                n, b = types.get(key, (0, 0))
                types[key] = (n + 1, b + p["decoded_size"])
    answers.append(sorted(((t, n, b) for t, (n, b) in types.items()), key=lambda r: (-r[1], r[0])))
    # 9
    senders = {}
    for m in ok:
        for d in {domain(a) for a in m["from"]}:
            senders[d] = senders.get(d, 0) + 1
    answers.append(sorted(senders.items(), key=lambda r: (-r[1], r[0]))[:10])
    # 10
    by_id = {}
    for m in ok:
        by_id.setdefault(m["message_id"], []).append(m["id"])
    answers.append(sorted((m["id"], o) for m in ok if m["in_reply_to"] for o in by_id.get(m["in_reply_to"], [])))
    # 11
    threads = {m["rec"]["thread_id"] for m in ok
               if any(m["tokens"][k:k + 3] == phrase for k in range(len(m["tokens"])))}
    answers.append([(m["id"],) for m in ok if m["rec"]["thread_id"] in threads])
    return answers


def expected_messages(records):
    """The records of messages read whole, with their ids."""
    return [{"id": n, "rec": r} for n, r in enumerate(records, 1)
            if "skipped" not in r["source"] and "header" in r and not r.get("error")]


def main():
    with tempfile.TemporaryDirectory(prefix="sqlite-queries-") as folder:
        inputs = build(folder)
        run = subprocess.run([MIMEINFO, "--jsonl", "-q", "--tree", "--text=best", "--threads"] + inputs,
                             cwd=folder, stdout=subprocess.PIPE, check=False)
        assert run.returncode == 1, run.returncode  # missing.eml fails
        records = [json.loads(line) for line in run.stdout.decode("utf-8", "surrogateescape").splitlines()]
        run = subprocess.run([MIMEINFO, "--jsonl", "-q", "-j", "4", "--threads", "--sqlite", "a.db"]
                             + inputs, cwd=folder, check=False)
        assert run.returncode == 1, run.returncode
        db = sqlite3.connect(os.path.join(folder, "a.db"))
        failures = 0
        for number, (sql, want) in enumerate(zip(queries(), expected(records)), 1):
            got = [tuple(row) for row in db.execute(sql)]
            want = [tuple(row) for row in want]
            if not want:
                print("query %d: the archive gives it nothing to find" % number)
                failures += 1
            if got != want:
                print("query %d:\n  got  %r\n  want %r" % (number, got, want))
                failures += 1
        # Each message's thread columns are its record's.
        got = [tuple(r) for r in db.execute("SELECT id, thread_id, thread_parent FROM messages "
                                            "WHERE error IS NULL ORDER BY id")]
        want = [(m["id"], m["rec"]["thread_id"], m["rec"]["thread_parent"])
                for m in expected_messages(records)]
        if got != want or not any(r[2] for r in want):
            print("threads:\n  got  %r\n  want %r" % (got, want))
            failures += 1
        # Only a leaf has a digest (those of the saved files are checked below).
        wrong = db.execute("SELECT count(*) FROM parts WHERE (sha256 IS NULL) <> "
                           "(type IN ('multipart', 'message'))").fetchone()[0]
        if wrong:
            print("sha256: %d parts with a digest they should not have, or without one" % wrong)
            failures += 1
        db.close()
        # Saved parts say where they went: one row a file written.
        run = subprocess.run([MIMEINFO, "--jsonl", "-q", "--sqlite", "s.db", "-p", "--save", "out",
                              "loose"], cwd=folder, check=False)
        assert run.returncode == 0, run.returncode
        saved = sorted(os.path.join(d, f) for d, _, files in os.walk(os.path.join(folder, "out"))
                       for f in files)
        db = sqlite3.connect(os.path.join(folder, "s.db"))
        digests = db.execute("SELECT saved_as, sha256 FROM parts WHERE saved_as IS NOT NULL").fetchall()
        db.close()
        rows = sorted(os.path.join(folder, r[0]) for r in digests)
        if not saved or rows != saved:
            print("saved_as:\n  got  %r\n  want %r" % (rows, saved))
            failures += 1
        # A part's digest is sha256sum's of the file it was saved as.
        for where, digest in digests:
            with open(os.path.join(folder, where), "rb") as f:
                want = hashlib.sha256(f.read()).hexdigest()
            if digest != want:
                print("sha256 of %s:\n  got  %r\n  want %r" % (where, digest, want))
                failures += 1
        # --no-sha256 holds for the database too.
        run = subprocess.run([MIMEINFO, "--jsonl", "-q", "--no-sha256", "--sqlite", "n.db", "loose"],
                             cwd=folder, check=False)
        db = sqlite3.connect(os.path.join(folder, "n.db"))
        digests = db.execute("SELECT count(*), count(sha256) FROM parts").fetchone()
        db.close()
        if run.returncode != 0 or digests[0] == 0 or digests[1] != 0:
            print("--no-sha256: status %d, parts and digests %r" % (run.returncode, digests))
            failures += 1
        # What the database mode refuses, before anything is read.
        for args in (["--prune", "x"], ["--no-full-text", "x"], ["--sqlite", "u.db", "-o", "o", "x"],
                     ["--sqlite", "u.db", "--text", "x"], ["--sqlite", "u.db", "--text=best", "x"]):
            run = subprocess.run([MIMEINFO, "--jsonl", "-q"] + args, cwd=folder,
                                 stderr=subprocess.PIPE, check=False)
            if run.returncode != 2 or os.path.exists(os.path.join(folder, "u.db")):
                print("%r: status %d" % (args, run.returncode))
                failures += 1
        if failures:
            sys.exit(1)
        print("11 queries answered as the records say")


main()
