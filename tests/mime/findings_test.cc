// What Decode tells without refusing: each kind of finding from a message
// that holds it, the order they are met in, what the wide conversion knows
// and the builtin one never asks, and the words FindingText gives each.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(FindingText(c.finding), c.text);
}

}  // namespace
}  // namespace mimesplit
