// End-to-end runs of the mimesplit executable in a scratch directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/platform.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;
using mimesplit::test::TRunResult;

class Mimesplit : public ::testing::Test {
 protected:
  // The C locale makes the system character set Windows-1252.
  TRunResult Run(std::vector<std::string> args) {
    return mimesplit::test::RunProgram(
        MIMESPLIT_BINARY, {.args = std::move(args), .dir = dir_.Path(), .env = {{"LC_ALL", "C"}}});
  }
  std::string Read(const std::string& name) {
    return mimesplit::platform::ReadWholeFile((dir_ / name).string());
  }
  void Write(const std::string& name, const std::string& bytes) {
    mimesplit::platform::WriteWholeFile((dir_ / name).string(), bytes);
  }
  bool Exists(const std::string& name) {
    return mimesplit::platform::IsExistingFile((dir_ / name).string());
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  mimesplit::test::TScratchDir dir_{"mimesplit-app"};
};

// A message whose root is multipart/mixed with the given body parts, each a
// header block and body already joined with CR LF.
std::string Multipart(const std::vector<std::string>& parts) {
  std::string m = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  m += "preamble\r\n";
  for (const std::string& p : parts) m += "--b1\r\n" + p + "\r\n";
  return m + "--b1--\r\nepilogue\r\n";
}

const std::string kDone2 = "\r\nDone. 2 text/[something] -parts handled...\r\n\r\n";

std::string TextPart(const std::string& subtype, const std::string& body) {
  return "Content-Type: text/" + subtype + "; charset=us-ascii\r\n\r\n" + body;
}

TEST_F(Mimesplit, NoArgumentAsksForAFileName) {
  TRunResult r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r\nPlease supply a filename for the message to be parsed.\r\n\r\n");
}

TEST_F(Mimesplit, MissingFileOrDirectoryDoesNotExist) {
  struct Case {
    std::string arg;
    std::string name;
  };
  const Case cases[] = {
      {"missing.eml", "missing.eml"},
      {"C:\\mail\\in.eml", "in.eml"},
      {"mail:box/x.eml", "box/x.eml"},
      {"dir\\", ""},
      {"sub", "sub"},  // a directory is no file
  };
  fs::create_directory(dir_ / "sub");
  for (const Case& c : cases) {
    TRunResult r = Run({c.arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r\nSorry. \"" + c.name + "\" does not exist.\r\n\r\n") << c.arg;
  }
}

TEST_F(Mimesplit, SinglePartMessageWritesNothing) {
  Write("m.eml", "Subject: hi\r\n\r\nplain body\r\n");
  TRunResult r = Run({"m.eml", "ignored.eml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r\nDone. 0 text/[something] -parts handled...\r\n\r\n");
  EXPECT_FALSE(Exists("m.eml.1.txt"));
}

TEST_F(Mimesplit, UnreadableFileGivesTheFailureReport) {
  // Exists and is no directory, but every read of it fails.
  TRunResult r = Run({"/proc/self/mem"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\r\nSorry. Unable to complete the message parsing.\r\n"
            "We were not able to handle any text/[something] -parts of the message.\r\n\r\n");
}

TEST_F(Mimesplit, WritesTheTextChildrenOfTheRootDecoded) {
  Write("m.eml",
        Multipart({
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
            "Gr=C3=BC=C3=9Fe =E2=82=AC\r\nline 2  ",
            "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=",
            "Content-Type: text/html; charset=koi8-r\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nPHA+8NLJ18XUPC9wPg==",
        }));
  TRunResult r = Run({"m.eml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDone2);
  // Body lines lose their trailing blanks; Windows-1252 lacks Cyrillic.
  EXPECT_EQ(Read("m.eml.1.txt"),
            "Gr\xFC\xDF"
            "e \x80\r\nline 2\r\n");
  EXPECT_EQ(Read("m.eml.2.htm"), "<p>______</p>");
  EXPECT_FALSE(Exists("m.eml.2.txt"));
  EXPECT_FALSE(Exists("m.eml.3.txt"));
}

TEST_F(Mimesplit, NestedTextPartsAreNeitherWrittenNorCounted) {
  Write("m.eml", Multipart({
                     "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
                     "--inner\r\n" +
                         TextPart("plain", "nested") + "\r\n--inner--",
                     TextPart("plain", "outer"),
                 }));
  TRunResult r = Run({"m.eml"});
  EXPECT_EQ(r.out, "\r\nDone. 1 text/[something] -parts handled...\r\n\r\n");
  EXPECT_EQ(Read("m.eml.1.txt"), "outer\r\n");
  EXPECT_FALSE(Exists("m.eml.2.txt"));
}

// An enclosed message is the root's one child; when it is a single text
// part, it is a text child of the root like any other.
TEST_F(Mimesplit, EnclosedTextMessageIsADirectChild) {
  Write("m.eml",
        "Content-Type: message/rfc822\r\n\r\n"
        "Subject: inner\r\nContent-Type: text/plain\r\n\r\ninner body\r\n");
  TRunResult r = Run({"m.eml"});
  EXPECT_EQ(r.out, "\r\nDone. 1 text/[something] -parts handled...\r\n\r\n");
  EXPECT_EQ(Read("m.eml.1.txt"), "inner body\r\n");
}

TEST_F(Mimesplit, OnlyHtmlInAnyCaseGivesHtm) {
  Write("m.eml", Multipart({TextPart("HTML", "1"), TextPart("Html", "2"), TextPart("x-html", "3"),
                            TextPart("htm", "4"), TextPart("html", "5"), TextPart("", "6")}));
  TRunResult r = Run({"m.eml"});
  EXPECT_EQ(r.out, "\r\nDone. 6 text/[something] -parts handled...\r\n\r\n");
  const char* const names[] = {"m.eml.1.htm", "m.eml.2.htm", "m.eml.3.txt",
                               "m.eml.4.txt", "m.eml.5.htm", "m.eml.6.txt"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Read(names[i]), std::to_string(i + 1) + "\r\n") << names[i];
  }
}

TEST_F(Mimesplit, OutputNamesFollowTheArgument) {
  fs::create_directory(dir_ / "mail");
  const std::string message = Multipart({TextPart("plain", "x")});
  Write("mail/in.eml", message);
  Write("box:in2.eml", message);
  Write("dir\\in3.eml", message);

  EXPECT_EQ(Run({"mail/in.eml"}).out, "\r\nDone. 1 text/[something] -parts handled...\r\n\r\n");
  EXPECT_EQ(Read("mail/in.eml.1.txt"), "x\r\n");
  // Everything up to the last ":" or "\" goes: the file lands here.
  Run({"box:in2.eml"});
  EXPECT_EQ(Read("in2.eml.1.txt"), "x\r\n");
  Run({"dir\\in3.eml"});
  EXPECT_EQ(Read("in3.eml.1.txt"), "x\r\n");
}

// Replaced by a new file under the name: another name of the old file (a
// hard link someone made, ln victim m.eml.2.txt) keeps its bytes.
TEST_F(Mimesplit, ExistingOutputFileIsReplaced) {
  Write("m.eml.1.txt", std::string(10000, 'o'));
  Write("victim", "precious");
  fs::create_hard_link(dir_ / "victim", dir_ / "m.eml.2.txt");
  Write("m.eml", Multipart({TextPart("plain", "new"), TextPart("plain", "two")}));
  EXPECT_EQ(Run({"m.eml"}).out, kDone2);
  EXPECT_EQ(Read("m.eml.1.txt"), "new\r\n");
  EXPECT_EQ(Read("m.eml.2.txt"), "two\r\n");
  EXPECT_EQ(Read("victim"), "precious");
}

TEST_F(Mimesplit, SinglePartMessagesWriteNothing) {
  for (const char* message : {
           "Content-Type: text/html\r\n\r\n<p>x</p>\r\n",
           "Content-Type: application/pdf\r\n\r\nJVBERi0=\r\n",
           "",
       }) {
    Write("m.eml", message);
    TRunResult r = Run({"m.eml"});
    EXPECT_EQ(r.out, "\r\nDone. 0 text/[something] -parts handled...\r\n\r\n") << message;
    EXPECT_FALSE(Exists("m.eml.1.txt")) << message;
    EXPECT_FALSE(Exists("m.eml.1.htm")) << message;
  }
}

TEST_F(Mimesplit, SampleMessageOfTheReadme) {
  Write("sample.eml",
        mimesplit::platform::ReadWholeFile(MIMESPLIT_SOURCE_DIR "/examples/sample.eml"));
  TRunResult r = Run({"sample.eml"});
  EXPECT_EQ(r.out, kDone2);
  EXPECT_EQ(Read("sample.eml.1.txt"),
            "Gr\xFC\xDF"
            "e aus M\xFC"
            "nchen \x80 5.\r\n");
  EXPECT_EQ(Read("sample.eml.2.htm"),
            "<p>Gr\xFC\xDF"
            "e aus M\xFC"
            "nchen.</p>\r\n");
}

// A directory in the way of the n-th output file makes its write fail. The
// report counts the files written whole, which stay as written; no later
// child is taken up.
TEST_F(Mimesplit, OutputFileThatCannotBeCreated) {
  struct Case {
    const char* blocked;
    const char* count_line;
  };
  const Case cases[] = {
      {"m.eml.1.txt", "We were able to handle 0 text/[something] -parts of the message."},
      {"m.eml.2.txt", "We were able to handle 1 text/[something] -parts of the message."},
      {"m.eml.3.txt", "We were able to handle 2 text/[something] -parts of the message."},
  };
  const std::string message =
      Multipart({TextPart("plain", "one"), "Content-Type: image/gif\r\n\r\nR0lG",
                 TextPart("plain", "two"), TextPart("plain", "three"), TextPart("plain", "four")});
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      if (entry.path().filename().string().rfind("m.eml.", 0) == 0) fs::remove_all(entry.path());
    Write("m.eml", message);
    fs::create_directory(dir_ / c.blocked);
    TRunResult r = Run({"m.eml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("\r\nSorry. Unable to complete the message parsing.\r\n") +
                         c.count_line + "\r\n\r\n")
        << c.blocked;
    const char* const bodies[] = {"one\r\n", "two\r\n", "three\r\n"};
    for (int n = 1; n <= 3; ++n) {
      const std::string name = "m.eml." + std::to_string(n) + ".txt";
      if (name == c.blocked) break;
      EXPECT_EQ(Read(name), bodies[n - 1]) << c.blocked;
    }
    EXPECT_FALSE(Exists("m.eml.4.txt")) << c.blocked;
  }
}

// The driver's steps on a file that another process empties right after it
// is loaded: every later step works on the bytes loaded, never on the file.
// (With the file mapped, the first touch of a page past the new end killed
// the tool with SIGBUS, so it printed no sentence and exited 135.)
TEST_F(Mimesplit, FileTruncatedAfterLoadingIsSplitAsLoaded) {
  std::string body;
  while (body.size() < 300000) body += "a line of the body, long enough to span pages\r\n";
  // The part's last line ends at the delimiter's break; its decoded lines
  // each end with CR LF.
  Write("m.eml",
        Multipart({TextPart("plain", "first"), TextPart("html", body.substr(0, body.size() - 2))}));
  mimesplit::TMailMessage message;
  message.LoadFromFile(Path("m.eml"));
  ASSERT_EQ(truncate(Path("m.eml").c_str(), 0), 0);
  message.Decode();
  mimesplit::TMessagePart& root = message.RootPart();
  root.Decompose();
  ASSERT_EQ(root.ChildCount(), 2);
  root.ChildAt(0)->DecodeBody();
  root.ChildAt(1)->DecodeBody();
  EXPECT_EQ(root.ChildAt(0)->DecodedContent.Bytes(), "first\r\n");
  EXPECT_EQ(root.ChildAt(1)->DecodedContent.Bytes(), body);
}

TEST_F(Mimesplit, DateThatDoesNotExistGivesTheFailureReport) {
  // Without the Date this message would give one file.
  Write("d.eml",
        "Date: 31 Feb 2000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b--\r\n");
  TRunResult r = Run({"d.eml"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\r\nSorry. Unable to complete the message parsing.\r\n"
            "We were not able to handle any text/[something] -parts of the message.\r\n\r\n");
  EXPECT_FALSE(Exists("d.eml.1.txt"));
}

}  // namespace
