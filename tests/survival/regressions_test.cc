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

}  // namespace
}  // namespace mimesplit::survival
