#!/usr/bin/env python3
"""Writes the BinHex 4.0 samples of tests/derived/data/ from the format's
description (RFC 1741): the header, the two forks with their CRC-CCITT
(XMODEM: polynomial 0x1021, initial 0), run-length packing with 0x90 and the
6-bit alphabet between colons, 64 characters a line.

    python3 tools/gen_binhex_samples.py           # write the samples
    python3.10 tools/gen_binhex_samples.py --check

--check decodes every sample with Python's own binhex module (in the
standard library up to 3.10), an implementation independent of this one and
of the library's, and fails unless it reads the names, codes, flags and forks
written here (the sample with a wrong data CRC must be refused for it).
The normal build never runs this; tests/derived/binhex_test.cc expects the
same values, written out there.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "derived", "data")

ALPHABET = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"
MARKER = b"(This file must be converted with BinHex 4.0)"


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def be(value, n):
    return value.to_bytes(n, "big")


def rle(data):
    """Runs of 3 to 255 equal bytes as byte 0x90 count; 0x90 itself as 0x90 0."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        n = 1
        while i + n < len(data) and data[i + n] == b and n < 255:
            n += 1
        out += b"\x90\x00" if b == 0x90 else bytes([b])
        if n >= 3:
            out += bytes([0x90, n])
        else:
            n = 1
        i += n
    return bytes(out)


def six_bit(data):
    chars = bytearray()
    bits = nbits = 0
    for b in data:
        bits = (bits << 8) | b
        nbits += 8
        while nbits >= 6:
            nbits -= 6
            chars.append(ALPHABET[(bits >> nbits) & 63])
    if nbits:
        chars.append(ALPHABET[(bits << (6 - nbits)) & 63])
    return bytes(chars)


def binhex(name, ftype, creator, flags, data, rsrc, data_crc_delta=0):
    header = bytes([len(name)]) + name + b"\0" + ftype + creator + be(flags, 2)
    header += be(len(data), 4) + be(len(rsrc), 4)
    stream = header + be(crc16(header), 2)
    stream += data + be((crc16(data) + data_crc_delta) & 0xFFFF, 2)
    stream += rsrc + be(crc16(rsrc), 2)
    chars = b":" + six_bit(rle(stream)) + b":"
    lines = [chars[i:i + 64] for i in range(0, len(chars), 64)]
    return MARKER + b"\n" + b"\n".join(lines) + b"\n"


# name, type, creator, flags, data fork, resource fork, data CRC off by, prose before
SAMPLES = {
    "hello.hqx": (b"hello.txt", b"TEXT", b"ttxt", 0x0100,
                  b"Hello, BinHex!\r" + b"a" * 10 + b"\x90\x90\x90" + b"\x00" * 300 + b"end\r",
                  b"RSRC" + bytes(range(256)), 0, b""),
    "plain.hqx": (b"notes", b"TEXT", b"MSWD", 0, b"one\rtwo\rthree\r", b"", 0,
                  b"Here is the file you asked for.\n\n"),
    "badcrc.hqx": (b"bad.bin", b"BINA", b"????", 0, b"the data CRC is off by one", b"", 1, b""),
}


def write():
    os.makedirs(OUT, exist_ok=True)
    for file_name, (name, ftype, creator, flags, data, rsrc, delta, prose) in SAMPLES.items():
        with open(os.path.join(OUT, file_name), "wb") as f:
            f.write(prose + binhex(name, ftype, creator, flags, data, rsrc, delta))


def check():
    import binhex as reference  # Python 3.10 or older
    failed = False
    for file_name, (name, ftype, creator, flags, data, rsrc, delta, _) in SAMPLES.items():
        path = os.path.join(OUT, file_name)
        try:
            h = reference.HexBin(path)
            got = (h.FName, h.FInfo.Type, h.FInfo.Creator, h.FInfo.Flags & 0xFFFF,
                   h.read(), h.read_rsrc())
            h.close()
            refused = False
        except reference.Error:
            refused = True
        if delta:
            ok = refused
        else:
            ok = not refused and got == (name, ftype, creator, flags, data, rsrc)
        print(("ok      " if ok else "FAILED  ") + file_name)
        failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        sys.exit(check())
    write()
