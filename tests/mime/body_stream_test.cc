// The body in blocks: whatever the transfer encoding, character set, line
// ends and block size, the blocks joined are DecodeBody's bytes. The bodies
// are chosen so that small blocks fall inside escapes, Base64 groups, UTF-8
// and UTF-7 sequences, and line breaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/mime/body_stream.h>
#include <mimesplit/mime/message_part.h>

namespace mimesplit {
namespace {

// Lines that a lenient decoder of each kind reads in an awkward way.
const std::vector<std::string> kTrickyLines = {
    "Gr=FC=DFe =3D=3d ==41 =4 =G1 =",  // escapes, bad escapes, a cut-off one
    "soft break here=",                // joins the next line
    "=",                               // a line that is one escape
    "R3L8w5/DpGU=QUJD",                // Base64 with padding mid-stream
    "4pyTIMOgIGxhIG1vZGU=\t?*",        // Base64 of UTF-8, then no-value bytes
    "M1W+#O,.?90",                     // a uuencoded line
    "\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x82 \x80\x80 \xC3",  // UTF-8, cut ones
    "+AGEAYgBj- +2D3eAA- +- 1+1 +ZeVnLIqe-",                                  // UTF-7 runs
    "\xFC\xDF\xE4 \x80\x8D\x9F \xFF",  // single-byte upper half
    "",                                // an empty line
    "end",
};

// A longer body: the tricky lines in a fixed pseudo-random order, some run
// together, so blocks of every small size cut them everywhere.
std::string LongBody(std::string_view line_end) {
  std::string body;
  uint32_t state = 12345;
  for (int i = 0; i < 300; ++i) {
    state = state * 1103515245 + 12345;
    body += kTrickyLines[(state >> 16) % kTrickyLines.size()];
    if ((state >> 8) % 4 != 0) body += line_end;
  }
  return body;
}

std::string Joined(std::string_view line_end) {
  std::string body;
  for (const std::string& line : kTrickyLines) body += line + std::string(line_end);
  return body;
}

struct TStreamed {
  std::string bytes;
  bool empty_block = false;
  bool content_left = false;
  TConvertedBy by = TConvertedBy::kNothing;
};

void MakePart(TMessagePart& part, std::string_view encoding, std::string_view type,
              TCharsetId output, const std::string& body) {
  part.ForceOutputCharset(output);
  part.HeaderLines.Append("Content-Type: " + std::string(type));
  part.HeaderLines.Append("Content-Transfer-Encoding: " + std::string(encoding));
  part.ParseContentHeaders();
  part.BodyLines = TStringList::FromText(body);
}

TStreamed Stream(TMessagePart& part, std::size_t block) {
  TStreamed out;
  StreamDecodedBody(
      part,
      [&](std::string_view piece) {
        if (piece.empty()) out.empty_block = true;
        out.bytes += piece;
      },
      block);
  out.content_left = !part.DecodedContent.Bytes().empty();
  out.by = part.ConvertedBy;
  return out;
}

TEST(BodyStream, BlocksJoinedAreDecodeBodysBytes) {
  const char* encodings[] = {"7bit",   "8bit",       "quoted-printable",
                             "base64", "x-uuencode", "x-xxencode"};
  const char* types[] = {"text/plain; charset=utf-8",     "text/plain; charset=utf-7",
                         "text/plain; charset=ucs-2",     "text/plain; charset=windows-1251",
                         "text/html; charset=iso-8859-1", "text/plain",
                         "application/octet-stream"};
  const TCharsetId outputs[] = {TCharsetId::kWin1252, TCharsetId::kWin1251, TCharsetId::kUtf8};
  const char* line_ends[] = {"\r\n", "\n", "\r"};
  const std::size_t blocks[] = {1, 2, 3, 5, 7, 64, 1000, kBodyBlockSize};
  for (const char* line_end : line_ends) {
    for (const std::string& body : {Joined(line_end), LongBody(line_end)}) {
      for (const char* encoding : encodings) {
        for (const char* type : types) {
          for (const TCharsetId output : outputs) {
            TMessagePart whole;
            MakePart(whole, encoding, type, output, body);
            whole.DecodeBody();
            for (const std::size_t block : blocks) {
              SCOPED_TRACE(::testing::Message()
                           << encoding << " | " << type << " | output " << int(output)
                           << " | line end " << (line_end[0] == '\r' ? "CR" : "LF")
                           << (line_end[1] ? "LF" : "") << " | body of " << body.size()
                           << " | block " << block);
              TMessagePart part;
              MakePart(part, encoding, type, output, body);
              const TStreamed streamed = Stream(part, block);
              ASSERT_EQ(streamed.bytes, whole.DecodedContent.Bytes());
              EXPECT_FALSE(streamed.empty_block);
              EXPECT_FALSE(streamed.content_left);
              EXPECT_EQ(streamed.by, whole.ConvertedBy);
            }
          }
        }
      }
    }
  }
}

// Hand-checked values, so the comparison above does not rest on DecodeBody
// alone: an escape and a soft break cut by one-byte blocks (RFC 2045 6.7),
// and Base64 groups spread over lines and cut anywhere (RFC 2045 6.8).
TEST(BodyStream, CutsInsideEscapesAndGroups) {
  struct Case {
    const char* encoding;
    std::string body;
    std::string_view expected;
  };
  const Case cases[] = {
      {"quoted-printable", "caf=E9 =\r\nand=\r\n more=3D\r\n", "caf\xE9 and more=\r\n"},
      {"quoted-printable", "a=\nb\n", "ab\r\n"},
      {"base64", "Y2Fm\r\n6SBh\r\nbmQ=\r\n", "caf\xE9 and"},
      {"base64", "Y\r\n2\r\nF\r\nm\r\n", "caf"},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      SCOPED_TRACE(::testing::Message() << c.encoding << " block " << block);
      TMessagePart part;
      MakePart(part, c.encoding, "text/plain; charset=iso-8859-1", TCharsetId::kWin1252, c.body);
      EXPECT_EQ(Stream(part, block).bytes, c.expected);
    }
  }
}

// A line of several blocks, in a body whose lines are no view of one text
// (LF line ends), goes on in blocks cut from the line itself once the piece
// before it is full; blocks of ASCII pass the conversion untouched. An "a"
// with diaeresis starts 3 and 1 bytes before every cut and 1 and 3 after it,
// so a UTF-8 sequence straddles each: ISO 8859-1 0xE4 and UTF-8 C3 A4 both
// become Windows-1252 0xE4, every other byte stays, lines end in CR LF.
TEST(BodyStream, LongLineBlocksAcrossEdgesAndAsciiRuns) {
  const std::string_view first_line = "short\r\n";  // as the pieces carry it
  for (const std::size_t block : {std::size_t{16}, std::size_t{64}, kBodyBlockSize}) {
    const std::size_t length = 3 * block + block / 2;
    // Byte offsets in the line where an "a" with diaeresis starts.
    std::vector<std::size_t> marks;
    for (std::size_t cut = block - first_line.size(); cut + 4 < length; cut += block)
      for (const std::size_t at : {cut - 3, cut - 1, cut + 1, cut + 3}) marks.push_back(at);
    struct Source {
      const char* type;
      std::string_view a_umlaut;
    };
    for (const Source source : {Source{"text/plain; charset=iso-8859-1", "\xE4"},
                                Source{"text/plain; charset=utf-8", "\xC3\xA4"}}) {
      std::string line, expected;
      std::size_t next = 0;
      while (line.size() < length) {
        if (next < marks.size() && marks[next] == line.size()) {
          line += source.a_umlaut;
          expected += '\xE4';
          ++next;
        } else {
          const char c = static_cast<char>('a' + line.size() % 26);
          line += c;
          expected += c;
        }
      }
      ASSERT_EQ(next, marks.size());
      SCOPED_TRACE(::testing::Message() << source.type << " | block " << block);
      for (const char* encoding : {"8bit", "quoted-printable"}) {
        SCOPED_TRACE(encoding);
        TMessagePart part;
        MakePart(part, encoding, source.type, TCharsetId::kWin1252, "short\n" + line + "\nend\n");
        const TStreamed streamed = Stream(part, block);
        EXPECT_EQ(streamed.bytes, std::string(first_line) + expected + "\r\nend\r\n");
        EXPECT_FALSE(streamed.empty_block);
      }
    }
  }
}

// A sink that throws ends the stream with its exception.
TEST(BodyStream, SinkFailureEndsTheStream) {
  TMessagePart part;
  MakePart(part, "7bit", "text/plain", TCharsetId::kWin1252, LongBody("\n"));
  int calls = 0;
  EXPECT_THROW(StreamDecodedBody(
                   part,
                   [&](std::string_view) {
                     ++calls;
                     throw std::runtime_error("full");
                   },
                   16),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace mimesplit
