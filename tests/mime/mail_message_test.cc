#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <mimesplit/charset/convert.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/rfc2231.h>
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace {

TEST(MailMessage, ConstructionAndEmptyDecode) {
  TMailMessage message;
  EXPECT_EQ(message.RawLines().Count(), 0u);
  message.Decode();
  EXPECT_EQ(message.RootPart().RawLines.Count(), 0u);
  EXPECT_EQ(message.RootPart().ChildCount(), 0);
  EXPECT_EQ(message.HeaderFields().SentAt, 0);
}

TEST(MailMessage, RootCopyIsSeparateFromMessageLines) {
  TMailMessage message;
  message.LoadFromText("Subject: a\r\n\r\nbody\r\n");
  message.Decode();
  ASSERT_EQ(message.RootPart().RawLines.Count(), 3u);
  message.RawLines().Append("added");
  EXPECT_EQ(message.RawLines().Count(), 4u);
  EXPECT_EQ(message.RootPart().RawLines.Count(), 3u);
  EXPECT_EQ(message.RootPart().RawLines[2], "body");
}

TEST(MailMessage, ForcedCharsetReachesHeaderAndRoot) {
  TMailMessage message;
  message.ForceOutputCharset(TCharsetId::kUtf8);
  message.LoadFromText("a\r\n");
  message.Decode();
  EXPECT_EQ(message.HeaderFields().OutputCharset, TCharsetId::kUtf8);
  EXPECT_EQ(message.RootPart().OutputCharset, TCharsetId::kUtf8);
}

// Without the opt-in a day that does not exist ends Decode before the tree;
// with it the rest of the header and the tree are read and the error is told.
TEST(MailMessage, NonexistentDateIsFatalUnlessTheCallerAsksToBeTold) {
  const std::string text =
      "Subject: before\r\nDate: 31 Feb 2000 10:00:00 +0000\r\nFrom: after\r\n"
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\none\r\n--B--\r\n";
  TMailMessage strict;
  strict.LoadFromText(text);
  EXPECT_THROW(strict.Decode(), TMimeError);
  EXPECT_EQ(strict.HeaderFields().SubjectText, "before");
  EXPECT_EQ(strict.HeaderFields().Sender, "");
  EXPECT_EQ(strict.RootPart().ChildCount(), 0);

  TMailMessage lenient;
  lenient.LoadFromText(text);
  std::string error = "stale";
  lenient.Decode(&error);
  EXPECT_NE(error.find("day 31"), std::string::npos) << error;
  EXPECT_EQ(lenient.HeaderFields().SentAt, 0);
  EXPECT_EQ(lenient.HeaderFields().Sender, "after");
  EXPECT_EQ(lenient.RootPart().ChildCount(), 1);

  // A later Date that exists gives SentAt, but the bad one is still told:
  // the strict reading fails on it, whatever follows.
  struct Case {
    const char* dates;
    const char* told;
  };
  for (const Case& c :
       {Case{"Date: 31 Feb 2000\r\nDate: 1 Mar 2000\r\n\r\n", "year 2000, month 2, day 31"},
        Case{"Date: 29 Feb 1900\r\nDate: 31 Apr 2000\r\nDate: 1 Mar 2000\r\n\r\n",
             "year 1900, month 2, day 29"}}) {
    const char* dates = c.dates;
    TMailMessage replaced;
    replaced.LoadFromText(dates);
    replaced.Decode(&error);
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    EXPECT_NE(replaced.HeaderFields().SentAt, 0);
    TMailMessage strict_too;
    strict_too.LoadFromText(dates);
    EXPECT_THROW(strict_too.Decode(), TMimeError);
  }
}

static_assert(std::is_move_constructible_v<TMailMessage>);
static_assert(std::is_move_assignable_v<TMailMessage>);

// The bytes a loaded message keeps and the parts of its tree must survive a
// move: the parts' lines are views of the loaded buffer (a dangling view is
// what AddressSanitizer reports here).
const char kTwoParts[] =
    "From: Ann <ann@example.org>\r\n"
    "Subject: moved\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "Zmlyc3QgYm9keQ==\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "second\r\n"
    "--b--\r\n";

std::vector<TMailMessage> LoadedMessages() {
  std::vector<TMailMessage> messages;
  for (int i = 0; i < 40; ++i) {  // reallocations move every earlier message
    TMailMessage message;
    message.LoadFromText(std::string(kTwoParts) + "epilogue " + std::to_string(i) + "\r\n");
    messages.push_back(std::move(message));
  }
  return messages;
}

// The parts made before the first one too many stay, each read whole; a
// refusal in the header fields is no cut tree, and a later Decode starts
// afresh.
TEST(MailMessage, PartLimitKeepsThePartsMadeBeforeItAndSaysTheTreeIsCut) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nbody\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--B\r\n\r\nthree\r\n--B--\r\n";
  TMailMessage message;
  message.LoadFromText(text);
  message.SetPartLimit(4);
  EXPECT_THROW(message.Decode(), TMimeError);
  EXPECT_TRUE(message.TreeCut());
  // Root, the enclosed message and its own root, the text: four parts.
  ASSERT_EQ(message.RootPart().ChildCount(), 2);
  const TMessagePart& text_part = *message.RootPart().ChildAt(1);
  EXPECT_EQ(text_part.MediaKind, TMediaKind::kText);
  ASSERT_EQ(text_part.BodyLines.Count(), 1u);
  EXPECT_EQ(text_part.BodyLines[0], "two");
  EXPECT_EQ(message.RootPart().ChildAt(0)->ChildCount(), 1);

  message.SetPartLimit(TMessagePart::kNoPartLimit);
  message.Decode();
  EXPECT_FALSE(message.TreeCut());
  EXPECT_EQ(message.RootPart().ChildCount(), 3);

  TMailMessage dated;
  dated.LoadFromText("Date: 31 Feb 2000 10:00:00 +0000\r\n\r\nbody\r\n");
  dated.SetPartLimit(1);
  EXPECT_THROW(dated.Decode(), TMimeError);
  EXPECT_FALSE(dated.TreeCut());
}

TEST(MailMessage, MovedMessagesDecodeAndReadTheirOwnBytes) {
  std::vector<TMailMessage> messages = LoadedMessages();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    TMailMessage& message = messages[i];
    message.Decode();
    EXPECT_EQ(message.HeaderFields().SubjectText, "moved");
    ASSERT_EQ(message.RootPart().ChildCount(), 2);
    message.RootPart().ChildAt(0)->DecodeBody();
    EXPECT_EQ(message.RootPart().ChildAt(0)->DecodedContent.Bytes(), "first body");
    EXPECT_EQ(message.RootPart().Epilogue[0], "epilogue " + std::to_string(i));
  }
}

TEST(MailMessage, MoveKeepsTheDecodedTreeAndEmptiesTheSource) {
  TMailMessage source;
  source.ForceOutputCharset(TCharsetId::kUtf8);
  source.LoadFromText(kTwoParts);
  source.Decode();
  TMessagePart* second = source.RootPart().ChildAt(1);

  TMailMessage target(std::move(source));
  EXPECT_EQ(target.RootPart().ChildAt(1), second);  // the same part, not a copy
  second->DecodeBody();
  EXPECT_EQ(second->DecodedContent.Bytes(), "second\r\n");
  EXPECT_EQ(target.HeaderFields().Sender, "Ann <ann@example.org>");
  EXPECT_EQ(target.HeaderFields().OutputCharset, TCharsetId::kUtf8);

  // The source is as new and takes another message.
  EXPECT_EQ(source.RawLines().Count(), 0u);
  EXPECT_EQ(source.RootPart().ChildCount(), 0);
  EXPECT_EQ(source.HeaderFields().SubjectText, "");
  source.LoadFromText("Subject: again\r\n\r\nbody\r\n");
  source.Decode();
  EXPECT_EQ(source.HeaderFields().SubjectText, "again");

  // Assignment replaces a decoded message whole, and the target's old tree
  // goes with it.
  target = std::move(source);
  EXPECT_EQ(target.HeaderFields().SubjectText, "again");
  EXPECT_EQ(target.RootPart().ChildCount(), 0);
  EXPECT_EQ(target.RawLines()[2], "body");
  target.Decode();
  EXPECT_EQ(target.HeaderFields().SubjectText, "again");
}

// Sets beyond the built-in ones in every place a message declares one: an encoded word
// of the Subject, text bodies, an encoded-word attachment name and an RFC
// 2231 file name. Expected texts are the published encodings' UTF-8 forms.
constexpr char kManySets[] =
    "Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=Shift_JIS\r\n"
    "\r\n"
    "\x93\xFA\x96{\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "8J+TpyBUZXN0\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=x-no-such-set\r\n"
    "\r\n"
    "a\xE4\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=\"=?GB18030?B?1tDOxA==?=\"\r\n"
    "Content-Disposition: attachment; filename*=EUC-KR''%C7%D1.txt\r\n"
    "\r\n"
    "x\r\n"
    "--b--\r\n";

TEST(MailMessage, WideConversionReachesEveryDeclaredSet) {
  TMailMessage message;
  message.ForceOutputCharset(TCharsetId::kUtf8);
  message.SetConversion(TConversion::kWide);
  message.LoadFromText(kManySets);
  message.Decode();
  EXPECT_EQ(message.HeaderFields().SubjectText, "\xE6\x97\xA5\xE6\x9C\xAC");
  TMessagePart& root = message.RootPart();
  ASSERT_EQ(root.ChildCount(), 4);

  struct {
    std::string body;
    TConvertedBy by;
  } const kBodies[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC\r\n", TConvertedBy::kIconv},
      {"\xF0\x9F\x93\xA7 Test", TConvertedBy::kIconv},  // above U+FFFF, kept
      {"a\xE4\r\n", TConvertedBy::kUnconverted},
      {"x\r\n", TConvertedBy::kNothing},
  };
  for (int i = 0; i < 4; ++i) {
    TMessagePart& part = *root.ChildAt(i);
    EXPECT_EQ(part.Conversion(), TConversion::kWide);
    part.DecodeBody();
    EXPECT_EQ(part.DecodedContent.Bytes(), kBodies[i].body) << i;
    EXPECT_EQ(part.ConvertedBy, kBodies[i].by) << i;
  }
  TMessagePart& file = *root.ChildAt(3);
  EXPECT_EQ(file.AttachmentName, "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(ExtendedAttachmentName(file.HeaderLines, TCharsetId::kUtf8, file.Conversion()),
            "\xED\x95\x9C.txt");

  // A new decomposition forgets what the last DecodeBody recorded.
  root.Decompose();
  EXPECT_EQ(root.ChildAt(0)->ConvertedBy, TConvertedBy::kNothing);
}

TEST(MailMessage, BuiltinConversionIsTheDefault) {
  TMailMessage message;
  message.ForceOutputCharset(TCharsetId::kUtf8);
  message.LoadFromText(kManySets);
  message.Decode();
  EXPECT_EQ(message.Conversion(), TConversion::kBuiltin);
  // Every name beyond the built-in sets reads as ISO 8859-1, a character above U+FFFF
  // as "_", as ever.
  EXPECT_EQ(message.HeaderFields().SubjectText,
            ConvertCharset("\x1B$BF|K\\\x1B(B", TCharsetId::kIso1, TCharsetId::kUtf8));
  TMessagePart& root = message.RootPart();
  const std::string kBodies[] = {
      ConvertCharset("\x93\xFA\x96{\r\n", TCharsetId::kIso1, TCharsetId::kUtf8), "_ Test",
      "a\xC3\xA4\r\n"};
  for (int i = 0; i < 3; ++i) {
    TMessagePart& part = *root.ChildAt(i);
    part.DecodeBody();
    EXPECT_EQ(part.DecodedContent.Bytes(), kBodies[i]) << i;
    EXPECT_EQ(part.ConvertedBy, TConvertedBy::kBuiltin) << i;
  }
  EXPECT_EQ(root.ChildAt(3)->AttachmentName,
            ConvertCharset("\xD6\xD0\xCE\xC4", TCharsetId::kIso1, TCharsetId::kUtf8));
}

}  // namespace
}  // namespace mimesplit
