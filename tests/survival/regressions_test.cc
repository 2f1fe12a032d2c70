// Faults that hostile input found, each kept as the smallest run of the tool
// that showed it.
#include <gtest/gtest.h>

#include <string>

#include "survival/tool_run.h"

namespace mimesplit::survival {
namespace {

// A NUL byte ends the message, so nothing after the first one can matter:
// an endless stream of NULs (a device, a pipe) must end the reading at once,
// not fill memory until the system kills the tool.
TEST(Regressions, EndlessStreamOfNulBytesEndsAtTheFirst) {
  TScratchDir dir;
  const TToolRun run = RunTool(dir.Path(), "/dev/zero", 5);
  EXPECT_EQ(run.exit_status, 0) << "killed after " << run.seconds << " s, peak " << run.peak_mib
                                << " MiB";
  EXPECT_EQ(run.out, DoneReport(0));
}

// The same for a file: one that begins with a NUL is an empty message, and
// loading it must not bring all of it into memory (a sparse file of 1 GiB
// takes no disk space).
TEST(Regressions, FileBeginningWithNulIsNotLoadedWhole) {
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << std::string_view("\0", 1);
  }
  fs::resize_file(dir / "in.eml", std::uintmax_t{1} << 30);
  const TToolRun run = RunTool(dir.Path(), "in.eml", 60);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, DoneReport(0));
  EXPECT_LE(run.peak_mib, 128) << "a message of no lines held in memory whole";
}

// A short message at the start of a sparse file of 100 GB: the text ends at
// the first NUL, so the run costs what a short message costs. The line list
// was once sized from the file's size and the run failed for want of 50 GB.
TEST(Regressions, ShortMessageAtTheStartOfAHugeSparseFile) {
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=bb\r\n\r\n"
      << "--bb\r\nContent-Type: text/plain\r\n\r\nshort\r\n--bb--\r\n";
  }
  std::error_code refused;
  fs::resize_file(dir / "in.eml", std::uintmax_t{100} * 1000 * 1000 * 1000, refused);
  if (refused) GTEST_SKIP() << "no sparse file of 100 GB here: " << refused.message();
  const TToolRun run = RunTool(dir.Path(), "in.eml", 60);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, DoneReport(1));
  EXPECT_EQ(ReadFile(dir / "in.eml.1.txt"), "short\r\n");
  EXPECT_LE(run.peak_mib, 128) << "the file's size, not its text, decided the memory";
}

}  // namespace
}  // namespace mimesplit::survival
