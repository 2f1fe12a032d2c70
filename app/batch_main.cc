#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <app/batch_main.h>
#include <app/batch_run.h>
#include <app/charset_option.h>
#include <mimesplit/platform/directory.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

constexpr std::string_view kUsage =
    "Usage: mimeinfo --jsonl [OPTION]... INPUT...\n"
    "       mimeinfo --jsonl [OPTION]... --files-from FILE [INPUT]...\n"
    "\n"
    "Writes every message of the inputs as one line of JSON, in input order.\n"
    "An INPUT is a message file, an mbox (a file whose first line begins\n"
    "\"From \"), a directory (walked; a Maildir gives the files in cur/ and\n"
    "new/ and its .Name/ subfolders) or \"-\" for standard input.\n"
    "\n"
    "  -o, --output FILE     write the records into FILE (default: standard output)\n"
    "  -j, --jobs N          N worker threads (default: the online processors)\n"
    "      --text            add the decoded text of every text part\n"
    "      --save DIR        save every leaf part under DIR, one folder a message\n"
    "      --max-files N     with --save, at most N files a message (default: 1000)\n"
    "      --charset NAME    convert decoded texts into NAME (default: UTF-8)\n"
    "      --charsets all|builtin  every declared set, through iconv where the\n"
    "                        built-in ones end (all, the default), or those alone\n"
    "      --mbox            read every file INPUT as an mbox\n"
    "      --files-from FILE read more inputs from FILE, one a line (\"-\": standard\n"
    "                        input)\n"
    "      --null            the names in the --files-from FILE end with NUL\n"
    "      --max-parts N     cut a message's tree at N parts, an error (default:\n"
    "                        10000)\n"
    "      --max-message-size SIZE  refuse messages of more than SIZE bytes; K, M\n"
    "                        or G multiply by 1024s (default: 256M; 0: no limit)\n"
    "      --progress        show the progress line even when standard error is\n"
    "                        not a terminal\n"
    "  -q, --quiet           no progress line and no summary\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status: 0 every message read, 1 some failed (their records say why),\n"
    "2 bad usage.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "mimeinfo: %s\nTry 'mimeinfo --jsonl --help' for more information.\n",
               message.c_str());
  return kBadUsage;
}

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

enum : int {
  kJsonl = 256,
  kText,
  kSave,
  kCharset,
  kCharsets,
  kMbox,
  kFilesFrom,
  kNull,
  kMaxParts,
  kMaxFiles,
  kMaxMessageSize,
  kProgress
};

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
  static const option kOptions[] = {
      {"jsonl", no_argument, nullptr, kJsonl},
      {"output", required_argument, nullptr, 'o'},
      {"jobs", required_argument, nullptr, 'j'},
      {"text", no_argument, nullptr, kText},
      {"save", required_argument, nullptr, kSave},
      {"charset", required_argument, nullptr, kCharset},
      {"charsets", required_argument, nullptr, kCharsets},
      {"mbox", no_argument, nullptr, kMbox},
      {"files-from", required_argument, nullptr, kFilesFrom},
      {"null", no_argument, nullptr, kNull},
      {"max-parts", required_argument, nullptr, kMaxParts},
      {"max-files", required_argument, nullptr, kMaxFiles},
      {"max-message-size", required_argument, nullptr, kMaxMessageSize},
      {"progress", no_argument, nullptr, kProgress},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  TBatchCommand options;
  options.Jobs = platform::OnlineProcessors();
  std::optional<std::string> output;
  bool quiet = false, force_progress = false, max_files_given = false;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":o:j:qh", kOptions, nullptr);
    if (c == -1) break;
    uint64_t count = 0;
    switch (c) {
      case kJsonl:
        break;
      case 'o':
        output = optarg;
        break;
      case 'j':
        if (!ParseCount(optarg, &count) || count > 1024)
          return UsageError(std::string("--jobs needs a number from 1 to 1024, not ") + optarg);
        options.Jobs = static_cast<unsigned>(count);
        break;
      case kText:
        options.Text = true;
        break;
      case kSave:
        options.SaveDir = optarg;
        break;
      case kCharset: {
        const std::optional<TCharsetId> set = CharsetFromOptionName(optarg);
        if (!set) return UsageError(UnknownCharsetOptionMessage(optarg));
        options.Charset = *set;
        break;
      }
      case kCharsets: {
        const std::optional<TConversion> conversion = ConversionFromOptionName(optarg);
        if (!conversion)
          return UsageError(std::string("--charsets takes all or builtin, not ") + optarg);
        options.Conversion = *conversion;
        break;
      }
      case kMbox:
        options.ForceMbox = true;
        break;
      case kFilesFrom:
        options.FilesFrom = optarg;
        break;
      case kNull:
        options.NullSeparated = true;
        break;
      case kMaxParts:
        if (!ParseCount(optarg, &count))
          return UsageError(std::string("--max-parts needs a positive number, not ") + optarg);
        options.PartLimit = static_cast<std::size_t>(count);
        break;
      case kMaxFiles:
        if (!ParseCount(optarg, &count))
          return UsageError(std::string("--max-files needs a positive number, not ") + optarg);
        options.MaxFiles = static_cast<std::size_t>(count);
        max_files_given = true;
        break;
      case kMaxMessageSize:
        if (!ParseSize(optarg, &count))
          return UsageError(std::string("--max-message-size needs a size such as 512M, not ") +
                            optarg);
        options.MessageLimit = count;
        break;
      case kProgress:
        force_progress = true;
        break;
      case 'q':
        quiet = true;
        break;
      case 'h':
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : kFailure;
      case ':':
        return UsageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        return UsageError("unknown option " + std::string(argv[optind - 1]));
    }
  }
  for (int i = optind; i < argc; ++i) options.Inputs.emplace_back(argv[i]);
  if (options.Inputs.empty() && !options.FilesFrom) return UsageError("no INPUT given");
  if (options.NullSeparated && !options.FilesFrom) return UsageError("--null needs --files-from");
  // Whichever came first would read the other's bytes as its own.
  if (options.FilesFrom == "-" &&
      std::find(options.Inputs.begin(), options.Inputs.end(), "-") != options.Inputs.end())
    return UsageError("--files-from - and the INPUT - cannot both read standard input");
  if (max_files_given && !options.SaveDir) return UsageError("--max-files needs --save");

  int out_fd = 1;
  if (output) {
    if (const std::error_code error = platform::OpenForWriting(*output, &out_fd)) {
      std::fprintf(stderr, "mimeinfo: cannot write %s: %s\n", output->c_str(),
                   error.message().c_str());
      return kFailure;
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
  const TBatchResult result = RunBatch(options, progress);
  progress.Stop();
  if (out_fd != 1) {
    const std::error_code error = platform::CloseForWriting(out_fd);
    if (error && result.FatalError.empty()) {
      std::fprintf(stderr, "mimeinfo: cannot write %s: %s\n", output->c_str(),
                   error.message().c_str());
      return kFailure;
    }
  }
  if (!quiet)
    std::fprintf(stderr, "mimeinfo: %llu messages, %llu failed, %llu bytes, %.2f seconds\n",
                 static_cast<unsigned long long>(progress.Messages()),
                 static_cast<unsigned long long>(progress.Failures()),
                 static_cast<unsigned long long>(progress.Bytes()), progress.Seconds());
  if (!result.FatalError.empty()) {
    std::fprintf(stderr, "mimeinfo: %s\n", result.FatalError.c_str());
    return kFailure;
  }
  return progress.Failures() > 0 ? kFailure : 0;
}

}  // namespace mimesplit
