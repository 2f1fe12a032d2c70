// Body decoding: transfer decoding of the joined body (or line by line for
// uuencode and xxencode), then for text parts conversion into the output
// character set. Expected bytes come from the published charset mappings and
// from hand-encoded bodies.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/mime/message_part.h>

namespace mimesplit {
namespace {

// The character sets by their short names, as the tables below list them.
using enum TCharsetId;

// A leaf part as decomposition leaves it: header lines read, body lines set.
void Prepare(TMessagePart* part, const std::vector<std::string>& headers,
             const std::vector<std::string>& body, TCharsetId output) {
  part->ForceOutputCharset(output);
  for (const std::string& h : headers) part->HeaderLines.Append(h);
  part->ParseContentHeaders();
  for (const std::string& b : body) part->BodyLines.Append(b);
}

std::string Decoded(const std::vector<std::string>& headers, const std::vector<std::string>& body,
                    TCharsetId output = kWin1252) {
  TMessagePart part;
  Prepare(&part, headers, body, output);
  part.DecodeBody();
  return part.DecodedContent.Bytes();
}

// "Gruesse" with u-umlaut and sharp s, as the Windows-1252 output holds it,
// and as one body line of it comes out of an 8-bit transfer.
constexpr std::string_view kGruesse1252 =
    "Gr\xFC\xDF"
    "e";
constexpr std::string_view kGruesse1252Line =
    "Gr\xFC\xDF"
    "e\r\n";

TEST(DecodeBody, TransferEncodings) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::string> body;
    std::string_view expected;
  };
  const Case cases[] = {
      {"empty 7bit body", {}, {}, ""},
      {"7bit lines each end in CR LF", {}, {"a", "b"}, "a\r\nb\r\n"},
      {"8bit is not decoded",
       {"Content-Transfer-Encoding: 8bit", "Content-Type: text/plain; charset=iso-8859-1"},
       {"Gr\xFC\xDF"
        "e =41"},
       "Gr\xFC\xDF"
       "e =41\r\n"},
      {"unknown encoding is taken as 7bit",
       {"Content-Transfer-Encoding: x-gzip"},
       {"=41"},
       "=41\r\n"},
      {"quoted-printable soft break joins lines",
       {"Content-Type: text/plain; charset=iso-8859-1",
        "Content-Transfer-Encoding: quoted-printable"},
       {"Gr=FC=", "=DFe", "=41=42"},
       "Gr\xFC\xDF"
       "e\r\nAB\r\n"},
      {"base64 spread over lines skips the breaks",
       {"Content-Type: text/plain; charset=windows-1250", "Content-Transfer-Encoding: base64"},
       {"R3L8", "32U="},
       kGruesse1252},
      {"x-uuencode block: marker lines yield nothing, no breaks added",
       {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: x-uuencode"},
       {"begin 644 g.txt", "'1W+#O,.?90", "`", "end"},
       kGruesse1252},
      {"x-xxencode block",
       {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: x-xxencode"},
       {"begin 644 g.txt", "5Fr91jACTNE++", "+", "end"},
       kGruesse1252},
      {"x-uuencode lines are concatenated",
       {"Content-Type: application/octet-stream", "Content-Transfer-Encoding: x-uuencode"},
       {"begin 600 b", "#86)C", "#9&5F", "end"},
       "abcdef"},
      {"base64 of a binary part is not converted",
       {"Content-Type: image/png", "Content-Transfer-Encoding: base64"},
       {"iVBORwD/", "DQo="},
       std::string_view("\x89PNG\x00\xFF\r\n", 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(c.headers, c.body), c.expected) << c.name;
  }
}

// One text in many character sets, each decoded and converted into
// Windows-1252 (and one into Windows-1251, which holds Cyrillic).
TEST(DecodeBody, CharsetsConvertIntoTheOutputCharset) {
  struct Case {
    const char* charset;
    const char* encoding;
    std::string_view body;
    TCharsetId output;
    std::string_view expected;
  };
  const Case cases[] = {
      {"iso-8859-1", "8bit",
       "Gr\xFC\xDF"
       "e",
       kWin1252, kGruesse1252Line},
      {"iso-8859-2", "8bit",
       "Gr\xFC\xDF"
       "e",
       kWin1252, kGruesse1252Line},
      {"iso-8859-15", "8bit",
       "Gr\xFC\xDF"
       "e",
       kWin1252, kGruesse1252Line},
      {"windows-1250", "8bit",
       "Gr\xFC\xDF"
       "e",
       kWin1252, kGruesse1252Line},
      {"windows-1252", "8bit",
       "Gr\xFC\xDF"
       "e",
       kWin1252, kGruesse1252Line},
      {"windows-1257", "8bit",
       "Gr\xFC\xDF"
       "e",
       kWin1252, kGruesse1252Line},
      {"utf-8", "quoted-printable", "Gr=C3=BC=C3=9Fe=", kWin1252, kGruesse1252},
      {"utf-7", "7bit", "Gr+APwA3w-e=", kWin1252,
       "Gr\xFC\xDF"
       "e=\r\n"},
      {"ucs-2", "base64", "RwByAPwA3wBlAA==", kWin1252, kGruesse1252},
      {"ucs-4", "base64", "RwAAAHIAAAD8AAAA3wAAAGUAAAA=", kWin1252, kGruesse1252},
      // Cyrillic "Privet": Windows-1251 holds it, Windows-1252 does not.
      {"koi8-r", "base64", "8NLJ18XU", kWin1251, "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"koi8-r", "base64", "8NLJ18XU", kWin1252, "______"},
      {"iso-8859-5", "quoted-printable", "=BF=E0=D8=D2=D5=E2=", kWin1251,
       "\xCF\xF0\xE8\xE2\xE5\xF2"},
      // Greek "Geia" with tonos: ISO-8859-7 and Windows-1253 agree on it.
      {"iso-8859-7", "quoted-printable", "=C3=E5=E9=DC=", kWin1253, "\xC3\xE5\xE9\xDC"},
      // The euro sign: 0x80 in Windows-1252, absent from ISO-8859-1.
      {"utf-8", "quoted-printable", "=E2=82=AC=", kWin1252, "\x80"},
      {"utf-8", "quoted-printable", "=E2=82=AC=", kIso1, "_"},
      // A character beyond U+FFFF is never held.
      {"utf-8", "quoted-printable", "a=F0=9F=98=80b=", kWin1252, "a_b"},
      // Into a multi-byte output set.
      {"iso-8859-1", "quoted-printable", "Gr=FC=DFe=", kUtf8,
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
  };
  for (const Case& c : cases) {
    TMessagePart part;
    const std::string type = std::string("Content-Type: text/plain; charset=") + c.charset;
    const std::string encoding = std::string("Content-Transfer-Encoding: ") + c.encoding;
    const std::string body(c.body);
    Prepare(&part, {type, encoding}, {body}, c.output);
    part.DecodeBody();
    EXPECT_EQ(part.DecodedContent.Bytes(), c.expected)
        << c.charset << " " << c.encoding << " into " << CharsetName(c.output);
  }
}

TEST(DecodeBody, NoCharsetGivenReadsTheFallbackCharset) {
  TMessagePart part;
  part.FallbackCharset = "koi8-r";
  Prepare(&part, {"Content-Transfer-Encoding: 8bit"}, {"\xF0\xD2\xC9\xD7\xC5\xD4"}, kWin1251);
  part.DecodeBody();
  EXPECT_EQ(part.DecodedContent.Bytes(), "\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
}

TEST(DecodeBody, RunningTwiceReplacesTheContentAndRewinds) {
  TMessagePart part;
  Prepare(&part, {"Content-Transfer-Encoding: base64", "Content-Type: text/plain"}, {"aGk="},
          kWin1252);
  part.DecodeBody();
  EXPECT_EQ(part.DecodedContent.Read(1), "h");
  part.DecodeBody();
  EXPECT_EQ(part.DecodedContent.Bytes(), "hi");
  EXPECT_EQ(part.DecodedContent.Size(), 2u);
  EXPECT_EQ(part.DecodedContent.Position(), 0u);
  EXPECT_EQ(part.DecodedContent.Read(100), "hi") << "read from its position, it is the whole body";
}

TEST(DecodeBody, ChangesNothingButTheContent) {
  TMessagePart part;
  Prepare(&part, {"Content-Type: text/html; charset=utf-8"}, {"x"}, kWin1252);
  part.DecodeBody();
  EXPECT_EQ(part.BodyLines.Count(), 1u);
  EXPECT_EQ(part.BodyLines[0], "x");
  EXPECT_EQ(part.MediaSubtype, "HTML");
  EXPECT_EQ(part.CharsetName, "UTF-8");
  EXPECT_EQ(part.SourceCharset, kUtf8);
  EXPECT_EQ(part.OutputCharset, kWin1252);
}

// A body far larger than any line buffer: every line reaches the output, in
// order, with its break.
TEST(DecodeBody, LargeBodyKeepsEveryLine) {
  TMessagePart part;
  Prepare(&part, {"Content-Type: text/plain; charset=iso-8859-1"}, {}, kWin1252);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    std::string line = "line " + std::to_string(i) + " \xE4";
    expected += line + "\r\n";
    part.BodyLines.Append(std::move(line));
  }
  part.DecodeBody();
  EXPECT_EQ(part.DecodedContent.Bytes(), expected);
}

}  // namespace
}  // namespace mimesplit
