#include <gtest/gtest.h>

#include <string>

#include <app/views/display_text.h>

namespace mimesplit {
namespace {

using namespace std::string_literals;

struct TCase {
  const char* label;
  TCharsetId set;
  std::string text;
  std::string shown;  // with "?" for each unsafe character
};

const TCase kCases[] = {
    // UTF-8: C0, DEL, C1 and bidirectional controls; their neighbours stay.
    {"plain", csUtf8, "photo.jpg", "photo.jpg"},
    {"ESC sequence", csUtf8, "\x1B[2J\x1B]0;x\x07", "?[2J?]0;x?"},
    {"NUL, tab, newline, DEL", csUtf8, "a\0b\tc\nd\x7F"s, "a?b?c?d?"},
    {"RLO turns gpj.exe round", csUtf8, "photo\xE2\x80\xAEgpj.exe", "photo?gpj.exe"},
    {"LRE, RLE, PDF, LRO", csUtf8, "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "????"},
    {"isolates LRI to PDI", csUtf8, "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "????"},
    {"marks ALM, LRM, RLM", csUtf8, "a\xD8\x9C b\xE2\x80\x8E c\xE2\x80\x8F", "a? b? c?"},
    {"beside the marks", csUtf8, "\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90",
     "\xD8\x9B\xD8\x9D\xE2\x80\x8D\xE2\x80\x90"},
    {"beside the bidi ranges", csUtf8, "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    {"C1 U+0080, CSI U+009B, U+009F", csUtf8, "a\xC2\x80 \xC2\x9B \xC2\x9F", "a? ? ?"},
    {"U+00A0 and e-acute stay", csUtf8, "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
    {"continuation bytes 80 to 9F inside characters", csUtf8, "\xE2\x80\x9B \xF0\x9F\x98\x80",
     "\xE2\x80\x9B \xF0\x9F\x98\x80"},
    {"overlong ESC, two and three bytes", csUtf8, "\xC0\x9B[1m\xE0\x80\x9B", "?[1m?"},
    {"stray CSI byte", csUtf8,
     "x\x9B"
     "31m",
     "x?31m"},
    {"stray byte above the C1 range stays", csUtf8, "x\xA9y", "x\xA9y"},
    {"stray CSI after a complete character", csUtf8, "\xC3\xA9\x9B", "\xC3\xA9?"},
    {"Latin-1 byte in UTF-8 stays", csUtf8, "caf\xE9 noir", "caf\xE9 noir"},
    {"cut short before ASCII, no C1 byte", csUtf8, "\xE2\xA0x", "\xE2\xA0x"},
    {"cut short before ASCII, C1 byte", csUtf8, "\xE2\x80x", "?x"},
    {"cut short at the end: lead only", csUtf8, "ab\xE2", "ab?"},
    {"cut short at the end: lead and one", csUtf8, "ab\xE2\x80", "ab?"},
    {"cut short at the end: four-byte lead and two", csUtf8, "ab\xF0\x9F\x98", "ab?"},
    {"cut short at the end: two-byte lead", csUtf8, "ab\xC2", "ab?"},

    // Single-byte sets decide by their tables.
    {"ISO-8859-1 raw CSI", csIso1,
     "a\x9B"
     "31m",
     "a?31m"},
    {"ISO-8859-1 0x80 and 0x9F", csIso1, "\x80\x9F", "??"},
    {"ISO-8859-1 upper half stays", csIso1, "\xA0\xE9\xFF", "\xA0\xE9\xFF"},
    {"ISO-8859-5 raw CSI", csIso5, "\x9B", "?"},
    {"Windows-1252 0x80 and 0x9B are printable", csWin1252, "\x80\x9B", "\x80\x9B"},
    {"Windows-1251 0x9B is printable", csWin1251, "\x9B", "\x9B"},
    {"Windows-1252 ESC", csWin1252, "\x1B[0m", "?[0m"},
    {"KOI8-R 0x80 to 0x9F are box drawing", csKoi8R, "\x80\x9B\x9F", "\x80\x9B\x9F"},
    {"CP852 0x9B is a letter", csDos852, "\x9B", "\x9B"},

    // UCS-2 and UCS-4, least significant byte first.
    {"UCS-2 plain", csUcs2, "A\0B\0"s, "A\0B\0"s},
    {"UCS-2 RLO, CSI, ESC", csUcs2, "\x2E\x20\x9B\0\x1B\0"s, "?\0?\0?\0"s},
    {"UCS-2 U+1B00 is no ESC", csUcs2, "\0\x1B"s, "\0\x1B"s},
    {"UCS-2 odd last byte", csUcs2, "A\0B"s, "A\0?\0"s},
    {"UCS-2 LRM and ALM", csUcs2, "\x0E\x20\x1C\x06"s, "?\0?\0"s},
    {"UCS-4 RLO", csUcs4, "\x2E\x20\0\0"s, "?\0\0\0"s},
    {"UCS-4 U+1202E is no RLO", csUcs4, "\x2E\x20\x01\0"s, "\x2E\x20\x01\0"s},
    {"UCS-4 incomplete last unit", csUcs4, "A\0\0\0A\0"s, "A\0\0\0?\0\0\0"s},

    // UTF-7: direct bytes and the units of base64 runs.
    {"UTF-7 plain run", csUtf7, "a+AOk-b", "a+AOk-b"},
    {"UTF-7 RLO run", csUtf7, "a+IC4-b", "a?b"},
    {"UTF-7 RLO amid a run", csUtf7, "+AGEgLgBi-", "+AGE-?+AGI-"},
    {"UTF-7 ESC unit, run ended by a dot", csUtf7, "+ABs.x", "?.x"},
    {"UTF-7 direct ESC and raw 0x9B", csUtf7, "\x1B[\x9B", "?[?"},
    {"UTF-7 plus sign and odd run stay", csUtf7, "+-+AO-x", "+-+AO-x"},
};

TEST(DisplayText, CasesTable) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReplaceUnsafeForDisplay(c.text, c.set, '?'), c.shown);
    EXPECT_EQ(IsSafeForDisplay(c.text, c.set), c.shown == c.text);
    EXPECT_TRUE(IsSafeForDisplay(ReplaceUnsafeForDisplay(c.text, c.set, '?'), c.set));
  }
}

TEST(DisplayText, ReplacementIsItselfSafe) {
  EXPECT_EQ(ReplaceUnsafeForDisplay("a\x1B", csUtf8, '_'), "a_");
  EXPECT_EQ(ReplaceUnsafeForDisplay("a\x1B", csUtf8, '\x1B'), "a?");
  EXPECT_EQ(ReplaceUnsafeForDisplay("a\x1B", csIso1, '\xE9'), "a?");
  EXPECT_EQ(ReplaceUnsafeForDisplay("+IC4-", csUtf7, '+'), "?");
}

TEST(DisplayText, EveryByteOfEverySingleByteSet) {
  // Bytes below 0x80 are the same in every set; above, only the ISO 8859
  // sets put controls, at 0x80 to 0x9F, and the Hebrew and Arabic sets put
  // LEFT-TO-RIGHT MARK and RIGHT-TO-LEFT MARK at 0xFD and 0xFE.
  for (int id = int(csIso1); id <= int(csDos852); ++id) {
    const auto set = static_cast<TCharsetId>(id);
    const bool iso = set <= csIso15;
    const bool marks = set == csIso8 || set == csWin1255 || set == csWin1256;
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(std::string(CharsetName(set)) + " byte " + std::to_string(b));
      const bool unsafe = b < 0x20 || b == 0x7F || (iso && b >= 0x80 && b <= 0x9F) ||
                          (marks && (b == 0xFD || b == 0xFE));
      EXPECT_EQ(IsSafeForDisplay(std::string(1, static_cast<char>(b)), set), !unsafe);
    }
  }
}

}  // namespace
}  // namespace mimesplit
