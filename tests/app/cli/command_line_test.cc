// The shared command line: the help's layout from a small table, and the
// parser's value rules and usage errors on argument vectors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <app/cli/command_line.h>

namespace mimesplit::cli {
namespace {

enum : int { kFlag = kFirstModeCode, kValue, kMaybe, kGrouped, kOther, kHidden, kShort = 's' };

constexpr TOption kOptions[] = {
    {.Code = kHidden, .Name = "hidden"},
    {.Code = kShort,
     .Name = "short",
     .Short = 's',
     .Argument = TArgument::kRequired,
     .Value = "N",
     .Help = "one\ntwo"},
    {.Code = kFlag, .Name = "flag", .Help = "a flag"},
    {.Code = kValue,
     .Name = "a-long-name",
     .Argument = TArgument::kRequired,
     .Value = "VALUE",
     .Help = "past the column\nand on"},
    {.Code = kMaybe,
     .Name = "maybe",
     .Argument = TArgument::kOptional,
     .Value = "DIR",
     .Help = "optional"},
    {.Code = kGrouped, .Name = "grouped", .Help = "first\nof two lines", .Group = "G"},
    {.Code = kOther,
     .Name = "other-one",
     .Argument = TArgument::kRequired,
     .Value = "X",
     .Help = "second",
     .Group = "G"},
    {.Code = kOptCharset,
     .Name = "charset",
     .Argument = TArgument::kRequired,
     .Value = "NAME",
     .Help = "set"},
    {.Code = kOptHelp, .Name = "help", .Short = 'h', .Help = "this"},
};

TOptionTable Table(TLayout layout) {
  return {.Options = kOptions,
          .Head = "HEAD\n",
          .Tail = "TAIL\n",
          .Layout = layout,
          .HelpCommand = "tool --help"};
}

TEST(HelpText, RowsAtTheColumnTheirTextPastALongLabelAndGroupsUnderTheirLabel) {
  // Column 16, two blanks at least, else the text on a line of its own. The
  // group's texts stand two blanks after its longest label: 5 + 13 + 2.
  EXPECT_EQ(HelpText(Table({.Column = 16, .LongIndent = "  ", .MinGap = 2, .OwnLine = true})),
            "HEAD\n"
            "  -s, --short N\n"
            "                one\n"
            "                two\n"
            "  --flag        a flag\n"
            "  --a-long-name VALUE\n"
            "                past the column\n"
            "                and on\n"
            "  --maybe [DIR]\n"
            "                optional\n"
            "  G: --grouped      first\n"
            "                    of two lines\n"
            "     --other-one X  second\n"
            "  --charset NAME\n"
            "                set\n"
            "  -h, --help    this\n"
            "TAIL\n");
  // Column 20, long options indented by six, one blank at least, else two
  // blanks after the label.
  EXPECT_EQ(HelpText(Table({.Column = 20, .LongIndent = "      ", .MinGap = 1, .OwnLine = false})),
            "HEAD\n"
            "  -s, --short N     one\n"
            "                    two\n"
            "      --flag        a flag\n"
            "      --a-long-name VALUE  past the column\n"
            "                    and on\n"
            "      --maybe [DIR] optional\n"
            "  G: --grouped      first\n"
            "                    of two lines\n"
            "     --other-one X  second\n"
            "      --charset NAME  set\n"
            "  -h, --help        this\n"
            "TAIL\n");
}

// One parse of argv (argv[0] the program); the options the mode sees, each
// as "code=value", and where the operands start, or the exit status.
struct TParse {
  std::vector<std::string> seen;
  int operands = 0;
  int status = -1;
  std::optional<TCharsetId> charset;
};

TParse Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const TOptionTable table = Table({.Column = 20, .LongIndent = "  "});
  TOptionParser parser(table, static_cast<int>(args.size()), argv.data());
  TParse result;
  for (int code; (code = parser.Next()) != TOptionParser::kEnd;) {
    if (code == TOptionParser::kExit) {
      result.status = parser.ExitStatus();
      return result;
    }
    const char* value = parser.Value();
    if (code == kMaybe && value == nullptr) value = parser.TakeNextArgument();
    result.seen.push_back(std::to_string(code) + "=" + (value != nullptr ? value : ""));
  }
  result.operands = parser.Operands();
  result.charset = parser.Charset();
  return result;
}

std::string Seen(int code, const std::string& value = "") {
  return std::to_string(code) + "=" + value;
}

TEST(TOptionParser, ValuesApartJoinedOrAfterAnEqualsSignAndDashDashEndsTheOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> seen;
    int operands;
  };
  const Case cases[] = {
      {{"--a-long-name", "v", "file"}, {Seen(kValue, "v")}, 3},
      {{"--a-long-name=v", "file"}, {Seen(kValue, "v")}, 2},
      {{"-s", "3"}, {Seen(kShort, "3")}, 3},
      {{"-s3"}, {Seen(kShort, "3")}, 2},
      {{"--short=-x"}, {Seen(kShort, "-x")}, 2},
      // Options after operands count; after "--" nothing does.
      {{"file", "--flag"}, {Seen(kFlag)}, 2},
      {{"--flag", "--", "--flag"}, {Seen(kFlag)}, 3},
      // An optional value apart is taken unless it is an option; "-" is none.
      {{"--maybe", "dir", "file"}, {Seen(kMaybe, "dir")}, 3},
      {{"--maybe", "-", "file"}, {Seen(kMaybe, "-")}, 3},
      {{"--maybe", "--flag"}, {Seen(kMaybe), Seen(kFlag)}, 3},
      {{"--maybe=d"}, {Seen(kMaybe, "d")}, 2},
      // --charset is the parser's own.
      {{"--charset", "latin1", "--flag"}, {Seen(kFlag)}, 4},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    const TParse p = Parse(c.args);
    EXPECT_EQ(p.status, -1) << line;
    EXPECT_EQ(p.seen, c.seen) << line;
    EXPECT_EQ(p.operands, c.operands) << line;
  }
  EXPECT_EQ(Parse({"--charset", "latin1"}).charset, csIso1);
  EXPECT_EQ(Parse({}).charset, std::nullopt);
}

TEST(TOptionParser, UsageErrorsNameTheOptionAsTypedAndEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--a-long-name"}, "mimeinfo: --a-long-name needs a value\n"},
      {{"-s"}, "mimeinfo: -s needs a value\n"},
      {{"--short"}, "mimeinfo: --short needs a value\n"},
      {{"--flag=1"}, "mimeinfo: --flag takes no value\n"},
      {{"--nope"}, "mimeinfo: unknown option --nope\n"},
      {{"-x"}, "mimeinfo: unknown option -x\n"},
      {{"--flag", "-s"}, "mimeinfo: -s needs a value\n"},
      {{"--charset", "klingon"}, "mimeinfo: unknown character set \"klingon\"; accepted: "},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const TParse p = Parse(c.args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.status, kExitUsage) << c.args[0];
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    EXPECT_NE(err.find("\nTry 'tool --help' for more information.\n"), std::string::npos) << err;
  }
}

TEST(TOptionParser, HelpIsTheTablesTextOnStandardOutput) {
  testing::internal::CaptureStdout();
  const TParse p = Parse({"--flag", "-h", "--nope"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.status, kExitOk);
  EXPECT_EQ(out, HelpText(Table({.Column = 20, .LongIndent = "  "})));
}

}  // namespace
}  // namespace mimesplit::cli
