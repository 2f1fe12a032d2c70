// The mbox example of docs/library.md, compiled as the guide prints it (the
// build copies the block out of the guide), run on an mbox of two messages.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include <support/scratch_dir.h>

// The guide's block, with its own includes.
#include "mbox_example.inc"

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

}  // namespace
}  // namespace mimesplit
