#!/usr/bin/env python3
"""Writes the inputs of bench/run_derived_peers.sh into DIR:

  tnef.dat      a TNEF stream of 64 attachments of random bytes, 64 MiB
                together, built from the format's parts
                (tests/derived/gen_tnef.py's attributes)
  tnef.eml      a message carrying it as winmail.dat, Base64
  uu.eml        a text/plain message whose body is one uuencoded 64 MiB
                random file (61-character "M" lines)
  partial/NN.eml  a 64 MiB Base64 attachment message sent as 32
                message/partial pieces (RFC 2046 5.2.2), lines ending in LF
                as a Unix mail file has them (munpack reads no CR LF piece)
  whole.eml     that message whole, for the yardstick

  gen_derived_peers.py DIR
  gen_derived_peers.py --chain DEPTH FILE   a message whose winmail.dat is a
                chain of DEPTH embedded messages (attach method 5), each
                holding the next, "bottom" the last: the survival case of
                a deep chain, for timing one at 10^6
"""
import base64
import binascii
import os
import random
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "derived"))
import gen_tnef as t  # noqa: E402

# MiB of file data in each input (DERIVED_BENCH_MIB, default 64).
SIZE = int(os.environ.get("DERIVED_BENCH_MIB", "64")) << 20


def data(n, seed):
    return random.Random(seed).randbytes(n)


def b64_lines(raw):
    text = base64.b64encode(raw)
    return b"".join(text[i:i + 76] + b"\r\n" for i in range(0, len(text), 76))


def tnef_stream():
    attributes = t.message_head("bench")
    for i in range(64):
        attributes += [
            t.attribute(t.ATTACHMENT, t.ATT_ATTACH_RENDDATA, bytes(14)),
            t.attribute(t.ATTACHMENT, t.ATT_ATTACH_TITLE, t.string8("f%02d.bin" % i)),
            t.attribute(t.ATTACHMENT, t.ATT_ATTACH_DATA, data(SIZE // 64, i)),
        ]
    return t.stream(0x1234, *attributes)


def chain(depth):
    """Built from the inside out in one pass: each level's prefix (its
    attachment's rendering data and the property list up to the inner
    stream's bytes) and suffix (padding and checksum) depend only on the
    inner stream's size and sum, so the stream is the prefixes, the core and
    the suffixes, linear in the depth."""
    core = t.stream(0, t.attribute(t.MESSAGE, t.ATT_SUBJECT, t.string8("bottom")))
    size, total = len(core), sum(core)
    iid = bytes.fromhex("0703020000000000c000000000000046")
    prefixes, suffixes = [], []
    for _ in range(depth):
        pad = -(16 + size) % 4
        head = (struct.pack("<I", 2) + struct.pack("<HHI", 0x0003, 0x3705, 5) +
                struct.pack("<HHII", 0x000D, 0x3701, 1, 16 + size) + iid)
        prefix = t.stream(0, t.attribute(t.ATTACHMENT, t.ATT_ATTACH_RENDDATA, bytes(14)))
        prefix += struct.pack("<BII", t.ATTACHMENT, t.ATT_ATTACHMENT, len(head) + size + pad) + head
        suffix = bytes(pad) + struct.pack("<H", (sum(head) + total) & 0xFFFF)
        size += len(prefix) + len(suffix)
        total += sum(prefix) + sum(suffix)
        prefixes.append(prefix)
        suffixes.append(suffix)
    return b"".join(reversed(prefixes)) + core + b"".join(suffixes)


def main():
    if sys.argv[1] == "--chain":
        stream = chain(int(sys.argv[2]))
        Path(sys.argv[3]).write_bytes(
            b"From: bench@example.org\r\nSubject: chain\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
            b"Content-Transfer-Encoding: base64\r\n\r\n" + b64_lines(stream))
        return
    out = Path(sys.argv[1])
    (out / "partial").mkdir(parents=True, exist_ok=True)
    head = (b"From: bench@example.org\r\nTo: peer@example.org\r\nSubject: bench\r\n"
            b"MIME-Version: 1.0\r\n")
    stream = tnef_stream()
    (out / "tnef.dat").write_bytes(stream)
    (out / "tnef.eml").write_bytes(
        head + b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        b"Content-Type: text/plain\r\n\r\nsee winmail.dat\r\n--b\r\n"
        b"Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
        b"Content-Transfer-Encoding: base64\r\n"
        b"Content-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" +
        b64_lines(stream) + b"--b--\r\n")

    raw = data(SIZE, 99)
    uu = b"".join(binascii.b2a_uu(raw[i:i + 45]).replace(b"\n", b"\r\n")
                  for i in range(0, len(raw), 45))
    (out / "uu.eml").write_bytes(
        head + b"Content-Type: text/plain\r\n\r\nThe file:\r\n\r\nbegin 644 big.bin\r\n" + uu +
        b"`\r\nend\r\n")

    inner = (b"Subject: whole\r\nMIME-Version: 1.0\r\n"
             b"Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
             b"Content-Transfer-Encoding: base64\r\n\r\n" + b64_lines(raw))
    inner = inner.replace(b"\r\n", b"\n")
    (out / "whole.eml").write_bytes(b"From: bench@example.org\n" + inner)
    pieces = 32
    step = -(-len(inner) // pieces)
    # Cut after a line break, so every piece is whole lines.
    cuts = [0]
    for n in range(1, pieces):
        cuts.append(inner.index(b"\n", n * step) + 1)
    cuts.append(len(inner))
    for n in range(pieces):
        piece = inner[cuts[n]:cuts[n + 1]]
        (out / "partial" / ("%02d.eml" % (n + 1))).write_bytes(
            (head.replace(b"Subject: bench", b"Subject: bench (%d/%d)" % (n + 1, pieces)) +
             b"Message-ID: <p%d@example.org>\r\n" % (n + 1) +
             b"Content-Type: message/partial; id=\"bench@example.org\"; number=%d" % (n + 1) +
             # The total on the last piece alone, as RFC 2046 allows: Debian's
             # munpack refuses a set whose every piece says it ("CT: File
             # exists").
             (b"; total=%d" % pieces if n + 1 == pieces else b"") +
             b"\r\n\r\n").replace(b"\r\n", b"\n") + piece)


if __name__ == "__main__":
    main()
