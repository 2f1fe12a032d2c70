#include <gtest/gtest.h>

#include <string>

#include <mimesplit/mime/mail_message.h>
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
  message.ForceOutputCharset(csUtf8);
  message.LoadFromText("a\r\n");
  message.Decode();
  EXPECT_EQ(message.HeaderFields().OutputCharset, csUtf8);
  EXPECT_EQ(message.RootPart().OutputCharset, csUtf8);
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

  // A later Date that exists replaces the bad one and its error.
  TMailMessage replaced;
  replaced.LoadFromText("Date: 31 Feb 2000\r\nDate: 1 Mar 2000\r\n\r\n");
  replaced.Decode(&error);
  EXPECT_EQ(error, "");
  EXPECT_NE(replaced.HeaderFields().SentAt, 0);
}

}  // namespace
}  // namespace mimesplit
