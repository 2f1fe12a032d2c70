// The split job called directly: what it writes and what it reports, with no
// console of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <app/split/split_job.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

std::string TextPart(const std::string& subtype, const std::string& body) {
  return "Content-Type: text/" + subtype + "\r\n\r\n" + body;
}

std::string Multipart(const std::vector<std::string>& parts) {
  std::string m = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  for (const std::string& p : parts) m += "--b1\r\n" + p + "\r\n";
  return m + "--b1--\r\n";
}

// Four text children around a binary one: one.txt, two.htm, three.txt,
// four.txt.
const std::string kFourTexts =
    Multipart({TextPart("plain", "one"), TextPart("HTML", "<p>two</p>"),
               "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh",
               TextPart("plain", "three"), TextPart("plain", "four")});

class SplitJob : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    platform::WriteWholeFile(Path(name), bytes);
  }
  std::string Read(const std::string& name) { return platform::ReadWholeFile(Path(name)); }
  bool Exists(const std::string& name) {
    struct stat st;
    return ::lstat(Path(name).c_str(), &st) == 0;
  }

  test::TScratchDir scratch_{"mimesplit-job"};
  const std::string dir_ = scratch_.Path().string();
};

// The exception a failed job holds, rethrown and caught as E.
template <typename E>
bool FailedWith(const TSplitResult& result) {
  if (!result.Failure) return false;
  try {
    std::rethrow_exception(result.Failure);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST_F(SplitJob, WritesEveryTextChildUnderTheBase) {
  Write("m.eml", kFourTexts);
  const TSplitResult result = SplitMessage(Path("m.eml"), Path("out"));
  EXPECT_FALSE(result.Failed);
  EXPECT_FALSE(result.Failure);
  EXPECT_EQ(result.TextParts, 4);
  EXPECT_EQ(result.FilesWritten, 4);
  EXPECT_EQ(Read("out.1.txt"), "one\r\n");
  EXPECT_EQ(Read("out.2.htm"), "<p>two</p>\r\n");
  EXPECT_EQ(Read("out.3.txt"), "three\r\n");
  EXPECT_EQ(Read("out.4.txt"), "four\r\n");
  EXPECT_FALSE(Exists("out.5.txt"));
}

TEST_F(SplitJob, SinglePartMessageWritesNothing) {
  Write("m.eml", "Subject: s\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
  const TSplitResult result = SplitMessage(Path("m.eml"), Path("out"));
  EXPECT_FALSE(result.Failed);
  EXPECT_EQ(result.TextParts, 0);
  EXPECT_EQ(result.FilesWritten, 0);
  EXPECT_FALSE(Exists("out.1.txt"));
}

// A name in the way of the n-th file (a directory, a FIFO, a link) stops the
// job there: n - 1 files whole, n text parts reached, nothing after, and the
// thing in the way left as it was. The FIFO has no reader: a job that opened
// it for writing would hang here.
TEST_F(SplitJob, FailsAtTheFileInTheWayAfterTheFilesBefore) {
  enum TMake { kDirectory, kFifo, kLinkToTheMessage };
  struct Case {
    const char* make;  // what stands in the way, as a shell would make it
    TMake kind;
    const char* blocked;
    int32_t written;
  };
  const Case cases[] = {
      {"mkdir out.1.txt", kDirectory, "out.1.txt", 0},
      {"mkdir out.3.txt", kDirectory, "out.3.txt", 2},
      {"mkfifo out.2.htm", kFifo, "out.2.htm", 1},
      {"mkfifo out.4.txt", kFifo, "out.4.txt", 3},
      {"ln -s m.eml out.1.txt", kLinkToTheMessage, "out.1.txt", 0},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path()))
      if (entry.path().filename().string().rfind("out.", 0) == 0)
        std::filesystem::remove_all(entry.path());
    Write("m.eml", kFourTexts);
    switch (c.kind) {
      case kDirectory:
        ASSERT_TRUE(std::filesystem::create_directory(Path(c.blocked))) << c.make;
        break;
      case kFifo:
        ASSERT_EQ(::mkfifo(Path(c.blocked).c_str(), 0666), 0) << c.make;
        break;
      case kLinkToTheMessage:
        std::filesystem::create_symlink("m.eml", Path(c.blocked));
        break;
    }
    struct stat before;
    ASSERT_EQ(::lstat(Path(c.blocked).c_str(), &before), 0);

    const TSplitResult result = SplitMessage(Path("m.eml"), Path("out"));
    EXPECT_TRUE(result.Failed) << c.make;
    EXPECT_TRUE(FailedWith<std::system_error>(result)) << c.make;
    EXPECT_EQ(result.FilesWritten, c.written) << c.make;
    EXPECT_EQ(result.TextParts, c.written + 1) << c.make;
    const char* const names[] = {"out.1.txt", "out.2.htm", "out.3.txt", "out.4.txt"};
    const char* const bodies[] = {"one\r\n", "<p>two</p>\r\n", "three\r\n", "four\r\n"};
    for (int32_t n = 0; n < c.written; ++n) EXPECT_EQ(Read(names[n]), bodies[n]) << c.make;
    for (int32_t n = c.written + 1; n < 4; ++n) EXPECT_FALSE(Exists(names[n])) << c.make;
    struct stat after;
    ASSERT_EQ(::lstat(Path(c.blocked).c_str(), &after), 0) << c.make;
    EXPECT_EQ(before.st_mode & S_IFMT, after.st_mode & S_IFMT) << c.make;
    EXPECT_EQ(before.st_ino, after.st_ino) << c.make;
  }
  EXPECT_EQ(Read("m.eml"), kFourTexts);  // the link's target untouched
}

// An output name that is a hard link to another file (ln victim out.1.txt):
// the name gets the new bytes, the other file keeps its own. A plain old
// file is replaced as well, its permission bits kept.
TEST_F(SplitJob, OutputNameHardLinkedElsewhereLeavesTheOtherFile) {
  Write("m.eml", kFourTexts);
  Write("victim", "precious");
  ASSERT_EQ(::link(Path("victim").c_str(), Path("out.1.txt").c_str()), 0);
  Write("out.2.htm", std::string(5000, 'o'));
  ASSERT_EQ(::chmod(Path("out.2.htm").c_str(), 0600), 0);

  const TSplitResult result = SplitMessage(Path("m.eml"), Path("out"));
  EXPECT_FALSE(result.Failed);
  EXPECT_EQ(result.FilesWritten, 4);
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_EQ(Read("out.1.txt"), "one\r\n");
  EXPECT_EQ(Read("out.2.htm"), "<p>two</p>\r\n");
  struct stat st;
  ASSERT_EQ(::stat(Path("out.2.htm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 6u) << "m.eml, victim and four outputs; no temporary file stays";
}

// A body bigger than the file size limit fails while its file is being
// written, blocks after the first: counted as reached, its file removed, the
// files before whole, and an old file under its name gone with it.
TEST_F(SplitJob, WriteFailingInsideABigBodyRemovesItsFile) {
  const std::string big(3 << 20, 'x');
  Write("m.eml",
        Multipart({TextPart("plain", "one"), TextPart("plain", big), TextPart("plain", "three")}));
  Write("out.2.txt", "old");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const TSplitResult result = SplitMessage(Path("m.eml"), Path("out"));
    if (!result.Failed || !FailedWith<std::system_error>(result)) _exit(3);
    _exit(result.TextParts == 2 && result.FilesWritten == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: no write failure, 4: counts";
  EXPECT_EQ(Read("out.1.txt"), "one\r\n");
  EXPECT_FALSE(Exists("out.2.txt"));
  EXPECT_FALSE(Exists("out.3.txt"));
}

TEST_F(SplitJob, FailuresBeforeAnyTextPart) {
  // No such file.
  TSplitResult result = SplitMessage(Path("missing.eml"), Path("out"));
  EXPECT_TRUE(result.Failed);
  EXPECT_TRUE(FailedWith<std::system_error>(result));
  EXPECT_EQ(result.TextParts, 0);

  // A Date naming a day that does not exist ends the job before the tree.
  Write("m.eml", "Date: Tue, 31 Feb 2023 10:00:00 +0000\r\n" + kFourTexts);
  result = SplitMessage(Path("m.eml"), Path("out"));
  EXPECT_TRUE(result.Failed);
  EXPECT_TRUE(FailedWith<TMimeError>(result));
  EXPECT_EQ(result.TextParts, 0);
  EXPECT_EQ(result.FilesWritten, 0);
  EXPECT_FALSE(Exists("out.1.txt"));
}

}  // namespace
}  // namespace mimesplit
