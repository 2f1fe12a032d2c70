#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <mimesplit/platform/platform.h>
#include <support/scratch_dir.h>

namespace mimesplit::platform {
namespace {

TEST(CodePageFromCodeset, MapsWindowsNamesAndNumbers) {
  struct Case {
    const char* codeset;
    int code_page;
  };
  const Case cases[] = {
      {"CP1251", 1251},         {"cp1250", 1250},     {"WINDOWS-1251", 1251},
      {"windows-1257", 1257},   {"1253", 1253},       {"UTF-8", 1252},
      {"ANSI_X3.4-1968", 1252}, {"ISO-8859-5", 1252}, {"", 1252},
      {"KOI8-R", 1252},         {"CP", 1252},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageFromCodeset(c.codeset), c.code_page) << c.codeset;
}

TEST(SystemCodePage, SeamOverridesLocale) {
  SetCodePageForTesting(1251);
  EXPECT_EQ(SystemCodePage(), 1251);
  SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(SystemCodePage(), 1252);  // the C locale of a test run is ASCII
}

TEST(LocalUtcOffsetMinutes, HonoursTzAndSeam) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC-5:30", 1);  // POSIX sign: 5:30 east of UTC
  tzset();
  EXPECT_EQ(LocalUtcOffsetMinutes(), 330);
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(LocalUtcOffsetMinutes(), -300);
  SetUtcOffsetForTesting(60);
  EXPECT_EQ(LocalUtcOffsetMinutes(), 60);
  SetUtcOffsetForTesting(std::nullopt);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// In a child, so the test's own limits stay as they were.
TEST(RaiseOpenFileLimit, LiftsTheSoftLimitToTheHardOne) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    limit.rlim_max = 300;
    limit.rlim_cur = 40;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    if (RaiseOpenFileLimit() != 300) ::_exit(4);
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != 300) ::_exit(5);
    // Already there: nothing changes.
    if (RaiseOpenFileLimit() != 300) ::_exit(6);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TimeSeparator, IsColon) { EXPECT_EQ(TimeSeparator(), ":"); }

// The width is the one the terminal holds now (a resize shows at the next
// call); a pipe, or a terminal that was never given a size, has none.
TEST(TerminalColumns, AsTheTerminalSaysOrNone) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(TerminalColumns(pipe_fds[1]), std::nullopt);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  for (const unsigned short columns : {132, 80, 0}) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(TerminalColumns(slave),
              columns == 0 ? std::nullopt : std::optional<unsigned>(columns))
        << columns;
  }
  ::close(slave);
  ::close(master);
}

class FileTest : public ::testing::Test {
 protected:
  test::TScratchDir scratch_{"mimesplit-platform"};
  const std::string dir_ = scratch_.Path().string();
};

TEST_F(FileTest, ExistenceRules) {
  EXPECT_FALSE(IsExistingFile(dir_));  // a directory is no file
  EXPECT_FALSE(IsExistingFile(dir_ + "/missing"));
  WriteWholeFile(dir_ + "/a", "x");
  EXPECT_TRUE(IsExistingFile(dir_ + "/a"));
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(IsExistingFile(dir_ + "/fifo"));
  EXPECT_TRUE(IsExistingFile("/dev/null"));
}

TEST_F(FileTest, WriteTruncatesAndReadRoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const std::string path = dir_ + "/f";
  WriteWholeFile(path, std::string(10000, 'z'));
  WriteWholeFile(path, bytes);
  EXPECT_EQ(ReadWholeFile(path), bytes);
  WriteWholeFile(path, "");
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_EQ(ReadWholeFile("/dev/null"), "");
}

TEST_F(FileTest, FailuresThrow) {
  EXPECT_THROW(ReadWholeFile(dir_ + "/missing"), std::system_error);
  EXPECT_THROW(ReadWholeFile(dir_), std::system_error);  // reading a directory fails
  EXPECT_THROW(WriteWholeFile(dir_, "x"), std::system_error);
  EXPECT_THROW(WriteWholeFile(dir_ + "/no/such/dir", "x"), std::system_error);
}

// Whatever stands at the output name and is not a regular file is refused
// and left as it was; nothing is written through a link, not even to create
// the missing file a dangling link names.
TEST_F(FileTest, WriteRefusesWhatIsNoRegularFile) {
  const std::string victim = dir_ + "/victim";
  WriteWholeFile(victim, "keep");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_THROW(WriteWholeFile(link, "evil"), std::system_error);
  EXPECT_EQ(ReadWholeFile(victim), "keep");

  const std::string dangling = dir_ + "/dangling";
  ASSERT_EQ(symlink((dir_ + "/planted").c_str(), dangling.c_str()), 0);
  EXPECT_THROW(WriteWholeFile(dangling, "evil"), std::system_error);
  EXPECT_FALSE(IsExistingFile(dir_ + "/planted"));

  // A FIFO nobody reads would block an open for writing forever.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(WriteWholeFile(fifo, "evil"), std::system_error);
  // One with a reader opens, and is still refused before a byte goes in.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(WriteWholeFile(fifo, "evil"), std::system_error);
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0);  // no writer left, nothing was written
  close(reader);

  if (access("/dev/full", W_OK) == 0) {
    EXPECT_THROW(WriteWholeFile("/dev/full", "x"), std::system_error);
  }
}

// The write runs in a child limited to files of 4 KiB: the file it cuts short
// is removed, and one written whole before it stays.
TEST_F(FileTest, FailedWriteLeavesNoCutFile) {
  const std::string whole = dir_ + "/whole";
  const std::string cut = dir_ + "/cut";
  WriteWholeFile(cut, "old content");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    try {
      WriteWholeFile(whole, std::string(4096, 'w'));
    } catch (const std::system_error&) {
      _exit(3);
    }
    try {
      WriteWholeFile(cut, std::string(10000, 'c'));
    } catch (const std::system_error& e) {
      _exit(e.code() == std::errc::file_too_large ? 0 : 4);
    }
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: first write failed, 4: other error, "
                                       "5: second write succeeded";
  EXPECT_EQ(ReadWholeFile(whole), std::string(4096, 'w'));
  EXPECT_FALSE(IsExistingFile(cut));
}

// The bytes read are the program's own: a file cut short or rewritten after
// it was read leaves them as they were. (A mapped file would kill the reader
// with SIGBUS at the first touch of a page past the new end.)
TEST_F(FileTest, BytesReadOutliveChangesOfTheFile) {
  const std::string path = dir_ + "/m";
  std::string text;
  for (int i = 0; text.size() < 3 * 65536; ++i) text += "line " + std::to_string(i) + "\r\n";
  WriteWholeFile(path, text);
  for (bool stop_at_nul : {false, true}) {
    TFileBytes bytes = ReadFileBytes(path, stop_at_nul);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_EQ(std::string(bytes.data.get(), bytes.size), text) << stop_at_nul;
    WriteWholeFile(path, text);
  }
}

// A sparse file of 100 GB with a short text at its start: reading to the
// first NUL costs what is read, not what the file's size says.
TEST_F(FileTest, SparseFileIsReadToItsFirstNul) {
  const std::string path = dir_ + "/sparse";
  const std::string text = "Subject: x\r\n\r\nbody\r\n";
  WriteWholeFile(path, text);
  if (truncate(path.c_str(), off_t{100} * 1000 * 1000 * 1000) != 0)
    GTEST_SKIP() << "no sparse file of 100 GB here: " << std::strerror(errno);
  TFileBytes bytes = ReadFileBytes(path, /*stop_at_nul=*/true);
  ASSERT_GT(bytes.size, text.size());
  EXPECT_LE(bytes.size, std::size_t{1} << 22);
  EXPECT_EQ(std::string(bytes.data.get(), text.size() + 1), text + '\0');
}

}  // namespace
}  // namespace mimesplit::platform
