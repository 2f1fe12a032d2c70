#!/usr/bin/env python3
"""Writes charset/code_tables.cc: the upper halves of the 25 single-byte sets.

Usage (from the repository root):

    python3 tools/gen_code_tables.py > charset/code_tables.cc

The code points come from the mappings that ship with Python's codecs (the
published Unicode mapping tables of the ISO 8859 parts, the Windows code pages,
KOI8-R and code page 852). The system's own rules are laid on top:

- every byte the mapping leaves undefined holds U+FFFD, and so do the bytes of
  FORCED_UNDEFINED, whatever a newer edition of the mapping assigns to them;
- ISO 8859-7 is the 1987 edition (no euro, drachma or ypogegrammeni);
- ISO 8859-8 carries U+2017 at 0xDF and U+200E, U+200F at 0xFD, 0xFE;
- ISO 8859 bytes 0x80 to 0x9F are the C1 controls U+0080 to U+009F;
- Kamenicky has no codec of its own here; its table is embedded below.

The script fails when the result leaves the stated list of undefined bytes in
either direction, so a change in the mapping source cannot slip through.
"""

import sys

REPLACEMENT = 0xFFFD

# (enumerator, name in comments, Python codec or None) in enumeration order.
CHARSETS = [
    ("csIso1", "ISO 8859-1", "iso8859_1"),
    ("csIso2", "ISO 8859-2", "iso8859_2"),
    ("csIso3", "ISO 8859-3", "iso8859_3"),
    ("csIso4", "ISO 8859-4", "iso8859_4"),
    ("csIso5", "ISO 8859-5", "iso8859_5"),
    ("csIso6", "ISO 8859-6", "iso8859_6"),
    ("csIso7", "ISO 8859-7 (1987)", "iso8859_7"),
    ("csIso8", "ISO 8859-8", "iso8859_8"),
    ("csIso9", "ISO 8859-9", "iso8859_9"),
    ("csIso10", "ISO 8859-10", "iso8859_10"),
    ("csIso13", "ISO 8859-13", "iso8859_13"),
    ("csIso14", "ISO 8859-14", "iso8859_14"),
    ("csIso15", "ISO 8859-15", "iso8859_15"),
    ("csWin1250", "code page 1250", "cp1250"),
    ("csWin1251", "code page 1251", "cp1251"),
    ("csWin1252", "code page 1252", "cp1252"),
    ("csWin1253", "code page 1253", "cp1253"),
    ("csWin1254", "code page 1254", "cp1254"),
    ("csWin1255", "code page 1255", "cp1255"),
    ("csWin1256", "code page 1256", "cp1256"),
    ("csWin1257", "code page 1257", "cp1257"),
    ("csWin1258", "code page 1258", "cp1258"),
    ("csKoi8R", "KOI8-R", "koi8_r"),
    ("csKamenicky", "Kamenicky (code page 895)", None),
    ("csDos852", "code page 852", "cp852"),
]


def span(first, last):
    return list(range(first, last + 1))


# The bytes that hold U+FFFD, and only these.
UNDEFINED = {
    "csIso3": [0xA5, 0xAE, 0xBE, 0xC3, 0xD0, 0xE3, 0xF0],
    "csIso6": span(0xA1, 0xA3) + span(0xA5, 0xAB) + span(0xAE, 0xBA) + span(0xBC, 0xBE)
    + [0xC0] + span(0xDB, 0xDF) + span(0xF3, 0xFF),
    "csIso7": [0xA4, 0xA5, 0xAA, 0xAE, 0xD2, 0xFF],
    "csIso8": [0xA1] + span(0xBF, 0xDE) + [0xFB, 0xFC, 0xFF],
    "csWin1250": [0x81, 0x83, 0x88, 0x90, 0x98],
    "csWin1251": [0x98],
    "csWin1252": [0x81, 0x8D, 0x8F, 0x90, 0x9D],
    "csWin1253": [0x81, 0x88, 0x8A] + span(0x8C, 0x90) + [0x98, 0x9A] + span(0x9C, 0x9F)
    + [0xAA, 0xD2, 0xFF],
    "csWin1254": [0x81] + span(0x8D, 0x90) + [0x9D, 0x9E],
    "csWin1255": [0x81, 0x8A] + span(0x8C, 0x90) + [0x9A] + span(0x9C, 0x9F) + [0xCA]
    + span(0xD9, 0xDF) + [0xFB, 0xFC, 0xFF],
    "csWin1257": [0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F, 0xA1, 0xA5],
    "csWin1258": [0x81, 0x8A] + span(0x8D, 0x90) + [0x9A, 0x9D, 0x9E],
}

# Bytes that later editions define but the edition this system follows does not.
FORCED_UNDEFINED = {
    "csIso7": [0xA4, 0xA5, 0xAA],
}

# Fixed entries laid over the mapping.
FORCED = {
    "csIso8": {0xDF: 0x2017, 0xFD: 0x200E, 0xFE: 0x200F},
}

# fmt: off
KAMENICKY = [
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,
    0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,
    0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,
    0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x03B2, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x03BC, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x2205, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x2218, 0x00B7, 0x2219, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
]
# fmt: on


def upper_half(enumerator, codec):
    if codec is None:
        return list(KAMENICKY)
    table = []
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode(codec)
        except UnicodeDecodeError:
            table.append(REPLACEMENT)
            continue
        if len(text) != 1 or ord(text) > 0xFFFF:
            sys.exit(f"{codec}: byte 0x{byte:02X} does not map to one 16-bit code point")
        table.append(ord(text))
    if enumerator.startswith("csIso"):
        for byte in range(0x80, 0xA0):
            table[byte - 0x80] = byte
    for byte in FORCED_UNDEFINED.get(enumerator, []):
        table[byte - 0x80] = REPLACEMENT
    for byte, code in FORCED.get(enumerator, {}).items():
        table[byte - 0x80] = code
    return table


def check(enumerator, table):
    expected = set(UNDEFINED.get(enumerator, []))
    actual = {0x80 + k for k, code in enumerate(table) if code == REPLACEMENT}
    if actual != expected:
        extra = sorted(actual - expected)
        missing = sorted(expected - actual)
        sys.exit(f"{enumerator}: undefined bytes differ: extra {[hex(b) for b in extra]}, "
                 f"missing {[hex(b) for b in missing]}")
    low = [k for k, code in enumerate(table) if code < 0x80]
    if low:
        sys.exit(f"{enumerator}: entries below 0x80 at {[hex(0x80 + k) for k in low]}")


def constant_name(enumerator):
    return "k" + enumerator[2:] + "Table"


def main():
    out = []
    out.append("// GENERATED BY `python3 tools/gen_code_tables.py > charset/code_tables.cc`; "
               "DO NOT EDIT.")
    out.append("")
    out.append('#include "charset/code_tables.h"')
    out.append("")
    out.append("namespace mimesplit {")
    out.append("namespace {")
    out.append("")
    out.append("// clang-format off")
    for enumerator, title, codec in CHARSETS:
        table = upper_half(enumerator, codec)
        check(enumerator, table)
        out.append(f"// {title}")
        out.append(f"constexpr TUpperHalf {constant_name(enumerator)} = {{")
        for row in range(16):
            cells = ", ".join(f"0x{code:04X}" for code in table[row * 8:row * 8 + 8])
            out.append(f"  {cells},  // 0x{0x80 + row * 8:02X}")
        out.append("};")
        out.append("")
    out.append("constexpr const TUpperHalf* kTables[] = {")
    for enumerator, _, _ in CHARSETS:
        out.append(f"  &{constant_name(enumerator)},")
    out.append("};")
    out.append("// clang-format on")
    out.append("")
    out.append(f"static_assert(sizeof(kTables) / sizeof(kTables[0]) == {len(CHARSETS)});")
    out.append("static_assert(csDos852 + 1 == sizeof(kTables) / sizeof(kTables[0]));")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const TUpperHalf* UpperHalfOf(TCharsetId id) "
               "{ return id <= csDos852 ? kTables[id] : nullptr; }")
    out.append("")
    out.append("void LoadUpperHalf(TCharsetId id, TUpperHalf& table) {")
    out.append("  if (const TUpperHalf* source = UpperHalfOf(id)) table = *source;")
    out.append("}")
    out.append("")
    out.append("}  // namespace mimesplit")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
