// Faults of the file system while the tool writes its files: a directory in
// the way of an output file, a full device, a full small file system, a
// directory without write permission. Each gives the failure report counting
// the files written whole, and the files written before stay whole.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "survival/tool_run.h"

namespace mimesplit::survival {
namespace {

// Three text parts; the second is big enough to overflow a small file system.
void WriteMessage(const TScratchDir& dir, std::size_t second_size = 3) {
  TFileWriter w(dir / "in.eml");
  w << "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=bb\r\n\r\n"
    << "--bb\r\nContent-Type: text/plain\r\n\r\none\r\n"
    << "--bb\r\nContent-Type: text/plain\r\n\r\n";
  std::string line(998, 'x');
  for (std::size_t done = 0; done + 3 < second_size; done += line.size() + 2) w << line << "\r\n";
  w << "two\r\n"
    << "--bb\r\nContent-Type: text/plain\r\n\r\nthree\r\n--bb--\r\n";
}

fs::path Output(const TScratchDir& dir, int n) {
  return dir / ("in.eml." + std::to_string(n) + ".txt");
}

TEST(FileSystemFaults, DirectoryInTheWay) {
  for (int blocked = 1; blocked <= 3; ++blocked) {
    TScratchDir dir;
    WriteMessage(dir);
    fs::create_directory(Output(dir, blocked));
    TToolRun run = RunTool(dir.Path(), "in.eml");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, FailureReport(blocked - 1)) << "file " << blocked << " blocked";
    const char* texts[] = {"one\r\n", "two\r\n"};
    for (int n = 1; n < blocked; ++n) EXPECT_EQ(ReadFile(Output(dir, n)), texts[n - 1]);
    for (int n = blocked + 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(Output(dir, n)));
  }
}

// The third output name leads to /dev/full: creating it works, writing fails.
TEST(FileSystemFaults, FullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TScratchDir dir;
  WriteMessage(dir);
  fs::create_symlink("/dev/full", Output(dir, 3));
  TToolRun run = RunTool(dir.Path(), "in.eml");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, FailureReport(2));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "one\r\n");
  EXPECT_EQ(ReadFile(Output(dir, 2)), "two\r\n");
}

// The second output name leads into a file system of 64 KiB, and the second
// part holds 1 MB: the write stops part-way.
TEST(FileSystemFaults, FullSmallFileSystem) {
  TScratchDir dir;
  TScratchDir mount_point;
  if (mount("mimesplit-survival", mount_point.Path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteMessage(dir, 1000000);
  fs::create_symlink(mount_point / "second.txt", Output(dir, 2));
  TToolRun run = RunTool(dir.Path(), "in.eml");
  umount(mount_point.Path().c_str());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, FailureReport(1));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "one\r\n");
  EXPECT_FALSE(fs::exists(Output(dir, 3)));
}

// Permissions do not stop root, so this runs for other users only.
TEST(FileSystemFaults, ReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TScratchDir dir;
  WriteMessage(dir);
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  TToolRun run = RunTool(dir.Path(), "in.eml");
  fs::permissions(dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, FailureReport(0));
  EXPECT_FALSE(fs::exists(Output(dir, 1)));
}

}  // namespace
}  // namespace mimesplit::survival
