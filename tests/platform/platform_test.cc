#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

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

TEST(TimeSeparator, IsColon) { EXPECT_EQ(TimeSeparator(), ":"); }

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mimesplit-platform-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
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
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_THROW(WriteWholeFile("/dev/full", "x"), std::system_error);
  }
}

}  // namespace
}  // namespace mimesplit::platform
