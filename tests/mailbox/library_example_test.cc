// The examples of docs/library.md, compiled as the guide prints them (the
// build copies the blocks out of the guide) and run.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include <mimesplit/platform/files.h>
#include <support/scratch_dir.h>

// The guide's blocks, with their own includes.
#include "mbox_example.inc"
#include "writer_example.inc"

namespace mimesplit {
namespace {

TEST(LibraryGuide, MboxExampleListsEveryMessage) {
  test::TScratchDir dir;
  const std::string first =
      "From ann@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody\n\n";
  // An encoded word (RFC 2047) and a quoted "From " line in the body.
  const std::string second =
      "From bob@example.org Tue Jan  2 00:00:00 2024\nSubject: =?UTF-8?Q?caf=C3=A9?=\n\n"
      ">From the body\n";
  dir.Write("box", first + second);
  std::ostringstream out;
  ListMbox((dir / "box").string(), out);
  EXPECT_EQ(out.str(), "1 at 0 from ann@example.org: one\n2 at " + std::to_string(first.size()) +
                           " from bob@example.org: caf\xC3\xA9\n");
}

TEST(LibraryGuide, WriterExampleCountsThePartsOfEveryMessageInOrder) {
  test::TScratchDir dir;
  std::string box;
  // Message i has i parts below its multipart root.
  for (int i = 1; i <= 40; ++i) {
    box += "From x d\nSubject: s" + std::to_string(i) +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (int k = 0; k < i; ++k) box += "--b\n\npart\n";
    box += "--b--\n\n";
  }
  dir.Write("box", box);
  const std::string path = (dir / "box").string(), out = (dir / "out").string();
  int fd = -1;
  ASSERT_FALSE(platform::OpenForWriting(out, &fd));
  EXPECT_EQ(CountParts({path, (dir / "missing").string()}, fd), 0);
  ASSERT_FALSE(platform::CloseForWriting(fd));
  std::string expected;
  for (int i = 1; i <= 40; ++i)
    expected += path + " " + std::to_string(i) + " " + std::to_string(i + 1) + " s" +
                std::to_string(i) + "\n";
  const std::string lines = test::ReadFile(out);
  EXPECT_EQ(lines.substr(0, expected.size()), expected);
  EXPECT_EQ(lines.substr(expected.size()).rfind((dir / "missing").string() + " error ", 0), 0u)
      << lines.substr(expected.size());
}

}  // namespace
}  // namespace mimesplit
