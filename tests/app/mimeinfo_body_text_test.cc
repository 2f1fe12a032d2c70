// The records' "body_text" (mimeinfo --jsonl --text=best) through the built
// tool, for hand-made messages whose text follows from the rules of
// mimesplit/textview/body_text.h and docs/mimeinfo-jsonl.md; and, for the same
// messages, that it is what mimeinfo --text shows of the body once the view's
// own lines (header fields, attachments, the marks of enclosed messages)
// are taken out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

using mimesplit::test::ParseJsonBytes;
using mimesplit::test::TJson;
using TRun = mimesplit::test::TRunResult;

const std::string kHeader =
    "From: Alice <alice@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Lunch\r\n"
    "MIME-Version: 1.0\r\n";

const std::string kAlternative =
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
    "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nPlain text.\r\n"
    "--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
    "<html><body><p>Rich <b>text</b>.</p><p>Second.</p></body></html>\r\n"
    "--alt--\r\n";

struct TCase {
  const char* label;
  std::string message;
  bool prefer_html;
  std::string body_text;
};

const TCase kCases[] = {
    {"plain: blank lines at the ends and carriage returns gone, inner ones kept",
     kHeader + "Content-Type: text/plain; charset=utf-8\r\n\r\n\r\n\r\nDear Bob,\r\n\r\n"
               "\tsee you.\r\n\r\n\r\n",
     false, "Dear Bob,\n\n\tsee you.\n"},
    {"only HTML: as readable lines, the head and styles gone, the link kept",
     kHeader + "Content-Type: text/html; charset=utf-8\r\n\r\n"
               "<html><head><title>T</title><style>p{}</style></head><body>"
               "<p>Hello&nbsp;Bob</p><a href=\"https://example.org/x\">link</a></body></html>\r\n",
     false, "Hello Bob\n\nlink <https://example.org/x>\n"},
    {"alternative: the text/plain", kHeader + kAlternative, false, "Plain text.\n"},
    {"alternative with --prefer-html: the text/html", kHeader + kAlternative, true,
     "Rich text.\n\nSecond.\n"},
    {"mixed: two inline texts a blank line apart, no attachment line, a text sent "
     "as an attachment left out",
     kHeader + "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
               "--m\r\nContent-Type: text/plain\r\n\r\nFirst.\r\n"
               "--m\r\nContent-Type: application/pdf; name=a.pdf\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n"
               "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
               "filename=notes.txt\r\n\r\nNot read inline.\r\n"
               "--m\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n"
               "\r\n  \r\nSecond.\r\n"
               "--m--\r\n",
     false, "First.\n\nSecond.\n"},
    {"an enclosed message: its text in its place, without its header or marks",
     kHeader +
         "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
         "--m\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
         "--m\r\nContent-Type: message/rfc822\r\n\r\n"
         "From: carol@example.org\r\nSubject: Inner\r\nMIME-Version: 1.0\r\n" +
         kAlternative + "--m\r\nContent-Type: text/plain\r\n\r\nAfter.\r\n--m--\r\n",
     true, "See below.\n\nRich text.\n\nSecond.\n\nAfter.\n"},
    {"related: its root alone, the image no line",
     kHeader +
         "Content-Type: multipart/related; boundary=r\r\n\r\n"
         "--r\r\nContent-Type: text/html\r\n\r\n<p>Logo: <img src=\"cid:l\" alt=\"[L]\"></p>\r\n"
         "--r\r\nContent-Type: image/png\r\nContent-ID: <l>\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--r--\r\n",
     false, "Logo: [L]\n"},
    {"ISO-8859-1 and quoted-printable: converted to UTF-8",
     kHeader + "Content-Type: text/plain; charset=ISO-8859-1\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 cr=E8me\r\n",
     false, "Caf\xc3\xa9 cr\xc3\xa8me\n"},
    {"no text at all: empty",
     kHeader + "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "UEsFBg==\r\n",
     false, ""},
};

class MimeinfoBodyText : public ::testing::TestWithParam<TCase> {
 protected:
  TRun Run(std::vector<std::string> args) {
    return mimesplit::test::RunProgram(
        MIMEINFO_BINARY,
        {.args = std::move(args), .dir = scratch_.Path(), .env = {{"LC_ALL", "C"}}});
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-body-text"};
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text view's lines that are body text: without the header block at the
// top, the attachment lines and an enclosed message's marks and header block.
std::vector<std::string> ViewBodyLines(const std::string& view) {
  std::vector<std::string> out;
  bool in_header = true;
  for (const std::string& line : Lines(view)) {
    if (in_header) {
      in_header = !line.empty();
      continue;
    }
    if (line == "----- Enclosed message -----") {
      in_header = true;
      continue;
    }
    if (line == "----- End of enclosed message -----" || line.rfind("[attachment: ", 0) == 0)
      continue;
    out.push_back(line);
  }
  return out;
}

// The non-blank lines, in order: the view and the record place blank lines
// by their own rules around the pieces only the view has.
std::vector<std::string> NonBlank(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (!line.empty()) out.push_back(line);
  return out;
}

TEST_P(MimeinfoBodyText, RecordHoldsTheTextAPersonReads) {
  const TCase& c = GetParam();
  scratch_.Write("m.eml", c.message);
  std::vector<std::string> args = {"--jsonl", "-q", "--text=best"};
  if (c.prefer_html) args.push_back("--prefer-html");
  args.push_back("m.eml");
  const TRun run = Run(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const TJson record = ParseJsonBytes(run.out);
  ASSERT_TRUE(record.contains("body_text")) << run.out;
  EXPECT_EQ(record.at("body_text").get<std::string>(), c.body_text);

  std::vector<std::string> view_args = {"--text"};
  if (c.prefer_html) view_args.push_back("--prefer-html");
  view_args.push_back("m.eml");
  const TRun view = Run(view_args);
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(NonBlank(ViewBodyLines(view.out)), NonBlank(Lines(c.body_text))) << view.out;
}

INSTANTIATE_TEST_SUITE_P(HandMade, MimeinfoBodyText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

class MimeinfoBodyTextRecord : public MimeinfoBodyText {};

// Where the key stands, that it comes only when asked for, and beside the
// parts' texts when both are asked for.
TEST_F(MimeinfoBodyTextRecord, StandsBetweenHeaderAndPartsOnlyWhenAskedFor) {
  scratch_.Write("m.eml", kHeader + kAlternative);
  const TJson plain = ParseJsonBytes(Run({"--jsonl", "-q", "m.eml"}).out);
  EXPECT_FALSE(plain.contains("body_text"));

  const TJson best = ParseJsonBytes(Run({"--jsonl", "-q", "--text=best", "m.eml"}).out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : best.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "header", "body_text", "parts"}));
  EXPECT_FALSE(best.at("parts").at(1).contains("text")) << "--text=best alone adds no part texts";

  for (const char* parts : {"--text", "--text=parts"}) {
    const TJson both =
        ParseJsonBytes(Run({"--jsonl", "-q", parts, "--text=best", "--tree", "m.eml"}).out);
    EXPECT_EQ(both.at("body_text"), "Plain text.\n") << parts;
    EXPECT_EQ(both.at("root").at("children").at(0).at("text"), "Plain text.\r\n") << parts;
  }
}

// Workers build the texts side by side (HTML among them): the records are
// the same bytes for any number of them.
TEST_F(MimeinfoBodyTextRecord, SameRecordsOnOneWorkerAndOnFour) {
  std::string mbox;
  for (int round = 0; round < 8; ++round)
    for (const TCase& c : kCases)
      mbox += "From a@example.org Mon Jan  1 00:00:00 2024\n" + c.message + "\n";
  scratch_.Write("box", mbox);
  const TRun one = Run({"--jsonl", "-q", "-j", "1", "--text=best", "box"});
  const TRun four = Run({"--jsonl", "-q", "-j", "4", "--text=best", "box"});
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(four.out, one.out);
  std::istringstream lines(one.out);
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    const TCase& c = kCases[i % std::size(kCases)];
    if (c.prefer_html) continue;  // the run takes the text/plain of these
    EXPECT_EQ(ParseJsonBytes(line).at("body_text"), c.body_text) << i;
  }
  EXPECT_EQ(i, 8 * std::size(kCases));
}

TEST_F(MimeinfoBodyTextRecord, RefusesWhatItCannotMeanAsUsage) {
  scratch_.Write("m.eml", kHeader + kAlternative);
  // "--text best": best is an input, and there is no such file.
  const TRun separate = Run({"--jsonl", "-q", "--text", "best", "m.eml"});
  EXPECT_EQ(separate.status, 1) << separate.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--jsonl", "--text=all", "m.eml"},
        std::vector<std::string>{"--jsonl", "--prefer-html", "m.eml"},
        std::vector<std::string>{"--jsonl", "--text", "--prefer-html", "m.eml"}}) {
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 2) << args[1] << " " << args[2];
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
