// The attachments workflow of mimeinfo, through the built tool: --list, the
// filters of --save and --list, -p, --overwrite, the names files are saved
// under, and the bytes --save and --extract write (the sender's bytes: the
// body as the file holds it, transfer decoding undone, its own line ends).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One line per leaf and per enclosed message; the enclosed message's own
// part is inside its .eml and not listed.
TEST_F(MimeinfoAttach, ListShowsEveryPartASavingWrites) {
  Write("m.eml", kMessage);
  RunResult tsv = Run("--list m.eml");
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out,
            "1\ttext/plain\t7\t\t\n"
            "2\tapplication/json\t13\tattachment\tdata.json\n"
            "3\timage/png\t8\t\t\n"
            "4\tmessage/rfc822\t" +
                std::to_string(kInner.size()) +
                "\t\t\n"
                "5\ttext/plain\t7\tinline\tdisp-name.txt\n");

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
                "{\"section\":\"5\",\"type\":\"text/plain\",\"size\":7,"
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
      {"", {"1", "2", "3", "4", "5"}},
      // A disposition of attachment, a name, or a type other than text and
      // other than a container: the enclosed message, sent without either,
      // is not one.
      {"--attachments-only", {"2", "3", "5"}},
      {"--type 'image/*'", {"3"}},
      {"--type 'TEXT/*'", {"1", "5"}},
      {"--type 'application/json'", {"2"}},
      {"--name '*.json'", {"2"}},
      // The disposition's name is the part's name; the type's is not looked at.
      {"--name 'disp-*'", {"5"}},
      {"--name 'type-*'", {}},
      // Letter case counts in names; a part without a name matches nothing.
      {"--name '*.JSON'", {}},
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
            "out/part-1.txt\nout/data.json\nout/part-3.png\nout/part-4.eml\nout/disp-name.txt\n");
  EXPECT_EQ(Read("out/data.json"), "{\"k\":\"value\"}");
  EXPECT_EQ(Read("out/part-3.png"), kPng);
  EXPECT_EQ(Read("out/part-4.eml"), kInner);
  // Text is decoded and converted as before.
  EXPECT_EQ(Read("out/part-1.txt"), "Hello\r\n");
  EXPECT_EQ(Read("out/disp-name.txt"), "named\r\n");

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
  RunResult r = Run("--save out -p --charset UTF-8 m.eml");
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
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.in_error), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
