// End-to-end runs of the mimeinfo executable in a scratch directory: the JSON
// view parsed back (surrogate escapes undone to bytes), the readable view,
// extraction, saving under hostile names, and exit statuses; and both tools
// under a file size or memory limit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <mimesplit/platform/platform.h>
#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using mimesplit::test::TJson;
using mimesplit::test::TRunResult;
using TArgs = std::vector<std::string>;

// What the JSON view writes, as the tests compare it: a string's bytes, an
// integer, an object's keys in order, an array's strings.
std::string Text(const TJson& value) { return value.get<std::string>(); }
long long Int(const TJson& value) {
  EXPECT_TRUE(value.is_number_integer()) << value.type_name();
  return value.get<long long>();
}
std::vector<std::string> Keys(const TJson& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}
std::vector<std::string> Strings(const TJson& array) {
  std::vector<std::string> out;
  for (const TJson& item : array) out.push_back(Text(item));
  return out;
}
bool IsEmptyArray(const TJson& value) { return value.is_array() && value.empty(); }

class Mimeinfo : public ::testing::Test {
 protected:
  // The zone is fixed so dates read the same everywhere; the locale is C (not
  // UTF-8) unless the caller sets another. Standard input is the file input.
  TRunResult Run(TArgs args, const std::string& locale = "C",
                 const std::filesystem::path& input = "/dev/null") {
    return mimesplit::test::RunProgram(MIMEINFO_BINARY,
                                       {.args = std::move(args),
                                        .dir = scratch_.Path(),
                                        .input_file = input,
                                        .env = {{"TZ", "UTC"}, {"LC_ALL", locale}}});
  }
  // Runs program with args in the scratch directory, standard input from the
  // file input, under one resource limit (RLIMIT_FSIZE with SIGXFSZ ignored,
  // so a write past it fails with EFBIG; RLIMIT_AS, so allocations fail).
  // A limit on processor time stops a run that would never end.
  TRunResult RunLimited(const std::string& program, TArgs args, int resource, rlim_t limit,
                        const std::string& input = "/dev/null") {
    return mimesplit::test::RunProgram(program, {.args = std::move(args),
                                                 .dir = scratch_.Path(),
                                                 .input_file = input,
                                                 .env = {{"LC_ALL", "C"}, {"TZ", "UTC"}},
                                                 .limits = {{RLIMIT_CPU, 60}, {resource, limit}}});
  }
  std::string Read(const std::string& name) {
    return mimesplit::platform::ReadWholeFile(dir_ + "/" + name);
  }
  void Write(const std::string& name, const std::string& bytes) {
    mimesplit::platform::WriteWholeFile(dir_ + "/" + name, bytes);
  }
  // The size of a file, or -1 when there is none.
  long long FileSize(const std::string& name) {
    struct stat st {};
    return ::lstat((dir_ + "/" + name).c_str(), &st) == 0 ? st.st_size : -1;
  }
  bool Exists(const std::string& name) {
    struct stat st {};
    return ::lstat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  std::set<std::string> Entries(const std::string& name) {
    std::set<std::string> names;
    DIR* d = ::opendir((dir_ + "/" + name).c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
  }
  // A fresh, empty directory of that name.
  void EmptyDir(const std::string& name) {
    std::filesystem::remove_all(scratch_ / name);
    std::filesystem::create_directory(scratch_ / name);
  }
  TJson ParseJson(const std::string& text) {
    try {
      return mimesplit::test::ParseJsonBytes(text);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << ": " << text;
      return TJson();
    }
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-app"};
  const std::string dir_ = scratch_.Path().string();
};

// A multipart with a text part, a Base64 attachment whose name is an encoded
// word, and an enclosed message; an encoded-word subject and sender, and a
// header line with bytes that are no UTF-8.
const std::string kMessage =
    "From: =?UTF-8?Q?J=C3=B6rg?= <j@example.org>\r\n"
    "To: a@example.org, \"B, C\" <b@example.org>\r\n"
    "Subject: =?ISO-8859-1?Q?caf=E9?= menu\r\n"
    "Date: Tue, 5 Mar 2024 14:07:09 +0000\r\n"
    "X-Weird: raw \xFF\xC3 bytes \xE2\x82\xAC \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF\x01\"\\\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "preamble line\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"=?UTF-8?B?w6l0w6kucGRm?=\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "SGVsbG8gV29ybGQh\r\n"
    "--XX\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "inner body\r\n"
    "--XX--\r\n"
    "epilogue\r\n";

const std::vector<std::string> kPartKeys = {
    "media_type",   "media_kind",     "media_subtype",   "transfer_encoding", "transfer_kind",
    "charset_name", "source_charset", "output_charset",  "fallback_charset",  "description",
    "disposition",  "content_id",     "boundary",        "attachment_name",   "header_lines",
    "preamble",     "epilogue",       "body_line_count", "decoded_size",      "children",
    "converted_by"};

TEST_F(Mimeinfo, JsonParsesBackToTheSameBytes) {
  Write("m.eml", kMessage);
  TRunResult r = Run({"--json", "--charset", "UTF-8", "m.eml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_EQ(r.out.rfind("{\"header\": {\"sender\": ", 0), 0u);
  // Bytes outside well-formed UTF-8 (a lone FF, a cut sequence, a surrogate,
  // a code point above U+10FFFF, an overlong form) are escaped one by one.
  EXPECT_NE(r.out.find("raw \\udcff\\udcc3 bytes \xE2\x82\xAC \\udced\\udca0\\udc80 "
                       "\\udcf4\\udc90\\udc80\\udc80 \\udcc0\\udcaf\\u0001\\\"\\\\"),
            std::string::npos);

  const TJson j = ParseJson(r.out);
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"header", "root", "warnings", "parts"}));
  const TJson& h = j.at("header");
  EXPECT_EQ(Keys(h), (std::vector<std::string>{
                         "sender", "recipients", "copy_recipients", "subject", "organization",
                         "other_headers", "sent_at", "mailer", "output_charset", "date", "date_iso",
                         "date_utc", "message_id", "in_reply_to", "references", "addresses"}));
  EXPECT_EQ(Text(h.at("sender")), "J\xC3\xB6rg <j@example.org>");
  EXPECT_EQ(Strings(h.at("recipients")),
            (std::vector<std::string>{"a@example.org", "\"B, C\" <b@example.org>"}));
  EXPECT_TRUE(IsEmptyArray(h.at("copy_recipients")));
  EXPECT_EQ(Text(h.at("subject")), "caf\xC3\xA9 menu");
  EXPECT_EQ(Strings(h.at("other_headers")),
            (std::vector<std::string>{"X-Weird: raw \xFF\xC3 bytes \xE2\x82\xAC \xED\xA0\x80 "
                                      "\xF4\x90\x80\x80 \xC0\xAF\x01\"\\"}));
  // 5 March 2024 is day 45356 after 30 December 1899; 14:07:09 is 50829 s.
  ASSERT_TRUE(h.at("sent_at").is_number());
  EXPECT_NEAR(h.at("sent_at").get<double>(), 45356 + 50829.0 / 86400, 1e-9);
  EXPECT_EQ(Text(h.at("output_charset")), "UTF-8");

  const TJson& root = j.at("root");
  EXPECT_EQ(Keys(root), kPartKeys);
  EXPECT_EQ(Text(root.at("media_kind")), "multipart");
  EXPECT_EQ(Text(root.at("media_subtype")), "MIXED");
  EXPECT_EQ(Text(root.at("boundary")), "XX");
  EXPECT_EQ(Strings(root.at("preamble")), std::vector<std::string>{"preamble line"});
  EXPECT_EQ(Strings(root.at("epilogue")), std::vector<std::string>{"epilogue"});
  EXPECT_EQ(Strings(root.at("header_lines")).size(), 6u);
  EXPECT_EQ(Text(root.at("header_lines").at(4)), Text(h.at("other_headers").at(0)));
  ASSERT_TRUE(root.at("children").is_array());
  ASSERT_EQ(root.at("children").size(), 3u);

  const TJson& text = root.at("children").at(0);
  EXPECT_EQ(Keys(text), kPartKeys);
  EXPECT_EQ(Text(text.at("media_kind")), "text");
  EXPECT_EQ(Text(text.at("charset_name")), "UTF-8");
  EXPECT_EQ(Text(text.at("source_charset")), "UTF-8");
  EXPECT_EQ(Text(text.at("output_charset")), "UTF-8");
  EXPECT_EQ(Int(text.at("body_line_count")), 1);
  EXPECT_EQ(Int(text.at("decoded_size")), 7);  // "Hello" CR LF

  const TJson& file = root.at("children").at(1);
  EXPECT_EQ(Text(file.at("media_kind")), "binary");
  EXPECT_EQ(Text(file.at("transfer_kind")), "base64");
  EXPECT_EQ(Text(file.at("attachment_name")), "\xC3\xA9t\xC3\xA9.pdf");
  EXPECT_EQ(Int(file.at("decoded_size")), 12);  // "Hello World!"

  const TJson& enclosed = root.at("children").at(2);
  EXPECT_EQ(Text(enclosed.at("media_kind")), "message");
  ASSERT_TRUE(enclosed.at("children").is_array());
  ASSERT_EQ(enclosed.at("children").size(), 1u);
  const TJson& inner = enclosed.at("children").at(0);
  EXPECT_EQ(Keys(inner), kPartKeys);
  EXPECT_EQ(Strings(inner.at("header_lines")),
            (std::vector<std::string>{"Subject: inner", "Content-Type: text/plain"}));
  EXPECT_EQ(Int(inner.at("decoded_size")), 12);  // "inner body" CR LF
  EXPECT_TRUE(IsEmptyArray(inner.at("children")));
}

TEST_F(Mimeinfo, OutputCharsetFollowsTheOptionOrTheLocale) {
  Write("m.eml", kMessage);
  struct Case {
    TArgs args;
    std::string locale, id, subject;
  };
  std::vector<Case> cases = {
      {{"--json", "--charset", "iso-8859-1", "m.eml"}, "C", "ISO-8859-1", "caf\xE9 menu"},
      {{"--json", "--charset=koi8-r", "m.eml"}, "C", "KOI8-R", "caf_ menu"},
      // No option: UTF-8, whatever the locale.
      {{"--json", "m.eml"}, "C", "UTF-8", "caf\xC3\xA9 menu"},
  };
  if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr)
    cases.push_back({{"--json", "m.eml"}, "C.UTF-8", "UTF-8", "caf\xC3\xA9 menu"});
  std::setlocale(LC_ALL, "C");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " in " + c.locale);
    TRunResult r = Run(c.args, c.locale);
    ASSERT_EQ(r.status, 0) << r.err;
    const TJson j = ParseJson(r.out);
    const TJson& root = j.at("root");
    EXPECT_EQ(Text(j.at("header").at("output_charset")), c.id);
    EXPECT_EQ(Text(j.at("header").at("subject")), c.subject);
    EXPECT_EQ(Text(root.at("children").at(0).at("output_charset")), c.id);
    EXPECT_EQ(Text(root.at("children").at(2).at("children").at(0).at("output_charset")), c.id);
  }
}

TEST_F(Mimeinfo, ReadableViewShowsHeaderAndTree) {
  Write("m.eml", kMessage);
  TRunResult r = Run({"--charset", "UTF-8", "m.eml"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected_start =
      "From: J\xC3\xB6rg <j@example.org>\n"
      "To: a@example.org, \"B, C\" <b@example.org>\n"
      "Subject: caf\xC3\xA9 menu\n"
      "Date: 2024-03-05 14:07:09 +00:00\n";
  EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start);
  for (const char* line :
       {"\n0  multipart/mixed", "\n  1  text/plain  charset=UTF-8",
        "\n  2  application/octet-stream  BASE64  name=\"\xC3\xA9t\xC3\xA9.pdf\"  12 B\n",
        "\n  3  message/rfc822", "\n    3.1  text/plain"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  // Standard input gives the same view.
  TRunResult piped = Run({"--charset", "UTF-8", "-"}, "C", scratch_ / "m.eml");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, r.out);
}

TEST_F(Mimeinfo, ControlCharactersInHeadersDoNotReachTheTerminal) {
  Write("m.eml", "Subject: a\x1b]0;owned\x07 b\r\n\r\nbody\r\n");
  TRunResult r = Run({"m.eml"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Subject: a?]0;owned? b\n"), std::string::npos) << r.out;
}

// A chain of enclosed messages, deeper than any call stack would take
// recursion per level; each view stays linear in the number of parts.
TEST_F(Mimeinfo, DeepNestingStaysLinear) {
  const int depth = 50000;
  std::string m;
  for (int i = 0; i < depth; ++i) m += "Content-Type: message/rfc822\r\n\r\n";
  m += "Content-Type: text/plain\r\n\r\nleaf\r\n";
  Write("deep.eml", m);

  TRunResult tree = Run({"deep.eml"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(
      tree.out.find("\n" + std::string(40, ' ') + "1.1.\xE2\x80\xA6.1 (depth 50000)  text/plain"),
      std::string::npos);
  EXPECT_LT(tree.out.size(), 100u * (depth + 1));

  TRunResult json = Run({"--json", "deep.eml"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::size_t parts = 0;
  for (std::size_t at = json.out.find("{\"media_type\""); at != std::string::npos;
       at = json.out.find("{\"media_type\"", at + 1))
    ++parts;
  EXPECT_EQ(parts, static_cast<std::size_t>(depth + 1));
  const std::string view = mimesplit::test::WithoutFlatParts(json.out);
  EXPECT_LT(view.size(), 800u * (depth + 1));
  const std::string closing = "], \"converted_by\": null}";
  const std::string tail = closing + closing + ", \"warnings\": []}\n";
  EXPECT_EQ(view.substr(view.size() - tail.size()), tail);
  // The flat list: a bounded object a part, the deepest with its section
  // shortened and its parent's index.
  std::size_t flat = 0;
  for (std::size_t at = json.out.find("{\"index\": "); at != std::string::npos;
       at = json.out.find("{\"index\": ", at + 1))
    ++flat;
  EXPECT_EQ(flat, static_cast<std::size_t>(depth + 1));
  EXPECT_LT(json.out.size() - view.size(), 400u * (depth + 1));
  EXPECT_NE(json.out.find("{\"index\": 50000, \"section\": \"1.1.....1\", \"parent\": 49999, "
                          "\"depth\": 50000, \"type\": \"text\", \"subtype\": \"plain\""),
            std::string::npos);

  TRunResult leaf = Run({"--extract",
                         [&] {
                           std::string s = "1";
                           for (int i = 1; i < depth; ++i) s += ".1";
                           return s;
                         }(),
                         "deep.eml"});
  EXPECT_EQ(leaf.status, 0) << leaf.err;
  EXPECT_EQ(leaf.out, "leaf\r\n");
}

TEST_F(Mimeinfo, ExtractWritesTheDecodedBytesOfOnePart) {
  Write("m.eml", kMessage);
  struct Case {
    std::string section, bytes;
  };
  const Case cases[] = {
      {"2", "Hello World!"},
      {"1", "Hello\r\n"},
      {"3.1", "inner body\r\n"},
      // The root is the file as it stands.
      {"0", kMessage},
  };
  for (const Case& c : cases) {
    TRunResult r = Run({"--extract", c.section, "--charset", "UTF-8", "m.eml"});
    EXPECT_EQ(r.status, 0) << c.section << r.err;
    EXPECT_EQ(r.out, c.bytes) << c.section;
  }
}

TEST_F(Mimeinfo, ErrorsGoToStandardErrorWithAStatus) {
  Write("m.eml", kMessage);
  Write("bad-date.eml", "Subject: x\r\nDate: 31 Feb 2024 10:00:00 +0000\r\n\r\nbody\r\n");
  std::filesystem::create_directory(scratch_ / "sub");
  struct Case {
    TArgs args;
    int status;
    std::string in_error;
  };
  const Case cases[] = {
      {{"--extract", "4", "m.eml"}, 1, "no such section: 4"},
      {{"--extract", "0.1", "m.eml"}, 1, "no such section"},
      {{"--extract", "1.1", "m.eml"}, 1, "no such section"},
      {{"--extract", "01", "m.eml"}, 1, "no such section"},
      {{"--extract", "2.", "m.eml"}, 1, "no such section"},
      {{"--extract", ".2", "m.eml"}, 1, "no such section"},
      {{"--extract", "3..1", "m.eml"}, 1, "no such section"},
      {{"--extract", "x", "m.eml"}, 1, "no such section"},
      {{"--extract", "", "m.eml"}, 1, "no such section"},
      {{"--extract", "99999999999", "m.eml"}, 1, "no such section"},
      {{"missing.eml"}, 1, "no such file: missing.eml"},
      // A folder, in every view of one message, is said to be one.
      {{"sub"}, 1, "sub: is a directory; use --jsonl"},
      {{"--json", "sub"}, 1, "sub: is a directory; use --jsonl"},
      {{"--list", "sub/"}, 1, "sub/: is a directory; use --jsonl"},
      {{"--extract", "1", "sub"}, 1, "sub: is a directory; use --jsonl"},
      {{"--save", "sub", "sub"}, 1, "sub: is a directory; use --jsonl"},
      {{"--save", "sub"}, 1, "sub: is a directory; use --jsonl"},
      {{"--save", "nowhere", "sub/.."}, 1, "sub/..: is a directory; use --jsonl"},
      {{"sub/missing.eml"}, 1, "no such file: sub/missing.eml"},
      {{"--save", "nowhere", "m.eml"}, 1, "cannot use directory nowhere"},
      {{"--save", "m.eml", "m.eml"}, 1, "cannot use directory m.eml"},
      {{"--frobnicate", "m.eml"}, 2, "unknown option --frobnicate"},
      {{"-x", "m.eml"}, 2, "unknown option -x"},
      {{"m.eml", "m.eml"}, 2, "more than one FILE"},
      {{"--json", "--extract", "1", "m.eml"}, 2, "only one of"},
      {{"--extract"}, 2, "--extract needs a value"},
      {{"m.eml", "--charset"}, 2, "--charset needs a value"},
      {{"--json=1", "m.eml"}, 2, "--json takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TRunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.in_error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("mimeinfo: ", 0), 0u);
    if (c.status == 1) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    }
  }
}

TEST_F(Mimeinfo, HelpAndVersion) {
  TRunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: mimeinfo", 0), 0u);
  for (const char* option : {"--json", "--extract", "--save", "--charset", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  TRunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mimeinfo ", 0), 0u);
  EXPECT_EQ(version.out.back(), '\n');
  EXPECT_EQ(version.err, "");
}

// Every leaf goes into DIR whatever its name says; nothing is written
// elsewhere, no link is followed, no file is replaced.
TEST_F(Mimeinfo, SaveKeepsHostileNamesInsideTheDirectory) {
  auto part = [](const std::string& headers, const std::string& body) {
    return "--BB\r\n" + headers + "\r\n" + body + "\r\n";
  };
  const std::string m =
      "Content-Type: multipart/mixed; boundary=BB\r\n\r\n" +
      part(
          "Content-Type: application/octet-stream; name=\"../../etc/passwd\"\r\n"
          "Content-Transfer-Encoding: base64\r\n",
          "cm9vdA==") +  // "root"
      part(
          "Content-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"/abs/x\"\r\n",
          "abs") +
      part("Content-Type: text/plain; name=\"a/../../b\"\r\n", "b") +
      part("Content-Type: text/plain; name=\".bashrc\"\r\n", "rc") +
      part("Content-Type: text/plain; name=\"ev\x01il\x1b[1m\x7f.txt\"\r\n", "ev") +
      part("Content-Type: text/plain; name=\"..\"\r\n", "dots") +
      part("Content-Type: text/plain; name=\"same.txt\"\r\n", "one") +
      part("Content-Type: text/plain; name=\"same.txt\"\r\n", "two") +
      part(
          "Content-Type: application/pdf\r\n"
          "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\r\n",
          "pdf") +
      part("Content-Type: text/html\r\n", "<p>") +
      part("Content-Type: image/png; name=\"link\"\r\n", "via link") +
      part("Content-Type: text/plain; name=\"old\"\r\n", "new") +
      part("Content-Type: multipart/alternative; boundary=CC\r\n",
           "--CC\r\nContent-Type: text/plain\r\n\r\nnested\r\n--CC--") +
      "--BB--\r\n";
  Write("m.eml", m);
  std::filesystem::create_directory(scratch_ / "out");
  Write("target", "untouched");
  ASSERT_EQ(::symlink((dir_ + "/target").c_str(), (dir_ + "/out/link").c_str()), 0);
  Write("out/old", "old");

  TRunResult r = Run({"--save", "out", "--charset", "UTF-8", "m.eml"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Saved {
    std::string name, bytes;
  };
  const Saved saved[] = {
      {"passwd", "root"},
      // Attachments (a name makes one, text too): the sender's bytes,
      // without the line break that belongs to the delimiter after them
      // (RFC 2046 5.1.1).
      {"x", "abs"},
      {"b", "b"},
      {"bashrc", "rc"},
      {"evil[1m.txt", "ev"},
      {"part-6.txt", "dots"},
      {"same.txt", "one"},
      {"same-1.txt", "two"},
      {"R\xC3\xA9sum\xC3\xA9.pdf", "pdf"},
      // The message's own text, converted.
      {"part-10.htm", "<p>\r\n"},
      {"link-1", "via link"},
      {"old-1", "new"},
      {"part-13.1.txt", "nested\r\n"},
  };
  std::string expected_out;
  for (const Saved& s : saved) {
    expected_out += "out/" + s.name + "\n";
    EXPECT_EQ(Read("out/" + s.name), s.bytes) << s.name;
  }
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(Read("target"), "untouched");
  EXPECT_EQ(Read("out/old"), "old");
  // DIR holds the files listed and the two planted, and nothing new stands
  // beside it.
  EXPECT_EQ(Entries("out").size(), std::size(saved) + 2);
  EXPECT_EQ(Entries("."), (std::set<std::string>{"m.eml", "out", "target"}));
  EXPECT_FALSE(Exists("etc"));
  EXPECT_FALSE(Exists("abs"));
}

TEST_F(Mimeinfo, SaveRefusesADirectoryThatIsALink) {
  Write("m.eml", "Content-Type: text/plain\r\n\r\nx\r\n");
  std::filesystem::create_directory(scratch_ / "real");
  std::filesystem::create_directory_symlink("real", scratch_ / "alias");
  // A trailing slash, "." or ".." makes a path go through the link; still
  // refused.
  for (const char* dir : {"alias", "alias/", "alias//", "alias/.", "alias/./", "alias/.."}) {
    TRunResult r = Run({"--save", dir, "m.eml"});
    EXPECT_EQ(r.status, 1) << dir;
    EXPECT_EQ(r.out, "") << dir;
    EXPECT_EQ(r.err.rfind(std::string("mimeinfo: cannot use directory ") + dir + ": ", 0), 0u)
        << r.err;
    EXPECT_EQ(Entries("real"), std::set<std::string>{}) << dir;
  }
  TRunResult ok = Run({"--save", "real/", "m.eml"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "real/part-0.txt\n");
  EXPECT_EQ(Read("real/part-0.txt"), "x\r\n");
}

// A multipart/mixed message of one part per name given, each with the body
// "x"; names are pasted as they stand into the name parameter.
std::string NamedParts(const std::vector<std::string>& names) {
  std::string m = "Content-Type: multipart/mixed; boundary=BB\r\n\r\n";
  for (const std::string& name : names)
    m += "--BB\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n\r\nx\r\n";
  return m + "--BB--\r\n";
}

// Long names are cut to 200 bytes with their extension kept and no UTF-8
// sequence split; what is left of the name still begins with no dot, so
// nothing saved is a hidden file, "." or "..".
TEST_F(Mimeinfo, SaveCutsLongNamesToPlainNames) {
  const std::string e_acute = "\xC3\xA9";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name, charset, saved;
  };
  const Case cases[] = {
      // Bytes that form no UTF-8 sequence are cut where the limit falls.
      {std::string(200, '\x80') + ".bash_profile", "WINDOWS-1252",
       std::string(187, '\x80') + ".bash_profile"},
      {std::string(300, '\x80') + ".", "WINDOWS-1252", std::string(199, '\x80') + "."},
      {"=?UTF-8?Q?a" + times("=C2=A0", 200) + ".gitconfig?=", "ISO-8859-1",
       "a" + std::string(189, '\xA0') + ".gitconfig"},
      // No-break spaces are blanks: leading ones go, and the dot after them.
      {"=?UTF-8?Q?" + times("=C2=A0", 200) + ".gitconfig?=", "ISO-8859-1", "gitconfig"},
      // 196 bytes of stem hold 98 whole characters of two bytes; after a
      // leading "a" only 97 fit.
      {times(e_acute, 150) + ".txt", "UTF-8", times(e_acute, 98) + ".txt"},
      {"a" + times(e_acute, 150) + ".txt", "UTF-8", "a" + times(e_acute, 97) + ".txt"},
      // An extension of more than 16 bytes is cut with the rest.
      {std::string(190, 'n') + "." + std::string(20, 'e'), "UTF-8",
       std::string(190, 'n') + "." + std::string(9, 'e')},
      {std::string(50, '.') + std::string(300, 'x'), "UTF-8", std::string(200, 'x')},
      {". . .", "UTF-8", "part-5.bin"},
  };
  // One message per output character set, holding the names of its cases.
  for (const char* charset : {"WINDOWS-1252", "ISO-8859-1", "UTF-8"}) {
    std::vector<std::string> names;
    std::string expected_out;
    for (const Case& c : cases) {
      if (c.charset != charset) continue;
      names.push_back(c.name);
      expected_out += "out/" + c.saved + "\n";
    }
    Write("m.eml", NamedParts(names));
    EmptyDir("out");
    TRunResult r = Run({"--save", "out", "--charset", charset, "m.eml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_out) << charset;
    EXPECT_EQ(Entries("out").size(), names.size()) << charset;
    for (const std::string& entry : Entries("out")) {
      EXPECT_NE(entry[0], '.') << entry;
      EXPECT_LE(entry.size(), 200u) << entry;
      EXPECT_EQ(Read("out/" + entry), "x") << entry;
    }
  }
}

// Characters that drive a terminal or reorder what it shows (C1 controls,
// bidirectional overrides and isolates) become "_" in saved names, so the
// names and the paths printed show what they are; C0 controls are dropped.
// Whether a byte is such a character depends on the output set.
TEST_F(Mimeinfo, SaveNamesHoldNoCharacterUnsafeToShow) {
  struct Case {
    std::string name, charset, saved;
  };
  const Case cases[] = {
      // U+202E RIGHT-TO-LEFT OVERRIDE makes "gpj.exe" show as "exe.jpg".
      {"\xE2\x80\xAEgpj.exe", "UTF-8", "_gpj.exe"},
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9\xE2\x80\xAA.txt",
       "UTF-8", "a_b__.txt"},
      // U+009B CSI as UTF-8; U+00A0 and U+00E9 are ordinary characters.
      {"x\xC2\x9B"
       "31m\xC2\xA0\xC3\xA9.pdf",
       "UTF-8", "x_31m\xC2\xA0\xC3\xA9.pdf"},
      // Raw 0x9B is CSI in ISO-8859-1, a printable character in Windows-1252.
      {"x\x9B"
       "2J.doc",
       "ISO-8859-1", "x_2J.doc"},
      {"x\x9B"
       "2J.doc",
       "WINDOWS-1252",
       "x\x9B"
       "2J.doc"},
      // An encoded word decoded into the output set.
      {"=?UTF-8?B?4oCuZ25wLnNo?=", "UTF-8", "_gnp.sh"},
      {"=?UTF-8?Q?=C2=85n.txt?=", "ISO-8859-1", "_n.txt"},
      // What is unsafe is replaced before leading dots go, so a dot behind it
      // stays behind it.
      {"\xE2\x80\xAE.hidden", "UTF-8", "_.hidden"},
  };
  for (const char* charset : {"UTF-8", "ISO-8859-1", "WINDOWS-1252"}) {
    std::vector<std::string> names;
    std::string expected_out;
    for (const Case& c : cases) {
      if (c.charset != charset) continue;
      names.push_back(c.name);
      expected_out += "out/" + c.saved + "\n";
    }
    Write("m.eml", NamedParts(names));
    EmptyDir("out");
    TRunResult r = Run({"--save", "out", "--charset", charset, "m.eml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_out) << charset;
    EXPECT_EQ(Entries("out").size(), names.size()) << charset;
  }
}

// One file per seven bytes of input ("--b\n\nx\n" a part) stops at the cap:
// the files up to it are saved and listed, then an error says how many
// parts were not saved, and the exit status is that of an error.
TEST_F(Mimeinfo, SaveStopsAtTheCapOnFilesAndSaysHowManyWereNotSaved) {
  std::string m = "Content-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 0; i < 1500; ++i) m += "--b\n\nx\n";
  Write("m.eml", m + "--b--\n");
  struct Case {
    TArgs args;
    std::size_t saved;
    std::string error;
  };
  const Case cases[] = {
      {{"--save", "out", "m.eml"},
       1000,
       "mimeinfo: 500 parts not saved: at most 1000 files are saved from one message "
       "(--max-files)\n"},
      {{"--save", "out", "--max-files", "1", "m.eml"},
       1,
       "mimeinfo: 1499 parts not saved: at most 1 file is saved from one message "
       "(--max-files)\n"},
      {{"--save", "out", "--max-files=1500", "m.eml"}, 1500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EmptyDir("out");
    TRunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(Entries("out").size(), c.saved);
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.saved);
    EXPECT_EQ(r.out.rfind("out/part-" + std::to_string(c.saved) + ".txt\n"),
              r.out.size() - ("out/part-" + std::to_string(c.saved) + ".txt\n").size());
  }
  for (const TArgs& bad : {TArgs{"--save", "out", "--max-files", "0", "m.eml"},
                           TArgs{"--save", "out", "--max-files", "x", "m.eml"},
                           TArgs{"--json", "--max-files", "5", "m.eml"}})
    EXPECT_EQ(Run(bad).status, 2) << ::testing::PrintToString(bad);
}

// Characters that show as a space or as nothing count as blanks in a name:
// a leading run of them goes as leading spaces do, and the dot rule then
// applies, so no invisible prefix makes a hidden file (64 zero-width spaces
// before ".profile" saved "out/<64 x U+200B>.profile", which a listing
// shows as ".profile"). Inside a name they stay; at its end they go.
TEST_F(Mimeinfo, SaveTakesInvisibleAndSpaceLikeCharactersAsBlanks) {
  std::string zwsp64;
  for (int i = 0; i < 64; ++i) zwsp64 += "\xE2\x80\x8B";
  struct Case {
    std::string name, charset, saved;
  };
  const Case cases[] = {
      {zwsp64 + ".profile", "UTF-8", "profile"},
      {"\xC2\xA0.bashrc", "UTF-8", "bashrc"},  // U+00A0
      // U+3000, U+FEFF, U+2060, U+180E, U+1680, U+205F, U+202F, U+200D.
      {"\xE3\x80\x80\xEF\xBB\xBF\xE2\x81\xA0\xE1\xA0\x8E\xE1\x9A\x80\xE2\x81\x9F\xE2\x80\xAF"
       "\xE2\x80\x8D.x",
       "UTF-8", "x"},
      {".\xE2\x80\x8B.\xE2\x80\x82ssh", "UTF-8", "ssh"},  // dots and blanks mixed
      // Kept inside, dropped at the end (U+2003 inside, U+200B last).
      {"re\xE2\x80\x83port.pdf\xE2\x80\x8B", "UTF-8", "re\xE2\x80\x83port.pdf"},
      // Beside the set: U+200E is unsafe to show (replaced), U+2010 a hyphen.
      {"\xE2\x80\x90.y", "UTF-8", "\xE2\x80\x90.y"},
      // Read as the display check reads them: an overlong space is a space,
      // of three bytes or of the five a first byte 0xF8 announces.
      {"\xE0\x80\xA0.w", "UTF-8", "w"},
      {"\xF8\x80\x80\x80\xA0.v", "UTF-8", "v"},
      // The no-break space of the single-byte sets.
      {"\xA0.profile", "ISO-8859-1", "profile"},
      {"\xA0\xA0.z", "WINDOWS-1252", "z"},
  };
  for (const char* charset : {"UTF-8", "ISO-8859-1", "WINDOWS-1252"}) {
    std::vector<std::string> names;
    std::string expected_out;
    for (const Case& c : cases) {
      if (c.charset != charset) continue;
      names.push_back(c.name);
      expected_out += "out/" + c.saved + "\n";
    }
    Write("m.eml", NamedParts(names));
    EmptyDir("out");
    TRunResult r = Run({"--save", "out", "--charset", charset, "m.eml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_out) << charset;
    for (const std::string& entry : Entries("out")) EXPECT_NE(entry[0], '.') << entry;
  }
}

// The C1 and bidirectional controls never reach a terminal through the JSON
// views: each is written as its \u escape (lower-case hex), so the record
// still reads back as the same bytes; the characters beside them (U+00A0,
// U+061B, U+200D, U+2010, U+2065, U+206A) go out raw as before.
TEST_F(Mimeinfo, JsonEscapesTheControlsATerminalMustNotGet) {
  const std::string raw =
      "a\xC2\x80\xC2\x9B\xC2\x9F\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F"
      "\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9z";
  const std::string escaped =
      "a\\u0080\\u009b\\u009f\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069z";
  const std::string beside = "\xC2\xA0\xD8\x9B\xE2\x80\x8D\xE2\x80\x90\xE2\x81\xA5\xE2\x81\xAA";
  const std::string name = raw + beside + ".pdf";
  Write("m.eml", "X-Note: " + raw + beside + "\r\n" + NamedParts({name}));
  Write("box.mbox", "From a@b Mon Jan  1 00:00:00 2024\r\nX-Note: " + raw + beside + "\r\n" +
                        NamedParts({name}));
  for (const TArgs& args : {TArgs{"--json", "m.eml"}, TArgs{"--list", "--json", "m.eml"},
                            TArgs{"--jsonl", "box.mbox"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TRunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(escaped + beside + ".pdf\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(raw.substr(1, 2)), std::string::npos) << "no raw U+0080";
    EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos) << "no raw U+202E";
    if (args[0] != "--list") {
      const TJson j = ParseJson(r.out);
      EXPECT_EQ(Text(j.at("header").at("other_headers").at(0)), "X-Note: " + raw + beside);
    }
  }
}

// A write that fails (here past a file size limit) leaves no cut file: the
// files written before stay whole and listed, the one that failed is gone.
TEST_F(Mimeinfo, SaveRemovesTheFileWhoseWriteFailed) {
  std::string big = "Content-Transfer-Encoding: base64\r\n\r\n";
  for (int i = 0; i < 20000; ++i)
    big += "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\r\n";
  auto part = [](const std::string& name, const std::string& rest) {
    return "--BB\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n" + rest;
  };
  Write("two.eml", "Content-Type: multipart/mixed; boundary=BB\r\n\r\n" +
                       part("small.bin", "\r\nsmall\r\n") + part("big.bin", big) +
                       part("after.bin", "\r\nafter\r\n") + "--BB--\r\n");
  Write("one.eml",
        "Content-Type: multipart/mixed; boundary=BB\r\n\r\n" + part("big.bin", big) + "--BB--\r\n");
  const std::string too_large = std::strerror(EFBIG);
  struct Case {
    std::string file, out;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"two.eml", "out/small.bin\n", {"small.bin"}},
      {"one.eml", "", {}},
  };
  for (const Case& c : cases) {
    EmptyDir("out");
    TRunResult r = RunLimited(MIMEINFO_BINARY, {"--save", "out", c.file}, RLIMIT_FSIZE, 65536);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_EQ(r.err, "mimeinfo: cannot write out/big.bin: " + too_large + "\n") << c.file;
    EXPECT_EQ(Entries("out"), c.left) << c.file;
    if (c.left.count("small.bin") != 0) {
      EXPECT_EQ(Read("out/small.bin"), "small");
    }
  }
}

// A message of a small part and a Base64 text part of 40 MB, run under
// memory limits from too little to load it to enough for everything.
// Whatever the limit, a run either saves both parts or ends with the one-line
// report, and what it printed is exactly the files that stand whole; some
// limit lets the small part through and stops at the big one. The big part
// is text converted (--bytes converted), which needs its whole body at once:
// the sender's bytes are decoded a block at a time and would leave no limit
// between the two.
TEST_F(Mimeinfo, SaveUnderAMemoryLimitListsWhatItWrote) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than any limit here";
  const std::string line = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB\r\n";
  std::string m =
      "Content-Type: multipart/mixed; boundary=BB\r\n\r\n"
      "--BB\r\nContent-Type: application/octet-stream; name=\"small.bin\"\r\n\r\nsmall\r\n"
      "--BB\r\nContent-Type: text/plain; charset=ISO-8859-1; name=\"big.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t lines = 40000000 / line.size();
  m.reserve(m.size() + lines * line.size() + 16);
  for (std::size_t i = 0; i < lines; ++i) m += line;
  m += "--BB--\r\n";
  Write("m.eml", m);
  m.clear();
  m.shrink_to_fit();
  // 45 bytes of 0x01 per line, which are U+0001 and so the same in UTF-8.
  const std::size_t big_size = lines * 45;

  bool stopped_between = false, saved_all = false;
  // Below what the program and its shared libraries need to start, the
  // loader refuses it before it runs; from there on the run is the test.
  const rlim_t start =
      std::max<rlim_t>(16, mimesplit::test::StartupAddressSpaceMiB(MIMEINFO_BINARY, {"--version"}));
  for (rlim_t mib = start; mib <= start + 240; mib += 8) {
    EmptyDir("out");
    TRunResult r = RunLimited(MIMEINFO_BINARY, {"--save", "out", "--bytes", "converted", "m.eml"},
                              RLIMIT_AS, mib << 20);
    std::string listed;
    for (const std::string& name : Entries("out")) listed += "out/" + name + "\n";
    if (r.status == 0) {
      EXPECT_EQ(r.out, "out/small.bin\nout/big.bin\n") << mib << " MiB";
      EXPECT_EQ(FileSize("out/big.bin"), static_cast<long long>(big_size)) << mib << " MiB";
      saved_all = true;
      break;
    }
    ASSERT_EQ(r.status, 1) << mib << " MiB: " << r.err;
    EXPECT_EQ(r.err, "mimeinfo: out of memory\n") << mib << " MiB";
    // Entries come in name order, the listing in part order; one file at most.
    EXPECT_EQ(r.out, listed) << mib << " MiB";
    if (r.out == "out/small.bin\n") {
      EXPECT_EQ(Read("out/small.bin"), "small");
      stopped_between = true;
    } else {
      EXPECT_EQ(r.out, "") << mib << " MiB";
    }
  }
  EXPECT_TRUE(stopped_between);
  EXPECT_TRUE(saved_all);
}

// A big Base64 or quoted-printable attachment is decoded into its file, or to
// standard output, a block at a time: saving or extracting it takes no more
// memory than extracting the small part beside it, where a body decoded whole
// would add its 30 MB.
TEST_F(Mimeinfo, BigAttachmentsAreDecodedInBlocks) {
  struct Case {
    std::string encoding;
    std::string line;  // the body, this line over and over
    std::string decoded;
  };
  const Case cases[] = {
      {"base64", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB\r\n",
       std::string(54, '\x01')},
      // A soft break, escapes and a hard break, decoded with the file's CR LF.
      {"quoted-printable",
       "=41=41=41=41=41=41=41=41=41=41 0123456789=\r\n=42=42=42=42=42=42=42=42=42 abc\r\n",
       "AAAAAAAAAA 0123456789BBBBBBBBB abc\r\n"},
  };
  for (const Case& c : cases) {
    std::string m =
        "Content-Type: multipart/mixed; boundary=BB\r\n\r\n"
        "--BB\r\nContent-Type: application/octet-stream; name=\"small.bin\"\r\n\r\nsmall\r\n"
        "--BB\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
        "Content-Transfer-Encoding: " +
        c.encoding + "\r\n\r\n";
    const std::size_t repeats = 40000000 / c.line.size();
    m.reserve(m.size() + repeats * c.line.size() + 16);
    for (std::size_t i = 0; i < repeats; ++i) m += c.line;
    // The delimiter's line break is the delimiter's, so the body's last
    // hard break is no byte of the file.
    m += "\r\n--BB--\r\n";
    Write("m.eml", m);
    m.clear();
    m.shrink_to_fit();

    // A child counts the pages of this process it was forked from in its
    // peak, so nothing big is held here while the runs start.
    EmptyDir("out");
    const TRunResult saved = Run({"--save", "out", "m.eml"});
    const TRunResult small = Run({"--extract", "1", "m.eml"});
    const TRunResult extracted = Run({"--extract", "2", "m.eml"});
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(small.out, "small");
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "out/small.bin\nout/big.bin\n");
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    std::string expected;
    expected.reserve(repeats * c.decoded.size());
    for (std::size_t i = 0; i < repeats; ++i) expected += c.decoded;
    EXPECT_TRUE(extracted.out == expected) << c.encoding << ": " << extracted.out.size();
    EXPECT_TRUE(Read("out/big.bin") == expected) << c.encoding;
    // The sanitizers hold freed blocks back for a while, so only a plain
    // build shows the memory a run needs.
    if (!kSanitized) {
      EXPECT_LT(extracted.peak_mib, small.peak_mib + 8) << c.encoding;
      EXPECT_LT(saved.peak_mib, small.peak_mib + 8) << c.encoding;
    }
  }
}

// Standard input ends at its first NUL, as a file does: an endless stream of
// NULs reads as an empty message.
TEST_F(Mimeinfo, StandardInputEndsAtTheFirstNul) {
  Write("empty.eml", "");
  const char with_nul[] = "Subject: before\r\n\r\nbody\0Subject: after\r\n";
  Write("nul.eml", std::string(with_nul, sizeof with_nul - 1));
  const rlim_t guard = kSanitized ? RLIM_INFINITY : rlim_t(1) << 30;
  struct Case {
    std::string input, same_as;
  };
  const Case cases[] = {
      {"/dev/zero", "empty.eml"},
      {dir_ + "/nul.eml", "nul.eml"},
  };
  for (const Case& c : cases) {
    TRunResult expected = Run({c.same_as});
    ASSERT_EQ(expected.status, 0) << expected.err;
    TRunResult r = RunLimited(MIMEINFO_BINARY, {"-"}, RLIMIT_AS, guard, c.input);
    EXPECT_EQ(r.status, 0) << c.input << ": " << r.err;
    EXPECT_EQ(r.out, expected.out) << c.input;
  }
}

// mimesplit under the same limits: exit status 0 and either the summary or
// the failure report, whose count is the number of files standing whole. The
// big part is UTF-7, a set whose conversion still needs the whole body at
// once: a single-byte or UTF-8 body goes to its file a block at a time and
// would leave no limit between the two parts.
TEST_F(Mimeinfo, MimesplitUnderAMemoryLimitReportsWhatItWrote) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than any limit here";
  const std::string line = "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\r\n";
  std::string m =
      "Content-Type: multipart/mixed; boundary=BB\r\n\r\n"
      "--BB\r\nContent-Type: text/plain\r\n\r\nsmall\r\n"
      "--BB\r\nContent-Type: text/plain; charset=UTF-7\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t lines = 40000000 / line.size();
  m.reserve(m.size() + lines * line.size() + 16);
  for (std::size_t i = 0; i < lines; ++i) m += line;
  m += "--BB--\r\n";
  Write("m.eml", m);
  m.clear();
  m.shrink_to_fit();

  const std::string sorry = "\r\nSorry. Unable to complete the message parsing.\r\n";
  bool stopped_between = false, done = false;
  for (rlim_t mib = 16; mib <= 256; mib += 8) {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path()))
      if (entry.path().filename().string().rfind("m.eml.", 0) == 0)
        std::filesystem::remove(entry.path());
    TRunResult r = RunLimited(MIMESPLIT_BINARY, {"m.eml"}, RLIMIT_AS, mib << 20);
    ASSERT_EQ(r.status, 0) << mib << " MiB";
    if (r.out == "\r\nDone. 2 text/[something] -parts handled...\r\n\r\n") {
      EXPECT_EQ(FileSize("m.eml.2.txt"), static_cast<long long>(lines * 45));
      done = true;
      break;
    }
    if (r.out ==
        sorry + "We were able to handle 1 text/[something] -parts of the message.\r\n\r\n") {
      EXPECT_EQ(Read("m.eml.1.txt"), "small\r\n");
      EXPECT_FALSE(Exists("m.eml.2.txt")) << mib << " MiB";
      stopped_between = true;
      continue;
    }
    EXPECT_EQ(
        r.out,
        sorry + "We were not able to handle any text/[something] -parts of the message.\r\n\r\n")
        << mib << " MiB";
    EXPECT_FALSE(Exists("m.eml.1.txt")) << mib << " MiB";
  }
  EXPECT_TRUE(stopped_between);
  EXPECT_TRUE(done);
}

}  // namespace
