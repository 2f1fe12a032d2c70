#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <app/batch/batch_main.h>
#include <app/batch/batch_run.h>
#include <app/cli/command_line.h>
#include <app/cli/mimeinfo_options.h>
#include <mimesplit/platform/directory.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

using cli::kExitFailure;

int UsageError(const std::string& message) { return cli::UsageError(cli::BatchTable(), message); }

bool ParseCount(const char* text, uint64_t* value) {
  const std::string_view s = text;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return error == std::errc() && end == s.data() + s.size() && *value > 0;
}

// A byte count with an optional binary suffix (K, M, G, either case); 0 is
// allowed.
bool ParseSize(const char* text, uint64_t* value) {
  std::string_view s = text;
  int shift = 0;
  if (!s.empty()) {
    const char unit = static_cast<char>(s.back() | 0x20);
    shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 0;
    if (shift != 0) s.remove_suffix(1);
  }
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), *value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return false;
  if (*value > (UINT64_MAX >> shift)) return false;
  *value <<= shift;
  return true;
}

}  // namespace

bool WantsBatchMode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--jsonl") return true;
  }
  return false;
}

int RunBatchMain(int argc, char** argv) {
  TBatchCommand options;
  options.Jobs = platform::OnlineProcessors();
  std::optional<std::string> output;
  bool quiet = false, force_progress = false, max_files_given = false;
  cli::TOptionParser parser(cli::BatchTable(), argc, argv);
  for (int code; (code = parser.Next()) != cli::TOptionParser::kEnd;) {
    if (code == cli::TOptionParser::kExit) return parser.ExitStatus();
    const char* value = parser.Value();
    uint64_t count = 0;
    switch (code) {
      case cli::batch::kJsonl:
        break;
      case cli::batch::kOutput:
        output = value;
        break;
      case cli::batch::kJobs:
        if (!ParseCount(value, &count) || count > 1024)
          return UsageError(std::string("--jobs needs a number from 1 to 1024, not ") + value);
        options.Jobs = static_cast<unsigned>(count);
        break;
      case cli::batch::kText:
        // Given twice (--text --text=best), the records hold both.
        if (value == nullptr || std::string_view(value) == "parts")
          options.Text = true;
        else if (std::string_view(value) == "best")
          options.BodyText = true;
        else
          return UsageError(std::string("--text takes parts or best, not ") + value);
        break;
      case cli::batch::kPreferHtml:
        options.PreferHtml = true;
        break;
      case cli::batch::kTree:
        options.Tree = true;
        break;
      case cli::batch::kNoSha256:
        options.Sha256 = false;
        break;
      case cli::batch::kDerived:
        options.Derived = true;
        break;
      case cli::batch::kSave:
        options.SaveDir = value;
        break;
      case cli::batch::kParents:
        options.Parents = true;
        break;
      case cli::batch::kAttachmentsOnly:
        options.Filter.AttachmentsOnly = true;
        break;
      case cli::batch::kType:
        options.Filter.TypeGlob = value;
        break;
      case cli::batch::kName:
        options.Filter.NameGlob = value;
        break;
      case cli::batch::kMbox:
        options.ForceMbox = true;
        break;
      case cli::batch::kFilesFrom:
        options.FilesFrom = value;
        break;
      case cli::batch::kNull:
        options.NullSeparated = true;
        break;
      case cli::batch::kFollow:
        options.FollowLinks = true;
        break;
      case cli::batch::kMaxParts:
        if (!ParseCount(value, &count))
          return UsageError(std::string("--max-parts needs a positive number, not ") + value);
        options.PartLimit = static_cast<std::size_t>(count);
        break;
      case cli::batch::kMaxFiles:
        if (!ParseCount(value, &count))
          return UsageError(std::string("--max-files needs a positive number, not ") + value);
        options.MaxFiles = static_cast<std::size_t>(count);
        max_files_given = true;
        break;
      case cli::batch::kMaxMessageSize:
        if (!ParseSize(value, &count))
          return UsageError(std::string("--max-message-size needs a size such as 512M, not ") +
                            value);
        options.MessageLimit = count;
        break;
      case cli::batch::kThreads:
        if (!options.Threads) options.Threads.emplace();
        break;
      case cli::batch::kThreadsBySubject:
        options.Threads = TThreadOptions{.GroupBySubject = true};
        break;
      case cli::batch::kProgress:
        force_progress = true;
        break;
      case cli::batch::kReassemble:
        options.Reassemble = true;
        break;
      case cli::batch::kSqlite:
        options.SqlitePath = value;
        break;
      case cli::batch::kPrune:
        options.Prune = true;
        break;
      case cli::batch::kNoFullText:
        options.FullText = false;
        break;
      case cli::batch::kQuiet:
        quiet = true;
        break;
    }
  }
  options.Charset = parser.Charset().value_or(csUtf8);
  options.Conversion = parser.Conversion();
  const int operands = parser.Operands();
  for (int i = operands; i < argc; ++i) options.Inputs.emplace_back(argv[i]);
  if (options.Inputs.empty() && !options.FilesFrom) return UsageError("no INPUT given");
  if (options.NullSeparated && !options.FilesFrom) return UsageError("--null needs --files-from");
  // Whichever came first would read the other's bytes as its own.
  if (options.FilesFrom == "-" &&
      std::find(options.Inputs.begin(), options.Inputs.end(), "-") != options.Inputs.end())
    return UsageError("--files-from - and the INPUT - cannot both read standard input");
  if (options.PreferHtml && !options.BodyText) return UsageError("--prefer-html needs --text=best");
  // The ids of every message come before the first record: standard input
  // would be gone by the second reading.
  if (options.Threads &&
      (options.FilesFrom == "-" ||
       std::find(options.Inputs.begin(), options.Inputs.end(), "-") != options.Inputs.end()))
    return UsageError("--threads reads the inputs twice, which standard input cannot be");
  if (options.SqlitePath && (output || options.Text || options.BodyText))
    return UsageError("--sqlite writes no records, so -o and --text do not go with it");
  if ((options.Prune || !options.FullText) && !options.SqlitePath)
    return UsageError("--prune and --no-full-text need --sqlite");
  if (options.Reassemble && (options.SqlitePath || options.Threads))
    return UsageError(
        "--reassemble writes records of its own, which --sqlite and --threads do not "
        "take");
  if (max_files_given && !options.SaveDir) return UsageError("--max-files needs --save");
  // Without --save the records show every part whatever a filter says.
  if (!options.SaveDir && (options.Parents || options.Filter.AttachmentsOnly ||
                           !options.Filter.TypeGlob.empty() || !options.Filter.NameGlob.empty()))
    return UsageError("-p, --attachments-only, --type and --name need --save");

  int out_fd = 1;
  if (output) {
    if (const std::error_code error = platform::OpenForWriting(*output, &out_fd)) {
      std::fprintf(stderr, "mimeinfo: cannot write %s: %s\n", output->c_str(),
                   error.message().c_str());
      return kExitFailure;
    }
  }
  options.OutputFd = out_fd;

  // The total is known when every input is a file named on the command line.
  uint64_t total = 0;
  bool total_known = !options.FilesFrom;
  for (const std::string& input : options.Inputs) {
    std::optional<platform::TPathInfo> info;
    if (input != "-") info = platform::StatPath(input);
    if (!info || info->Type != platform::TEntryType::kFile) total_known = false;
    if (info) total += info->Size;
  }
  // Every worker holds a folder and a file or two at once; the hard limit,
  // not the historical soft 1024, is what bounds that.
  platform::RaiseOpenFileLimit();
  const bool shown = !quiet && (force_progress || platform::IsTerminal(2));
  TProgress progress(shown, total_known ? total : 0);
  // Told once the progress line is gone.
  std::string reassembled;
  std::vector<std::string> partial_warnings;
  options.Reassembled = [&](uint64_t whole, uint64_t incomplete,
                            const std::vector<std::string>& warnings) {
    reassembled = ", " + std::to_string(whole) + " message/partial " +
                  (whole == 1 ? "set" : "sets") + " put together, " + std::to_string(incomplete) +
                  " incomplete";
    partial_warnings = warnings;
  };
  const TBatchResult result = RunBatch(options, progress);
  progress.Stop();
  for (const std::string& warning : partial_warnings)
    std::fprintf(stderr, "mimeinfo: warning: %s\n", warning.c_str());
  if (out_fd != 1) {
    const std::error_code error = platform::CloseForWriting(out_fd);
    if (error && result.FatalError.empty()) {
      std::fprintf(stderr, "mimeinfo: cannot write %s: %s\n", output->c_str(),
                   error.message().c_str());
      return kExitFailure;
    }
  }
  if (!quiet) {
    // Skipped links are no failure, yet a tree of nothing else would read
    // as empty without this.
    std::string links;
    if (result.LinksNotFollowed > 0)
      links = ", " + std::to_string(result.LinksNotFollowed) +
              (result.LinksNotFollowed == 1 ? " link" : " links") +
              " not followed (--follow follows them)";
    std::fprintf(stderr, "mimeinfo: %llu messages, %llu failed, %llu bytes, %.2f seconds%s%s\n",
                 static_cast<unsigned long long>(progress.Messages()),
                 static_cast<unsigned long long>(progress.Failures()),
                 static_cast<unsigned long long>(progress.Bytes()), progress.Seconds(),
                 links.c_str(), reassembled.c_str());
  }
  if (!result.FatalError.empty()) {
    std::fprintf(stderr, "mimeinfo: %s\n", result.FatalError.c_str());
    return kExitFailure;
  }
  return progress.Failures() > 0 ? kExitFailure : 0;
}

}  // namespace mimesplit
