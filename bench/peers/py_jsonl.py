#!/usr/bin/python3
"""Peer: Python's mailbox + email doing the batch job.

usage: py_jsonl.py [--processes N] INPUT...

INPUT is an mbox (a file), a Maildir (a folder with cur/ and new/) or a
folder walked for message files. Every message is parsed with
email.policy.default, every part walked, every text leaf's content decoded
to a str (so to Unicode, written as UTF-8), and one JSON line a message
goes to standard output: the From, To, Cc, Subject and Date fields and, for
each part, its type, charset, transfer encoding, decoded size and, for text
leaves, the text.

--processes N parses in a multiprocessing pool of N workers, in chunks of
messages, the lines kept in input order. The mbox is split by the parent
(mailbox.mbox); the parent likewise reads a Maildir through mailbox.Maildir, and the workers
get the bytes of each message. For a folder of files the workers get the
paths.
"""
import argparse
import email
import email.policy
import json
import mailbox
import multiprocessing
import os
import sys

POLICY = email.policy.default


def header(msg, name):
    try:
        v = msg.get(name)
        return None if v is None else str(v)
    except Exception as e:  # malformed fields raise in the default policy
        return "error: %s" % e


def text_of(part):
    try:
        return part.get_content()
    except Exception:
        # an unknown charset or a broken encoding: what a reader would see
        payload = part.get_payload(decode=True) or b""
        return payload.decode("utf-8", errors="replace")


def record(source, msg):
    parts = []
    for part in msg.walk():
        ctype = part.get_content_type()
        entry = {"type": ctype, "charset": part.get_content_charset(),
                 "encoding": part.get("Content-Transfer-Encoding")}
        if part.is_multipart():
            entry["decoded_size"] = 0
        elif part.get_content_maintype() == "text":
            text = text_of(part)
            entry["decoded_size"] = len(text.encode("utf-8", "surrogatepass"))
            entry["text"] = text
        else:
            payload = part.get_payload(decode=True)
            entry["decoded_size"] = len(payload) if isinstance(payload, bytes) else 0
        if entry["encoding"] is not None:
            entry["encoding"] = str(entry["encoding"])
        parts.append(entry)
    rec = {"source": source,
           "header": {k: header(msg, k) for k in ("From", "To", "Cc", "Subject", "Date")},
           "parts": parts}
    return json.dumps(rec, ensure_ascii=False).encode("utf-8", "surrogatepass") + b"\n"


def from_bytes(item):
    source, data = item
    try:
        return record(source, email.message_from_bytes(data, policy=POLICY))
    except Exception as e:
        return (json.dumps({"source": source, "error": repr(e)}) + "\n").encode()


def from_path(path):
    try:
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=POLICY)
        return record({"path": path}, msg)
    except Exception as e:
        return (json.dumps({"source": {"path": path}, "error": repr(e)}) + "\n").encode()


def is_maildir(path):
    return os.path.isdir(os.path.join(path, "cur")) and os.path.isdir(os.path.join(path, "new"))


def folder_files(path):
    out = []
    for dirpath, dirnames, filenames in os.walk(path):
        dirnames.sort()
        out += [os.path.join(dirpath, f) for f in sorted(filenames)]
    return out


def mailbox_items(path, box):
    # name order, so that runs agree (a Maildir's own order is the directory's)
    for index, key in enumerate(sorted(box.iterkeys()), 1):
        yield {"path": path, "index": index}, box.get_bytes(key)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--processes", type=int, default=1)
    ap.add_argument("inputs", nargs="+")
    a = ap.parse_args()
    out = sys.stdout.buffer
    pool = multiprocessing.Pool(a.processes) if a.processes > 1 else None
    for path in a.inputs:
        if is_maildir(path):
            box = mailbox.Maildir(path, factory=None, create=False)
            work, items = from_bytes, mailbox_items(path, box)
        elif os.path.isdir(path):
            work, items = from_path, folder_files(path)
        else:
            box = mailbox.mbox(path, create=False)
            work, items = from_bytes, mailbox_items(path, box)
        lines = pool.imap(work, items, chunksize=64) if pool else map(work, items)
        for line in lines:
            out.write(line)
    if pool:
        pool.close()
        pool.join()


if __name__ == "__main__":
    main()
