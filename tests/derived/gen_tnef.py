#!/usr/bin/env python3
"""Writes the small TNEF streams of tests/derived/data/generated/.

Each stream is built from the format's parts as written down here (the
signature, the key, attributes of level, id, length, data and checksum, and
MAPI property lists of type, id, optional name and values padded to four
bytes), independently of the reader under test; tnef_test.cc states what each
holds. Run with no arguments to write the files, with --check to fail when
the committed files differ from what this script writes (the CTest test
gen_tnef_generated does that).
"""
import struct
import sys
from pathlib import Path

OUT = Path(__file__).resolve().parent / "data" / "generated"

SIGNATURE = 0x223E9F78
MESSAGE, ATTACHMENT = 1, 2

# Attribute ids with the type in their high word.
ATT_SUBJECT = 0x00018004
ATT_DATE_SENT = 0x00038005
ATT_MESSAGE_CLASS = 0x00078008
ATT_MESSAGE_ID = 0x00018009
ATT_BODY = 0x0002800C
ATT_ATTACH_DATA = 0x0006800F
ATT_ATTACH_TITLE = 0x00018010
ATT_ATTACH_META_FILE = 0x00068011
ATT_ATTACH_CREATE_DATE = 0x00038012
ATT_ATTACH_RENDDATA = 0x00069002
ATT_MSG_PROPS = 0x00069003
ATT_ATTACHMENT = 0x00069005
ATT_TNEF_VERSION = 0x00089006
ATT_OEM_CODEPAGE = 0x00069007

PT_SHORT, PT_LONG, PT_BOOLEAN, PT_OBJECT = 0x0002, 0x0003, 0x000B, 0x000D
PT_STRING8, PT_UNICODE, PT_SYSTIME, PT_BINARY = 0x001E, 0x001F, 0x0040, 0x0102
MV = 0x1000

IID_IMESSAGE = bytes.fromhex("0703020000000000c000000000000046")
PS_PUBLIC_STRINGS = bytes.fromhex("2903020000000000c000000000000046")

# 2001-02-03 04:05:06 UTC in 100 ns ticks since 1601.
FILETIME_2001 = (11644473600 + 981173106) * 10_000_000

# The two examples of compressed RTF the format's documentation gives:
# "{\rtf1\ansi\ansicpg1252\pard hello world}\r\n" and a run that crosses the
# write position.
RTF_HELLO = bytes.fromhex(
    "2d0000002b0000004c5a4675f1c5c7a703000a0072637067313235423"
    "20af32068656c090020627705b06c647d0a800fa0")
RTF_HELLO_TEXT = b"{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def attribute(level, att_id, data, checksum=None):
    if checksum is None:
        checksum = sum(data) & 0xFFFF
    return struct.pack("<BII", level, att_id, len(data)) + data + struct.pack("<H", checksum)


def date(year, month, day, hour, minute, second):
    return struct.pack("<7H", year, month, day, hour, minute, second, 0)


def prop(ptype, pid, values, name=None):
    """One property. values: a list of bytes (fixed-size values are padded to
    4, variable ones get their length); name: (guid, int id or str)."""
    out = struct.pack("<HH", ptype, pid)
    if name is not None:
        guid, key = name
        out += guid
        if isinstance(key, int):
            out += struct.pack("<II", 0, key)
        else:
            encoded = key.encode("utf-16-le") + b"\0\0"
            out += struct.pack("<II", 1, len(encoded)) + pad(encoded)
    base = ptype & ~MV
    variable = base in (PT_STRING8, PT_UNICODE, PT_BINARY, PT_OBJECT)
    if variable or ptype & MV:
        out += struct.pack("<I", len(values))
    for value in values:
        if variable:
            out += struct.pack("<I", len(value)) + pad(value)
        else:
            out += pad(value)
    return out


def props(*items):
    return struct.pack("<I", len(items)) + b"".join(items)


def string8(text):
    return text.encode("latin-1") + b"\0"


def unicode(text):
    return text.encode("utf-16-le") + b"\0\0"


def stream(key, *attributes):
    return struct.pack("<IH", SIGNATURE, key) + b"".join(attributes)


def message_head(subject):
    return [
        attribute(MESSAGE, ATT_TNEF_VERSION, struct.pack("<I", 0x00010000)),
        attribute(MESSAGE, ATT_OEM_CODEPAGE, struct.pack("<II", 1252, 0)),
        attribute(MESSAGE, ATT_MESSAGE_CLASS, string8("IPM.Note")),
        attribute(MESSAGE, ATT_SUBJECT, string8(subject)),
    ]


def plain():
    """A message with a body and one attachment named by title and long name."""
    return stream(
        0x1234, *message_head("Quarterly figures"),
        attribute(MESSAGE, ATT_DATE_SENT, date(2001, 2, 3, 4, 5, 6)),
        attribute(MESSAGE, ATT_MESSAGE_ID, string8("ID-42")),
        attribute(MESSAGE, ATT_BODY, b"See the attached sheet.\r\n"),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACH_TITLE, string8("FIGURE~1.CSV")),
        attribute(ATTACHMENT, ATT_ATTACH_CREATE_DATE, date(2000, 12, 31, 23, 59, 58)),
        attribute(ATTACHMENT, ATT_ATTACH_META_FILE, bytes(40)),
        attribute(ATTACHMENT, ATT_ATTACH_DATA, b"q,units\r\n1,20\r\n"),
        attribute(ATTACHMENT, ATT_ATTACHMENT, props(
            prop(PT_STRING8, 0x3707, [string8("figures for Q1.csv")]),
            prop(PT_STRING8, 0x370E, [string8("text/csv")]),
            prop(PT_LONG, 0x3705, [struct.pack("<I", 1)]),
            prop(PT_SYSTIME, 0x3008, [struct.pack("<Q", FILETIME_2001)]),
        )),
    )


def mapi_body():
    """The bodies only as MAPI properties, with every kind of property: a
    Unicode text, HTML as binary, compressed RTF, named properties by id and
    by name, multi-valued ones, shorts and booleans padded to 4."""
    return stream(
        0x0001, *message_head("Caf\u00e9"),
        attribute(MESSAGE, ATT_MSG_PROPS, props(
            prop(PT_UNICODE, 0x1000, [unicode("Gr\u00fc\u00dfe \U0001F600\r\n")]),
            prop(PT_BINARY, 0x1013, [b"<p>hello</p>"]),
            prop(PT_BINARY, 0x1009, [RTF_HELLO]),
            prop(PT_SHORT, 0x0017, [struct.pack("<H", 2)]),
            prop(PT_BOOLEAN, 0x0E1B, [struct.pack("<H", 1)]),
            prop(PT_LONG, 0x8001, [struct.pack("<I", 7)], name=(PS_PUBLIC_STRINGS, 0x8233)),
            prop(PT_UNICODE, 0x8002, [unicode("blue")], name=(PS_PUBLIC_STRINGS, "Colour")),
            prop(PT_LONG | MV, 0x6601, [struct.pack("<I", 1), struct.pack("<I", 2),
                                        struct.pack("<I", 3)]),
            prop(PT_STRING8 | MV, 0x6602, [string8("a"), string8("bcdef")]),
            prop(PT_SYSTIME, 0x0039, [struct.pack("<Q", FILETIME_2001)]),
        )),
    )


def embedded():
    """An attachment holding a message (attach method 5) that has an
    attachment of its own."""
    inner = stream(
        0x0002, *message_head("Inner"),
        attribute(MESSAGE, ATT_BODY, b"inner body"),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACH_DATA, b"deep bytes"),
        attribute(ATTACHMENT, ATT_ATTACHMENT, props(
            prop(PT_UNICODE, 0x3707, [unicode("d\u00e9ep.txt")]),
        )),
    )
    return stream(
        0x0003, *message_head("Outer"),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACHMENT, props(
            prop(PT_STRING8, 0x3001, [string8("Inner")]),
            prop(PT_LONG, 0x3705, [struct.pack("<I", 5)]),
            prop(PT_OBJECT, 0x3701, [IID_IMESSAGE + inner]),
        )),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACH_TITLE, string8("after.txt")),
        attribute(ATTACHMENT, ATT_ATTACH_DATA, b"after"),
    )


def objects():
    """Objects that are not messages: an OLE object (attach method 6) after
    the id of its interface, and an attachment that says it is a message
    (method 5) but holds no stream."""
    iid_istorage = bytes.fromhex("0b00000000000000c000000000000046")
    return stream(
        0x0005, *message_head("Objects"),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACHMENT, props(
            prop(PT_LONG, 0x3705, [struct.pack("<I", 6)]),
            prop(PT_OBJECT, 0x3701, [iid_istorage + b"\xd0\xcf\x11\xe0 compound file"]),
        )),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACHMENT, props(
            prop(PT_LONG, 0x3705, [struct.pack("<I", 5)]),
            prop(PT_OBJECT, 0x3701, [IID_IMESSAGE + b"not a stream"]),
        )),
    )


def bad_checksum():
    """The plain stream with the checksum of the attachment's data wrong."""
    return stream(
        0x0004, *message_head("Checksum"),
        attribute(ATTACHMENT, ATT_ATTACH_RENDDATA, bytes(14)),
        attribute(ATTACHMENT, ATT_ATTACH_TITLE, string8("a.bin")),
        attribute(ATTACHMENT, ATT_ATTACH_DATA, b"abc", checksum=0xBEEF),
    )


FILES = {
    "plain.tnef": plain,
    "mapi-body.tnef": mapi_body,
    "embedded.tnef": embedded,
    "objects.tnef": objects,
    "bad-checksum.tnef": bad_checksum,
}


def main():
    check = sys.argv[1:] == ["--check"]
    stale = []
    for name, make in FILES.items():
        data = make()
        path = OUT / name
        if check:
            if not path.is_file() or path.read_bytes() != data:
                stale.append(name)
        else:
            OUT.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    if stale:
        print("differ from gen_tnef.py: " + ", ".join(stale) +
              " (run python3 tests/derived/gen_tnef.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
