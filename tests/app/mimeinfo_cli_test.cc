// mimeinfo's command line through the built tool: the same bytes whatever
// the locale and zone, the Date in the JSON, warnings in place of fatal
// errors, option parsing, standard input and the readable tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include <mimesplit/platform/platform.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

using nlohmann::json;
namespace platform = mimesplit::platform;

using TRun = mimesplit::test::TRunResult;

class MimeinfoCli : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    platform::WriteWholeFile(dir_ + "/" + name, bytes);
  }
  std::string Read(const std::string& name) { return platform::ReadWholeFile(dir_ + "/" + name); }

  // Runs mimeinfo in the scratch directory with exactly the environment env,
  // standard input from the file input (relative to the directory), or from
  // a terminal when input is "tty".
  TRun Run(std::vector<std::string> args, std::vector<std::string> env = {"LC_ALL=C", "TZ=UTC"},
           const std::string& input = "/dev/null") {
    mimesplit::test::TRunOptions options{.args = std::move(args), .dir = scratch_.Path()};
    for (const std::string& entry : env) {
      const std::size_t equals = entry.find('=');
      options.env.emplace_back(entry.substr(0, equals),
                               equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
    options.inherit_env = false;
    if (input == "tty")
      options.terminal = mimesplit::test::TTerminal::kIn;
    else
      options.input_file = scratch_.Path() / input;
    return mimesplit::test::RunProgram(MIMEINFO_BINARY, options);
  }
  // A fresh, empty directory of that name.
  void EmptyDir(const std::string& name) {
    std::filesystem::remove_all(scratch_ / name);
    std::filesystem::create_directory(scratch_ / name);
  }

  json Json(const TRun& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-cli"};
  const std::string dir_ = scratch_.Path().string();
};

const std::string kMessage =
    "From: =?ISO-8859-1?Q?J=F6rg?= <j@example.org>\r\n"
    "Subject: caf\xC3\xA9\r\n"
    "Date: Mon, 1 Apr 2019 07:55:00 +0200\r\n"
    "Content-Type: MULTIPART/Mixed; boundary=B\r\n"
    "\r\n"
    "--B\r\n"
    "Content-Type: Text/Plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "d=E9j=E0 vu\r\n"
    "--B\r\n"
    "Content-Type: application/octet-stream; name=\"=?UTF-8?Q?=C3=A9t=C3=A9.bin?=\"\r\n"
    "\r\n"
    "raw\r\n"
    "--B\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: Bob <bob@example.org>\r\n"
    "Subject: =?UTF-8?Q?inn=C3=A9r?=\r\n"
    "\r\n"
    "inner body\r\n"
    "--B--\r\n";

// Locales that do not name UTF-8 (C, POSIX, one that is not installed) and
// zones east and west: every mode gives the same bytes, only sent_at moves.
TEST_F(MimeinfoCli, SameOutputWhateverTheLocaleAndZone) {
  Write("m.eml", kMessage);
  const std::vector<std::vector<std::string>> envs = {
      {"LC_ALL=C", "TZ=UTC"},
      {},
      {"LANG=ru_RU.KOI8-R", "TZ=XYZ-05:30"},
      {"LC_ALL=C.UTF-8", "TZ=PST8PDT"},
      {"LC_ALL=pl_PL.ISO-8859-2", "TZ=ABC+10"},
  };
  const TRun tree = Run({"m.eml"}, envs[0]);
  ASSERT_EQ(tree.status, 0) << tree.err;
  json first = Json(Run({"--json", "m.eml"}, envs[0]));
  ASSERT_FALSE(first.is_discarded());
  EXPECT_EQ(first["header"]["output_charset"], "UTF-8");
  EXPECT_EQ(first["header"]["sender"], "J\xC3\xB6rg <j@example.org>");
  EXPECT_EQ(first["root"]["children"][0]["output_charset"], "UTF-8");
  first["header"].erase("sent_at");
  for (const std::vector<std::string>& env : envs) {
    SCOPED_TRACE(env.empty() ? std::string("empty environment") : env[0]);
    EXPECT_EQ(Run({"m.eml"}, env).out, tree.out);
    json j = Json(Run({"--json", "m.eml"}, env));
    j["header"].erase("sent_at");
    EXPECT_EQ(j, first);
    EXPECT_EQ(Run({"--extract", "1", "m.eml"}, env).out, "d\xC3\xA9j\xC3\xA0 vu\r\n");
    EmptyDir("out");
    const TRun saved = Run({"--save", "out", "m.eml"}, env);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_NE(saved.out.find("out/\xC3\xA9t\xC3\xA9.bin\n"), std::string::npos) << saved.out;
  }
}

// The Date as written and as ISO 8601 in its own zone; both empty when
// there is no Date.
TEST_F(MimeinfoCli, JsonGivesTheDateAsWrittenAndInIso8601) {
  struct Case {
    std::string header, date, iso;
    json utc;
  };
  const Case cases[] = {
      {"Date: Mon, 1 Apr 2019 07:55:00 +0200\r\n", "Mon, 1 Apr 2019 07:55:00 +0200",
       "2019-04-01T07:55:00+02:00", "2019-04-01T05:55:00Z"},
      {"Date: Tue, 15 Nov 1994 08:12:31 PST\r\n", "Tue, 15 Nov 1994 08:12:31 PST",
       "1994-11-15T08:12:31-08:00", "1994-11-15T16:12:31Z"},
      {"Date: 1 Jan 2000 00:00:00 -0000\r\n", "1 Jan 2000 00:00:00 -0000",
       "2000-01-01T00:00:00-00:00", "2000-01-01T00:00:00Z"},
      {"Date: soon\r\n", "soon", "", nullptr},
      {"Subject: no date\r\n", "", "", nullptr},
  };
  for (const Case& c : cases) {
    Write("m.eml", c.header + "\r\nbody\r\n");
    for (const char* zone : {"TZ=UTC", "TZ=XYZ-13"}) {
      json j = Json(Run({"--json", "m.eml"}, {"LC_ALL=C", zone}));
      ASSERT_FALSE(j.is_discarded()) << c.header;
      EXPECT_EQ(j["header"]["date"], c.date) << c.header;
      EXPECT_EQ(j["header"]["date_iso"], c.iso) << c.header << zone;
      EXPECT_EQ(j["header"]["date_utc"], c.utc) << c.header << zone;
      EXPECT_EQ(j["warnings"], json::array()) << c.header;
      json record = Json(Run({"--jsonl", "-q", "m.eml"}, {"LC_ALL=C", zone}));
      EXPECT_EQ(record["header"]["date_utc"], c.utc) << c.header << zone;
    }
  }
}

// A day that does not exist: every mode shows what was read, the header
// lines after the Date included, warns and succeeds.
TEST_F(MimeinfoCli, DateThatDoesNotExistIsAWarning) {
  Write("m.eml",
        "Subject: x\r\nDate: 31 Feb 2000 10:00:00 +0000\r\nFrom: after@example.org\r\n"
        "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
        "--B\r\nContent-Type: text/plain\r\n\r\none\r\n--B--\r\n");
  std::filesystem::create_directory(scratch_ / "out");
  const std::vector<std::vector<std::string>> modes = {
      {"m.eml"}, {"--json", "m.eml"}, {"--extract", "1", "m.eml"}, {"--save", "out", "m.eml"}};
  for (const std::vector<std::string>& args : modes) {
    const TRun r = Run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.err.find("mimeinfo: m.eml: warning: the Date names a day that does not exist"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out, "") << args[0];
  }
  const TRun tree = Run({"m.eml"});
  EXPECT_NE(tree.out.find("From: after@example.org\n"), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find("Date: 31 Feb 2000 10:00:00 +0000\n"), std::string::npos) << tree.out;
  json j = Json(Run({"--json", "m.eml"}));
  EXPECT_EQ(j["header"]["sender"], "after@example.org");
  EXPECT_EQ(j["header"]["sent_at"], 0);
  EXPECT_EQ(j["header"]["date_iso"], "");
  ASSERT_EQ(j["warnings"].size(), 1u);
  EXPECT_NE(j["warnings"][0].get<std::string>().find("day 31"), std::string::npos);
  EXPECT_EQ(Run({"--extract", "1", "m.eml"}).out, "one\r\n");
  EXPECT_EQ(Read("out/part-1.txt"), "one\r\n");
}

TEST_F(MimeinfoCli, UnclosedMultipartIsAWarningOfTheSingleViews) {
  // Cut after the first part's text: no "--B--" ever comes.
  const std::string text =
      "Subject: x\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\none\r\n";
  Write("m.eml", text);
  const std::string warning = "section 0 (multipart/mixed) ends at offset " +
                              std::to_string(text.size()) +
                              " without its closing delimiter; the message may be truncated";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"m.eml"}, {"--json", "m.eml"}}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "mimeinfo: m.eml: warning: " + warning + "\n") << args[0];
  }
  json j = Json(Run({"--json", "m.eml"}));
  EXPECT_EQ(j["warnings"], json::array({warning}));
  // Read as far as it goes.
  EXPECT_EQ(Run({"--extract", "1", "m.eml"}).out, "one\r\n");
  // A batch record says nothing of it.
  const TRun batch = Run({"--jsonl", "m.eml"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.out.find("warning"), std::string::npos) << batch.out;
  EXPECT_EQ(batch.err.find("warning"), std::string::npos) << batch.err;

  // Closed, nothing is said.
  Write("m.eml", text + "--B--\r\n");
  EXPECT_EQ(Run({"--json", "m.eml"}).err, "");
}

TEST_F(MimeinfoCli, CharsetNamesAreCheckedAndAliasesAccepted) {
  // ASCII only: bytes that are not UTF-8 come out as lone \udcXX escapes,
  // which this parser refuses.
  Write("m.eml", "Subject: plain\r\n\r\nbody\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string id;
  };
  const Case accepted[] = {
      {{"--charset", "utf8"}, "UTF-8"},
      {{"--charset=latin1"}, "ISO-8859-1"},
      {{"--charset", "ascii"}, "ISO-8859-1"},
      {{"--charset", "cp1252"}, "WINDOWS-1252"},
      {{"--charset=KOI8-R"}, "KOI8-R"},
      {{"--charset", "iso8859-2"}, "ISO-8859-2"},
      {{"--charset", "utf8", "--charset", "utf-7"}, "UTF-7"},
  };
  for (const Case& c : accepted) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "m.eml"});
    json j = Json(Run(args));
    EXPECT_EQ(j["header"]["output_charset"], c.id) << c.args[0];
  }
  for (const char* name : {"utf9", "latin-42", "", "x"}) {
    const TRun r = Run({"--charset", name, "m.eml"});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("mimeinfo: unknown character set \"") + name + "\"", 0), 0u)
        << r.err;
    for (const char* listed : {"ISO-8859-1", "WINDOWS-1258", "KOI8-R", "UTF-8", "UTF-7"})
      EXPECT_NE(r.err.find(listed), std::string::npos) << listed;
  }
}

TEST_F(MimeinfoCli, OptionsAsUsersWriteThem) {
  Write("m.eml", kMessage);
  Write("-dash.eml", kMessage);
  const std::string extracted = "d\xC3\xA9j\xC3\xA0 vu\r\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start, err_start;
  };
  const Case cases[] = {
      {{"--extract=1", "m.eml"}, 0, extracted, ""},
      {{"--extract", "1", "m.eml"}, 0, extracted, ""},
      {{"m.eml", "--extract", "1"}, 0, extracted, ""},
      {{"--extract", "1", "--", "-dash.eml"}, 0, extracted, ""},
      {{"--extract", "1", "-"}, 0, extracted, ""},  // standard input, m.eml
      {{"-h"}, 0, "Usage: mimeinfo", ""},
      {{"--help"}, 0, "Usage: mimeinfo", ""},
      {{"-V"}, 0, "mimeinfo ", ""},
      {{"--version"}, 0, "mimeinfo ", ""},
      {{"-q", "m.eml"}, 2, "", "mimeinfo: unknown option -q\n"},
      {{"--quiet", "m.eml"}, 2, "", "mimeinfo: unknown option --quiet\n"},
      {{"--extract"}, 2, "", "mimeinfo: --extract needs a value\n"},
      {{"--json=yes", "m.eml"}, 2, "", "mimeinfo: --json takes no value\n"},
      {{"--json", "--save", "out", "m.eml"}, 2, "", "mimeinfo: only one of"},
      {{"m.eml", "-dash.eml"}, 2, "", "mimeinfo: unknown option -d\n"},
      {{"m.eml", "--", "-dash.eml"}, 2, "", "mimeinfo: more than one FILE given\n"},
      {{"--charsets=builtin", "--extract", "1", "m.eml"}, 0, extracted, ""},
      {{"--charsets", "all", "--extract=1", "m.eml"}, 0, extracted, ""},
      {{"--charsets", "some", "m.eml"},
       2,
       "",
       "mimeinfo: --charsets takes all or builtin, not some\n"},
  };
  for (const Case& c : cases) {
    const TRun r = Run(c.args, {"LC_ALL=C"}, "m.eml");
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.args[0];
  }
  EXPECT_NE(Run({"-h"}).out.find("-V, --version"), std::string::npos);
}

// Without FILE, standard input is read unless it is a terminal, where the
// tool would wait for mail typed by hand.
TEST_F(MimeinfoCli, StandardInputWhenNoFileIsGiven) {
  Write("m.eml", kMessage);
  const TRun piped = Run({"--json"}, {"LC_ALL=C"}, "m.eml");
  EXPECT_EQ(Json(piped)["header"]["subject"], "caf\xC3\xA9");
  EXPECT_EQ(piped.out, Run({"--json", "m.eml"}).out);
  EXPECT_EQ(Run({}, {"LC_ALL=C"}, "m.eml").out, Run({"m.eml"}).out);
  const TRun terminal = Run({"--json"}, {"LC_ALL=C"}, "tty");
  EXPECT_EQ(terminal.status, 2);
  EXPECT_EQ(terminal.out, "");
  EXPECT_EQ(terminal.err.rfind("mimeinfo: no FILE given\n", 0), 0u) << terminal.err;
}

TEST_F(MimeinfoCli, MboxShowsTheFirstMessageWithAWarning) {
  auto message = [](const std::string& subject) {
    return "From sender@example.org Mon Apr  1 07:55:00 2019\r\nSubject: " + subject +
           "\r\n\r\n>From the body, escaped\r\nFrom here, not after an empty line\r\n\r\n";
  };
  Write("six.mbox", message("one") + message("two") + message("three") + message("four") +
                        message("five") + message("six"));
  Write("one.mbox", message("one"));
  for (const char* args : {"--json", "tree"}) {
    std::vector<std::string> argv = {"six.mbox"};
    if (std::string(args) == "--json") argv.insert(argv.begin(), args);
    const TRun r = Run(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "mimeinfo: six.mbox: warning: looks like an mbox of 6 messages; showing the first; "
              "use --jsonl\n");
    // The first message is shown as a one-message mbox would be.
    std::vector<std::string> same = {"one.mbox"};
    if (std::string(args) == "--json") same.insert(same.begin(), args);
    const TRun one = Run(same);
    EXPECT_EQ(one.err, "");
    if (std::string(args) == "--json") {
      json a = Json(r), b = Json(one);
      EXPECT_EQ(a["header"]["subject"], "one");
      EXPECT_EQ(a["root"], b["root"]);
      EXPECT_EQ(a["warnings"].size(), 1u);
    } else {
      EXPECT_EQ(r.out, one.out);
    }
  }
  // "From " inside a message that does not open with one is body text.
  Write("m.eml", "Subject: a\r\n\r\nx\r\n\r\nFrom b\r\n");
  EXPECT_EQ(Run({"m.eml"}).err, "");
}

TEST_F(MimeinfoCli, NulByteThatEndsTheTextIsAWarning) {
  const std::string bytes = std::string("Subject: a\r\n\r\nbody\0after\r\n", 27);
  Write("m.eml", bytes);
  for (const char* input : {"m.eml", "-"}) {
    const TRun r = Run({"--json", input}, {"LC_ALL=C"}, "m.eml");
    const std::string who = std::string(input) == "-" ? "standard input" : "m.eml";
    EXPECT_EQ(r.err, "mimeinfo: " + who +
                         ": warning: a NUL byte at offset 18 ends the text; nothing after it is "
                         "read\n");
    json j = Json(r);
    EXPECT_EQ(j["root"]["decoded_size"], 6);  // "body", cut at the NUL, and CR LF
    EXPECT_EQ(j["warnings"].size(), 1u);
  }
}

// The readable tree: types in lower case, an enclosed message with its
// Subject and From, containers with their number of parts, the Date with
// its zone.
TEST_F(MimeinfoCli, TreeReadsAsMailToolsShowIt) {
  Write("m.eml", kMessage);
  const TRun r = Run({"m.eml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "From: J\xC3\xB6rg <j@example.org>\n"
            "Subject: caf\xC3\xA9\n"
            "Date: 2019-04-01 07:55:00 +02:00\n"
            "\n"
            "Parts:\n"
            "0  multipart/mixed  7BIT  3 parts\n"
            "  1  text/plain  charset=ISO-8859-1  QUOTED-PRINTABLE  11 B\n"
            "  2  application/octet-stream  7BIT  name=\"\xC3\xA9t\xC3\xA9.bin\"  5 B\n"
            "  3  message/rfc822  7BIT  subject=\"inn\xC3\xA9r\"  from=\"Bob <bob@example.org>\"  "
            "1 part\n"
            "    3.1  text/plain  charset=US-ASCII  7BIT  12 B\n");
}

}  // namespace
