// End-to-end runs of the mimesplit executable in a scratch directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

struct RunResult {
  int status;
  std::string out;
};

class Mimesplit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mimesplit-app-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // args is pasted into a shell command line, quoted by the caller.
  RunResult Run(const std::string& args) {
    std::string cmd = "cd '" + dir_ + "' && '" MIMESPLIT_BINARY "' " + args + " > out.txt";
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Read("out.txt")};
  }
  std::string Read(const std::string& name) {
    return mimesplit::platform::ReadWholeFile(dir_ + "/" + name);
  }
  void Write(const std::string& name, const std::string& bytes) {
    mimesplit::platform::WriteWholeFile(dir_ + "/" + name, bytes);
  }
  bool Exists(const std::string& name) {
    return mimesplit::platform::IsExistingFile(dir_ + "/" + name);
  }

  std::string dir_;
};

TEST_F(Mimesplit, NoArgumentAsksForAFileName) {
  RunResult r = Run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r\nPlease supply a filename for the message to be parsed.\r\n\r\n");
}

TEST_F(Mimesplit, MissingFileOrDirectoryDoesNotExist) {
  struct Case {
    std::string args;
    std::string name;
  };
  const Case cases[] = {
      {"missing.eml", "missing.eml"},
      {"'C:\\mail\\in.eml'", "in.eml"},
      {"'mail:box/x.eml'", "box/x.eml"},
      {"'dir\\'", ""},
      {"sub", "sub"},  // a directory is no file
  };
  std::system(("mkdir '" + dir_ + "/sub'").c_str());
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r\nSorry. \"" + c.name + "\" does not exist.\r\n\r\n") << c.args;
  }
}

TEST_F(Mimesplit, SinglePartMessageWritesNothing) {
  Write("m.eml", "Subject: hi\r\n\r\nplain body\r\n");
  RunResult r = Run("m.eml ignored.eml");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r\nDone. 0 text/[something] -parts handled...\r\n\r\n");
  EXPECT_FALSE(Exists("m.eml.1.txt"));
}

TEST_F(Mimesplit, UnreadableFileGivesTheFailureReport) {
  // Exists and is no directory, but every read of it fails.
  RunResult r = Run("/proc/self/mem");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\r\nSorry. Unable to complete the message parsing.\r\n"
            "We were not able to handle any text/[something] -parts of the message.\r\n\r\n");
}

}  // namespace
