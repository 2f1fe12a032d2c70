// mimesplit FILE: writes every text child of the message's root part,
// decoded and converted into the system character set, to FILE-NAME.n.txt or
// FILE-NAME.n.htm, and reports in fixed sentences. Always exits 0.
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include <app/split/split_job.h>
#include <mimesplit/platform/platform.h>

namespace {

void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
}

// A line of a text, a number and a text, built without memory of its own:
// the failure report may follow running out of memory.
void PrintLine(std::string_view before, int32_t number, std::string_view after) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  std::fwrite(before.data(), 1, before.size(), stdout);
  if (error == std::errc()) std::fwrite(digits, 1, static_cast<std::size_t>(end - digits), stdout);
  PrintLine(after);
}

// The argument with everything up to its last "\" or ":" removed.
std::string InputName(std::string_view argument) {
  std::size_t cut = argument.find_last_of("\\:");
  return std::string(cut == std::string_view::npos ? argument : argument.substr(cut + 1));
}

void Run(int argc, char** argv) {
  if (argc < 2) {
    PrintLine("");
    PrintLine("Please supply a filename for the message to be parsed.");
    PrintLine("");
    return;
  }
  const std::string argument = argv[1];
  const std::string input_name = InputName(argument);
  if (!mimesplit::platform::IsExistingFile(argument)) {
    PrintLine("");
    PrintLine("Sorry. \"" + input_name + "\" does not exist.");
    PrintLine("");
    return;
  }

  const mimesplit::TSplitResult result = mimesplit::SplitMessage(argument, input_name);
  PrintLine("");
  if (!result.Failed) {
    PrintLine("Done. ", result.TextParts, " text/[something] -parts handled...");
  } else {
    PrintLine("Sorry. Unable to complete the message parsing.");
    if (result.TextParts > 0) {
      PrintLine("We were able to handle ", result.FilesWritten,
                " text/[something] -parts of the message.");
    } else {
      PrintLine("We were not able to handle any text/[something] -parts of the message.");
    }
  }
  PrintLine("");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  mimesplit::platform::KeepFreedMemory();
  Run(argc, argv);
  std::fflush(stdout);
  return 0;
}
