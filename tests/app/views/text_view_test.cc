// The text view against small hand-made messages, the expected text written
// from the view's rules (text_view.h), and through the built mimeinfo for
// the options and the deep chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <app/views/text_view.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace mimesplit {
namespace {

// The view as mimeinfo reads a message: the wide conversion, a Date that does
// not exist as a finding.
std::string View(const std::string& text, const TTextViewOptions& options = {},
                 TCharsetId set = csUtf8, const char* section = "0") {
  TMailMessage message;
  message.LoadFromText(text);
  message.ForceOutputCharset(set);
  message.SetConversion(TConversion::kWide);
  TDecodeOptions decode;
  decode.DateAsFinding = true;
  message.Decode(decode);
  TMessagePart* part = FindPart(message.RootPart(), section);
  if (part == nullptr) return "no such section";
  return TextViewText(message, *part, options);
}

const std::string kHeader =
    "From: Alice <alice@example.org>\r\n"
    "To: Bob <bob@example.org>, carol@example.org\r\n"
    "Cc: dan@example.org\r\n"
    "Subject: Lunch\r\n"
    "Date: Mon, 1 Apr 2019 07:55:00 +0200\r\n"
    "MIME-Version: 1.0\r\n";
const std::string kShownHeader =
    "From: Alice <alice@example.org>\n"
    "To: Bob <bob@example.org>, carol@example.org\n"
    "Cc: dan@example.org\n"
    "Date: 2019-04-01 07:55:00 +02:00\n"
    "Subject: Lunch\n"
    "\n";

const std::string kAlternative =
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
    "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nPlain text.\r\n"
    "--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
    "<html><body><p>Rich <b>text</b>.</p><p>Second.</p></body></html>\r\n"
    "--alt--\r\n";

struct TViewCase {
  const char* label;
  std::string message;
  bool prefer_html;
  std::string shown;
};

const TViewCase kCases[] = {
    {"plain, blank lines at the ends gone, tabs and inner blank lines kept",
     kHeader + "Content-Type: text/plain; charset=utf-8\r\n\r\n\r\n\r\nDear Bob,\r\n\r\n"
               "\tsee you.\r\n\r\n\r\n",
     false, kShownHeader + "Dear Bob,\n\n\tsee you.\n"},
    {"no header fields at all", "\r\nbody\r\n", false, "\nbody\n"},
    {"only an HTML body",
     kHeader + "Content-Type: text/html; charset=utf-8\r\n\r\n"
               "<html><head><title>T</title><style>p{}</style></head><body>"
               "<p>Hello&nbsp;Bob</p><ul><li>one</li><li>two</li></ul>"
               "<a href=\"https://example.org/x\">link</a></body></html>\r\n",
     false, kShownHeader + "Hello Bob\n\n- one\n- two\n\nlink <https://example.org/x>\n"},
    {"alternative: text/plain by default", kHeader + kAlternative, false,
     kShownHeader + "Plain text.\n"},
    {"alternative: text/html preferred", kHeader + kAlternative, true,
     kShownHeader + "Rich text.\n\nSecond.\n"},
    {"alternative: an empty text/plain gives way to text/html",
     kHeader + "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
               "--a\r\nContent-Type: text/plain\r\n\r\n  \r\n\r\n"
               "--a\r\nContent-Type: text/html\r\n\r\n<p>Only here</p>\r\n--a--\r\n",
     false, kShownHeader + "Only here\n"},
    {"alternative: HTML preferred but absent, the text/plain",
     kHeader + "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
               "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
               "--a\r\nContent-Type: text/enriched\r\n\r\n<bold>rich</bold>\r\n--a--\r\n",
     true, kShownHeader + "plain\n"},
    {"alternative: the last of two text/plain, a related one as its root",
     kHeader +
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
         "--a\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
         "--a\r\nContent-Type: text/plain\r\n\r\nsecond\r\n"
         "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
         "--r\r\nContent-Type: text/html\r\n\r\n<p>html <img alt=\"logo\" src=\"cid:l\"></p>\r\n"
         "--r\r\nContent-Type: image/png\r\nContent-ID: <l>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--r--\r\n--a--\r\n",
     false, kShownHeader + "second\n"},
    {"alternative: a related one preferred as HTML, its image listed",
     kHeader +
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
         "--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
         "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
         "--r\r\nContent-Type: text/html\r\n\r\n<p>html <img alt=\"logo\" src=\"cid:l\"></p>\r\n"
         "--r\r\nContent-Type: image/png\r\nContent-ID: <l>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--r--\r\n--a--\r\n",
     true, kShownHeader + "html logo\n\n[attachment: image/png, 4 B]\n"},
    {"alternative: nothing but empty texts shows nothing",
     kHeader + "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
               "--a\r\nContent-Type: text/plain\r\n\r\n\r\n"
               "--a\r\nContent-Type: text/html\r\n\r\n<p> </p>\r\n--a--\r\n",
     false, kShownHeader},
    {"attachments listed, in a row together, a text between them apart",
     kHeader + "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
               "--m\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
               "--m\r\nContent-Type: IMAGE/PNG\r\n\r\n0123456789\r\n"
               "--m\r\nContent-Type: text/csv\r\n"
               "Content-Disposition: attachment; filename=\"t.csv\"\r\n\r\na,b\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\nThanks.\r\n--m--\r\n",
     false,
     kShownHeader + "See the files.\n\n"
                    "[attachment: report.pdf, application/pdf, 9 B]\n"
                    "[attachment: image/png, 10 B]\n"
                    "[attachment: t.csv, text/csv, 5 B]\n\n"
                    "Thanks.\n"},
    {"an enclosed message between marker lines, with its own header lines",
     kHeader + "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\nForwarded:\r\n"
               "--m\r\nContent-Type: message/rfc822\r\n\r\n"
               "From: Erin <erin@example.org>\r\nTo: alice@example.org\r\n"
               "Subject: =?UTF-8?Q?Caf=C3=A9?=\r\nDate: Tue, 2 Apr 2019 10:00:00 -0500\r\n\r\n"
               "Inner body.\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\nAfter.\r\n--m--\r\n",
     false,
     kShownHeader + "Forwarded:\n\n"
                    "----- Enclosed message -----\n"
                    "From: Erin <erin@example.org>\n"
                    "To: alice@example.org\n"
                    "Date: 2019-04-02 10:00:00 -05:00\n"
                    "Subject: Caf\xC3\xA9\n"
                    "\n"
                    "Inner body.\n\n"
                    "----- End of enclosed message -----\n\n"
                    "After.\n"},
    {"hostile header and body: ESC, C1 and bidirectional controls",
     "From: =?UTF-8?B?eOKArg==?= <a@example.org>\r\n"
     "Subject: =?UTF-8?Q?photo=E2=80=AEgpj.exe_=1B[2J?=\r\n"
     "Content-Type: text/plain; charset=utf-8\r\n\r\n"
     "a\x1b]0;title\x07z\r\n"
     "b\xC2\x9B"
     "31mc\r\n"
     // A lone CR ends a line, as in every text the library reads.
     "d\xE2\x81\xA6"
     "e\xE2\x80\x8F"
     "f\tg\rh\r\n",
     false,
     "From: x? <a@example.org>\n"
     "Subject: photo?gpj.exe ?[2J\n"
     "\n"
     "a?]0;title?z\n"
     "b?31mc\n"
     "d?e?f\tg\nh\n"},
    {"a text in an unknown charset: its bytes, made safe",
     kHeader + "Content-Type: text/plain; charset=x-no-such-set\r\n\r\ncaf\xE9\r\n", false,
     kShownHeader + "caf?\n"},
};

TEST(TextView, ShowsWhatAPersonReads) {
  for (const TViewCase& c : kCases) {
    TTextViewOptions options;
    options.PreferHtml = c.prefer_html;
    EXPECT_EQ(View(c.message, options), c.shown) << c.label;
  }
}

// A single-byte output set: the HTML is read as UTF-8 and its text comes back
// in the set, as do the header values.
TEST(TextView, WritesTheOutputSet) {
  const std::string message =
      "Subject: =?UTF-8?Q?r=C3=A9sum=C3=A9?=\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n<p>caf&eacute; \xC3\xA9t\xC3\xA9</p>\r\n";
  EXPECT_EQ(View(message, {}, csIso1), "Subject: r\xE9sum\xE9\n\ncaf\xE9 \xE9t\xE9\n");
  EXPECT_TRUE(TextViewSupports(csWin1252));
  EXPECT_TRUE(TextViewSupports(csUtf7));
  EXPECT_FALSE(TextViewSupports(csUcs2));
  EXPECT_FALSE(TextViewSupports(csUcs4));
}

TEST(TextView, ShowsOnePart) {
  const std::string message =
      kHeader +
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\n" +
      kAlternative +
      "--m\r\nContent-Type: text/csv\r\nContent-Disposition: attachment\r\n\r\na,b\r\n"
      "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nInner.\r\n--m--\r\n";
  struct TPartCase {
    const char* section;
    std::string shown;
  };
  const TPartCase cases[] = {
      {"1", "Plain text.\n"},
      // Named, a part shows though its alternative would not choose it.
      {"1.2", "Rich text.\n\nSecond.\n"},
      // Named, a text sent as an attachment shows as text.
      {"2", "a,b\n"},
      // An enclosed message as a message of its own, without marker lines.
      {"3", "Subject: inner\n\nInner.\n"},
      {"0", kShownHeader + "Plain text.\n\n[attachment: text/csv, 5 B]\n\n"
                           "----- Enclosed message -----\nSubject: inner\n\nInner.\n\n"
                           "----- End of enclosed message -----\n"},
  };
  for (const TPartCase& c : cases)
    EXPECT_EQ(View(message, {}, csUtf8, c.section), c.shown) << c.section;
}

class TextViewProgram : public ::testing::Test {
 protected:
  test::TRunResult Run(const std::vector<std::string>& options) {
    return test::RunProgram(MIMEINFO_BINARY, {.args = options,
                                              .dir = dir_.Path(),
                                              .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}},
                                              .time_limit = 60});
  }
  test::TScratchDir dir_{"mimeinfo-text-view"};
};

TEST_F(TextViewProgram, OptionsAndTheirMistakes) {
  dir_.Write("m.eml", kHeader + kAlternative);
  struct TRunCase {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: its start
  };
  const TRunCase cases[] = {
      {{"--text", "m.eml"}, 0, kShownHeader + "Plain text.\n", ""},
      {{"--text", "--prefer-html", "m.eml"}, 0, kShownHeader + "Rich text.\n\nSecond.\n", ""},
      {{"--text", "--section", "2", "m.eml"}, 0, "Rich text.\n\nSecond.\n", ""},
      {{"--text", "--section=9", "m.eml"}, 1, "", "mimeinfo: no such section: 9\n"},
      {{"--section", "1", "m.eml"}, 2, "", "mimeinfo: --section and --prefer-html go with --text"},
      {{"--json", "--prefer-html", "m.eml"},
       2,
       "",
       "mimeinfo: --section and --prefer-html go with --text"},
      {{"--text", "--json", "m.eml"}, 2, "", "mimeinfo: only one of"},
      {{"--text", "--charset", "UCS-2", "m.eml"}, 2, "", "mimeinfo: --text needs a charset"},
  };
  for (const TRunCase& c : cases) {
    const test::TRunResult r = Run(c.args);
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << label;
  }
}

// 100000 messages, each enclosing the next: the walk keeps its own stack, and
// the view gives one pair of marker lines a level.
TEST_F(TextViewProgram, SurvivesADeepChainOfEnclosedMessages) {
  constexpr int kDepth = 100000;
  std::string message;
  for (int i = 0; i < kDepth; ++i) message += "Subject: s\nContent-Type: message/rfc822\n\n";
  message += "Subject: bottom\n\nthe bottom\n";
  dir_.Write("deep.eml", message);
  message.clear();
  const test::TRunResult r = Run({"--text", "deep.eml"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.signal, 0);
  // The top, one level as it reads below, the bottom, then the end lines.
  const std::string top = "Subject: s\n\n";
  const std::string level = "----- Enclosed message -----\nSubject: s\n\n";
  const std::string bottom = "----- Enclosed message -----\nSubject: bottom\n\nthe bottom\n\n";
  const std::string end = "----- End of enclosed message -----\n";
  std::string expected = top;
  for (int i = 1; i < kDepth; ++i) expected += level;
  expected += bottom;
  for (int i = 0; i < kDepth; ++i) expected += end;
  EXPECT_TRUE(r.out == expected) << "sizes " << r.out.size() << " and " << expected.size();
}

}  // namespace
}  // namespace mimesplit
