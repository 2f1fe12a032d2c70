#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>
#include <support/scratch_dir.h>

namespace mimesplit::platform {
namespace {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    WriteWholeFile(root_ + "/victim", "keep");
  }

  std::string In(const std::string& name) const { return dir_ + "/" + name; }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
  }

  // What may stand in the way of a name; "none" leaves it free.
  void Plant(const std::string& kind, const std::string& name) {
    const std::string path = In(name);
    const std::string victim = root_ + "/victim";
    int result = 0;
    if (kind == "file") {
      WriteWholeFile(path, "old");
    } else if (kind == "link") {
      result = symlink(victim.c_str(), path.c_str());
    } else if (kind == "dangling") {
      result = symlink((root_ + "/planted").c_str(), path.c_str());
    } else if (kind == "directory") {
      result = mkdir(path.c_str(), 0700);
    } else if (kind == "fifo") {
      result = mkfifo(path.c_str(), 0600);
    } else if (kind == "hardlink") {
      // A second name of a file outside: writing into it would change that file.
      result = link(victim.c_str(), path.c_str());
    }
    ASSERT_EQ(result, 0) << kind;
  }

  // Nothing outside the directory changed, and nothing was made there.
  void ExpectOutsideUntouched() const {
    EXPECT_EQ(ReadWholeFile(root_ + "/victim"), "keep");
    EXPECT_FALSE(IsExistingFile(root_ + "/planted"));
  }

  test::TScratchDir scratch_{"mimesplit-files"};
  const std::string root_ = scratch_.Path().string();
  const std::string dir_ = root_ + "/d";
};

TEST_F(DirectoryTest, OpenTakesOnlyARealDirectory) {
  ASSERT_EQ(symlink(dir_.c_str(), (root_ + "/dirlink").c_str()), 0);
  ASSERT_EQ(mkdir(In("sub").c_str(), 0700), 0);
  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {dir_, true},
      {dir_ + "/", true},
      {dir_ + "//", true},
      {root_ + "/dirlink", false},
      {root_ + "/dirlink/", false},  // the slash would otherwise follow the link
      {root_ + "/dirlink//", false},
      // "." and ".." at the end would otherwise go through the link too.
      {root_ + "/dirlink/.", false},
      {root_ + "/dirlink/./", false},
      {root_ + "/dirlink/./.", false},
      {root_ + "/dirlink/..", false},
      {dir_ + "/.", true},
      {dir_ + "/./", true},
      {dir_ + "/sub/..", true},
      // A link before the last component is the user's own path.
      {root_ + "/dirlink/sub", true},
      {root_ + "/victim", false},
      {root_ + "/missing", false},
  };
  for (const Case& c : cases) {
    TDirectory dir;
    EXPECT_EQ(!dir.Open(c.path), c.opens) << c.path;
    EXPECT_EQ(dir.IsOpen(), c.opens) << c.path;
  }
  TDirectory dir;
  EXPECT_EQ(dir.Open(root_ + "/victim"), std::errc::not_a_directory);
  EXPECT_EQ(dir.Open(root_ + "/missing"), std::errc::no_such_file_or_directory);
  // "sub/.." is the directory sub is in.
  ASSERT_FALSE(dir.Open(In("sub/..")));
  TNewFile probe;
  ASSERT_FALSE(dir.CreateNewFile("probe", probe));
  ASSERT_FALSE(probe.Finish());
  EXPECT_TRUE(IsExistingFile(In("probe")));
}

// Whatever holds the name, it is never opened, followed or changed: every
// way of being taken reads as "exists", so a caller can number the name.
TEST_F(DirectoryTest, CreateNewFileNeverUsesAnExistingName) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  for (const char* kind : {"file", "link", "dangling", "directory", "fifo", "hardlink"}) {
    SCOPED_TRACE(kind);
    Plant(kind, kind);
    TNewFile file;
    EXPECT_EQ(dir.CreateNewFile(kind, file), std::errc::file_exists);
    EXPECT_FALSE(file.IsOpen());
    ExpectOutsideUntouched();
  }
  EXPECT_EQ(ReadWholeFile(In("file")), "old");

  TNewFile file;
  ASSERT_FALSE(dir.CreateNewFile("new", file));
  ASSERT_FALSE(file.Write("first "));
  ASSERT_FALSE(file.Write(std::string(100000, 'x')));
  ASSERT_FALSE(file.Finish());
  EXPECT_EQ(ReadWholeFile(In("new")), "first " + std::string(100000, 'x'));
}

// A name is one component of this directory, never a way out of it.
TEST_F(DirectoryTest, NamesThatAreNoPlainComponentAreRefused) {
  ASSERT_EQ(mkdir(In("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink(root_.c_str(), In("up").c_str()), 0);
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  const std::string names[] = {
      "", ".", "..", "sub/x", "up/escaped", "../escaped", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    TNewFile file;
    EXPECT_EQ(dir.CreateNewFile(name, file), std::errc::invalid_argument) << name;
    EXPECT_EQ(dir.ReplaceFile(name, "x"), std::errc::invalid_argument) << name;
    EXPECT_EQ(dir.RemoveFile(name, {}), std::errc::invalid_argument) << name;
    EXPECT_EQ(dir.CreateDirectory(name), std::errc::invalid_argument) << name;
    TDirectory opened;
    EXPECT_EQ(dir.OpenDirectory(name, opened), std::errc::invalid_argument) << name;
    EXPECT_FALSE(opened.IsOpen());
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"sub", "up"}));
  EXPECT_FALSE(IsExistingFile(root_ + "/escaped"));
  EXPECT_FALSE(IsExistingFile(In("sub/x")));
}

// Files go where the directory is now, not where its path led when opened.
TEST_F(DirectoryTest, HandleFollowsTheDirectoryNotItsPath) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  ASSERT_EQ(rename(dir_.c_str(), (root_ + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  TNewFile file;
  ASSERT_FALSE(dir.CreateNewFile("a", file));
  ASSERT_FALSE(file.Finish());
  EXPECT_TRUE(IsExistingFile(root_ + "/moved/a"));
  EXPECT_TRUE(Entries().empty());
}

// A file not finished goes with its handle, but only while the name is still
// that file; moved or assigned over, it stays with its new owner.
TEST_F(DirectoryTest, CreateDirectoryMakesANewDirectoryThatOpensInsideTheHandle) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  // Moved after opening: the directory goes where the handle is.
  ASSERT_EQ(rename(dir_.c_str(), (root_ + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_FALSE(dir.CreateDirectory("m"));
  struct stat st {};
  ASSERT_EQ(lstat((root_ + "/moved/m").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(Entries().empty());
  TDirectory made;
  ASSERT_FALSE(dir.OpenDirectory("m", made));
  TNewFile file;
  ASSERT_FALSE(made.CreateNewFile("part.txt", file));
  ASSERT_FALSE(file.Write("x"));
  ASSERT_FALSE(file.Finish());
  EXPECT_EQ(ReadWholeFile(root_ + "/moved/m/part.txt"), "x");
  // Made once: the second time the name is taken.
  EXPECT_EQ(dir.CreateDirectory("m"), std::errc::file_exists);
}

TEST_F(DirectoryTest, CreateDirectoryNeverUsesATakenNameNorGoesThroughALink) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  for (const std::string kind : {"file", "link", "dangling", "directory", "fifo"}) {
    const std::string name = "taken-" + kind;
    Plant(kind, name);
    EXPECT_EQ(dir.CreateDirectory(name), std::errc::file_exists) << kind;
    struct stat st {};
    ASSERT_EQ(lstat(In(name).c_str(), &st), 0) << kind;
    EXPECT_EQ(S_ISLNK(st.st_mode), kind == "link" || kind == "dangling") << kind;
  }
  EXPECT_EQ(ReadWholeFile(In("taken-file")), "old");
  ExpectOutsideUntouched();
}

TEST_F(DirectoryTest, OpenDirectoryTakesOnlyARealDirectory) {
  ASSERT_EQ(mkdir(In("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink(In("sub").c_str(), In("link").c_str()), 0);
  WriteWholeFile(In("file"), "x");
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  TDirectory out;
  EXPECT_EQ(dir.OpenDirectory("link", out), std::errc::not_a_directory);
  EXPECT_EQ(dir.OpenDirectory("file", out), std::errc::not_a_directory);
  EXPECT_EQ(dir.OpenDirectory("absent", out), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(out.IsOpen());
  ASSERT_FALSE(dir.OpenDirectory("sub", out));
  EXPECT_TRUE(out.IsOpen());
  // An existing directory is the caller's to take: opened, not made anew.
  EXPECT_EQ(dir.CreateDirectory("sub"), std::errc::file_exists);
}

TEST_F(DirectoryTest, UnfinishedFileIsRemovedOnlyWhileItIsStillThatFile) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  {
    TNewFile file;
    ASSERT_FALSE(dir.CreateNewFile("dropped", file));
    ASSERT_FALSE(file.Write("partial"));
  }
  EXPECT_FALSE(IsExistingFile(In("dropped")));
  {
    TNewFile file;
    ASSERT_FALSE(dir.CreateNewFile("swapped", file));
    // Someone puts another file under the name before the handle goes.
    WriteWholeFile(In("other"), "theirs");
    ASSERT_EQ(rename(In("other").c_str(), In("swapped").c_str()), 0);
  }
  EXPECT_EQ(ReadWholeFile(In("swapped")), "theirs");
  {
    TNewFile first;
    ASSERT_FALSE(dir.CreateNewFile("moved", first));
    TNewFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    ASSERT_FALSE(second.Write("whole"));
    TNewFile third;
    third = std::move(second);
    ASSERT_FALSE(third.Finish());
  }
  EXPECT_EQ(ReadWholeFile(In("moved")), "whole");
}

TEST_F(DirectoryTest, RemoveFileTakesOnlyTheFileIdentified) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  TNewFile file;
  ASSERT_FALSE(dir.CreateNewFile("a", file));
  const TFileIdentity made = file.Identity();
  ASSERT_FALSE(file.Finish());
  Plant("file", "b");
  EXPECT_EQ(dir.RemoveFile("b", made), std::errc::file_exists);
  EXPECT_EQ(dir.RemoveFile("missing", made), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(dir.RemoveFile("a", made));
  EXPECT_EQ(Entries(), std::set<std::string>{"b"});
}

// Only a regular file is replaced, as one step and with its permission bits;
// anything else at the name stays as it was, and no temporary file is left
// either way.
TEST_F(DirectoryTest, ReplaceFileReplacesOnlyARegularFile) {
  TDirectory dir;
  ASSERT_FALSE(dir.Open(dir_));
  struct Case {
    const char* kind;
    std::errc error;  // errc{} for success
  };
  const Case cases[] = {
      {"none", std::errc{}},
      {"file", std::errc{}},
      // The name gets a file of its own; the other name keeps the old bytes.
      {"hardlink", std::errc{}},
      {"link", std::errc::too_many_symbolic_link_levels},
      {"dangling", std::errc::too_many_symbolic_link_levels},
      {"directory", std::errc::is_a_directory},
      // Refused before it is opened: a FIFO without a reader would block.
      {"fifo", std::errc::invalid_argument},
  };
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Plant(c.kind, c.kind);
    const std::error_code error = dir.ReplaceFile(c.kind, "new bytes");
    if (c.error == std::errc{}) {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(ReadWholeFile(In(c.kind)), "new bytes");
    } else {
      EXPECT_EQ(error, c.error);
    }
    ExpectOutsideUntouched();
    expected.insert(c.kind);
    EXPECT_EQ(Entries(), expected);
  }
  struct stat st {};
  ASSERT_EQ(lstat(In("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(In("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  ASSERT_EQ(chmod(In("file").c_str(), 04640), 0);
  ASSERT_FALSE(dir.ReplaceFile("file", ""));
  EXPECT_EQ(ReadWholeFile(In("file")), "");
  ASSERT_EQ(stat(In("file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // no set-user bit on new bytes
}

// Writes that the system stops part way (a file size limit, in a child):
// the new file is removed, and a file being replaced keeps its old bytes.
TEST_F(DirectoryTest, FailedWritesLeaveNoCutFile) {
  Plant("file", "replaced");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    TDirectory dir;
    if (dir.Open(dir_)) _exit(3);
    {
      TNewFile file;
      if (dir.CreateNewFile("cut", file)) _exit(3);
      if (file.Write(std::string(10000, 'c')) != std::errc::file_too_large) _exit(4);
    }
    if (dir.ReplaceFile("replaced", std::string(10000, 'r')) != std::errc::file_too_large) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: setup, 4: new file, 5: replacement";
  EXPECT_EQ(Entries(), std::set<std::string>{"replaced"});
  EXPECT_EQ(ReadWholeFile(In("replaced")), "old");
}

// Standard input pointed at fd for the life of this object.
class TStdinFrom {
 public:
  explicit TStdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~TStdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

std::string Text(const TFileBytes& bytes) { return std::string(bytes.data.get(), bytes.size); }

// A stream larger than a pipe holds comes in many short reads, in pieces of
// odd sizes from a writer in a child; a NUL ends the read with it.
TEST_F(DirectoryTest, OutputStreamIsEmptiedWrittenWholeAndClosed) {
  const std::string path = In("out");
  WriteWholeFile(path, std::string(100, 'o'));
  int fd = -1;
  ASSERT_FALSE(OpenForWriting(path, &fd));
  // More than a pipe or a socket takes at once.
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  EXPECT_FALSE(WriteAllTo(fd, bytes));
  EXPECT_FALSE(CloseForWriting(fd));
  EXPECT_EQ(ReadWholeFile(path), bytes);
  EXPECT_EQ(OpenForWriting(In("absent/out"), &fd), std::errc::no_such_file_or_directory);
  EXPECT_EQ(WriteAllTo(-1, "x"), std::errc::bad_file_descriptor);
  int full = -1;
  if (!OpenForWriting("/dev/full", &full)) {
    EXPECT_EQ(WriteAllTo(full, "x"), std::errc::no_space_on_device);
    EXPECT_FALSE(CloseForWriting(full));
  }
}

TEST(ReadStandardInput, ReadsEveryPieceOfAPipeUpToTheFirstNul) {
  std::string stream;
  for (int i = 0; stream.size() < 1000000; ++i) stream += "line " + std::to_string(i) + "\r\n";
  struct Case {
    std::size_t nul_at;  // npos: none
    bool stop_at_nul;
    std::string expected;
  };
  const std::size_t npos = std::string::npos;
  const Case cases[] = {
      {npos, true, stream},
      {npos, false, stream},
      {700001, true, stream.substr(0, 700001) + '\0'},
      {700001, false, stream.substr(0, 700001) + '\0' + stream.substr(700002)},
      {0, true, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    std::string sent = stream;
    if (c.nul_at != npos) sent[c.nul_at] = '\0';
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      signal(SIGPIPE, SIG_IGN);  // a reader that stops early closes its end
      for (std::size_t done = 0; done < sent.size();) {
        const std::size_t piece = std::min<std::size_t>(997, sent.size() - done);
        const ssize_t n = write(fds[1], sent.data() + done, piece);
        if (n < 0) _exit(0);
        done += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    std::string got;
    {
      TStdinFrom in(fds[0]);
      got = Text(ReadStandardInput(c.stop_at_nul));
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(got.size(), c.expected.size()) << c.nul_at << " " << c.stop_at_nul;
    EXPECT_TRUE(got == c.expected) << c.nul_at << " " << c.stop_at_nul;
  }
}

// Once the NUL is in, nothing more is waited for: the writer here never
// closes its end. (An alarm ends the test should the read wait.)
TEST(ReadStandardInput, NulEndsTheReadWithoutWaitingForTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string sent("head\0tail", 9);
  ASSERT_EQ(write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  alarm(20);
  std::string got;
  {
    TStdinFrom in(fds[0]);
    got = Text(ReadStandardInput(/*stop_at_nul=*/true));
  }
  alarm(0);
  EXPECT_EQ(got, std::string("head\0", 5));
  close(fds[0]);
  close(fds[1]);
}

TEST_F(DirectoryTest, StandardInputFromAFileAndItsErrors) {
  // A file already partly read by someone else: the rest, whatever its size.
  WriteWholeFile(In("m"), "0123456789");
  const int file = open(In("m").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(lseek(file, 4, SEEK_SET), 4);
  {
    TStdinFrom in(file);
    EXPECT_EQ(Text(ReadStandardInput()), "456789");
  }
  close(file);

  const int directory = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  {
    TStdinFrom in(directory);
    try {
      ReadStandardInput();
      ADD_FAILURE() << "a directory was read";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
  }
  close(directory);
}

// Files are read by the same loop: to and with the first NUL, no further.
TEST_F(DirectoryTest, FileReadStopsWithItsFirstNul) {
  WriteWholeFile(In("n"), std::string("ab\0cd\0", 6));
  EXPECT_EQ(Text(ReadFileBytes(In("n"), /*stop_at_nul=*/true)), std::string("ab\0", 3));
  EXPECT_EQ(Text(ReadFileBytes(In("n"))), std::string("ab\0cd\0", 6));
}

TEST_F(DirectoryTest, MakeDirectoriesMakesEveryMissingParent) {
  EXPECT_FALSE(MakeDirectories(In("a/b//c/")));
  struct stat st {};
  ASSERT_EQ(stat(In("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Existing directories on the way are used as they are.
  EXPECT_FALSE(MakeDirectories(In("a/b/d")));
  EXPECT_FALSE(MakeDirectories(In("a")));
  // A file on the way, or at the end, is no directory.
  Plant("file", "f");
  EXPECT_EQ(MakeDirectories(In("f")), std::errc::not_a_directory);
  EXPECT_EQ(MakeDirectories(In("f/g")), std::errc::not_a_directory);
  EXPECT_FALSE(IsExistingFile(In("f/g")));
}

// -p's walk: a link before the last component is the user's path, followed
// to what exists there, but nothing is made inside one and the last
// component is never one, whatever "/." or "/.." follows it.
TEST_F(DirectoryTest, MakeDirectoriesMakesNothingThroughALink) {
  const std::string outside = root_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((outside + "/there").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(In("a").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), In("a/b").c_str()), 0);
  const std::error_code refused = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  const struct {
    std::string path;
    std::error_code error;
  } cases[] = {
      {In("a/b"), refused},     {In("a/b/"), refused},   {In("a/b/."), refused},
      {In("a/b/./"), refused},  {In("a/b/.."), refused}, {In("a/b/c"), refused},
      {In("a/b/c/d"), refused}, {In("a/b/there"), {}},  // there already, as Open takes it
      {In("a/new/.."), {}},                             // made, and its parent meant
  };
  for (const auto& c : cases) EXPECT_EQ(MakeDirectories(c.path), c.error) << c.path;
  DIR* d = opendir(outside.c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> names;
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "there"}));
  struct stat st {};
  EXPECT_EQ(stat(In("a/new").c_str(), &st), 0);

  // A link the path begins with leads to a real directory, where the rest
  // is made (as for /home -> /usr/home and a path below /home/user).
  ASSERT_EQ(symlink(root_.c_str(), (root_ + "/lead").c_str()), 0);
  EXPECT_FALSE(MakeDirectories(root_ + "/lead/d/x/y"));
  ASSERT_EQ(lstat(In("x/y").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace mimesplit::platform

namespace mimesplit::platform {
namespace {

// The file written in steps: what stands at the name beforehand decides, as
// for WriteWholeFile, before anything is emptied or written.
TEST_F(DirectoryTest, FileWriterReplacesOnlyARegularFileAndWritesEveryBlock) {
  struct Case {
    const char* planted;
    bool opens;
  };
  const Case cases[] = {{"none", true},      {"file", true},       {"link", false},
                        {"dangling", false}, {"directory", false}, {"fifo", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    const std::string name = std::string("w-") + c.planted;
    Plant(c.planted, name);
    TFileWriter file;
    if (!c.opens) {
      EXPECT_THROW(file.Open(In(name)), std::system_error);
      EXPECT_FALSE(file.IsOpen());
      continue;
    }
    file.Open(In(name));
    file.Write("first ");
    file.Write("");
    file.Write(std::string(70000, 'b'));
    file.Finish();
    EXPECT_EQ(ReadWholeFile(In(name)), "first " + std::string(70000, 'b'));
  }
  ExpectOutsideUntouched();
  struct stat st {};
  ASSERT_EQ(lstat(In("w-fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was left as it was";
}

// A file that is there already ends up holding exactly the bytes written,
// whether its old bytes were more, fewer or as many, none at all included:
// a new file renamed over the name, its permission bits kept, the old bytes
// there until Finish and kept under every other name of the old file (a hard
// link made beside it must not be written through).
TEST_F(DirectoryTest, FileWriterOverAnOldFileKeepsOnlyTheNewBytes) {
  const std::size_t sizes[] = {0, 1, 4095, 4096, 70000, 300000};
  for (const std::size_t old_size : sizes) {
    for (const std::size_t new_size : sizes) {
      SCOPED_TRACE(::testing::Message() << old_size << " old bytes, " << new_size << " new");
      const std::string path = In("over");
      WriteWholeFile(path, std::string(old_size, 'o'));
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      unlink(In("hard-link").c_str());
      ASSERT_EQ(link(path.c_str(), In("hard-link").c_str()), 0);
      struct stat before {};
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      std::string bytes(new_size, '\0');
      for (std::size_t i = 0; i < new_size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
      TFileWriter file;
      file.Open(path);
      // In pieces of odd sizes, as a body's blocks come.
      for (std::size_t at = 0; at < new_size; at += 7777) file.Write(bytes.substr(at, 7777));
      EXPECT_EQ(ReadWholeFile(path), std::string(old_size, 'o')) << "the name is untouched";
      file.Finish();
      EXPECT_EQ(ReadWholeFile(path), bytes);
      EXPECT_EQ(ReadWholeFile(In("hard-link")), std::string(old_size, 'o'));
      struct stat after {};
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & 0777, 0640u);
      EXPECT_EQ(static_cast<std::size_t>(after.st_size), new_size);
    }
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"hard-link", "over"})) << "no temporary file stays";
  // Abandoned or failed over an old file: the name is gone, not left cut.
  WriteWholeFile(In("over"), std::string(300000, 'o'));
  {
    TFileWriter file;
    file.Open(In("over"));
    file.Write("new");
  }
  EXPECT_FALSE(IsExistingFile(In("over")));
}

// What comes under a free name between Open and Finish decides as it would
// have at Open: a link or a directory is refused untouched (and nothing is
// written through the link), a regular file is replaced; with nothing there
// the new file takes the name. No temporary file stays either way.
TEST_F(DirectoryTest, FileWriterChecksTheNameAgainAtFinish) {
  WriteWholeFile(In("target"), "target's own");
  struct Case {
    const char* planted;  // "" for nothing
    bool replaced;
  };
  const Case cases[] = {{"", true}, {"regular", true}, {"link", false}, {"directory", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    const std::string name = std::string("late-") + (*c.planted ? c.planted : "none");
    TFileWriter file;
    file.Open(In(name));
    file.Write("new bytes");
    const std::string planted = c.planted;
    if (planted == "regular") WriteWholeFile(In(name), "someone else's");
    if (planted == "link") {
      ASSERT_EQ(symlink("target", In(name).c_str()), 0);
    }
    if (planted == "directory") {
      ASSERT_EQ(mkdir(In(name).c_str(), 0755), 0);
    }
    if (c.replaced) {
      file.Finish();
      EXPECT_EQ(ReadWholeFile(In(name)), "new bytes");
    } else {
      EXPECT_THROW(file.Finish(), std::system_error);
      struct stat st {};
      ASSERT_EQ(lstat(In(name).c_str(), &st), 0);
      EXPECT_EQ(planted == "link" ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode), true);
    }
  }
  EXPECT_EQ(ReadWholeFile(In("target")), "target's own");
  EXPECT_EQ(Entries(), (std::set<std::string>{"late-directory", "late-link", "late-none",
                                              "late-regular", "target"}));
}

// A writer that goes away unfinished (an exception between blocks) or whose
// write fails leaves no file, neither its own nor the old one it was to
// replace; a file someone else put under the name meanwhile stays.
TEST_F(DirectoryTest, FileWriterLeavesNoCutFile) {
  {
    TFileWriter file;
    file.Open(In("unfinished"));
    file.Write("half");
  }
  // Someone else's file under the name, put there while the writer writes:
  // over a free name, or over the old file the writer saw at Open.
  {
    TFileWriter file;
    file.Open(In("theirs"));
    file.Write("mine");
    WriteWholeFile(In("theirs"), "theirs");
  }
  WriteWholeFile(In("moved"), "old");
  {
    TFileWriter file;
    file.Open(In("moved"));
    file.Write("mine");
    ASSERT_EQ(rename(In("moved").c_str(), In("kept").c_str()), 0);
    WriteWholeFile(In("moved"), "theirs");
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"kept", "moved", "theirs"}));
  EXPECT_EQ(ReadWholeFile(In("moved")), "theirs");
  EXPECT_EQ(ReadWholeFile(In("theirs")), "theirs");
  EXPECT_EQ(ReadWholeFile(In("kept")), "old");
  ASSERT_EQ(unlink(In("theirs").c_str()), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    TFileWriter file;
    file.Open(In("kept"));
    file.Write(std::string(4000, 'a'));
    try {
      file.Write(std::string(4000, 'b'));
    } catch (const std::system_error& e) {
      _exit(e.code() == std::errc::file_too_large ? 0 : 4);
    }
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: no failure, 4: another error";
  EXPECT_EQ(Entries(), std::set<std::string>{"moved"});
}

}  // namespace
}  // namespace mimesplit::platform
