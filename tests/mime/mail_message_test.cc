#include <gtest/gtest.h>

#include <mimesplit/mime/mail_message.h>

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

}  // namespace
}  // namespace mimesplit
