// What Decode tells without refusing: each kind of finding from a message
// that holds it, the order they are met in, what the wide conversion knows
// and the builtin one never asks, and the words FindingText gives each.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

using namespace std::string_literals;
using TFindings = std::vector<TFinding>;

}  // namespace

// For gtest's messages.
void PrintTo(const TFinding& finding, std::ostream* out) {
  *out << "{" << static_cast<int>(finding.Kind) << ", \"" << finding.Section << "\", ";
  if (finding.Offset)
    *out << *finding.Offset;
  else
    *out << "-";
  *out << ", \"" << finding.Detail << "\"}";
}

namespace {

TFinding Charset(std::string section, std::string name) {
  return {TFindingKind::kUnknownCharset, std::move(section), std::nullopt, std::move(name)};
}

TFindings Decoded(const std::string& text, TConversion conversion = TConversion::kWide,
                  TDecodeOptions options = TDecodeOptions()) {
  TMailMessage message;
  message.ForceOutputCharset(csUtf8);
  message.SetConversion(conversion);
  message.LoadFromText(text);
  message.Decode(options);
  return message.Findings();
}

// "Subject: a" CR LF, CR LF, "body": the NUL is byte 18, counted from 0.
const std::string kNulText = std::string("Subject: a\r\n\r\nbody\0after\r\n", 27);

TEST(Findings, NulIsToldWhereverTheBytesWereLoadedFrom) {
  const TFindings nul = {{TFindingKind::kNulByte, "", 18, ""}};
  EXPECT_EQ(Decoded(kNulText), nul);

  test::TScratchDir scratch("findings");
  const std::string path = (scratch.Path() / "m.eml").string();
  platform::WriteWholeFile(path, kNulText);
  TMailMessage from_file;
  from_file.LoadFromFile(path);
  from_file.Decode();
  EXPECT_EQ(from_file.Findings(), nul);
  // Told by every Decode of those bytes, once; a load without a NUL has none.
  from_file.Decode();
  EXPECT_EQ(from_file.Findings(), nul);
  from_file.LoadFromText("Subject: a\r\n\r\nbody\r\n");
  from_file.Decode();
  EXPECT_EQ(from_file.Findings(), TFindings());

  // A move takes the findings and the note along.
  TMailMessage loaded;
  loaded.LoadFromText(kNulText);
  loaded.Decode();
  TMailMessage moved(std::move(loaded));
  EXPECT_EQ(moved.Findings(), nul);
  EXPECT_EQ(loaded.Findings(), TFindings());
  loaded.LoadFromText("x\r\n");
  loaded.Decode();
  EXPECT_EQ(loaded.Findings(), TFindings());
  moved.Decode();
  EXPECT_EQ(moved.Findings(), nul);
}

TEST(Findings, AnMboxOfSeveralIsToldWhenTheCallerSaysSo) {
  // Where the messages of an mbox begin is mimesplit/mailbox's rule
  // (OutlineMbox, tested there); the message only tells what it was given.
  for (const std::size_t messages : {0, 1, 3}) {
    TDecodeOptions options;
    options.MboxMessages = messages;
    TMailMessage message;
    message.LoadFromText("From a@example.org\r\nSubject: one\r\n\r\nbody\r\n");
    message.Decode(options);
    EXPECT_EQ(message.Findings(),
              messages > 1 ? TFindings({{TFindingKind::kLooksLikeMbox, "", std::nullopt, "3"}})
                           : TFindings())
        << messages;
    EXPECT_EQ(message.HeaderFields().SubjectText, "one");
  }
}

TEST(Findings, DateThatDoesNotExistIsAFindingWhenAskedAndTheErrorOtherwise) {
  const std::string text = "Date: 31 Feb 2000 10:00:00 +0000\r\nSubject: after\r\n\r\nbody\r\n";
  TMailMessage strict;
  strict.LoadFromText(text);
  EXPECT_THROW(strict.Decode(), TMimeError);
  EXPECT_EQ(strict.Findings(), TFindings());

  TDecodeOptions told;
  told.DateAsFinding = true;
  TMailMessage message;
  message.LoadFromText(text);
  message.Decode(told);
  EXPECT_EQ(message.Findings(), TFindings({{TFindingKind::kNoSuchDate, "", std::nullopt,
                                            "no such date: year 2000, month 2, day 31"}}));
  EXPECT_EQ(message.HeaderFields().SubjectText, "after");

  // The older form says the same, in its string too.
  std::string error = "stale";
  message.Decode(&error);
  EXPECT_EQ(error, "no such date: year 2000, month 2, day 31");
  EXPECT_EQ(message.Findings().size(), 1u);
}

// A name in every place a declared set is read, a known one beside each.
const std::string kManySets =
    "Subject: =?x-no-such-set?Q?a?= =?x-no-such-set?Q?b?= =?utf-8?Q?c?=\r\n"
    "To: =?x-no-such-set?Q?c?= <c@example.org>, =?ISO-2022-JP?B?GyRCRnwbKEI=?= <d@example.org>\r\n"
    "From: =?x-other-set?B?YQ==?= <e@example.org>\r\n"
    "X-Not-Decoded: =?x-never-read?Q?a?=\r\n"
    "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
    "--B\r\nContent-Type: text/plain; charset=x-body-set; name=\"=?x-word-set?Q?n?=.txt\"\r\n\r\n"
    "text\r\n"
    "--B\r\nContent-Type: text/plain; charset=x-word-set; name=\"=?x-word-set?Q?n?=\"\r\n\r\n"
    "text\r\n"
    "--B\r\nContent-Type: application/octet-stream; name*=utf-8''a\r\n"
    "Content-Disposition: attachment; filename*=x-param-set''a%41\r\n\r\nAA==\r\n"
    "--B\r\nContent-Type: image/png; charset=x-not-text\r\n\r\nAA==\r\n--B--\r\n";

TEST(Findings, UnknownSetsOfHeaderWordsBodiesNamesAndParametersInTheOrderMet) {
  // The header's names once each, then part by part, a name once a part; a
  // body's name as the part keeps it (upper case), the others as written.
  EXPECT_EQ(Decoded(kManySets), TFindings({Charset("", "x-no-such-set"), Charset("", "x-other-set"),
                                           Charset("1", "X-BODY-SET"), Charset("1", "x-word-set"),
                                           Charset("2", "X-WORD-SET"), Charset("2", "x-word-set"),
                                           Charset("3", "x-param-set")}));
  // The builtin conversion reads every name as one of its sets.
  EXPECT_EQ(Decoded(kManySets, TConversion::kBuiltin), TFindings());
}

TEST(Findings, DeepSectionsAreShortened) {
  // 25 multiparts, the root the outermost, and the text at depth 25: its first two
  // numbers, "...", its last, joined by dots.
  std::string text = "Content-Type: text/plain; charset=x-deep-set\r\n\r\nleaf\r\n";
  for (int level = 24; level >= 0; --level) {
    // No boundary begins with another ("b1" would begin "b10").
    const std::string b = "b" + std::to_string(level) + "x";
    text = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + text +
           "--" + b + "--\r\n";
  }
  EXPECT_EQ(Decoded(text), TFindings({Charset("1.1.....1", "X-DEEP-SET")}));
}

TEST(Findings, PartLimitComesLastAndIsRaisedUnlessAskedToBeTold) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/plain; charset=x-first-set\r\n\r\none\r\n"
      "--B\r\n\r\ntwo\r\n--B\r\n\r\nthree\r\n--B--\r\n";
  const TFindings expected = {
      Charset("1", "X-FIRST-SET"),
      {TFindingKind::kPartLimit, "", std::nullopt, "the message has more than 2 parts"}};
  TMailMessage message;
  message.SetConversion(TConversion::kWide);
  message.SetPartLimit(2);
  message.LoadFromText(text);
  EXPECT_THROW(message.Decode(), TMimeError);
  EXPECT_EQ(message.Findings(), expected);

  TDecodeOptions told;
  told.PartLimitAsFinding = true;
  message.Decode(told);
  EXPECT_TRUE(message.TreeCut());
  EXPECT_EQ(message.RootPart().ChildCount(), 1);
  EXPECT_EQ(message.Findings(), expected);
}

// The offset just past the one place piece stands in text.
std::size_t After(const std::string& text, const std::string& piece) {
  return text.find(piece) + piece.size();
}

TFinding Unclosed(std::string section, std::size_t offset, std::string type) {
  return {TFindingKind::kUnclosedMultipart, std::move(section), offset, std::move(type)};
}

// Each part's lines, preamble and epilogue in pre-order, to see that telling
// leaves the tree as it was.
std::string TreeShape(const TMailMessage& message) {
  std::string shape;
  ForEachPart(message.RootPart(), [&shape](const TMessagePart& part, const TPartPath& path) {
    shape += SectionText(path) + "[" + part.RawLines.Join() + "|" + part.Preamble.Join() + "|" +
             part.Epilogue.Join() + "]";
  });
  return shape;
}

TEST(Findings, MultipartWithoutItsClosingDelimiter) {
  // A multipart body is its delimited parts, the last one followed by the
  // close delimiter, "--" boundary "--", which transport padding (blanks) may
  // follow, and then an optional epilogue (RFC 2046 5.1.1).
  const std::string mixed = "Content-Type: multipart/mixed; boundary=B\r\n\r\n";
  const std::string nested_head =
      "Content-Type: multipart/mixed; boundary=A\r\n\r\n--A\r\n"
      "Content-Type: multipart/Alternative; boundary=B\r\n\r\n";
  const std::string enclosed_head =
      "Content-Type: multipart/mixed; boundary=A\r\n\r\n--A\r\n"
      "Content-Type: message/rfc822\r\n\r\nSubject: forwarded\r\n" +
      mixed;
  struct Case {
    const char* name;
    std::string text;
    // The pieces after which each finding's multipart ends, in order.
    std::vector<std::pair<std::string, std::string>> ends;  // section, piece
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {"closed", mixed + "--B\r\n\r\none\r\n--B\r\n\r\ntwo\r\n--B--\r\n", {}, {}},
      {"closed, the close the last bytes", mixed + "--B\r\n\r\none\r\n--B--", {}, {}},
      {"an epilogue after the close", mixed + "--B\r\n\r\none\r\n--B--\r\nepilogue\r\n", {}, {}},
      // The decomposition reads on past such a line, but it closes the body.
      {"blanks after the close, then an epilogue",
       mixed + "--B\r\n\r\none\r\n--B-- \t\r\nepilogue\r\n--B\r\nmore\r\n",
       {},
       {}},
      {"cut after a part's text",
       mixed + "--B\r\n\r\none\r\n--B\r\n\r\ntwo\r\n",
       {{"0", "two\r\n"}},
       {"multipart/mixed"}},
      {"cut inside a line",
       mixed + "--B\r\n\r\none\r\n--B\r\n\r\ntw",
       {{"0", "tw"}},
       {"multipart/mixed"}},
      {"cut after the blank lines of its last part",
       mixed + "--B\r\n\r\none\r\n\r\n\r\n",
       {{"0", "one\r\n\r\n\r\n"}},
       {"multipart/mixed"}},
      // A delimiter opens a body part, and nothing closes that one.
      {"ends on a delimiter",
       mixed + "--B\r\n\r\none\r\n--B\r\n",
       {{"0", "--B\r\n\r\none\r\n--B\r\n"}},
       {"multipart/mixed"}},
      // "--BX--" begins with B's delimiter, so it ends a body part of B, but
      // it is the close of boundary BX only.
      {"a longer boundary's close",
       mixed + "--B\r\n\r\none\r\n--BX--\r\n",
       {{"0", "--BX--\r\n"}},
       {"multipart/mixed"}},
      // The required close never comes, nor does any delimiter: a message cut
      // inside its preamble, or a boundary parameter that matches no line,
      // and either way the parts the sender meant are not there to read.
      {"preamble only, no delimiter at all",
       mixed + "only a preamble\r\n",
       {{"0", "only a preamble\r\n"}},
       {"multipart/mixed"}},
      {"an empty body", mixed, {{"0", mixed}}, {"multipart/mixed"}},
      // The inner one ends where the outer delimiter's line begins, its
      // blank lines before that line not counted.
      {"missing in a nested multipart only",
       nested_head + "--B\r\n\r\ninner\r\n\r\n--A\r\n\r\nafter\r\n--A--\r\n",
       {{"1", "inner\r\n"}},
       {"multipart/alternative"}},
      {"nested closed, outer cut",
       nested_head + "--B\r\n\r\ninner\r\n--B--\r\n--A\r\n\r\nafter\r\n",
       {{"0", "after\r\n"}},
       {"multipart/mixed"}},
      // Outer first: the walk's order, a part before its children.
      {"cut inside a nested multipart",
       nested_head + "--B\r\n\r\ninn",
       {{"0", "inn"}, {"1", "inn"}},
       {"multipart/mixed", "multipart/alternative"}},
      {"inside an enclosed message",
       enclosed_head + "--B\r\n\r\ncut\r\n--A\r\n\r\nafter\r\n--A--\r\n",
       {{"1.1", "cut\r\n"}},
       {"multipart/mixed"}},
  };
  for (const Case& c : cases) {
    TFindings expected;
    for (std::size_t i = 0; i < c.ends.size(); ++i)
      expected.push_back(Unclosed(c.ends[i].first, After(c.text, c.ends[i].second), c.types[i]));
    TDecodeOptions told;
    told.UnclosedMultipartAsFinding = true;
    EXPECT_EQ(Decoded(c.text, TConversion::kWide, told), expected) << c.name;
    EXPECT_EQ(Decoded(c.text, TConversion::kBuiltin, told), expected) << c.name;
    // Unasked, nothing is said; either way the tree is the same.
    EXPECT_EQ(Decoded(c.text), TFindings()) << c.name;
    TMailMessage plain, telling;
    plain.LoadFromText(c.text);
    plain.Decode();
    telling.LoadFromText(c.text);
    telling.Decode(told);
    EXPECT_EQ(TreeShape(telling), TreeShape(plain)) << c.name;
  }
}

TEST(Findings, UnclosedMultipartBesideOtherFindings) {
  TDecodeOptions told;
  told.UnclosedMultipartAsFinding = true;
  told.PartLimitAsFinding = true;
  // A NUL ends the text before the close: the multipart ends where the NUL
  // stands.
  const std::string nul =
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\none\0\r\n--B--\r\n"s;
  const std::size_t at = nul.find('\0');
  EXPECT_EQ(
      Decoded(nul, TConversion::kWide, told),
      TFindings({{TFindingKind::kNulByte, "", at, ""}, Unclosed("0", at, "multipart/mixed")}));

  // After its part's charset, before its children's; a multipart the part
  // limit stopped is not told, as its end was never reached.
  const std::string text =
      "Content-Type: multipart/mixed; boundary=A\r\n\r\n"
      "--A\r\nContent-Type: multipart/mixed; boundary=B\r\n"
      "Content-Disposition: inline; filename=\"=?x-set?Q?n?=\"\r\n\r\n"
      "--B\r\nContent-Type: text/plain; charset=x-text\r\n\r\none\r\n"
      "--A\r\n\r\ntwo\r\n--A\r\n\r\nthree\r\n--A\r\n\r\nfour\r\n";
  EXPECT_EQ(Decoded(text, TConversion::kWide, told),
            TFindings({Unclosed("0", text.size(), "multipart/mixed"), Charset("1", "x-set"),
                       Unclosed("1", After(text, "one\r\n"), "multipart/mixed"),
                       Charset("1.1", "X-TEXT")}));
  TMailMessage limited;
  limited.SetConversion(TConversion::kWide);
  limited.SetPartLimit(4);
  limited.LoadFromText(text);
  limited.Decode(told);
  EXPECT_EQ(limited.Findings(), TFindings({Charset("1", "x-set"),
                                           Unclosed("1", After(text, "one\r\n"), "multipart/mixed"),
                                           Charset("1.1", "X-TEXT"),
                                           {TFindingKind::kPartLimit, "", std::nullopt,
                                            "the message has more than 4 parts"}}));

  // Lines put in by hand stand in no loaded text: no offset.
  TMailMessage by_hand;
  for (const char* line : {"Content-Type: multipart/mixed; boundary=B", "", "--B", "", "x"})
    by_hand.RawLines().Append(line);
  by_hand.Decode(told);
  EXPECT_EQ(by_hand.Findings(),
            TFindings({{TFindingKind::kUnclosedMultipart, "0", std::nullopt, "multipart/mixed"}}));
}

TEST(Findings, UnclosedNestingBombIsToldInLinearTime) {
  // 100,000 levels, none closed, and blank lines after the innermost that
  // every level's text ends before: each finding costs the same.
  const int kLevels = 100000;
  std::string text;
  for (int level = 0; level < kLevels; ++level) {
    const std::string b = "b" + std::to_string(level) + "x";
    text += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
  }
  text += "leaf\r\n" + std::string(20000, '\n');
  TDecodeOptions told;
  told.UnclosedMultipartAsFinding = true;
  const TFindings found = Decoded(text, TConversion::kBuiltin, told);
  ASSERT_EQ(found.size(), static_cast<std::size_t>(kLevels));
  // The root runs to the end of the text; every other level stops after
  // "leaf" as its lines do.
  EXPECT_EQ(found.front(), Unclosed("0", text.size(), "multipart/mixed"));
  EXPECT_EQ(found.back(), Unclosed("1.1.....1", After(text, "leaf\r\n"), "multipart/mixed"));
}

TEST(Findings, WordsOfEveryKind) {
  const struct {
    TFinding finding;
    std::string text;
  } cases[] = {
      {{TFindingKind::kNoSuchDate, "", std::nullopt, "no such date: year 2000, month 2, day 31"},
       "the Date names a day that does not exist (no such date: year 2000, month 2, day 31); "
       "everything else is shown"},
      {{TFindingKind::kNulByte, "", 18, ""},
       "a NUL byte at offset 18 ends the text; nothing after it is read"},
      {{TFindingKind::kLooksLikeMbox, "", std::nullopt, "6"},
       "looks like an mbox of 6 messages; showing the first"},
      {Charset("1.2", "X-A"), "unknown character set X-A in section 1.2; bytes passed unconverted"},
      {Charset("", "x-a"), "unknown character set x-a in the header; bytes passed unconverted"},
      // Control bytes, blanks and bytes above 0x7E are shown as "?".
      {Charset("1", "\x1B[31mx\x07 \x80"),
       "unknown character set ?[31mx??? in section 1; bytes passed unconverted"},
      // A name is cut to 64 bytes.
      {Charset("1", std::string(65, 'a')), "unknown character set " + std::string(64, 'a') +
                                               "... in section 1; bytes passed unconverted"},
      {Charset("1", std::string(64, 'a')),
       "unknown character set " + std::string(64, 'a') + " in section 1; bytes passed unconverted"},
      {{TFindingKind::kPartLimit, "", std::nullopt, "the message has more than 5 parts"},
       "the message has more than 5 parts"},
      {Unclosed("2.1", 812, "multipart/mixed"),
       "section 2.1 (multipart/mixed) ends at offset 812 without its closing delimiter; the "
       "message may be truncated"},
      {{TFindingKind::kUnclosedMultipart, "0", std::nullopt, "multipart/alternative"},
       "section 0 (multipart/alternative) ends without its closing delimiter; the message may "
       "be truncated"},
      // The type is the sender's: shown as a name is.
      {Unclosed("1", 0, "multipart/\x1b]0;x\x07" + std::string(60, 'y')),
       "section 1 (multipart/?]0;x?" + std::string(48, 'y') +
           "...) ends at offset 0 without its closing delimiter; the message may be truncated"},
  };
  for (const auto& c : cases) EXPECT_EQ(FindingText(c.finding), c.text);
}

}  // namespace
}  // namespace mimesplit
