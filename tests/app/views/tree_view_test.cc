// The readable view through the built mimeinfo: whatever a hostile message
// carries, no character that drives a terminal or reorders a line reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <app/views/display_text.h>
#include <app/views/tree_view.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace mimesplit {
namespace {

class ReadableView : public ::testing::Test {
 protected:
  // The view of message with the options given; a failed run gives its
  // status instead.
  std::string View(const std::string& message, const std::vector<std::string>& options) {
    dir_.Write("m.eml", message);
    std::vector<std::string> args = options;
    args.push_back("m.eml");
    const test::TRunResult r = test::RunProgram(
        MIMEINFO_BINARY,
        {.args = args, .dir = dir_.Path(), .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}}});
    if (r.status != 0) return "exit status " + std::to_string(r.status);
    return r.out;
  }

  test::TScratchDir dir_{"mimeinfo-view"};
};

struct TViewCase {
  const char* label;
  std::vector<std::string> options;
  TCharsetId set;
  std::string message;
  std::string shown;  // a piece of the view
};

const std::string kBody = "\r\nbody\r\n";
const std::string kAttachment = "Content-Type: application/octet-stream; name=";

const TViewCase kHostile[] = {
    {"RLO in an encoded-word subject",
     {"--charset", "UTF-8"},
     csUtf8,
     "Subject: =?UTF-8?Q?photo=E2=80=AEgpj.exe?=\r\n" + kBody,
     "Subject: photo?gpj.exe\n"},
    {"RLO in an encoded-word sender",
     {"--charset", "UTF-8"},
     csUtf8,
     "From: =?UTF-8?B?eOKArg==?= <a@example.org>\r\n" + kBody,
     "From: x? <a@example.org>\n"},
    {"isolates in an encoded-word name",
     {"--charset", "UTF-8"},
     csUtf8,
     kAttachment + "\"=?UTF-8?Q?a=E2=81=A6b=E2=81=A9.pdf?=\"\r\n" + kBody,
     "  name=\"a?b?.pdf\""},
    {"RLO in an RFC 2231 file name",
     {"--charset", "UTF-8"},
     csUtf8,
     "Content-Type: application/octet-stream\r\n"
     "Content-Disposition: attachment; filename*=UTF-8''photo%E2%80%AEgpj.exe\r\n" +
         kBody,
     "  name=\"photo?gpj.exe\""},
    {"raw CSI in a name, ISO-8859-1",
     {"--charset", "ISO-8859-1"},
     csIso1,
     kAttachment +
         "\"a\x9B"
         "31mb.txt\"\r\n" +
         kBody,
     "  name=\"a?31mb.txt\""},
    {"raw 0x9B in a name is a letter in Windows-1252",
     {"--charset", "WINDOWS-1252"},
     csWin1252,
     kAttachment +
         "\"a\x9B"
         "31mb.txt\"\r\n" +
         kBody,
     "  name=\"a\x9B"
     "31mb.txt\""},
    {"C1 in a UTF-8 encoded word",
     {"--charset", "UTF-8"},
     csUtf8,
     "Subject: =?UTF-8?Q?a=C2=9B31mb?=\r\n" + kBody,
     "Subject: a?31mb\n"},
    {"C1 from ISO-8859-1 converted into UTF-8",
     {"--charset", "UTF-8"},
     csUtf8,
     "Subject: =?ISO-8859-1?Q?a=9B31mb?=\r\n" + kBody,
     "Subject: a?31mb\n"},
    {"raw C1 in a UTF-8 subject",
     {"--charset", "UTF-8"},
     csUtf8,
     "Subject: a\xC2\x9B"
     "31mb\r\n" +
         kBody,
     "Subject: a?31mb\n"},
    {"ESC sequence in an encoded word",
     {"--charset", "UTF-8"},
     csUtf8,
     "Subject: =?UTF-8?Q?=1B[2J=1B]0;x=07?=\r\n" + kBody,
     "Subject: ?[2J?]0;x?\n"},
    {"ESC sequence in a quoted name",
     {"--charset", "UTF-8"},
     csUtf8,
     kAttachment + "\"\x1B[31mred\x1B[0m\x07.txt\"\r\n" + kBody,
     "  name=\"?[31mred?[0m?.txt\""},
    {"RLO converted into UTF-7",
     {"--charset", "UTF-7"},
     csUtf7,
     "Subject: =?UTF-8?Q?a=E2=80=AEb?=\r\n" + kBody,
     "Subject: a?b\n"},
    {"ESC converted into UCS-2 is judged byte by byte",
     {"--charset", "UCS-2"},
     csUcs2,
     "Subject: =?UTF-8?Q?=1B?=\r\n" + kBody,
     "Subject: ??\n"},
};

TEST_F(ReadableView, HostileCharactersAreShownAsQuestionMarks) {
  for (const TViewCase& c : kHostile) {
    SCOPED_TRACE(c.label);
    const std::string view = View(c.message, c.options);
    EXPECT_NE(view.find(c.shown), std::string::npos) << view;
    // Every line of the view, UCS ones read byte by byte, is safe to show.
    const TCharsetId read_as = c.set == csUcs2 ? csIso1 : c.set;
    std::size_t start = 0;
    for (std::size_t end; (end = view.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_TRUE(IsSafeForDisplay(std::string_view(view).substr(start, end - start), read_as))
          << view.substr(start, end - start);
    EXPECT_EQ(start, view.size()) << "the view ends with a line break";
  }
}

TEST(Printable, JudgesUcsViewsByTheirBytes) {
  // A UCS-2 "é" is E9 00: its 00 is a C0 control to a terminal reading bytes.
  EXPECT_EQ(Printable(std::string("\xE9\0", 2), csUcs2), "\xE9?");
  EXPECT_EQ(Printable("a\x85z", csUcs4), "a?z");
  EXPECT_EQ(Printable("type (no type)", csUcs2), "type (no type)");
}

}  // namespace
}  // namespace mimesplit
