// mimeinfo's conversion of declared character sets, run as people run it:
// what --extract writes, what the JSON says in "converted_by", the warning
// for a set nobody knows, and --charsets builtin giving the library's own
// built-in conversion. Expected texts are the UTF-8 forms of the published
// encodings (JIS X 0208, KS X 1001, RFC 2781).
#include <gtest/gtest.h>

#include <string>

#include <mimesplit/platform/platform.h>
#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

using RunResult = mimesplit::test::TRunResult;

class MimeinfoCharsets : public ::testing::Test {
 protected:
  // A message of one multipart whose first part is the given text part.
  void WriteMessage(const std::string& part_headers, const std::string& body) {
    WriteRaw("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part_headers +
             "\r\n\r\n" + body + "\r\n--b--\r\n");
  }
  void WriteRaw(const std::string& bytes) {
    mimesplit::platform::WriteWholeFile(dir_ + "/m.eml", bytes);
  }
  // args: words split at spaces.
  RunResult Run(const std::string& args) {
    return mimesplit::test::RunProgram(
        MIMEINFO_BINARY, {.args = mimesplit::test::Words("--charset UTF-8 " + args + " m.eml"),
                          .dir = scratch_.Path(),
                          .env = {{"LC_ALL", "C"}}});
  }
  std::string Read(const std::string& name) {
    return mimesplit::platform::ReadWholeFile(dir_ + "/" + name);
  }

 private:
  mimesplit::test::TScratchDir scratch_{"mimeinfo-charsets"};
  const std::string dir_ = scratch_.Path().string();
};

const std::string kWarningTail = "; bytes passed unconverted\n";

struct TCase {
  const char* what;
  std::string headers;
  std::string body;
  std::string args;  // before the FILE
  std::string extracted;
  std::string converted_by;  // the part's JSON value
  std::string warning;       // the whole standard error
};

TEST_F(MimeinfoCharsets, ConvertsReportsAndWarns) {
  const std::string sjis = "Content-Type: text/plain; charset=Shift_JIS";
  const std::string emoji = "\xF0\x9F\x93\xA7 Test";
  const TCase cases[] = {
      {"shift_jis", sjis, "\x93\xFA\x96{", "", "\xE6\x97\xA5\xE6\x9C\xAC\r\n", "\"iconv\"", ""},
      {"euc_kr_qp",
       "Content-Type: text/plain; charset=\"euc-kr\"\r\n"
       "Content-Transfer-Encoding: quoted-printable",
       "=C7=D1", "", "\xED\x95\x9C\r\n", "\"iconv\"", ""},
      {"utf16_base64",
       "Content-Type: text/plain; charset=UTF-16\r\n"
       "Content-Transfer-Encoding: base64",
       "//5BAD3Y59w=", "", "A\xF0\x9F\x93\xA7", "\"iconv\"", ""},
      {"emoji_kept", "Content-Type: text/plain; charset=utf-8", emoji, "", emoji + "\r\n",
       "\"iconv\"", ""},
      {"latin1_builtin", "Content-Type: text/plain; charset=iso-8859-1", "\xE4", "", "\xC3\xA4\r\n",
       "\"builtin\"", ""},
      {"unknown_set", "Content-Type: text/plain; charset=x-no-such-set", "a\xE4", "", "a\xE4\r\n",
       "\"none\"",
       "mimeinfo: m.eml: warning: unknown character set X-NO-SUCH-SET in section 1" + kWarningTail},
      // A name is shown with its unprintable bytes as "?".
      {"hostile_name", "Content-Type: text/plain; charset=\"\x1B[31mx\x07\"", "a", "", "a\r\n",
       "\"none\"",
       "mimeinfo: m.eml: warning: unknown character set ?[31MX? in section 1" + kWarningTail},
      // --charsets builtin: the built-in sets only, an unknown name read as ISO 8859-1,
      // a character above U+FFFF as "_"; nothing to warn about.
      {"builtin_sjis", sjis, "\x93\xFA\x96{", "--charsets builtin ",
       "\xC2\x93\xC3\xBA\xC2\x96{\r\n", "\"builtin\"", ""},
      {"builtin_emoji", "Content-Type: text/plain; charset=utf-8", emoji, "--charsets=builtin ",
       "_ Test\r\n", "\"builtin\"", ""},
      {"builtin_unknown", "Content-Type: text/plain; charset=x-no-such-set", "a\xE4",
       "--charsets builtin ", "a\xC3\xA4\r\n", "\"builtin\"", ""},
      {"all_named", sjis, "\x93\xFA\x96{", "--charsets all ", "\xE6\x97\xA5\xE6\x9C\xAC\r\n",
       "\"iconv\"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMessage(c.headers, c.body);
    const RunResult extract = Run(c.args + "--extract 1");
    EXPECT_EQ(extract.status, 0);
    EXPECT_EQ(extract.out, c.extracted);
    EXPECT_EQ(extract.err, c.warning);

    const RunResult json = Run(c.args + "--json");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, c.warning);
    // The text part's last key, then the multipart root's, then the
    // warnings, which hold the line's text.
    const std::string prefix = "mimeinfo: m.eml: warning: ";
    const std::string warnings =
        c.warning.empty()
            ? "[]"
            : "[\"" + c.warning.substr(prefix.size(), c.warning.size() - prefix.size() - 1) + "\"]";
    const std::string tail = "\"converted_by\": " + c.converted_by +
                             "}], \"converted_by\": null}, \"warnings\": " + warnings + "}\n";
    const std::string tree = mimesplit::test::WithoutFlatParts(json.out);
    ASSERT_GE(tree.size(), tail.size());
    EXPECT_EQ(tree.substr(tree.size() - tail.size()), tail);
  }
}

TEST_F(MimeinfoCharsets, WarnsOncePerPartWithItsSection) {
  WriteMessage("Content-Type: multipart/alternative; boundary=c",
               "--c\r\nContent-Type: text/plain; charset=x-a\r\n\r\na\r\n"
               "--c\r\nContent-Type: text/plain; charset=GB18030\r\n\r\nb\r\n"
               "--c\r\nContent-Type: text/html; charset=x-a\r\n\r\nc\r\n"
               "--c\r\nContent-Type: image/png; charset=x-b\r\n\r\nd\r\n--c--");
  const std::string expected =
      "mimeinfo: m.eml: warning: unknown character set X-A in section 1.1" + kWarningTail +
      "mimeinfo: m.eml: warning: unknown character set X-A in section 1.3" + kWarningTail;
  EXPECT_EQ(Run("").err, expected);  // the readable view warns as well
  EXPECT_EQ(Run("--charsets builtin").err, "");
}

TEST_F(MimeinfoCharsets, HeaderWordsConvertToo) {
  WriteRaw("Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n\r\nx\r\n");
  EXPECT_NE(Run("--json").out.find("\"subject\": \"\xE6\x97\xA5\xE6\x9C\xAC\""), std::string::npos);
  // The builtin reading: ISO 8859-1, the escape bytes as they are.
  EXPECT_NE(Run("--charsets builtin --json").out.find("\"subject\": \"\\u001b$BF|K\\\\\\u001b(B\""),
            std::string::npos);
}

// Encoded words of the header and names in RFC 2231 form are told as
// bodies are, each line naming the input ("standard input" for "-").
TEST_F(MimeinfoCharsets, HeaderWordsAndNameParametersWarnToo) {
  const std::string bytes =
      "Subject: =?x-no-such-set?Q?a?=\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename*=x-param-set''a%41\r\n\r\nAA==\r\n--b--\r\n";
  WriteRaw(bytes);
  const std::string header =
      "unknown character set x-no-such-set in the header; bytes passed unconverted";
  const std::string name =
      "unknown character set x-param-set in section 1; bytes passed unconverted";
  const RunResult json = Run("--json");
  EXPECT_EQ(json.err,
            "mimeinfo: m.eml: warning: " + header + "\nmimeinfo: m.eml: warning: " + name + "\n");
  EXPECT_NE(json.out.find(", \"warnings\": [\"" + header + "\", \"" + name + "\"], \"parts\": ["),
            std::string::npos)
      << json.out;
  const RunResult piped = mimesplit::test::RunProgram(
      MIMEINFO_BINARY, {.args = {"-"}, .input = bytes, .env = {{"LC_ALL", "C"}}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "mimeinfo: standard input: warning: " + header +
                           "\nmimeinfo: standard input: warning: " + name + "\n");
  EXPECT_EQ(Run("--charsets builtin --json").err, "");
}

TEST_F(MimeinfoCharsets, RejectsAnUnknownChoice) {
  WriteMessage("Content-Type: text/plain", "x");
  const RunResult r = Run("--charsets some");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--charsets takes all or builtin"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

}  // namespace
