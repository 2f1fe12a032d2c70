// Faults of the file system while the tool writes its files: something that
// is no regular file in the way of an output file, a limit on file size, a
// full small file system, a directory without write permission. Each gives
// the failure report counting the files written whole; the files written
// before stay whole and no cut file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// What stands at the n-th output name and is no regular file makes that
// write fail and is left as it was: a directory, a link to a file of someone
// else's (never written through), a dangling link (its target never
// created), a FIFO (never waited on).
TEST(FileSystemFaults, SomethingInTheWay) {
  enum TKind { kDirectory, kLinkToFile, kDanglingLink, kFifo };
  const struct {
    TKind kind;
    const char* name;
  } kinds[] = {{kDirectory, "directory"},
               {kLinkToFile, "link to a file"},
               {kDanglingLink, "dangling link"},
               {kFifo, "FIFO"}};
  for (const auto& kind : kinds) {
    for (int blocked = 1; blocked <= 3; ++blocked) {
      TScratchDir dir;
      TScratchDir elsewhere;
      WriteMessage(dir);
      const fs::path victim = elsewhere / "victim";
      const fs::path in_the_way = Output(dir, blocked);
      switch (kind.kind) {
        case kDirectory:
          fs::create_directory(in_the_way);
          break;
        case kLinkToFile:
          TFileWriter(victim) << "keep";
          fs::create_symlink(victim, in_the_way);
          break;
        case kDanglingLink:
          fs::create_symlink(victim, in_the_way);
          break;
        case kFifo:
          ASSERT_EQ(mkfifo(in_the_way.c_str(), 0600), 0);
          break;
      }
      const TToolRun run = RunTool(dir.Path(), "in.eml", 30);
      const std::string where = std::string(kind.name) + " as file " + std::to_string(blocked);
      EXPECT_EQ(run.exit_status, 0) << where << ": killed after " << run.seconds << " s";
      EXPECT_EQ(run.out, FailureReport(blocked - 1)) << where;
      const char* texts[] = {"one\r\n", "two\r\n"};
      for (int n = 1; n < blocked; ++n) EXPECT_EQ(ReadFile(Output(dir, n)), texts[n - 1]) << where;
      for (int n = blocked + 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(Output(dir, n))) << where;
      switch (kind.kind) {
        case kDirectory:
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(in_the_way))) << where;
          break;
        case kLinkToFile:
          EXPECT_EQ(ReadFile(victim), "keep") << where;
          EXPECT_TRUE(fs::is_symlink(fs::symlink_status(in_the_way))) << where;
          break;
        case kDanglingLink:
          EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << where;
          EXPECT_TRUE(fs::is_symlink(fs::symlink_status(in_the_way))) << where;
          break;
        case kFifo:
          EXPECT_EQ(fs::symlink_status(in_the_way).type(), fs::file_type::fifo) << where;
          break;
      }
    }
  }
}

// While it is set, files written by this process and its children may grow
// to limit bytes; a write past it fails (SIGXFSZ is ignored, so it does not
// kill the writer).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit lower{limit, saved_.rlim_max};
    ok_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

// The second part holds 1 MB and files may hold 64 KiB: its write stops
// part-way. The file it cut short is removed; the first stays whole.
TEST(FileSystemFaults, FileSizeLimit) {
  TScratchDir dir;
  WriteMessage(dir, 1000000);
  TToolRun run;
  {
    TFileSizeLimit limit(65536);
    ASSERT_TRUE(limit.Ok());
    run = RunTool(dir.Path(), "in.eml");
  }
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, FailureReport(1));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "one\r\n");
  EXPECT_FALSE(fs::exists(Output(dir, 2)));
  EXPECT_FALSE(fs::exists(Output(dir, 3)));
}

// The tool runs in a file system of 64 KiB, reading the message through a
// link to it, and the second part holds 1 MB: the disk fills part-way
// through its write. The file it cut short is removed; the first stays whole.
TEST(FileSystemFaults, FullSmallFileSystem) {
  TScratchDir dir;
  TScratchDir mount_point;
  if (mount("mimesplit-survival", mount_point.Path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteMessage(dir, 1000000);
  fs::create_symlink(dir / "in.eml", mount_point / "in.eml");
  const TToolRun run = RunTool(mount_point.Path(), "in.eml");
  const std::string first = ReadFile(Output(mount_point, 1));
  const bool second_left = fs::exists(Output(mount_point, 2));
  const bool third_left = fs::exists(Output(mount_point, 3));
  umount(mount_point.Path().c_str());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, FailureReport(1));
  EXPECT_EQ(first, "one\r\n");
  EXPECT_FALSE(second_left);
  EXPECT_FALSE(third_left);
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
