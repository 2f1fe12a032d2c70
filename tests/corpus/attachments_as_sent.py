#!/usr/bin/env python3
"""Every attachment of the shared corpus, saved by mimeinfo, against Python's email.

For each message of the corpus (the files FILES.tsv lists), mimeinfo lists and
saves the attachments (--list --json and --save with --attachments-only);
each saved file must hold what Python's standard email package gives as
part.get_payload(decode=True) for the part of the same section, an
independent reading of the same bytes. An enclosed message is saved whole as
.eml, which Python gives no payload bytes for, and is not compared.

Where the two readings differ the reason is in attachment_differences.tsv
(path, section, reason): a difference that is not listed fails, and so does
a listed one that no longer differs, so the list stays what the corpus holds.

Usage: attachments_as_sent.py MIMEINFO CORPUS_DIR DIFFERENCES_TSV [--show]
--show prints every difference with the sizes of both, for writing the list.
Exit status 0 all as listed, 1 not, 77 no corpus (the test is skipped).
"""

import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile

SKIPPED = 77


def corpus_files(root):
    """The messages FILES.tsv names, as paths below root, in its order."""
    files = []
    with open(os.path.join(root, "FILES.tsv"), encoding="utf-8") as listing:
        for line in listing:
            if line.startswith("#") or not line.strip():
                continue
            source, _repo, path = line.rstrip("\n").split("\t")[:3]
            files.append(os.path.join(source, path))
    return files


def python_part(message, section):
    """The part section names in Python's tree, or None when it has none."""
    part = message
    if section == "0":
        return part
    for number in section.split("."):
        if not part.is_multipart():
            return None
        children = part.get_payload()
        index = int(number) - 1
        if index >= len(children):
            return None
        part = children[index]
    return part


def run(mimeinfo, args):
    return subprocess.run([mimeinfo] + args, capture_output=True,
                          env={"LC_ALL": "C", "PATH": os.environ.get("PATH", "")},
                          timeout=60)


def compare_file(mimeinfo, root, relative, out):
    """(compared, same, differences, skipped messages) for one file; each
    difference is (section, detail)."""
    path = os.path.join(root, relative)
    listed = run(mimeinfo, ["--list", "--json", "--attachments-only", path])
    records = [json.loads(line) for line in listed.stdout.decode("utf-8").splitlines()]
    saved = run(mimeinfo, ["--save", out, "--attachments-only", "--max-files", "100000", path])
    paths = saved.stdout.decode("utf-8", "surrogateescape").splitlines()
    if saved.returncode != 0 or len(paths) != len(records):
        return 0, 0, [("*", "mimeinfo --save failed: %r" % saved.stderr[:200])], 0
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    compared = same = messages = 0
    differences = []
    for record, saved_path in zip(records, paths):
        if (record["type"] or "").startswith("message/"):
            messages += 1
            continue
        compared += 1
        with open(saved_path, "rb") as f:
            ours = f.read()
        part = python_part(message, record["section"])
        if part is None or part.is_multipart():
            differences.append((record["section"], "no such leaf in Python's tree"))
            continue
        theirs = part.get_payload(decode=True) or b""
        if ours == theirs:
            same += 1
        else:
            differences.append((record["section"], "ours %d bytes, Python's %d" %
                                (len(ours), len(theirs))))
    return compared, same, differences, messages


def main(argv):
    show = "--show" in argv
    args = [a for a in argv[1:] if a != "--show"]
    if len(args) != 3:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    mimeinfo, root, known_path = args
    if not os.path.isfile(os.path.join(root, "FILES.tsv")):
        print("no corpus at %s" % root)
        return SKIPPED
    known = {}
    with open(known_path, encoding="utf-8") as listing:
        for line in listing:
            if line.startswith("#") or not line.strip():
                continue
            relative, section, reason = line.rstrip("\n").split("\t")
            known[(relative, section)] = reason
    files = corpus_files(root)
    compared = same = messages = 0
    found = {}
    with tempfile.TemporaryDirectory(prefix="attachments-as-sent-") as scratch:
        for number, relative in enumerate(files):
            out = os.path.join(scratch, str(number))
            os.mkdir(out)
            c, s, differences, m = compare_file(mimeinfo, root, relative, out)
            compared += c
            same += s
            messages += m
            for section, detail in differences:
                found[(relative, section)] = detail
    failed = False
    for key, detail in sorted(found.items()):
        if show:
            print("%s\t%s\t%s" % (key[0], key[1], detail))
        if key not in known:
            print("new difference: %s section %s: %s" % (key[0], key[1], detail))
            failed = True
    for key in sorted(known):
        if key not in found:
            print("listed but no longer differs: %s section %s" % key)
            failed = True
    reasons = {}
    for key in found:
        if key in known:
            reasons[known[key]] = reasons.get(known[key], 0) + 1
    print("%d files, %d attachments compared: %d the same, %d differ; "
          "%d enclosed messages saved whole, not compared" %
          (len(files), compared, same, len(found), messages))
    for reason, count in sorted(reasons.items(), key=lambda item: -item[1]):
        print("  %d: %s" % (count, reason))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
