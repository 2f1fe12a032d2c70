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
    header_.OutputCharset = TCharsetId::kIso1;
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

// The value as written: unfolded and trimmed, encoded words left alone, the
// last Date of the block winning.
TEST_F(MessageHeader, KeepsTheLastDateOfTheBlockAsWritten) {
  struct Case {
    const char* message;
    const char* value;
  };
  const Case cases[] = {
      {"Subject: a\r\nDate:  Mon, 1 Apr 2019  \r\n\r\nbody\r\n", "Mon, 1 Apr 2019"},
      {"date: 1 Jan 2000\r\nDATE: 2 Jan 2000\r\n\r\n", "2 Jan 2000"},
      {"Date: Mon,\r\n 1 Apr 2019\r\n\r\n", "Mon, 1 Apr 2019"},
      {"Date: =?UTF-8?Q?x?=\r\n\r\n", "=?UTF-8?Q?x?="},
      {"Subject: a\r\n\r\nDate: 1 Jan 2000\r\n", ""},
      {"Date : 1 Jan 2000\r\nX-Date: 2 Jan 2000\r\n\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Parse(c.message);
    EXPECT_EQ(header_.DateFields.Text, c.value) << c.message;
  }
}

// The pieces beside the moment, read from the same text.
TEST_F(MessageHeader, KeepsTheDatesFieldsBesideSentAt) {
  Parse("Date: Mon, 1 Apr 2019\r\n 07:55:00 +0200\r\n\r\n");
  const TMailDateFields& date = header_.DateFields;
  EXPECT_EQ(date.Text, "Mon, 1 Apr 2019 07:55:00 +0200");
  EXPECT_EQ(date.Year, 2019);
  EXPECT_EQ(date.Month, 4);
  EXPECT_EQ(date.Day, 1);
  EXPECT_EQ(date.Milliseconds, (7 * 60 + 55) * 60000);
  EXPECT_EQ(date.Zone, TMailZone::kNumeric);
  EXPECT_EQ(date.ZoneMinutes, 120);
  // 1 Apr 2019 is day 43556 since 30 Dec 1899; 07:55 at +02:00 is 05:55 UTC.
  EXPECT_DOUBLE_EQ(header_.SentAt, 43556 + (5 * 60 + 55) / 1440.0);
}

TEST_F(MessageHeader, DateThatDoesNotExistEndsTheParseKeepingEarlierFields) {
  const std::string text =
      "From: a@x\r\nTo: b@x\r\nSubject: s\r\nDate: 31 Feb 2000\r\nCc: late@x\r\n"
      "X-Later: y\r\n";
  EXPECT_THROW(Parse(text), TMimeError);
  EXPECT_EQ(Dump(header_), "from=a@x to=[b@x] subject=s");
  EXPECT_EQ(header_.SentAt, 0);
}

// The strict reading fills no field after a Date that does not exist, but it
// still keeps the block's last Date as written, as the lenient one does; the
// moment stays that of the Date before.
TEST_F(MessageHeader, DateThatDoesNotExistStillKeepsTheLastDateOfTheBlock) {
  const std::string text =
      "Date: 1 Jan 2000\r\nDate: 31 Feb 2000\r\nCc: late@x\r\nDate: 2 Mar 2000 +0100\r\n"
      "\r\nDate: 3 Mar 2000\r\n";
  try {
    Parse(text);
    ADD_FAILURE() << "no error";
  } catch (const TMimeError& error) {
    EXPECT_STREQ(error.what(), "no such date: year 2000, month 2, day 31");
  }
  EXPECT_EQ(Dump(header_), "");
  EXPECT_EQ(header_.SentAt, 36526);
  EXPECT_EQ(header_.DateFields.Text, "2 Mar 2000 +0100");
  EXPECT_EQ(header_.DateFields.Day, 2);
  EXPECT_EQ(header_.DateFields.Month, 3);

  std::string date_error;
  header_.ParseHeaders(TStringList::FromText(text), &date_error);
  EXPECT_EQ(date_error, "no such date: year 2000, month 2, day 31");
  EXPECT_EQ(Dump(header_), "cc=[late@x]");
  EXPECT_EQ(header_.DateFields.Text, "2 Mar 2000 +0100");
}

TEST_F(MessageHeader, EachParseStartsFromEmptyFieldsAndKeepsTheCharset) {
  Parse(
      "From: a\r\nTo: b\r\nCc: c\r\nSubject: d\r\nOrganization: e\r\nX-Mailer: f\r\n"
      "X-Other: g\r\nDate: 1 Jan 2000\r\n");
  header_.OutputCharset = TCharsetId::kUtf8;
  header_.ParseHeaders(TStringList::FromText("Subject: =?ISO-8859-1?Q?caf=E9?=\r\n"));
  EXPECT_EQ(Dump(header_), "subject=caf\xC3\xA9");
  EXPECT_EQ(header_.SentAt, 0);
  EXPECT_EQ(header_.DateFields.Text, "");
  EXPECT_EQ(header_.DateFields.Year, 0);
  EXPECT_EQ(header_.OutputCharset, TCharsetId::kUtf8);
  header_.Reset();
  EXPECT_EQ(Dump(header_), "");
  EXPECT_EQ(header_.OutputCharset, TCharsetId::kUtf8);
}

// The structured fields' values as written, the first of each name: folded
// lines joined, ends trimmed, encoded words and comments left for the
// readers of structure; the fields the other members read are read as before.
TEST_F(MessageHeader, KeepsTheFirstValueOfEachStructuredField) {
  Parse(
      "message-id:  <a@x> (first)\r\nFrom: =?utf-8?q?J=C3=B6rg?= <j@x>\r\n"
      "To: a@x,\r\n\tb@x\r\nMessage-ID: <b@x>\r\nFrom: k@x\r\nReply-To:\r\n"
      "Resent-Sender: r@x\r\nSender : s@x\r\nIn-Reply-To: <p@x>\r\n\r\nSender: body@x\r\n");
  const auto value = [&](TStructuredField field) {
    const std::optional<std::string>& v = header_.Value(field);
    return v ? "[" + *v + "]" : std::string("unset");
  };
  EXPECT_EQ(value(TStructuredField::kMessageId), "[<a@x> (first)]");
  EXPECT_EQ(value(TStructuredField::kFrom), "[=?utf-8?q?J=C3=B6rg?= <j@x>]");
  EXPECT_EQ(value(TStructuredField::kTo), "[a@x, b@x]");
  EXPECT_EQ(value(TStructuredField::kReplyTo), "[]");  // there, and empty
  EXPECT_EQ(value(TStructuredField::kInReplyTo), "[<p@x>]");
  // A blank before the colon names no field, as for every other name; a
  // Resent- field is another field; the body is no header.
  EXPECT_EQ(value(TStructuredField::kSender), "unset");
  EXPECT_EQ(value(TStructuredField::kCc), "unset");
  EXPECT_EQ(value(TStructuredField::kReferences), "unset");
  EXPECT_EQ(header_.Sender, "k@x");
  EXPECT_EQ(DumpList(header_.OtherHeaders),
            "[message-id:  <a@x> (first)|Message-ID: <b@x>|Reply-To:|Resent-Sender: r@x|"
            "Sender : s@x|In-Reply-To: <p@x>]");
  EXPECT_EQ(StructuredFieldName(TStructuredField::kReplyTo), "Reply-To");
  header_.Reset();
  EXPECT_EQ(value(TStructuredField::kMessageId), "unset");
}

TEST_F(MessageHeader, ConstructionTakesTheSystemCharset) {
  platform::SetCodePageForTesting(1251);
  TMessageHeader cyrillic;
  platform::SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(cyrillic.OutputCharset, TCharsetId::kWin1251);
  EXPECT_EQ(Dump(cyrillic), "");
  EXPECT_EQ(cyrillic.SentAt, 0);
}

}  // namespace
}  // namespace mimesplit
