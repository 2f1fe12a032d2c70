// What mimeinfo's command lines share: a table of options per mode, which
// drives the parser (getopt_long), the --help text and the tests that hold
// the manual page and the bash completion to it; the exit statuses; the
// usage errors; the options every mode takes (--charset, --charsets, -h,
// -V), which the parser answers itself (their rows, with each mode's help
// text, are in mimeinfo_options.cc). Every option takes its value as "--opt VALUE" or "--opt=VALUE"
// (a short one as "-o VALUE" or "-oVALUE"), options and operands may mix, and
// "--" ends the options.
#pragma once

#include <getopt.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // an error, told on standard error
inline constexpr int kExitUsage = 2;    // bad usage

enum class TArgument { kNone, kRequired, kOptional };

// What the bash completion offers as an option's value.
enum class TCompletion { kNothing, kFile, kDirectory, kWords, kCharsetNames };

struct TOption {
  int Code = 0;           // what the parser returns: the short letter, or above 255
  std::string_view Name;  // without "--"
  char Short = 0;         // 0: none
  TArgument Argument = TArgument::kNone;
  // The value's name in the help ("DIR"), or its choices ("all|builtin").
  std::string_view Value;
  // Its lines, joined by '\n' and laid out by hand to fit 80 columns with
  // the mode's layout; empty for an option the help does not list.
  std::string_view Help;
  TCompletion Completion = TCompletion::kNothing;
  std::string_view Words;  // kWords: the values offered, blank-separated
  // A label shared by a run of rows shown together ("FILTER").
  std::string_view Group;
};

// The codes of the options every mode shares; a mode's own codes start at
// kFirstModeCode.
enum TSharedCode : int {
  kOptHelp = 'h',
  kOptVersion = 'V',
  kOptCharset = 256,
  kOptCharsets,
  kFirstModeCode,
};

// How the help sets the rows out: a row's text starts at Column; an option
// without a short form is indented by LongIndent; a label that leaves fewer
// than MinGap blanks before the column puts the text on a line of its own
// (OwnLine) or two blanks after the label.
struct TLayout {
  std::size_t Column = 0;
  std::string_view LongIndent;
  std::size_t MinGap = 2;
  bool OwnLine = true;
};

struct TOptionTable {
  std::span<const TOption> Options;
  std::string_view Head;  // the help before the rows
  std::string_view Tail;  // and after them
  TLayout Layout;
  std::string_view HelpCommand;  // named by every usage error
};

// "-p, --parents", "--save [DIR]", "-o, --output FILE": an option as its
// help row shows it.
std::string OptionLabel(const TOption& option);

// The --help text: Head, a row per option with a Help, Tail.
std::string HelpText(const TOptionTable& table);

// Prints "mimeinfo: MESSAGE" and the line naming the table's help on
// standard error; returns kExitUsage.
int UsageError(const TOptionTable& table, std::string_view message);

// The options of one command line, one at a time:
//
//   TOptionParser parser(kTable, argc, argv);
//   for (int code; (code = parser.Next()) != TOptionParser::kEnd;) {
//     if (code == TOptionParser::kExit) return parser.ExitStatus();
//     switch (code) ...  // the mode's own options, with parser.Value()
//   }
//   operands: argv[parser.Operands()] to argv[argc - 1]
//
// The parser itself answers -h (the help, on standard output), -V, a
// missing value, a value given to an option that takes none, an unknown
// option, and reads --charset and --charsets; each of those that ends the
// run makes Next return kExit. Not reentrant: getopt_long keeps its state
// in globals.
class TOptionParser {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kExit = -2;

  TOptionParser(const TOptionTable& table, int argc, char** argv);

  int Next();
  // The value of the option Next returned; null when it has none.
  const char* Value() const { return value_; }
  // For an option whose value is optional and may stand apart: takes the
  // next argument as its value when it is not an option ("-" is not) and
  // returns it; else null.
  const char* TakeNextArgument();
  int ExitStatus() const { return status_; }
  int Operands() const;

  // Prints the usage error and makes the status kExitUsage; returns kExit.
  int Fail(std::string_view message);

  std::optional<TCharsetId> Charset() const { return charset_; }
  TConversion Conversion() const { return conversion_; }

 private:
  // An option as a message names it: as typed, long or short.
  std::string TypedName(int code) const;

  const TOptionTable& table_;
  int argc_;
  char** argv_;
  std::string short_options_;
  std::vector<option> long_options_;
  const char* value_ = nullptr;
  int status_ = kExitOk;
  std::optional<TCharsetId> charset_;
  TConversion conversion_ = TConversion::kWide;
};

}  // namespace mimesplit::cli
