// BestBodyText in the library, where the record writers call it: in an
// output set other than UTF-8 (HTML is read as UTF-8 and its text written
// back in the set), and through a chain of enclosed messages deeper than any
// call stack would take.
#include <gtest/gtest.h>

#include <string>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/textview/body_text.h>

namespace mimesplit {
namespace {

std::string Best(const std::string& text, TCharsetId set, const TBodyTextOptions& options = {}) {
  TMailMessage message;
  message.LoadFromText(text);
  message.ForceOutputCharset(set);
  message.Decode();
  return BestBodyText(message, options);
}

TEST(BestBodyText, HtmlInASingleByteOutputSet) {
  const std::string message =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>caf&eacute; cr\xc3\xa8me</p>\r\n"
      "--a--\r\n";
  // é and è are 0xE9 and 0xE8 in ISO 8859-1.
  EXPECT_EQ(Best(message, csIso1, {.PreferHtml = true}), "caf\xe9 cr\xe8me\n");
  EXPECT_EQ(Best(message, csIso1), "plain\n");
}

TEST(BestBodyText, DeepChainOfEnclosedMessages) {
  // 20,000 messages, each enclosing the next, the last one a text.
  constexpr int kDepth = 20000;
  std::string message;
  for (int i = 0; i < kDepth; ++i)
    message += "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n";
  message += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  TMailMessage parsed;
  parsed.LoadFromText(message);
  parsed.ForceOutputCharset(csUtf8);
  parsed.SetPartLimit(3 * kDepth);
  parsed.Decode();
  EXPECT_EQ(BestBodyText(parsed), "deep\n");
}

}  // namespace
}  // namespace mimesplit
