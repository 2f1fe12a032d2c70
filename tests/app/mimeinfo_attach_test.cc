// The attachments workflow of mimeinfo, through the built tool: --list, the
// filters of --save and --list, -p, --overwrite, the names files are saved
// under, the parts inside enclosed messages, and the bytes --save and
// --extract write (for an attachment and any leaf not text the sender's
// bytes: the body as the file holds it, transfer decoding undone, its own
// line ends; for the message's own text the text converted).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <mimesplit/platform/platform.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;
using RunResult = mimesplit::test::TRunResult;

class MimeinfoAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    // A table of types of the test's own, so names do not depend on the
    // system's table.
    Write("types", kTypes);
  }
  // args: words as a shell splits them, single quotes included; env is one
  // NAME=value setting.
  RunResult Run(const std::string& args, const std::string& env = "MIMEINFO_MIME_TYPES=types") {
    const std::size_t equals = env.find('=');
    return mimesplit::test::RunProgram(
        MIMEINFO_BINARY,
        {.args = mimesplit::test::Words(args),
         .dir = scratch_.Path(),
         .env = {{"LC_ALL", "C"}, {env.substr(0, equals), env.substr(equals + 1)}}});
  }
  std::string Read(const std::string& name) {
    return mimesplit::platform::ReadWholeFile(dir_ + "/" + name);
  }
  void Write(const std::string& name, const std::string& bytes) {
    mimesplit::platform::WriteWholeFile(dir_ + "/" + name, bytes);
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

  static constexpr const char* kTypes =
      "# media types of the tests\n"
      "image/png\t\tpng\n"
      "application/json json\n"
      "application/pdf pdf # trailing comment\n"
      "application/x-many  first second\n"
      "application/x-none\n"
      "application/x-hostile ../up\n"
      "message/rfc822 mail\n";

  mimesplit::test::TScratchDir scratch_{"mimeinfo-attach"};
  const std::string dir_ = scratch_.Path().string();
};

// The enclosed message of kMessage, as it stands there.
const std::string kInner =
    "Subject: inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "inner body";

// A text part, a 13-byte 7bit JSON attachment, a nameless Base64 PNG (its
// eight-byte signature), an enclosed message, and a text part with a name
// in both headers.
const std::string kMessage =
    "From: a@example.org\r\n"
    "Subject: attachments\r\n"
    "Content-Type: multipart/mixed; boundary=\"BB\"\r\n"
    "\r\n"
    "--BB\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Hello\r\n"
    "--BB\r\n"
    "Content-Type: application/json\r\n"
    "Content-Disposition: attachment; filename=\"data.json\"\r\n"
    "\r\n"
    "{\"k\":\"value\"}\r\n"
    "--BB\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--BB\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n" +
    kInner +
    "\r\n"
    "--BB\r\n"
    "Content-Type: text/plain; name=\"type-name.txt\"\r\n"
    "Content-Disposition: inline; filename=\"disp-name.txt\"\r\n"
    "\r\n"
    "named\r\n"
    "--BB--\r\n";

const std::string kPng = "\x89PNG\r\n\x1A\n";

// One line per leaf and per enclosed message, and the leaves inside the
// enclosed message after it with their full sections. The sizes are those
// saved: the message's own texts converted ("Hello" and CR LF), the named
// text as sent ("named", the line break before the delimiter being the
// delimiter's).
TEST_F(MimeinfoAttach, ListShowsEveryPartASavingWrites) {
  Write("m.eml", kMessage);
  RunResult tsv = Run("--list m.eml");
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const std::string line4 = "4\tmessage/rfc822\t" + std::to_string(kInner.size()) + "\t\t\n";
  EXPECT_EQ(tsv.out,
            "1\ttext/plain\t7\t\t\n"
            "2\tapplication/json\t13\tattachment\tdata.json\n"
            "3\timage/png\t8\t\t\n" +
                line4 +
                "4.1\ttext/plain\t12\t\t\n"
                "5\ttext/plain\t5\tinline\tdisp-name.txt\n");
  // --stop-at-messages: the enclosed message alone.
  EXPECT_EQ(Run("--list --stop-at-messages m.eml").out,
            "1\ttext/plain\t7\t\t\n"
            "2\tapplication/json\t13\tattachment\tdata.json\n"
            "3\timage/png\t8\t\t\n" +
                line4 + "5\ttext/plain\t5\tinline\tdisp-name.txt\n");
  // --bytes counts as it saves: every text as sent, or every text converted.
  const std::string as_sent = Run("--list --bytes as-sent m.eml").out;
  EXPECT_EQ(as_sent.rfind("1\ttext/plain\t5\t\t\n", 0), 0u) << as_sent;
  EXPECT_NE(as_sent.find("\n4.1\ttext/plain\t10\t"), std::string::npos) << as_sent;
  EXPECT_NE(Run("--list --bytes=converted m.eml").out.find("\n5\ttext/plain\t7\t"),
            std::string::npos);

  RunResult json = Run("--list --json m.eml");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"section\":\"1\",\"type\":\"text/plain\",\"size\":7,\"disposition\":null,"
            "\"name\":null}\n"
            "{\"section\":\"2\",\"type\":\"application/json\",\"size\":13,"
            "\"disposition\":\"attachment\",\"name\":\"data.json\"}\n"
            "{\"section\":\"3\",\"type\":\"image/png\",\"size\":8,\"disposition\":null,"
            "\"name\":null}\n"
            "{\"section\":\"4\",\"type\":\"message/rfc822\",\"size\":" +
                std::to_string(kInner.size()) +
                ",\"disposition\":null,\"name\":null}\n"
                "{\"section\":\"4.1\",\"type\":\"text/plain\",\"size\":12,"
                "\"disposition\":null,\"name\":null}\n"
                "{\"section\":\"5\",\"type\":\"text/plain\",\"size\":5,"
                "\"disposition\":\"inline\",\"name\":\"disp-name.txt\"}\n");
  // --json first gives the same.
  EXPECT_EQ(Run("--json --list m.eml").out, json.out);
  // --raw counts the bytes as they stand: the Base64 text, not the PNG.
  EXPECT_NE(Run("--list --raw m.eml").out.find("3\timage/png\t12\t"), std::string::npos);
}

// A name is hostile: in the tab-separated form nothing in it may end a field
// or drive the terminal; the JSON form keeps it whole.
TEST_F(MimeinfoAttach, ListKeepsFieldsApartWhateverTheName) {
  Write("m.eml",
        "Content-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\n"
        "Content-Type: application/pdf; name=\"a\tb\x1b[31m.pdf\"\r\n\r\nx\r\n--BB--\r\n");
  RunResult tsv = Run("--list m.eml");
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out, "1\tapplication/pdf\t1\t\ta_b_[31m.pdf\n");
  RunResult json = Run("--list --json m.eml");
  EXPECT_NE(json.out.find("\"name\":\"a\\tb\\u001b[31m.pdf\""), std::string::npos) << json.out;
}

TEST_F(MimeinfoAttach, FiltersSelectWhatIsListedAndSaved) {
  Write("m.eml", kMessage);
  struct Case {
    std::string filter;
    std::vector<std::string> sections;
  };
  const Case cases[] = {
      {"", {"1", "2", "3", "4", "4.1", "5"}},
      {"--stop-at-messages", {"1", "2", "3", "4", "5"}},
      // A disposition of attachment, a name, or a type other than text and
      // other than a container: the enclosed message, sent without either,
      // is not one.
      {"--attachments-only", {"2", "3", "5"}},
      {"--type 'image/*'", {"3"}},
      {"--type 'TEXT/*'", {"1", "4.1", "5"}},
      {"--type 'application/json'", {"2"}},
      {"--name '*.json'", {"2"}},
      // The disposition's name is the part's name; the type's is not looked at.
      {"--name 'disp-*'", {"5"}},
      {"--name 'type-*'", {}},
      // Letter case is ignored in names too, as mail programs treat file
      // names; a part without a name matches nothing.
      {"--name '*.JSON'", {"2"}},
      {"--name 'DISP-NAME.TXT'", {"5"}},
      {"--name '*'", {"2", "5"}},
      {"--attachments-only --type 'text/*'", {"5"}},
  };
  for (const Case& c : cases) {
    RunResult r = Run("--list " + c.filter + " m.eml");
    ASSERT_EQ(r.status, 0) << c.filter << r.err;
    std::vector<std::string> sections;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
      sections.push_back(r.out.substr(at, r.out.find('\t', at) - at));
    EXPECT_EQ(sections, c.sections) << c.filter;
  }
  // --save writes exactly what --list shows.
  fs::create_directory(scratch_ / "out");
  RunResult saved = Run("--save out --type 'image/*' m.eml");
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "out/part-3.png\n");
  EXPECT_EQ(Entries("out"), std::set<std::string>{"part-3.png"});
}

// Each saved file holds the sender's bytes: the 13-byte JSON stays 13 bytes,
// the PNG is its 8 bytes, the enclosed message is the message whole.
TEST_F(MimeinfoAttach, SaveWritesTheSendersBytes) {
  Write("m.eml", kMessage);
  RunResult r = Run("--save out -p m.eml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "out/part-1.txt\nout/data.json\nout/part-3.png\nout/part-4.eml\nout/part-4.1.txt\n"
            "out/disp-name.txt\n");
  EXPECT_EQ(Read("out/data.json"), "{\"k\":\"value\"}");
  EXPECT_EQ(Read("out/part-3.png"), kPng);
  EXPECT_EQ(Read("out/part-4.eml"), kInner);
  // A text attachment is the sender's bytes; the message's own texts, the
  // enclosed one's too, are decoded and converted.
  EXPECT_EQ(Read("out/disp-name.txt"), "named");
  EXPECT_EQ(Read("out/part-1.txt"), "Hello\r\n");
  EXPECT_EQ(Read("out/part-4.1.txt"), "inner body\r\n");

  // --raw: the Base64 text as it stands.
  RunResult raw = Run("--save raw -p --raw --type image/png m.eml");
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(Read("raw/part-3.png"), "iVBORw0KGgo=");
}

// The body as the file holds it, whatever its line ends: only the line break
// before the delimiter belongs to the delimiter (RFC 2046 5.1.1); blank lines
// at either end of a body are its own; quoted-printable hard breaks are the
// file's and soft breaks and trailing blanks go (RFC 2045 6.7).
TEST_F(MimeinfoAttach, SavedBytesKeepTheFilesOwnLineEnds) {
  for (const std::string eol : {"\r\n", "\n", "\r"}) {
    const std::string m = "Content-Type: multipart/mixed; boundary=BB" + eol + eol + "--BB" + eol +
                          "Content-Type: application/json" + eol + eol + "{" + eol + "\"k\": 1  " +
                          eol + "}" + eol +
                          // Base64 of 00 FF 0D 0A 41 over two lines.
                          "--BB" + eol + "Content-Type: application/octet-stream" + eol +
                          "Content-Transfer-Encoding: base64" + eol + eol + "AP8N" + eol +
                          "CkE=" + eol + "--BB" + eol + "Content-Type: application/x-qp" + eol +
                          "Content-Transfer-Encoding: quoted-printable" + eol + eol + "a=3Db  " +
                          eol + "soft=" + eol + "break=20" + eol + "end" + eol + "--BB" + eol +
                          "Content-Type: application/x-blank" + eol + eol + eol + "data" + eol +
                          eol + eol + "--BB--" + eol;
    Write("m.eml", m);
    fs::remove_all(scratch_ / "out");
    RunResult r = Run("--save out -p m.eml");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shown = eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CR LF";
    EXPECT_EQ(Read("out/part-1.json"), "{" + eol + "\"k\": 1  " + eol + "}") << shown;
    EXPECT_EQ(Read("out/part-2.bin"), std::string("\x00\xFF\r\nA", 5)) << shown;
    EXPECT_EQ(Read("out/part-3.bin"), "a=b" + eol + "softbreak " + eol + "end") << shown;
    EXPECT_EQ(Read("out/part-4.bin"), eol + "data" + eol + eol) << shown;
    // --extract writes the same bytes.
    EXPECT_EQ(Run("--extract 2 m.eml").out, std::string("\x00\xFF\r\nA", 5)) << shown;
    // The whole message is the file, byte for byte.
    EXPECT_EQ(Run("--extract 0 m.eml").out, m) << shown;
  }
}

// A text sent as an attachment is saved as it was sent: a vCard with LF lines
// keeps its 49 bytes (converted, its lines would end in CR LF: 53), a CSV in
// ISO-8859-1 keeps its bytes, a patch its own line ends and trailing blanks.
// The message's own text is converted as before; --bytes turns either way.
TEST_F(MimeinfoAttach, TextAttachmentsAreSavedAsSent) {
  const std::string vcard = "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Example\nEND:VCARD\n";
  ASSERT_EQ(vcard.size(), 49u);
  // body ends with the line break that belongs to the delimiter after it.
  struct Case {
    std::string label, headers, body, as_sent, converted;
    bool attachment;
  };
  const Case cases[] = {
      {"vCard, LF lines", "Content-Type: text/vcard; name=\"ann.vcf\"\n", vcard + "\n", vcard,
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Example\r\nEND:VCARD\r\n", true},
      {"CSV in ISO-8859-1, 8bit",
       "Content-Type: text/csv; charset=iso-8859-1\n"
       "Content-Disposition: attachment; filename=\"t.csv\"\n",
       "name;city\nJos\xE9;K\xF6ln\n\n", "name;city\nJos\xE9;K\xF6ln\n",
       "name;city\r\nJos\xC3\xA9;K\xC3\xB6ln\r\n", true},
      // Quoted-printable: the escapes undone, the soft break joined, the
      // file's line ends kept; no conversion of the set.
      {"CSV in ISO-8859-1, quoted-printable",
       "Content-Type: text/csv; charset=iso-8859-1; name=\"q.csv\"\n"
       "Content-Transfer-Encoding: quoted-printable\n",
       "Jos=E9;K=\nln\n", "Jos\xE9;Kln", "Jos\xC3\xA9;Kln\r\n", true},
      {"patch, trailing blank and CR LF line", "Content-Type: text/x-diff; name=\"fix.patch\"\n",
       "--- a\n+++ b\n@@ -1 +1 @@\n-old \n+new\r\n\n", "--- a\n+++ b\n@@ -1 +1 @@\n-old \n+new\r\n",
       "--- a\r\n+++ b\r\n@@ -1 +1 @@\r\n-old\r\n+new\r\n", true},
      // uu has no line ends of its own: what it encodes, unconverted.
      {"uuencoded text in ISO-8859-1",
       "Content-Type: text/plain; charset=iso-8859-1; name=\"u.txt\"\n"
       "Content-Transfer-Encoding: x-uuencode\n",
       "begin 644 u.txt\n'8V%FZ0IX\"@``\n`\nend\n", "caf\xE9\nx\n", "caf\xC3\xA9\nx\n", true},
      // No name, no attachment disposition: the message's own text.
      {"body text in ISO-8859-1", "Content-Type: text/plain; charset=iso-8859-1\n", "caf\xE9\n",
       "caf\xE9", "caf\xC3\xA9\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string m = "Content-Type: multipart/mixed; boundary=BB\n\n--BB\n" + c.headers +
                          "\n" + c.body + "--BB--\n";
    Write("m.eml", m);
    const std::string& by_default = c.attachment ? c.as_sent : c.converted;
    EXPECT_EQ(Run("--extract 1 m.eml").out, by_default);
    EXPECT_EQ(Run("--extract 1 --bytes as-sent m.eml").out, c.as_sent);
    EXPECT_EQ(Run("--extract 1 --bytes converted m.eml").out, c.converted);
    EXPECT_EQ(Run("--extract 1 --bytes default m.eml").out, by_default);
    struct Saving {
      std::string option, bytes;
    };
    for (const Saving& saving : {Saving{"", by_default}, Saving{"--bytes as-sent", c.as_sent},
                                 Saving{"--bytes=converted", c.converted}}) {
      fs::remove_all(scratch_ / "out");
      RunResult r = Run("--save out -p " + saving.option + " m.eml");
      ASSERT_EQ(r.status, 0) << saving.option << r.err;
      ASSERT_EQ(r.out.back(), '\n');
      EXPECT_EQ(Read(r.out.substr(0, r.out.size() - 1)), saving.bytes) << saving.option;
      const std::string list = Run("--list " + saving.option + " m.eml").out;
      EXPECT_NE(list.find("\t" + std::to_string(saving.bytes.size()) + "\t"), std::string::npos)
          << saving.option << ": " << list;
    }
  }
}

// A forward of a forward: the files inside enclosed messages are listed and
// saved on their own, in the order of the message, with their full sections,
// besides the enclosed message itself; a message inside one saved whole is
// in that file and not written again.
TEST_F(MimeinfoAttach, PartsInsideEnclosedMessagesAreListedAndSaved) {
  const std::string inner =
      "Subject: fwd2\n"
      "Content-Type: multipart/mixed; boundary=C\n"
      "\n"
      "--C\n"
      "Content-Type: text/plain\n"
      "\n"
      "inner text\n"
      "--C\n"
      "Content-Type: text/x-diff; name=\"fix.patch\"\n"
      "\n"
      "--- a\n+++ b\n\n"
      "--C--\n";
  const std::string fwd =
      "Subject: fwd1\n"
      "Content-Type: multipart/mixed; boundary=B\n"
      "\n"
      "--B\n"
      "Content-Type: text/plain\n"
      "\n"
      "fwd text\n"
      "--B\n"
      "Content-Type: application/pdf; name=\"deep.pdf\"\n"
      "\n"
      "PDF1\n"
      "--B\n"
      "Content-Type: message/rfc822\n"
      "Content-Disposition: attachment; filename=\"inner.eml\"\n"
      "\n" +
      inner +
      "\n"
      "--B--\n";
  Write("m.eml",
        "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: text/plain\n\nouter\n"
        "--A\nContent-Type: message/rfc822\n\n" +
            fwd + "\n--A--\n");
  struct Case {
    std::string options;
    std::vector<std::string> sections;
  };
  const Case cases[] = {
      // 2.1.3 is inside 2, which is saved whole.
      {"", {"1", "2", "2.1.1", "2.1.2", "2.1.3.1.1", "2.1.3.1.2"}},
      // 2 is no attachment: 2.1.3, which is one, is the one saved whole.
      {"--attachments-only", {"2.1.2", "2.1.3", "2.1.3.1.2"}},
      {"--name '*.patch'", {"2.1.3.1.2"}},
      {"--type 'message/*'", {"2"}},
      {"--stop-at-messages", {"1", "2"}},
      {"--stop-at-messages --attachments-only", {}},
  };
  for (const Case& c : cases) {
    RunResult r = Run("--list " + c.options + " m.eml");
    ASSERT_EQ(r.status, 0) << c.options << r.err;
    std::vector<std::string> sections;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
      sections.push_back(r.out.substr(at, r.out.find('\t', at) - at));
    EXPECT_EQ(sections, c.sections) << c.options;
  }
  RunResult saved = Run("--save out -p --attachments-only m.eml");
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "out/deep.pdf\nout/inner.eml\nout/fix.patch\n");
  EXPECT_EQ(Read("out/deep.pdf"), "PDF1");
  EXPECT_EQ(Read("out/inner.eml"), inner);
  EXPECT_EQ(Read("out/fix.patch"), "--- a\n+++ b\n");
  RunResult whole = Run("--save all -p m.eml");
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out,
            "all/part-1.txt\nall/part-2.eml\nall/part-2.1.1.txt\nall/deep.pdf\n"
            "all/part-2.1.3.1.1.txt\nall/fix.patch\n");
  EXPECT_EQ(Read("all/part-2.eml"), fwd);
  // --extract reaches any section, as sent for an attachment.
  EXPECT_EQ(Run("--extract 2.1.3.1.2 m.eml").out, "--- a\n+++ b\n");
  EXPECT_EQ(Run("--extract 2.1.3 m.eml").out, inner);
}

// Enclosed messages nested a thousand deep: saving them is the outermost
// message whole and the leaf inside it, not every level again (which would
// write some thousand times the input).
TEST_F(MimeinfoAttach, NestedEnclosedMessagesAreWrittenOnce) {
  const int depth = 1000;
  std::string m;
  for (int i = 0; i < depth; ++i) m += "Content-Type: message/rfc822\n\n";
  m += "Content-Type: text/plain\n\nbottom\n";
  Write("m.eml", m);
  RunResult r = Run("--save out -p m.eml");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t files = 0, bytes = 0;
  for (const auto& entry : fs::directory_iterator(scratch_ / "out")) {
    ++files;
    bytes += fs::file_size(entry.path());
  }
  EXPECT_EQ(files, 2u) << r.out;
  EXPECT_LE(bytes, m.size() + 16) << r.out;
  RunResult list = Run("--list m.eml");
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out.substr(0, 200);
}

// --extract of the root, a multipart or an enclosed message gives it as the
// file holds it: "--extract 4 > fwd.eml" is the forwarded message.
TEST_F(MimeinfoAttach, ExtractOfAContainerIsItsBytesAsTheyStand) {
  const std::string nested =
      "Content-Type: multipart/alternative; boundary=CC\n"
      "\n"
      "--CC\n"
      "Content-Type: text/plain\n"
      "\n"
      "plain\n"
      "--CC--";
  const std::string m =
      "Subject: x\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\n" + nested +
      "\n--BB\nContent-Type: message/rfc822\n\n\nSubject: fwd\n\nforwarded\n\n--BB--\n";
  Write("m.eml", m);
  struct Case {
    std::string args, bytes;
  };
  const Case cases[] = {
      {"--extract 0", m},
      {"--extract 1", nested},
      // Blank lines before the enclosed message's header are not its own.
      {"--extract 2", "Subject: fwd\n\nforwarded\n"},
      {"--extract 2 --raw", "Subject: fwd\n\nforwarded\n"},
      // A text leaf is still decoded and converted.
      {"--extract 1.1", "plain\r\n"},
      {"--extract 1.1 --raw", "plain"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args + " m.eml");
    EXPECT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_EQ(r.out, c.bytes) << c.args;
  }
  // A message of one part: --extract 0 is the file too.
  Write("one.eml", "Subject: one\r\n\r\nbody\r\n\r\n");
  EXPECT_EQ(Run("--extract 0 one.eml").out, "Subject: one\r\n\r\nbody\r\n\r\n");
}

// Content-Disposition's filename first, then Content-Type's name; of each the
// RFC 2231 form first; a nameless part is named from its type.
TEST_F(MimeinfoAttach, SaveNamesFollowThePrecedence) {
  struct Case {
    std::string headers, saved;
  };
  const Case cases[] = {
      {"Content-Type: application/pdf; name=\"type.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"disp.pdf\"\r\n",
       "disp.pdf"},
      {"Content-Type: application/pdf; name*=UTF-8''type%C3%A9.pdf\r\n"
       "Content-Disposition: attachment; filename=\"disp2.pdf\"\r\n",
       "disp2.pdf"},
      {"Content-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename=\"plain.pdf\";\r\n"
       " filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n",
       "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"Content-Type: application/pdf; name*0=\"two\"; name*1=\"-parts.pdf\"\r\n", "two-parts.pdf"},
      {"Content-Type: application/pdf; name=\"=?UTF-8?B?w6l0w6kucGRm?=\"\r\n",
       "\xC3\xA9t\xC3\xA9.pdf"},
      // Types from the table (the first extension; any letter case), else .bin.
      {"Content-Type: IMAGE/PNG\r\n", "part-6.png"},
      {"Content-Type: application/x-many\r\n", "part-7.first"},
      {"Content-Type: application/x-none\r\n", "part-8.bin"},
      {"Content-Type: application/x-hostile\r\n", "part-9.bin"},
      {"Content-Type: application/x-unknown\r\n", "part-10.bin"},
      // Text keeps its own fallback names; an enclosed message is .eml.
      {"Content-Type: text/html\r\n", "part-11.htm"},
      {"Content-Type: message/rfc822\r\n", "part-12.eml"},
  };
  std::string m = "Content-Type: multipart/mixed; boundary=BB\r\n\r\n";
  std::string expected;
  for (const Case& c : cases) {
    m += "--BB\r\n" + c.headers + "\r\nSubject: s\r\n\r\nx\r\n";
    expected += "out/" + c.saved + "\n";
  }
  Write("m.eml", m + "--BB--\r\n");
  RunResult r = Run("--save out -p --charset UTF-8 --stop-at-messages m.eml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

// Without a readable table the built-in one names the common types.
TEST_F(MimeinfoAttach, SaveNamesFromTheBuiltInTableWhenTheFileIsMissing) {
  Write("m.eml",
        "Content-Type: multipart/mixed; boundary=BB\r\n\r\n"
        "--BB\r\nContent-Type: image/png\r\n\r\nx\r\n"
        "--BB\r\nContent-Type: application/zip\r\n\r\nx\r\n"
        "--BB\r\nContent-Type: application/x-many\r\n\r\nx\r\n--BB--\r\n");
  // A file that is missing, or a directory that cannot be read as one; and
  // the system's table (empty: /etc/mime.types), which agrees on these.
  for (const char* table : {"no-such-file", ".", ""}) {
    fs::remove_all(scratch_ / "out");
    RunResult r = Run("--save out -p m.eml", std::string("MIMEINFO_MIME_TYPES=") + table);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out/part-1.png\nout/part-2.zip\nout/part-3.bin\n") << table;
  }
}

TEST_F(MimeinfoAttach, SaveDirectoryDefaultsAndIsCreatedWithParents) {
  Write("m.eml", kMessage);
  // No DIR: the current directory, the paths printed bare.
  RunResult here = Run("--save --type 'image/*' m.eml");
  ASSERT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.out, "part-3.png\n");
  EXPECT_EQ(Read("part-3.png"), kPng);
  RunResult bare = Run("--save m.eml --name '*.json'");
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, "data.json\n");

  // A missing DIR is an error without -p, and made with its parents with it.
  RunResult missing = Run("--save a/b/c m.eml");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("mimeinfo: cannot use directory a/b/c: ", 0), 0u) << missing.err;
  EXPECT_TRUE(Entries("a").empty());
  RunResult made = Run("--save a/b/c -p --name '*.json' m.eml");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "a/b/c/data.json\n");
  // -p over a link to a directory still refuses the link.
  fs::create_directory(scratch_ / "real");
  fs::create_directory_symlink("real", scratch_ / "alias");
  RunResult link = Run("--save alias -p m.eml");
  EXPECT_EQ(link.status, 1);
  EXPECT_TRUE(Entries("real").empty());
  // Nor does it make a folder inside the link, or take it through "/.".
  for (const char* args :
       {"--save alias/new -p m.eml", "--save alias/. -p m.eml", "--save alias/./ -p m.eml"}) {
    RunResult inside = Run(args);
    EXPECT_EQ(inside.status, 1) << args;
    EXPECT_EQ(inside.out, "") << args;
    EXPECT_TRUE(Entries("real").empty()) << args;
  }
}

// A taken name is never skipped in silence: without --overwrite the part
// goes under the next free number and that path is printed; with it, a
// regular file is replaced, but never a link, a directory or a file this run
// wrote.
TEST_F(MimeinfoAttach, OverwriteReplacesRegularFilesOnly) {
  const std::string m =
      "Content-Type: multipart/mixed; boundary=BB\r\n\r\n"
      "--BB\r\nContent-Type: application/pdf; name=\"file.pdf\"\r\n\r\nnew file\r\n"
      "--BB\r\nContent-Type: application/pdf; name=\"link.pdf\"\r\n\r\nnew link\r\n"
      "--BB\r\nContent-Type: application/pdf; name=\"dir.pdf\"\r\n\r\nnew dir\r\n"
      "--BB\r\nContent-Type: application/pdf; name=\"file.pdf\"\r\n\r\nsecond\r\n--BB--\r\n";
  Write("m.eml", m);
  auto plant = [&] {
    fs::remove_all(scratch_ / "out");
    fs::remove_all(scratch_ / "outside");
    fs::create_directories(scratch_ / "out/dir.pdf");
    Write("outside", "outside\n");
    Write("out/file.pdf", "old\n");
    fs::create_symlink("../outside", scratch_ / "out/link.pdf");
  };

  plant();
  RunResult keep = Run("--save out m.eml");
  ASSERT_EQ(keep.status, 0) << keep.err;
  EXPECT_EQ(keep.out, "out/file-1.pdf\nout/link-1.pdf\nout/dir-1.pdf\nout/file-2.pdf\n");
  EXPECT_EQ(Read("out/file.pdf"), "old\n");
  EXPECT_EQ(Read("out/file-1.pdf"), "new file");

  plant();
  RunResult over = Run("--save out --overwrite m.eml");
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(over.out, "out/file.pdf\nout/link-1.pdf\nout/dir-1.pdf\nout/file-1.pdf\n");
  EXPECT_EQ(Read("out/file.pdf"), "new file");
  EXPECT_EQ(Read("out/file-1.pdf"), "second");
  EXPECT_EQ(Read("outside"), "outside\n");
  char target[64] = {};
  ASSERT_GT(::readlink((dir_ + "/out/link.pdf").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "../outside");
  EXPECT_TRUE(Entries("out/dir.pdf").empty());
  // No temporary file is left behind.
  EXPECT_EQ(Entries("out"), (std::set<std::string>{"file.pdf", "file-1.pdf", "link.pdf",
                                                   "link-1.pdf", "dir.pdf", "dir-1.pdf"}));
}

TEST_F(MimeinfoAttach, OptionsOutsideTheirModeAreUsageErrors) {
  Write("m.eml", kMessage);
  struct Case {
    std::string args, in_error;
  };
  const Case cases[] = {
      {"--overwrite m.eml", "--overwrite and -p go with --save"},
      {"--list -p m.eml", "--overwrite and -p go with --save"},
      {"--json --type 'image/*' m.eml", "go with --save or --list"},
      {"--extract 1 --name x m.eml", "go with --save or --list"},
      {"--raw m.eml", "--raw goes with"},
      {"--list --extract 1 m.eml", "only one of"},
      {"--list=x m.eml", "--list takes no value"},
      {"--overwrite=yes --save out m.eml", "--overwrite takes no value"},
      {"--save --type", "--type needs a value"},
      {"--json --bytes as-sent m.eml", "--bytes goes with --extract, --save or --list"},
      {"--save out --bytes sent m.eml", "--bytes takes default, as-sent or converted, not sent"},
      {"--extract 1 --stop-at-messages m.eml", "--stop-at-messages go with --save or --list"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.in_error), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
