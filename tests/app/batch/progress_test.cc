#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include <app/batch/progress.h>

namespace mimesplit {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A run of 91 characters with the prefix, as a long batch draws it: at 80
// columns every redraw of it wrapped and left a line behind.
const std::string kLongLine =
    "mimeinfo: 120000 messages, 5000.0 MiB of 10000.0 MiB (50%), 50.0 MiB/s, 3 failed, 1:40 left";

TEST(ProgressLine, HoldsEveryFieldOfARun) {
  EXPECT_EQ("mimeinfo: " + TProgress::Line(120000, 5000 * kMiB, 10000 * kMiB, 3, 100), kLongLine);
  EXPECT_EQ(TProgress::Line(1, 0, 0, 0, 0), "1 message, 0.0 MiB, 0.0 MiB/s, 0 failed");
}

TEST(ProgressLine, FitsTheWidthDroppingWholeFieldsFromTheEnd) {
  struct Case {
    std::string line;
    std::size_t columns;
    std::string fitted;
  };
  const Case cases[] = {
      {kLongLine, 200, kLongLine},
      {kLongLine, 92, kLongLine},
      // One column short: the last field goes, not a character of it.
      {kLongLine, 91,
       "mimeinfo: 120000 messages, 5000.0 MiB of 10000.0 MiB (50%), 50.0 MiB/s, 3 failed"},
      {kLongLine, 81,
       "mimeinfo: 120000 messages, 5000.0 MiB of 10000.0 MiB (50%), 50.0 MiB/s, 3 failed"},
      {kLongLine, 80, "mimeinfo: 120000 messages, 5000.0 MiB of 10000.0 MiB (50%), 50.0 MiB/s"},
      {kLongLine, 40, "mimeinfo: 120000 messages"},
      // Too narrow for the first field: it alone is cut.
      {kLongLine, 12, "mimeinfo: 1"},
      {"aaaa, bbbb, cccc", 17, "aaaa, bbbb, cccc"},
      {"aaaa, bbbb, cccc", 16, "aaaa, bbbb"},
      {"aaaa, bbbb, cccc", 11, "aaaa, bbbb"},
      {"aaaa, bbbb, cccc", 10, "aaaa"},
      {"aaaa, bbbb, cccc", 5, "aaaa"},
      {"aaaa, bbbb, cccc", 4, "aaa"},
      {"aaaa, bbbb, cccc", 1, ""},
      {"aaaa, bbbb, cccc", 0, ""},
      {"", 80, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TProgress::Fitted(c.line, c.columns), c.fitted) << c.columns << " " << c.line;
}

TEST(ProgressLine, WidthFromTheTerminalElseColumnsElse80) {
  struct Case {
    std::optional<unsigned> terminal;
    const char* columns_variable;
    std::size_t columns;
  };
  const Case cases[] = {
      {132, "100", 132},
      {132, nullptr, 132},
      {0, "100", 100},
      {std::nullopt, "100", 100},
      {std::nullopt, "1", 1},
      {std::nullopt, "9999", 9999},
      {std::nullopt, nullptr, 80},
      {std::nullopt, "", 80},
      {std::nullopt, "0", 80},
      {std::nullopt, "10000", 80},
      {std::nullopt, "99999999999999999999999", 80},
      {std::nullopt, "-5", 80},
      {std::nullopt, "12x", 80},
      {std::nullopt, " 100", 80},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TProgress::Columns(c.terminal, c.columns_variable), c.columns)
        << (c.terminal ? std::to_string(*c.terminal) : "no terminal")
        << " COLUMNS=" << (c.columns_variable ? c.columns_variable : "(unset)");
}

TEST(ProgressLine, NoRedrawOnADumbTerminal) {
  EXPECT_FALSE(TProgress::Redraws("dumb"));
  for (const char* term : {"xterm-256color", "linux", "screen", "", "dumber"})
    EXPECT_TRUE(TProgress::Redraws(term)) << term;
  EXPECT_TRUE(TProgress::Redraws(nullptr));
}

}  // namespace
}  // namespace mimesplit
