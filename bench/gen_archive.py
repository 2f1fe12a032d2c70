#!/usr/bin/env python3
"""Write a mail archive for the batch benchmark, in three forms.

usage: gen_archive.py ARCHIVE [--scale S] [--seed N] [--corpus DIR]

ARCHIVE receives the same messages three times:

  mbox/archive.mbox      one mbox (mboxrd: a body line ">*From " gains a ">")
  Maildir/{cur,new,tmp}  one file per message, nine in ten in cur/ with ":2,S"
  files/NNNN/NNNNNN.eml  folders of 1000 message files

and manifest.json (message count, bytes of each form, the mix of kinds).

--scale 1.0 is 100,000 messages. Most are generated: everyday mail of a few
KB (plain text, text with an HTML alternative, replies with encoded words in
their header, a forwarded message, some with a PDF, image or archive
attached), built from the word pools of the shared benchmark generator. One
in ten is a file of the shared test corpus (its LICENSES folder, SOURCES.md
and FILES.tsv left out), cycled; the few corpus files above 1 MB are used
once only. Line ends are LF, as mbox and Maildir store mail; corpus files
keep theirs.

Deterministic: a fixed seed, no clock, the same bytes on every run.
"""
import argparse
import base64
import binascii
import hashlib
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED_BENCH = os.path.join(HERE, "..", "..", "shared", "bench")
sys.path.insert(0, os.environ.get("SHARED_BENCH", SHARED_BENCH))
import gen_bench  # noqa: E402  (the word pools and line makers)

DEFAULT_CORPUS = os.path.join(HERE, "..", "..", "shared", "corpus")
CORPUS_SKIP = {"LICENSES", "SOURCES.md", "FILES.tsv"}
CORPUS_BIG = 1_000_000

FIRST_NAMES = ["Anna", "Bruno", "Chloé", "Dmitri", "Eva", "François", "Grete", "Hiro",
               "Inés", "Jörg", "Kasia", "Lars", "Marta", "Nikos", "Olga", "Pierre",
               "Quentin", "Rosa", "Søren", "Tomás", "Ulla", "Vera", "Wen", "Yusuf", "Zoë"]
LAST_NAMES = ["Müller", "Dubois", "Smith", "Kowalski", "García", "Rossi", "Novák",
              "Jensen", "Ivanova", "Tanaka", "Öztürk", "Silva", "Nagy", "Berg", "Łukasik"]
DOMAINS = ["example.org", "example.net", "example.com", "mail.example.de",
           "lists.example.fr", "corp.example.co.uk"]
ATTACH = [("application/pdf", "report", "pdf"), ("image/jpeg", "photo", "jpg"),
          ("image/png", "screenshot", "png"), ("application/zip", "files", "zip"),
          ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
           "figures", "xlsx")]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]

# Bytes for attachments: slices of one block, so 100,000 messages do not
# cost 100,000 hashes.
BLOB = hashlib.shake_256(b"archive attachments").digest(4 * 1024 * 1024)


def encoded_word(text, charset="utf-8"):
    raw = text.encode(charset)
    if sum(b >= 0x80 for b in raw) * 3 > len(raw):
        return "=?%s?B?%s?=" % (charset, base64.b64encode(raw).decode())
    q = "".join(chr(b) if (48 <= b < 123 and chr(b).isalnum()) else "_" if b == 32
                else "=%02X" % b for b in raw)
    return "=?%s?Q?%s?=" % (charset, q)


def header_text(text, rng):
    """A header value: as is when ASCII, else an encoded word."""
    if all(ord(c) < 128 for c in text):
        return text
    return encoded_word(text, rng.choice(["utf-8", "utf-8", "iso-8859-1"])
                        if all(ord(c) < 256 for c in text) else "utf-8")


class Pools:
    def __init__(self, rng):
        self.lines = {f: gen_bench.make_lines(rng, gen_bench.make_words(rng, f), 4000, 76, 30)
                      for f in ("ascii", "latin1", "utf8")}
        self.subject_words = gen_bench.make_words(rng, "utf8", 2000)


def person(rng):
    first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
    addr = "%s.%s@%s" % (first.lower(), last.lower(), rng.choice(DOMAINS))
    addr = addr.encode("ascii", "ignore").decode()
    return "%s %s" % (first, last), addr


def address(rng):
    name, addr = person(rng)
    return "%s <%s>" % (header_text(name, rng), addr)


def date(rng, i):
    day = 1 + i % 28
    return "%s, %02d %s 2026 %02d:%02d:%02d %s" % (
        DAYS[(day + i // 28) % 7], day, MONTHS[(i // 28) % 12], rng.randint(0, 23),
        rng.randint(0, 59), rng.randint(0, 59), rng.choice(["+0100", "+0000", "-0500", "+0900"]))


def headers(rng, i, subject, extra=""):
    h = ["From: " + address(rng),
         "To: " + ", ".join(address(rng) for _ in range(rng.choice([1, 1, 1, 2, 3])))]
    if rng.random() < 0.3:
        h.append("Cc: " + ", ".join(address(rng) for _ in range(rng.randint(1, 4))))
    h += ["Subject: " + header_text(subject, rng),
          "Date: " + date(rng, i),
          "Message-ID: <%08d.%d@archive.example.org>" % (i, rng.randint(0, 1 << 30))]
    if rng.random() < 0.4:
        h.append("In-Reply-To: <%08d.0@archive.example.org>" % max(0, i - rng.randint(1, 50)))
    h.append("Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d]) by "
             "mail.example.org; %s" % (i % 7, i % 7, i % 250, date(rng, i)))
    h.append("MIME-Version: 1.0")
    return "\n".join(h) + "\n" + extra


def body_text(rng, pools, flavor, nbytes):
    lines, size = [], 0
    pool = pools.lines[flavor]
    while size < nbytes:
        line = rng.choice(pool)
        lines.append(line)
        size += len(line) + 1
    if rng.random() < 0.3:   # a quoted reply
        quoted = rng.choices(pool, k=rng.randint(3, 20))
        lines += ["", "On a day long ago, someone wrote:"] + ["> " + q for q in quoted]
    if rng.random() < 0.02:  # a line an mbox must escape
        lines.insert(len(lines) // 2, "From the desk of the editor, with thanks.")
    return "\n".join(lines) + "\n"


CHARSETS = {"ascii": ["us-ascii"], "latin1": ["iso-8859-1", "windows-1252", "iso-8859-15"],
            "utf8": ["utf-8"]}


def encode_text(text, charset, cte):
    raw = text.encode(charset, errors="replace")
    if cte == "base64":
        body = gen_bench.b64_lines(raw, eol=b"\n")
    elif cte == "quoted-printable":
        body = binascii.b2a_qp(raw, istext=True).replace(b"\r\n", b"\n")
    else:
        body = raw
    return body


def text_part(rng, pools, subtype="plain", nbytes=None, flavor=None):
    flavor = flavor or rng.choice(["ascii", "ascii", "latin1", "utf8", "utf8"])
    charset = rng.choice(CHARSETS[flavor])
    cte = {"ascii": rng.choice(["7bit", "7bit", "quoted-printable"]),
           "latin1": rng.choice(["quoted-printable", "8bit", "base64"]),
           "utf8": rng.choice(["quoted-printable", "base64", "8bit"])}[flavor]
    nbytes = nbytes or int(rng.lognormvariate(7.3, 0.8))   # median ~1.5 KB
    nbytes = min(nbytes, 60_000)
    text = body_text(rng, pools, flavor, nbytes)
    if subtype == "html":
        text = ("<html><head><meta charset=\"%s\"></head><body>\n<p>" % charset +
                "</p>\n<p>".join(l for l in text.split("\n") if l) + "</p>\n</body></html>\n")
    head = "Content-Type: text/%s; charset=%s\nContent-Transfer-Encoding: %s\n\n" % (
        subtype, charset, cte)
    return head.encode() + encode_text(text, charset, cte), text


def attachment(rng):
    ctype, stem, ext = rng.choice(ATTACH)
    size = int(min(rng.lognormvariate(10.0, 1.0), 2_500_000))   # median ~22 KB
    start = rng.randrange(0, len(BLOB) - size) if size < len(BLOB) else 0
    data = BLOB[start:start + size]
    name = "%s-%d.%s" % (stem, rng.randint(1, 999), ext)
    if rng.random() < 0.1:
        name = "Übersicht %s.%s" % (rng.choice(LAST_NAMES), ext)
        disp = "attachment; filename*=utf-8''" + "".join(
            chr(b) if chr(b).isalnum() or chr(b) in ".-" else "%%%02X" % b for b in name.encode())
    else:
        disp = 'attachment; filename="%s"' % name
    return ('Content-Type: %s; name="%s"\nContent-Transfer-Encoding: base64\n'
            'Content-Disposition: %s\n\n' % (ctype, name.encode("ascii", "replace").decode(),
                                             disp)).encode() + gen_bench.b64_lines(data, eol=b"\n")


def multipart(subtype, parts, boundary):
    out = [b"This is a multi-part message in MIME format.\n"]
    for p in parts:
        out.append(b"\n--" + boundary + b"\n" + p.rstrip(b"\n") + b"\n")
    out.append(b"\n--" + boundary + b"--\n")
    return (b"Content-Type: multipart/%s; boundary=\"%s\"\n\n" % (subtype.encode(), boundary)
            + b"".join(out))


def subject(rng, pools):
    words = rng.choices(pools.subject_words, k=rng.randint(2, 8))
    prefix = rng.choice(["", "", "", "Re: ", "Fwd: ", "AW: "])
    return prefix + " ".join(words)


def gen_message(rng, pools, i):
    """One generated message (bytes, LF line ends) and its kind."""
    r = rng.random()
    subj = subject(rng, pools)
    if r < 0.42:
        kind = "plain"
        part, _ = text_part(rng, pools)
        body = part
    elif r < 0.78:
        kind = "alternative"
        plain, text = text_part(rng, pools, "plain")
        html, _ = text_part(rng, pools, "html", nbytes=len(text) + 200)
        body = multipart("alternative", [plain, html], b"=_alt_%08d" % i)
    elif r < 0.90:
        kind = "attachment"
        first, _ = text_part(rng, pools)
        if rng.random() < 0.5:
            plain, text = text_part(rng, pools, "plain")
            html, _ = text_part(rng, pools, "html", nbytes=len(text) + 200)
            first = multipart("alternative", [plain, html], b"=_alt_%08d" % i)
        parts = [first] + [attachment(rng) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
        body = multipart("mixed", parts, b"=_mix_%08d" % i)
    else:
        kind = "forward"
        note, _ = text_part(rng, pools, nbytes=300)
        inner_plain, _ = text_part(rng, pools)
        inner = (headers(rng, i + 7, subject(rng, pools)).encode() + inner_plain)
        fwd = b"Content-Type: message/rfc822\nContent-Disposition: inline\n\n" + inner
        body = multipart("mixed", [note, fwd], b"=_fwd_%08d" % i)
    return headers(rng, i, subj).encode() + body, kind


def corpus_files(root):
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            dirnames[:] = [d for d in dirnames if d not in CORPUS_SKIP]
            filenames = [f for f in filenames if f not in CORPUS_SKIP]
        dirnames.sort()
        for f in sorted(filenames):
            path = os.path.join(dirpath, f)
            if os.path.isfile(path) and not os.path.islink(path):
                files.append(path)
    return files


def load_corpus(root):
    out = []
    for path in corpus_files(root):
        with open(path, "rb") as f:
            data = f.read()
        if data.startswith(b"From "):   # an envelope line: not part of the message
            nl = data.find(b"\n")
            data = data[nl + 1:] if nl >= 0 else b""
        if data.strip():
            out.append(data)
    return out


def mboxrd_escape(msg):
    """Quote every line that begins with '>'* and 'From ' by one more '>'."""
    if b"From " not in msg:
        return msg
    lines = msg.split(b"\n")
    for k, line in enumerate(lines):
        if line.lstrip(b">").startswith(b"From "):
            lines[k] = b">" + line
    return b"\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("archive")
    ap.add_argument("--scale", type=float, default=1.0, help="1.0 = 100,000 messages")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    a = ap.parse_args()

    n = max(1, int(round(100_000 * a.scale)))
    rng = random.Random(a.seed)
    pools = Pools(rng)
    corpus = load_corpus(a.corpus)
    order = list(range(len(corpus)))
    rng.shuffle(order)
    used_big = set()

    root = a.archive
    mbox_dir = os.path.join(root, "mbox")
    md = os.path.join(root, "Maildir")
    files = os.path.join(root, "files")
    for d in (mbox_dir, os.path.join(md, "cur"), os.path.join(md, "new"),
              os.path.join(md, "tmp"), files):
        os.makedirs(d, exist_ok=True)

    kinds = {}
    total = 0
    mbox_bytes = 0
    ci = 0
    with open(os.path.join(mbox_dir, "archive.mbox"), "wb") as mbox:
        for i in range(n):
            msg = None
            if corpus and rng.random() < 0.10:
                for _ in range(len(order)):
                    k = order[ci % len(order)]
                    ci += 1
                    if len(corpus[k]) <= CORPUS_BIG:
                        msg = corpus[k]
                        break
                    if k not in used_big:
                        used_big.add(k)
                        msg = corpus[k]
                        break
            if msg is not None:
                kind = "corpus"
            else:
                msg, kind = gen_message(rng, pools, i)
            kinds[kind] = kinds.get(kind, 0) + 1
            total += len(msg)

            sep = b"From archive@example.org %s %s %2d %02d:%02d:%02d 2026\n" % (
                DAYS[i % 7].encode(), MONTHS[i % 12].encode(), 1 + i % 28,
                i % 24, i % 60, (i * 7) % 60)
            body = mboxrd_escape(msg)
            chunk = sep + body + (b"" if body.endswith(b"\n") else b"\n") + b"\n"
            mbox.write(chunk)
            mbox_bytes += len(chunk)

            if i % 10 == 9:
                mpath = os.path.join(md, "new", "%d.M%dP0.archive" % (1_700_000_000 + i, i))
            else:
                mpath = os.path.join(md, "cur", "%d.M%dP0.archive:2,S" % (1_700_000_000 + i, i))
            sub = os.path.join(files, "%04d" % (i // 1000))
            if i % 1000 == 0:
                os.makedirs(sub, exist_ok=True)
            for path in (mpath, os.path.join(sub, "%06d.eml" % i)):
                with open(path, "wb") as f:
                    f.write(msg)
            if i % 10000 == 9999:
                print("  %d messages" % (i + 1), file=sys.stderr, flush=True)

    manifest = {"messages": n, "scale": a.scale, "seed": a.seed, "message_bytes": total,
                "mbox_bytes": mbox_bytes, "kinds": kinds,
                "corpus_files": len(corpus)}
    with open(os.path.join(root, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    print("%d messages, %.1f MB of messages, mbox %.1f MB; %s" % (
        n, total / 1e6, mbox_bytes / 1e6, kinds), file=sys.stderr)


if __name__ == "__main__":
    main()
