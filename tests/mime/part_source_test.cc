// A part's bytes as they stand in the loaded text: where a part and its body
// begin and end (RFC 2046 5.1.1: the line break before a delimiter is the
// delimiter's), and the transfer decoding of such a body with its own line
// ends (RFC 2045 6.7 for quoted-printable, 6.8 for Base64).
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_source.h>

namespace mimesplit {
namespace {

struct Loaded {
  TMailMessage message;
  explicit Loaded(std::string text) {
    message.LoadFromText(std::move(text));
    message.Decode();
  }
  TMessagePart& Part(int child) { return *message.RootPart().ChildAt(child); }
};

std::string Or(std::optional<std::string_view> bytes) {
  return bytes ? std::string(*bytes) : std::string("(none)");
}

TEST(PartSource, PartsEndBeforeTheLineBreakOfTheirDelimiter) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=BB\n"
      "\n"
      "--BB\n"
      "Content-Type: application/json\n"
      "\n"
      "\n"
      "{}  \r\n"
      "\n"
      "--BB\r\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "\n"
      "Subject: in\n"
      "\n"
      "body\n"
      "--BB\n"
      "Content-Type: text/plain\n"
      "--BB--\n"
      "epilogue\n";
  Loaded m(text);
  // The root is the text whole.
  EXPECT_EQ(Or(PartSourceBytes(m.message.RootPart())), text);
  // Blank lines and trailing blanks of a body are its own; the last line
  // break is the delimiter's.
  EXPECT_EQ(Or(PartSourceBody(m.Part(0))), "\n{}  \r\n");
  EXPECT_EQ(Or(PartSourceBytes(m.Part(0))), "Content-Type: application/json\n\n\n{}  \r\n");
  // The enclosed message begins at its header.
  EXPECT_EQ(Or(PartSourceBody(m.Part(1))), "\nSubject: in\n\nbody");
  EXPECT_EQ(Or(PartSourceBytes(*m.Part(1).ChildAt(0))), "Subject: in\n\nbody");
  EXPECT_EQ(Or(PartSourceBody(*m.Part(1).ChildAt(0))), "body");
  // A header without its empty line: no body.
  EXPECT_EQ(Or(PartSourceBody(m.Part(2))), "");
  EXPECT_EQ(Or(PartSourceBytes(m.Part(2))), "Content-Type: text/plain");
}

TEST(PartSource, APartRunningToTheEndKeepsItsLastLineBreak) {
  Loaded single("Subject: x\r\n\r\nbody\r\n\r\n");
  EXPECT_EQ(Or(PartSourceBody(single.message.RootPart())), "body\r\n\r\n");
  // An unclosed multipart: its last part runs to the end.
  Loaded open("Content-Type: multipart/mixed; boundary=BB\n\n--BB\n\nlast\n\n");
  EXPECT_EQ(Or(PartSourceBody(open.Part(0))), "last\n\n");
  // Only blank lines after the header: the empty line ends the header and
  // the one after it is the body, less the delimiter's line break.
  Loaded blank("Content-Type: multipart/mixed; boundary=BB\n\n--BB\nX-A: 1\n\n\n--BB--\n");
  EXPECT_EQ(Or(PartSourceBody(blank.Part(0))), "");
}

TEST(PartSource, LinesOfNoLoadedTextHaveNoSource) {
  TMessagePart part;
  part.RawLines.Append("Content-Type: text/plain");
  part.RawLines.Append("");
  part.RawLines.Append("x");
  part.Decompose();
  EXPECT_FALSE(PartSourceBytes(part).has_value());
  EXPECT_FALSE(PartSourceBody(part).has_value());
  TMessagePart empty;
  EXPECT_EQ(Or(PartSourceBytes(empty)), "");
}

TEST(PartSource, DecodingKeepsTheBodysOwnLineEnds) {
  struct Case {
    std::string_view body;
    TTransferKind kind;
    std::string_view bytes;
  };
  const Case cases[] = {
      // Hard breaks as the file has them; trailing blanks are padding; "="
      // at the end of a line (blanks after it too) joins it to the next.
      {"a=3Db \t\nc\r\nd\re", TTransferKind::kQuotedPrintable, "a=b\nc\r\nd\re"},
      {"soft=\nbreak=  \r\nend=20", TTransferKind::kQuotedPrintable, "softbreakend "},
      {"last=\n", TTransferKind::kQuotedPrintable, "last"},
      {"=0D=0A\n", TTransferKind::kQuotedPrintable, "\r\n\n"},
      // An "=" that starts no escape stays, at a line's end as anywhere
      // (RFC 2045 6.7 note 2): "=4" and "==4" before a break or at the end
      // of the body, and "==" as a kept "=" before a soft break.
      {"ab=4\r\nab==4\nc=4", TTransferKind::kQuotedPrintable, "ab=4\r\nab==4\nc=4"},
      {"ab==\r\nnext\r\n=\n", TTransferKind::kQuotedPrintable, "ab=next\r\n"},
      {"=A\n==\n===", TTransferKind::kQuotedPrintable, "=A\n==="},
      // Base64 skips every line break and blank.
      {"AP8N\nCkE=\r\n", TTransferKind::kBase64, std::string_view("\x00\xFF\r\nA", 5)},
      {"AP\r8N Ck\nE=", TTransferKind::kBase64, std::string_view("\x00\xFF\r\nA", 5)},
      // 7bit and 8bit stand as they are.
      {"a  \nb\r\n", TTransferKind::k7Bit, "a  \nb\r\n"},
      {"\xFF\r", TTransferKind::k8Bit, "\xFF\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeSourceBody(c.body, c.kind), c.bytes) << c.body;
}

// The pieces a big body is written in join to the whole decoding, however the
// blocks fall: on every character of a Base64 group, padding and garbage
// between groups, a soft break or a CR LF at a block's edge, lines longer
// than a block.
TEST(PartSource, DecodingInBlocksJoinsToTheWholeDecoding) {
  struct Case {
    std::string_view body;
    TTransferKind kind;
  };
  const Case cases[] = {
      {"TWFu", TTransferKind::kBase64},
      {"Zm9vYmFy\r\nZm9vYg==\r\nZm8=\r\nZg==\r\n", TTransferKind::kBase64},
      // Padding inside the text ends nothing; garbage and blanks are skipped
      // wherever they stand, a block of nothing else included.
      {"TQ==TWE=TWFu\nTW!F u\r\n*** \t\r\n\r\nZm9v=YmFy", TTransferKind::kBase64},
      // A last group of three, two and one characters.
      {"AP8N\nCkE", TTransferKind::kBase64},
      {"AP8N\r\nCk", TTransferKind::kBase64},
      {"AP8N\r\nC\r\n", TTransferKind::kBase64},
      {"!!!\r\n=\r\n", TTransferKind::kBase64},
      {std::string_view("AP8\x80\xFFNCk\x00E=", 11), TTransferKind::kBase64},
      // Hard breaks of every kind, soft breaks (blanks after the "=" too),
      // escapes, trailing blanks, a CR before a CR LF, an LF CR.
      {"caf=E9 \t\r\nsoft=\r\nbreak=  \nLF only\nCR only\rCR LF\r\n",
       TTransferKind::kQuotedPrintable},
      {"a=\r\nb=\r\n=\r\n=\n=\rc\r\r\n\n\rd=3D=0D=0A=", TTransferKind::kQuotedPrintable},
      {"a long line of text with no break at all, =E9scapes and blanks   ",
       TTransferKind::kQuotedPrintable},
      {"=4\r\n=\r\n\r\n  \r\n=G1=e9=E", TTransferKind::kQuotedPrintable},
      // Long lines cut inside: escapes, "=" that starts none, blanks inside
      // and at the end, a soft break after blanks, one that ends the body.
      {"x=41=\t=3D =  ==4142 =G=\r\nlonger line=20 \t=41 again=20 \t= \r\n"
       "= = = = = = = = = = = = = = = = = = = = = = =  \nend of it all=",
       TTransferKind::kQuotedPrintable},
      {"\r\n\r\n\n\n\r\r", TTransferKind::kQuotedPrintable},
      {"a  \nb\r\n\r", TTransferKind::k7Bit},
      {"\xFF\r\n\x80", TTransferKind::k8Bit},
  };
  for (const Case& c : cases) {
    const std::string whole = DecodeSourceBody(c.body, c.kind);
    for (std::size_t block = 1; block <= c.body.size() + 1; ++block) {
      std::string joined;
      std::size_t pieces = 0;
      DecodeSourceBodyInBlocks(
          c.body, c.kind,
          [&](std::string_view piece) {
            EXPECT_FALSE(piece.empty()) << c.body << " in blocks of " << block;
            joined += piece;
            ++pieces;
          },
          block);
      EXPECT_EQ(joined, whole) << c.body << " in blocks of " << block;
    }
  }
  // Cut at all: a body of many blocks, or one long line, comes in as many
  // pieces.
  std::string base64, qp, qp_line;
  for (int i = 0; i < 100; ++i) base64 += "Zm9v\r\n", qp += "foo=\r\n", qp_line += "=E9t=E9 ";
  for (const Case& c :
       {Case{base64, TTransferKind::kBase64}, Case{qp, TTransferKind::kQuotedPrintable},
        Case{qp_line, TTransferKind::kQuotedPrintable}}) {
    std::size_t pieces = 0, largest = 0;
    DecodeSourceBodyInBlocks(
        c.body, c.kind,
        [&](std::string_view piece) {
          ++pieces;
          largest = std::max(largest, piece.size());
        },
        60);
    EXPECT_GE(pieces, 10u) << TransferKindName(c.kind);
    // No more than two blocks' decoding: 3 bytes per 4 Base64 characters,
    // 3 per 8 of "=E9t=E9 ".
    EXPECT_LE(largest, 45u) << TransferKindName(c.kind);
  }
}

TEST(PartSource, DecodingInBlocksPassesOnWhatTheSinkThrows) {
  std::size_t pieces = 0;
  EXPECT_THROW(DecodeSourceBodyInBlocks(
                   "TWFuTWFuTWFu", TTransferKind::kBase64,
                   [&](std::string_view) {
                     if (++pieces == 2) throw std::runtime_error("disk full");
                   },
                   4),
               std::runtime_error);
  EXPECT_EQ(pieces, 2u);
}

}  // namespace
}  // namespace mimesplit
