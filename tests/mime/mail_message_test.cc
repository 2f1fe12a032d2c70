#include <gtest/gtest.h>

#include <mimesplit/charset/convert.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/rfc2231.h>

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

// Sets beyond the 29 in every place a message declares one: an encoded word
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
  message.ForceOutputCharset(csUtf8);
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
    EXPECT_EQ(part.DecodedContent.Bytes, kBodies[i].body) << i;
    EXPECT_EQ(part.ConvertedBy, kBodies[i].by) << i;
  }
  TMessagePart& file = *root.ChildAt(3);
  EXPECT_EQ(file.AttachmentName, "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(ExtendedAttachmentName(file.HeaderLines, csUtf8, file.Conversion()),
            "\xED\x95\x9C.txt");

  // A new decomposition forgets what the last DecodeBody recorded.
  root.Decompose();
  EXPECT_EQ(root.ChildAt(0)->ConvertedBy, TConvertedBy::kNothing);
}

TEST(MailMessage, BuiltinConversionIsTheDefault) {
  TMailMessage message;
  message.ForceOutputCharset(csUtf8);
  message.LoadFromText(kManySets);
  message.Decode();
  EXPECT_EQ(message.Conversion(), TConversion::kBuiltin);
  // Every name beyond the 29 reads as ISO 8859-1, a character above U+FFFF
  // as "_", as ever.
  EXPECT_EQ(message.HeaderFields().SubjectText,
            ConvertCharset("\x1B$BF|K\\\x1B(B", csIso1, csUtf8));
  TMessagePart& root = message.RootPart();
  const std::string kBodies[] = {ConvertCharset("\x93\xFA\x96{\r\n", csIso1, csUtf8), "_ Test",
                                 "a\xC3\xA4\r\n"};
  for (int i = 0; i < 3; ++i) {
    TMessagePart& part = *root.ChildAt(i);
    part.DecodeBody();
    EXPECT_EQ(part.DecodedContent.Bytes, kBodies[i]) << i;
    EXPECT_EQ(part.ConvertedBy, TConvertedBy::kBuiltin) << i;
  }
  EXPECT_EQ(root.ChildAt(3)->AttachmentName, ConvertCharset("\xD6\xD0\xCE\xC4", csIso1, csUtf8));
}

}  // namespace
}  // namespace mimesplit
