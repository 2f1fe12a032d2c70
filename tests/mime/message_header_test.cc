#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/string_list.h>

namespace mimesplit {
namespace {

std::string DumpList(const TStringList& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out += "|";
    out += list[i];
  }
  return out + "]";
}

// Every field but SentAt in one line, empty fields left out.
std::string Dump(const TMessageHeader& h) {
  std::string out;
  auto text = [&out](const char* name, const std::string& value) {
    if (!value.empty()) out += std::string(name) + "=" + value + " ";
  };
  auto list = [&out](const char* name, const TStringList& value) {
    if (!value.Empty()) out += std::string(name) + "=" + DumpList(value) + " ";
  };
  text("from", h.Sender);
  list("to", h.Recipients);
  list("cc", h.CopyRecipients);
  text("subject", h.SubjectText);
  text("org", h.OrganizationText);
  text("mailer", h.MailerName);
  list("other", h.OtherHeaders);
  if (!out.empty()) out.pop_back();
  return out;
}

class MessageHeader : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetUtcOffsetForTesting(0); }
  void TearDown() override { platform::SetUtcOffsetForTesting(std::nullopt); }

  // Parses text into header_, which decodes into ISO 8859-1.
  void Parse(const std::string& text) {
    header_.OutputCharset = csIso1;
    header_.ParseHeaders(TStringList::FromText(text));
  }

  TMessageHeader header_;
};

TEST_F(MessageHeader, FillsTheFieldsOfTheHeaderBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::string dump;
  };
  const Case cases[] = {
      {"names in any case", "subject: a\r\nFROM: b\r\nOrGaNiZaTiOn: c\r\nx-mailer: d\r\n",
       "from=b subject=a org=c mailer=d"},
      {"values keep their case, colons and inner blanks",
       "SUBJECT:   Re: MiXed   case  \r\nFrom:x@y\r\n", "from=x@y subject=Re: MiXed   case"},
      {"unknown lines whole",
       "Subject : a\r\nReply-To: r@x\r\nResent-From: s@x\r\nX-Mailer-Info: z\r\n"
       "From x@y Mon Jan 1\r\nX-Custom:\tv\r\n",
       "other=[Subject : a|Reply-To: r@x|Resent-From: s@x|X-Mailer-Info: z|"
       "From x@y Mon Jan 1|X-Custom:\tv]"},
      {"folded lines", "Subject: Hello\r\n\tWorld\r\nX-Long: a\r\n  b\t c \r\n",
       "subject=Hello World other=[X-Long: a b  c]"},
      {"to list", "To: a@x, b@y,c@z\r\n", "to=[a@x|b@y|c@z]"},
      {"quoted display name keeps its comma and quotes", "To: \"Doe, John\" <j@d>, k@e\r\n",
       "to=[\"Doe, John\" <j@d>|k@e]"},
      {"empty entries add nothing", "To: a@x,, b@y,\r\nCC: ,\r\nTo:\r\n", "to=[a@x|b@y]"},
      {"to and cc lines add up", "To: a@x\r\nCc: c@x\r\nTO: b@x, d@x\r\ncc: e@x\r\n",
       "to=[a@x|b@x|d@x] cc=[c@x|e@x]"},
      {"later single fields replace earlier ones",
       "Subject: one\r\nFrom: a\r\nSubject: two\r\nFrom: b\r\nOrganization: o1\r\n"
       "Organization: o2\r\nX-Mailer: m1\r\nX-Mailer: m2\r\n",
       "from=b subject=two org=o2 mailer=m2"},
      {"encoded words decoded except in X-Mailer",
       "Subject: =?ISO-8859-1?Q?caf=E9?=\r\nFrom: =?UTF-8?B?w6k=?= <e@x>\r\n"
       "Organization: =?iso-8859-1?q?a_b?=\r\nX-Mailer: =?ISO-8859-1?Q?caf=E9?=\r\n",
       "from=\xE9 <e@x> subject=caf\xE9 org=a b mailer==?ISO-8859-1?Q?caf=E9?="},
      {"entries decoded after the split",
       "To: =?ISO-8859-1?Q?J=F6rg?= <j@x>, =?ISO-8859-1?Q?a=2Cb?=\r\n", "to=[J\xF6rg <j@x>|a,b]"},
      {"content headers leave no trace",
       "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nCONTENT-DESCRIPTION: d\r\n"
       "content-disposition: inline\r\nContent-ID: <i>\r\n"
       "Content-Transfer-Encoding: base64\r\n",
       ""},
      {"lines after the first empty one are never read",
       "Subject: a\r\n\r\nSubject: b\r\nX-After: c\r\n", "subject=a"},
      {"a line of blanks continues the line before", "Subject: a\r\n   \r\nFrom: b\r\n",
       "from=b subject=a"},
      {"no empty line: headers to the end", "Subject: a\r\nX-Last: b",
       "subject=a other=[X-Last: b]"},
      {"empty message", "", ""},
  };
  for (const Case& c : cases) {
    Parse(c.text);
    EXPECT_EQ(Dump(header_), c.dump) << c.name;
  }
}

TEST_F(MessageHeader, ReadsTheDateIntoLocalTime) {
  struct Case {
    const char* text;
    int32_t local_offset;
    double sent_at;
  };
  // 1 Jan 2000 is day 36526 since 30 Dec 1899.
  const Case cases[] = {
      {"Subject: none\r\n", 0, 0},
      {"Date:\r\n", 0, 0},
      {"Date: 1 Jan 2000 12:00:00 +0100\r\n", 60, 36526.5},
      {"date: 1 Jan 2000 06:00:00 GMT\r\n", 0, 36526.25},
      {"Date: 1 Jan 1999\r\nDate: 1 Jan 2000\r\n", 0, 36526},
  };
  for (const Case& c : cases) {
    platform::SetUtcOffsetForTesting(c.local_offset);
    Parse(c.text);
    EXPECT_DOUBLE_EQ(header_.SentAt, c.sent_at) << c.text;
  }
}

TEST_F(MessageHeader, DateThatDoesNotExistEndsTheParseKeepingEarlierFields) {
  const std::string text =
      "From: a@x\r\nTo: b@x\r\nSubject: s\r\nDate: 31 Feb 2000\r\nCc: late@x\r\n"
      "X-Later: y\r\n";
  EXPECT_THROW(Parse(text), TMimeError);
  EXPECT_EQ(Dump(header_), "from=a@x to=[b@x] subject=s");
  EXPECT_EQ(header_.SentAt, 0);
}

TEST_F(MessageHeader, EachParseStartsFromEmptyFieldsAndKeepsTheCharset) {
  Parse(
      "From: a\r\nTo: b\r\nCc: c\r\nSubject: d\r\nOrganization: e\r\nX-Mailer: f\r\n"
      "X-Other: g\r\nDate: 1 Jan 2000\r\n");
  header_.OutputCharset = csUtf8;
  header_.ParseHeaders(TStringList::FromText("Subject: =?ISO-8859-1?Q?caf=E9?=\r\n"));
  EXPECT_EQ(Dump(header_), "subject=caf\xC3\xA9");
  EXPECT_EQ(header_.SentAt, 0);
  EXPECT_EQ(header_.OutputCharset, csUtf8);
  header_.Reset();
  EXPECT_EQ(Dump(header_), "");
  EXPECT_EQ(header_.OutputCharset, csUtf8);
}

TEST_F(MessageHeader, ConstructionTakesTheSystemCharset) {
  platform::SetCodePageForTesting(1251);
  TMessageHeader cyrillic;
  platform::SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(cyrillic.OutputCharset, csWin1251);
  EXPECT_EQ(Dump(cyrillic), "");
  EXPECT_EQ(cyrillic.SentAt, 0);
}

}  // namespace
}  // namespace mimesplit
