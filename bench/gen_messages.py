#!/usr/bin/env python3
"""Writes the deterministic messages that bench/run_scale.sh feeds to mimesplit.

    bench/gen_messages.py OUTDIR [--scale S] [--only NAME,...]

Every message is the same bytes on every run (fixed seeds, no clock). --scale
multiplies the sizes (not the nesting depth), so --scale 0.05 gives a quick
smoke run. Lines end in CR LF. Messages:

  base64_text     multipart/mixed of 20 Base64 text/plain parts, 76-character
                  lines, 200 MB in all
  qp_text         one big quoted-printable ISO-8859-1 text part, 50 MB
  many_parts      100,000 small text/plain and text/html parts
  attachments     a text part and two Base64 attachments of 100 MB each
  nest_bomb       500,000 nested multiparts, each level with its own boundary
  flat_same_size  one multipart with one body part, as many lines of the same
                  lengths as nest_bomb, none of them a delimiter
  single_line     a text part whose body is one 100 MB line
  folded_header   a Subject folded over 1,000,000 continuation lines
  rfc822_chain    2,000,000 nested enclosed messages, each level the shortest
                  header that encloses one (LF line ends), 44 MB
  sibling_multiparts  one multipart of 1,000,000 body parts, each a multipart
                  that names no boundary
  big_base64      a text part and one Base64 attachment of 200 MB decoded
                  (section 2), for the peak memory of --save and --extract
  big_qp          the same with a quoted-printable attachment: Latin-1 text
                  lines, soft breaks and escapes, 200 MB decoded
  big_8bit        the same with an 8bit attachment: 200 MB of random bytes
                  (no NUL, CR or LF) in lines of 76
"""

import argparse
import base64
import os
import random
import sys

MB = 1000 * 1000
CRLF = b"\r\n"
NEST_DEPTH = 500_000
WORDS = (
    b"the of and to in is that for it as was with be by on not he this are or his from at "
    b"which but have an they you were her she there been one all we their has would when if "
    b"mail message part boundary header body text plain html base64 quoted printable charset"
).split()


def text_block(seed, size):
    """size bytes of words separated by blanks, deterministic for the seed."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(WORDS) for _ in range(64)) + b"\n"
    return bytes(out[:size])


def base64_lines(data):
    """data in Base64, 76 characters a line, each line ended by CR LF."""
    encoded = base64.b64encode(data)
    return CRLF.join(encoded[i:i + 76] for i in range(0, len(encoded), 76)) + CRLF


def head(out, lines):
    for line in lines:
        out.write(line.encode() + CRLF)


def gen_base64_text(out, scale):
    total = int(200 * MB * scale)
    parts = 20
    # Base64 with its line breaks is 78/76 * 4/3 of the decoded size.
    decoded = int(total / parts * 3 / 4 * 76 / 78)
    block = text_block(1, decoded)
    head(out, ["From: bench@example.com", "Subject: twenty Base64 text parts", "MIME-Version: 1.0",
               'Content-Type: multipart/mixed; boundary="=_b64_boundary"', ""])
    for i in range(parts):
        head(out, ["--=_b64_boundary", 'Content-Type: text/plain; charset="us-ascii"',
                   "Content-Transfer-Encoding: base64", ""])
        # Each part differs: the block rotated by the part number.
        shift = (i * 7919) % len(block)
        out.write(base64_lines(block[shift:] + block[:shift]))
    head(out, ["--=_b64_boundary--"])


def qp_encode(text):
    """Quoted-printable lines of at most 76 characters, soft breaks between."""
    out = bytearray()
    for raw in text.split(b"\n"):
        line = bytearray()
        for byte in raw:
            piece = (b"=%02X" % byte) if (byte == 61 or byte > 126) else bytes([byte])
            if len(line) + len(piece) > 75:
                out += line + b"=" + CRLF
                line = bytearray()
            line += piece
        if line.endswith(b" "):
            line[-1:] = b"=20"
        out += line + CRLF
    return bytes(out)


def gen_qp_text(out, scale):
    total = int(50 * MB * scale)
    head(out, ["From: bench@example.com", "Subject: quoted-printable", "MIME-Version: 1.0",
               'Content-Type: multipart/mixed; boundary="qp-boundary"', "", "--qp-boundary",
               "Content-Type: text/plain; charset=iso-8859-1",
               "Content-Transfer-Encoding: quoted-printable", ""])
    # Latin-1 letters between the words, so one line in a few has escapes.
    rng = random.Random(2)
    accents = [bytes([c]) for c in b"\xe9\xe8\xe0\xfc\xf6\xe7"]
    chunk = bytearray()
    while len(chunk) < 1 * MB:
        words = [rng.choice(WORDS) for _ in range(12)]
        words[rng.randrange(12)] += rng.choice(accents)
        chunk += b" ".join(words) + b"\n"
    encoded = qp_encode(bytes(chunk))
    written = 0
    while written < total:
        out.write(encoded)
        written += len(encoded)
    head(out, ["--qp-boundary--"])


def gen_many_parts(out, scale):
    count = max(1, int(100_000 * scale))
    head(out, ["From: bench@example.com", "Subject: many small parts", "MIME-Version: 1.0",
               'Content-Type: multipart/mixed; boundary="many"', ""])
    for i in range(count):
        if i % 2:
            head(out, ["--many", "Content-Type: text/html; charset=us-ascii", "",
                       "<p>part %d</p>" % i])
        else:
            head(out, ["--many", "Content-Type: text/plain; charset=us-ascii", "",
                       "part %d, a line of text" % i, "and a second line"])
    head(out, ["--many--"])


def gen_attachments(out, scale):
    size = int(100 * MB * scale)
    decoded = int(size * 3 / 4 * 76 / 78)
    rng = random.Random(4)
    head(out, ["From: bench@example.com", "Subject: huge attachments", "MIME-Version: 1.0",
               'Content-Type: multipart/mixed; boundary="att"', "", "--att",
               "Content-Type: text/plain; charset=us-ascii", "", "Two files attached.", ""])
    for i in range(2):
        head(out, ["--att", 'Content-Type: application/octet-stream; name="blob%d.bin"' % i,
                   "Content-Transfer-Encoding: base64",
                   'Content-Disposition: attachment; filename="blob%d.bin"' % i, ""])
        out.write(base64_lines(rng.randbytes(decoded)))
    head(out, ["--att--"])


def nest_lines():
    """The lines of the nesting bomb, without line breaks."""
    for level in range(NEST_DEPTH):
        yield b'Content-Type: multipart/mixed; boundary="nest-%06d"' % level
        yield b""
        yield b"--nest-%06d" % level
    yield b"Content-Type: text/plain"
    yield b""
    yield b"deep"
    for level in range(NEST_DEPTH - 1, -1, -1):
        yield b"--nest-%06d--" % level


def gen_nest_bomb(out, scale):
    del scale  # the depth is the point of this message
    batch = []
    for line in nest_lines():
        batch.append(line)
        if len(batch) >= 65536:
            out.write(CRLF.join(batch) + CRLF)
            batch = []
    out.write(CRLF.join(batch) + CRLF)


def gen_flat_same_size(out, scale):
    del scale
    # The bomb's lines in the same order and lengths, made into body lines of
    # one part: a blank in place of each delimiter's leading "--".
    head(out, ['Content-Type: multipart/mixed; boundary="flat-000000"', "", "--flat-000000",
               "Content-Type: application/octet-stream", ""])
    skipped = 0
    batch = []
    for line in nest_lines():
        # Three lines of the bomb stand for the header above.
        if skipped < 3:
            skipped += 1
            continue
        batch.append(b"  " + line[2:] if line.startswith(b"--") else line)
        if len(batch) >= 65536:
            out.write(CRLF.join(batch) + CRLF)
            batch = []
    # The last line closes the part, as the bomb's last line closes level 0.
    batch[-1] = b"--flat-000000--"
    out.write(CRLF.join(batch) + CRLF)


def gen_single_line(out, scale):
    size = int(100 * MB * scale)
    head(out, ["From: bench@example.com", "Subject: one long line", "MIME-Version: 1.0",
               'Content-Type: multipart/mixed; boundary="one"', "", "--one",
               "Content-Type: text/plain; charset=us-ascii", ""])
    block = text_block(5, MB).replace(b"\n", b" ")
    written = 0
    while written < size:
        piece = block[:size - written]
        out.write(piece)
        written += len(piece)
    out.write(CRLF)
    head(out, ["--one--"])


def gen_folded_header(out, scale):
    count = max(1, int(1_000_000 * scale))
    out.write(b"Subject: a subject folded over many lines" + CRLF)
    batch = []
    for i in range(count):
        batch.append(b"\tword%07d" % i)
        if len(batch) >= 65536:
            out.write(CRLF.join(batch) + CRLF)
            batch = []
    if batch:
        out.write(CRLF.join(batch) + CRLF)
    head(out, ["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="fold"', "",
               "--fold", "Content-Type: text/plain", "", "body", "--fold--"])


def gen_rfc822_chain(out, scale):
    del scale  # the depth is the point of this message
    out.write(b"Content-Type:message\n\n" * 2_000_000)
    out.write(b"deep\n")


def gen_sibling_multiparts(out, scale):
    del scale
    head(out, ['Content-Type: multipart/mixed; boundary="sib"', ""])
    part = CRLF.join([b"--sib", b"Content-Type: multipart/mixed", b"",
                      b"a body part that names no boundary, so all of it is preamble", b""])
    for _ in range(10):
        out.write((part + CRLF) * 100_000)
    head(out, ["--sib--"])


BIG_DECODED = 200 * MB


def big_head(out, encoding, name):
    head(out, ["From: bench@example.com", "Subject: one big attachment", "MIME-Version: 1.0",
               'Content-Type: multipart/mixed; boundary="big-attachment"', "",
               "--big-attachment", "Content-Type: text/plain; charset=us-ascii", "",
               "One file attached.", "", "--big-attachment",
               'Content-Type: application/octet-stream; name="%s"' % name,
               "Content-Transfer-Encoding: " + encoding,
               'Content-Disposition: attachment; filename="%s"' % name, ""])


def gen_big_base64(out, scale):
    size = int(BIG_DECODED * scale)
    rng = random.Random(11)
    big_head(out, "base64", "big.bin")
    # Pieces of whole lines (57 bytes a line), so the lines come out as one
    # encoding of the whole would give them.
    piece = 57 * 20000
    written = 0
    while written < size:
        data = rng.randbytes(min(piece, size - written))
        out.write(base64_lines(data))
        written += len(data)
    head(out, ["--big-attachment--"])


def gen_big_qp(out, scale):
    size = int(BIG_DECODED * scale)
    big_head(out, "quoted-printable", "big.txt")
    rng = random.Random(12)
    accents = [bytes([c]) for c in b"\xe9\xe8\xe0\xfc\xf6\xe7="]
    chunk = bytearray()
    while len(chunk) < 1 * MB:
        words = [rng.choice(WORDS) for _ in range(rng.randrange(4, 30))]
        words[rng.randrange(len(words))] += rng.choice(accents)
        # A blank at the end of some lines, which the encoding must protect.
        chunk += b" ".join(words) + (b" \n" if rng.randrange(5) == 0 else b"\n")
    encoded = qp_encode(bytes(chunk))
    # Each LF of the text is a CR LF of the file, and stays one decoded.
    decoded = len(chunk) + chunk.count(b"\n")
    written = 0
    while written < size:
        out.write(encoded)
        written += decoded
    head(out, ["--big-attachment--"])


def gen_big_8bit(out, scale):
    size = int(BIG_DECODED * scale)
    big_head(out, "8bit", "big.dat")
    rng = random.Random(13)
    # No NUL (it ends the text), no CR or LF (the lines are the generator's).
    table = bytes(range(256)).translate(bytes.maketrans(b"\x00\n\r", b"\x01\x0b\x0e"))
    line = 76
    piece = line * 20000
    written = 0
    while written < size:
        data = rng.randbytes(min(piece, size - written)).translate(table)
        out.write(CRLF.join(data[i:i + line] for i in range(0, len(data), line)) + CRLF)
        written += len(data)
    head(out, ["--big-attachment--"])


MESSAGES = {
    "base64_text": gen_base64_text,
    "qp_text": gen_qp_text,
    "many_parts": gen_many_parts,
    "attachments": gen_attachments,
    "nest_bomb": gen_nest_bomb,
    "flat_same_size": gen_flat_same_size,
    "single_line": gen_single_line,
    "folded_header": gen_folded_header,
    "rfc822_chain": gen_rfc822_chain,
    "sibling_multiparts": gen_sibling_multiparts,
    "big_base64": gen_big_base64,
    "big_qp": gen_big_qp,
    "big_8bit": gen_big_8bit,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--only", default="", help="comma-separated names")
    args = parser.parse_args()
    names = [n for n in args.only.split(",") if n] or list(MESSAGES)
    unknown = [n for n in names if n not in MESSAGES]
    if unknown:
        sys.exit("unknown message: " + ", ".join(unknown))
    os.makedirs(args.outdir, exist_ok=True)
    for name in names:
        path = os.path.join(args.outdir, name + ".eml")
        with open(path, "wb", buffering=1 << 20) as out:
            MESSAGES[name](out, args.scale)
        print("%s %d" % (path, os.path.getsize(path)))


if __name__ == "__main__":
    main()
