"""The character sets the system knows: one row per set.

tools/gen_charset_tables.py writes everything the C++ side needs from these
rows (the enumeration, the unit widths, the name tests, the canonical names
and aliases, the code pages, the upper-half tables and the test data of the
undefined bytes) and every list of the sets a person reads (the bash
completion, the manual page, the JSON format document). To add a set, add its
row and run the generator; nothing else lists the sets.

Ids are stable: a row's index is its TCharsetId, which callers store and
records name, so a new set takes the next free number by going at the end of
the rows. A row is never moved, removed or renumbered, whatever kind of set it
is; the generator refuses two rows of one enumerator and a fallback without
its row.

Fields of a row:

- enumerator: the TCharsetId enumerator ("kIso1"); its value is the row's
  index. The generator also declares the older unscoped spelling, "cs" in
  place of the "k" (csIso1), as a constant for callers that still use it.
- name: the canonical upper-case MIME name, which the name tests must map
  back to this set.
- title: how comments and test messages name the set.
- aliases: further names a person may give for the set (FindCharset): the
  common spellings ("latin1", "cp1252", "utf8"), written as people type them.
  They compare as the canonical name does, letter case, "-", "_" and blanks
  not counting; no two sets share one, and none reads as another set's
  canonical name.
- unit_width: bytes per code unit of the set's text as it is stored and
  shown, 1, 2 or 4 (UnitWidth): 2 for UCS-2, 4 for UCS-4, 1 for the
  single-byte sets and for UTF-8 and UTF-7, whose texts are byte sequences.
- conversion_width: the width of the units the conversion reads and writes
  the set's text in (InTwoByteCharsets, InFourByteCharsets): the unit width
  unless given, 4 for UTF-8 (expanded into 4-byte units) and 2 for UTF-7
  (2-byte units). A set whose conversion width is 1 is a single-byte set.
- name_tests: (place, test, text): CharsetFromName runs the tests of every row
  by ascending place, and the first that succeeds gives the row's set. "begins"
  succeeds when the upper-cased name starts with text, "contains" when text
  stands anywhere in it. Tests that share a place are alternatives tried in
  the order listed; a place belongs to one row only.
- code_page: the number of the system code page that stands for this set
  (SystemCharset), or None.
- mapping: for a single-byte set, the published Unicode mapping file its table
  is taken from (by way of the Python codec built from that file, whose name
  the generator checks), or None when the table is given here in full.
- codec: the Python codec that carries that mapping.
- table: the 128 code points of bytes 0x80 to 0xFF, for a set without a codec.
- forced_undefined: bytes a newer edition of the mapping defines and the
  edition this system follows does not; the generator stores U+FFFD there.
- forced: {byte: code point} laid over the mapping.
- undefined: the bytes that hold U+FFFD, and only those, as the published
  table (and the edition the system follows) leaves them. This is the check,
  never an input: the generator fails when the table it built differs, and
  the unit tests compare the compiled tables with it.

The ISO 8859 bytes 0x80 to 0x9F are the C1 controls U+0080 to U+009F
(iso_c1=True), whatever the mapping file says of them.
"""

from dataclasses import dataclass, field
from typing import Optional


@dataclass(frozen=True)
class Charset:
    enumerator: str
    name: str
    title: str
    aliases: list = field(default_factory=list)
    unit_width: int = 1
    conversion_width: Optional[int] = None
    name_tests: list = field(default_factory=list)
    code_page: Optional[int] = None
    mapping: Optional[str] = None
    codec: Optional[str] = None
    table: Optional[list] = None
    iso_c1: bool = False
    forced_undefined: list = field(default_factory=list)
    forced: dict = field(default_factory=dict)
    undefined: list = field(default_factory=list)

    @property
    def width(self):
        """The conversion width, the unit width when the row gives none."""
        return self.conversion_width or self.unit_width


def begins(place, text):
    return (place, "begins", text)


def contains(place, text):
    return (place, "contains", text)


def span(first, last):
    return list(range(first, last + 1))


# The set of a name no test recognises, and of a code page no row claims.
UNKNOWN_NAME = "kIso1"
OTHER_CODE_PAGE = "kWin1252"

ISO = "MAPPINGS/ISO8859/"
WINDOWS = "MAPPINGS/VENDORS/MICSFT/WINDOWS/"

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

CHARSETS = [
    Charset("kIso1", "ISO-8859-1", "ISO 8859-1",
            aliases=["ascii", "us-ascii", "latin1", "l1", "iso8859-1"],
            mapping=ISO + "8859-1.TXT", codec="iso8859_1", iso_c1=True),
    Charset("kIso2", "ISO-8859-2", "ISO 8859-2",
            aliases=["latin2", "l2", "iso8859-2"],
            name_tests=[begins(5, "ISO-8859-2")],
            mapping=ISO + "8859-2.TXT", codec="iso8859_2", iso_c1=True),
    Charset("kIso3", "ISO-8859-3", "ISO 8859-3",
            aliases=["latin3", "iso8859-3"],
            name_tests=[begins(6, "ISO-8859-3")],
            mapping=ISO + "8859-3.TXT", codec="iso8859_3", iso_c1=True,
            undefined=[0xA5, 0xAE, 0xBE, 0xC3, 0xD0, 0xE3, 0xF0]),
    Charset("kIso4", "ISO-8859-4", "ISO 8859-4",
            aliases=["latin4", "iso8859-4"],
            name_tests=[begins(7, "ISO-8859-4")],
            mapping=ISO + "8859-4.TXT", codec="iso8859_4", iso_c1=True),
    Charset("kIso5", "ISO-8859-5", "ISO 8859-5",
            aliases=["cyrillic", "iso8859-5"],
            name_tests=[begins(8, "ISO-8859-5")],
            mapping=ISO + "8859-5.TXT", codec="iso8859_5", iso_c1=True),
    Charset("kIso6", "ISO-8859-6", "ISO 8859-6",
            aliases=["arabic", "iso8859-6"],
            name_tests=[begins(9, "ISO-8859-6")],
            mapping=ISO + "8859-6.TXT", codec="iso8859_6", iso_c1=True,
            undefined=span(0xA1, 0xA3) + span(0xA5, 0xAB) + span(0xAE, 0xBA) + span(0xBC, 0xBE)
            + [0xC0] + span(0xDB, 0xDF) + span(0xF3, 0xFF)),
    # The 1987 edition: no euro sign (0xA4), drachma sign (0xA5) or
    # ypogegrammeni (0xAA).
    Charset("kIso7", "ISO-8859-7", "ISO 8859-7 (1987)",
            aliases=["greek", "iso8859-7"],
            name_tests=[begins(10, "ISO-8859-7")],
            mapping=ISO + "8859-7.TXT", codec="iso8859_7", iso_c1=True,
            forced_undefined=[0xA4, 0xA5, 0xAA],
            undefined=[0xA4, 0xA5, 0xAA, 0xAE, 0xD2, 0xFF]),
    Charset("kIso8", "ISO-8859-8", "ISO 8859-8",
            aliases=["hebrew", "iso8859-8"],
            name_tests=[begins(11, "ISO-8859-8")],
            mapping=ISO + "8859-8.TXT", codec="iso8859_8", iso_c1=True,
            forced={0xDF: 0x2017, 0xFD: 0x200E, 0xFE: 0x200F},
            undefined=[0xA1] + span(0xBF, 0xDE) + [0xFB, 0xFC, 0xFF]),
    Charset("kIso9", "ISO-8859-9", "ISO 8859-9",
            aliases=["latin5", "iso8859-9"],
            name_tests=[begins(12, "ISO-8859-9")],
            mapping=ISO + "8859-9.TXT", codec="iso8859_9", iso_c1=True),
    Charset("kIso10", "ISO-8859-10", "ISO 8859-10",
            aliases=["latin6", "iso8859-10"],
            name_tests=[begins(1, "ISO-8859-10")],
            mapping=ISO + "8859-10.TXT", codec="iso8859_10", iso_c1=True),
    Charset("kIso13", "ISO-8859-13", "ISO 8859-13",
            aliases=["latin7", "iso8859-13"],
            name_tests=[begins(2, "ISO-8859-13")],
            mapping=ISO + "8859-13.TXT", codec="iso8859_13", iso_c1=True),
    Charset("kIso14", "ISO-8859-14", "ISO 8859-14",
            aliases=["latin8", "iso8859-14"],
            name_tests=[begins(3, "ISO-8859-14")],
            mapping=ISO + "8859-14.TXT", codec="iso8859_14", iso_c1=True),
    Charset("kIso15", "ISO-8859-15", "ISO 8859-15",
            aliases=["latin9", "iso8859-15"],
            name_tests=[begins(4, "ISO-8859-15")],
            mapping=ISO + "8859-15.TXT", codec="iso8859_15", iso_c1=True),
    Charset("kWin1250", "WINDOWS-1250", "code page 1250",
            aliases=["cp1250"],
            name_tests=[begins(13, "WINDOWS-1250"), begins(13, "X-CP1250")], code_page=1250,
            mapping=WINDOWS + "CP1250.TXT", codec="cp1250",
            undefined=[0x81, 0x83, 0x88, 0x90, 0x98]),
    Charset("kWin1251", "WINDOWS-1251", "code page 1251",
            aliases=["cp1251"],
            name_tests=[begins(14, "WINDOWS-1251"), begins(14, "X-CP1251")], code_page=1251,
            mapping=WINDOWS + "CP1251.TXT", codec="cp1251",
            undefined=[0x98]),
    Charset("kWin1252", "WINDOWS-1252", "code page 1252",
            aliases=["cp1252"],
            name_tests=[begins(15, "WINDOWS-1252"), begins(15, "X-CP1252")], code_page=1252,
            mapping=WINDOWS + "CP1252.TXT", codec="cp1252",
            undefined=[0x81, 0x8D, 0x8F, 0x90, 0x9D]),
    Charset("kWin1253", "WINDOWS-1253", "code page 1253",
            aliases=["cp1253"],
            name_tests=[begins(16, "WINDOWS-1253"), begins(16, "X-CP1253")], code_page=1253,
            mapping=WINDOWS + "CP1253.TXT", codec="cp1253",
            undefined=[0x81, 0x88, 0x8A] + span(0x8C, 0x90) + [0x98, 0x9A] + span(0x9C, 0x9F)
            + [0xAA, 0xD2, 0xFF]),
    Charset("kWin1254", "WINDOWS-1254", "code page 1254",
            aliases=["cp1254"],
            name_tests=[begins(17, "WINDOWS-1254"), begins(17, "X-CP1254")], code_page=1254,
            mapping=WINDOWS + "CP1254.TXT", codec="cp1254",
            undefined=[0x81] + span(0x8D, 0x90) + [0x9D, 0x9E]),
    Charset("kWin1255", "WINDOWS-1255", "code page 1255",
            aliases=["cp1255"],
            name_tests=[begins(18, "WINDOWS-1255"), begins(18, "X-CP1255")], code_page=1255,
            mapping=WINDOWS + "CP1255.TXT", codec="cp1255",
            undefined=[0x81, 0x8A] + span(0x8C, 0x90) + [0x9A] + span(0x9C, 0x9F) + [0xCA]
            + span(0xD9, 0xDF) + [0xFB, 0xFC, 0xFF]),
    Charset("kWin1256", "WINDOWS-1256", "code page 1256",
            aliases=["cp1256"],
            name_tests=[begins(19, "WINDOWS-1256"), begins(19, "X-CP1256")], code_page=1256,
            mapping=WINDOWS + "CP1256.TXT", codec="cp1256"),
    Charset("kWin1257", "WINDOWS-1257", "code page 1257",
            aliases=["cp1257"],
            name_tests=[begins(20, "WINDOWS-1257"), begins(20, "X-CP1257")], code_page=1257,
            mapping=WINDOWS + "CP1257.TXT", codec="cp1257",
            undefined=[0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F, 0xA1, 0xA5]),
    Charset("kWin1258", "WINDOWS-1258", "code page 1258",
            aliases=["cp1258"],
            name_tests=[begins(21, "WINDOWS-1258"), begins(21, "X-CP1258")], code_page=1258,
            mapping=WINDOWS + "CP1258.TXT", codec="cp1258",
            undefined=[0x81, 0x8A] + span(0x8D, 0x90) + [0x9A, 0x9D, 0x9E]),
    Charset("kKoi8R", "KOI8-R", "KOI8-R",
            aliases=["koi8r"],
            name_tests=[begins(22, "KOI8-R")],
            mapping="MAPPINGS/VENDORS/MISC/KOI8-R.TXT", codec="koi8_r"),
    Charset("kKamenicky", "KAMENICKY", "Kamenicky (code page 895)",
            aliases=["cp895"],
            name_tests=[contains(23, "KAMENICKY"), contains(23, "895")],
            table=KAMENICKY),
    Charset("kDos852", "CP852", "code page 852",
            aliases=["ibm852"],
            name_tests=[contains(24, "LATIN-2"), contains(24, "852")],
            mapping="MAPPINGS/VENDORS/MICSFT/PC/CP852.TXT", codec="cp852"),
    Charset("kUcs2", "UCS-2", "UCS-2",
            aliases=["ucs2"],
            unit_width=2,
            name_tests=[contains(28, "UCS-2"), begins(29, "UNICODE")]),
    Charset("kUcs4", "UCS-4", "UCS-4",
            aliases=["ucs4"],
            unit_width=4, name_tests=[contains(27, "UCS-4")]),
    Charset("kUtf8", "UTF-8", "UTF-8",
            aliases=["utf8"],
            conversion_width=4, name_tests=[contains(26, "UTF-8")]),
    Charset("kUtf7", "UTF-7", "UTF-7",
            aliases=["utf7"],
            conversion_width=2, name_tests=[begins(25, "UTF-7")]),
]
# fmt: on
