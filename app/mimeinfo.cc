// mimeinfo: shows and extracts what the library reads of a message: the header
// fields and the tree of parts for a person, the same as JSON for scripts, the
// decoded bytes of one part, or every leaf part saved into a directory.
#include <getopt.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <app/batch_main.h>
#include <app/charset_option.h>
#include <app/json_view.h>
#include <app/list_view.h>
#include <app/mime_types.h>
#include <app/output_buffer.h>
#include <app/save_parts.h>
#include <app/tree_view.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/string_list.h>

#ifndef MIMESPLIT_VERSION
#define MIMESPLIT_VERSION "0.1.0"
#endif

namespace {

using namespace mimesplit;

constexpr std::string_view kUsage =
    "Usage: mimeinfo [--charset NAME] [FILE]\n"
    "       mimeinfo --json [--charset NAME] [FILE]\n"
    "       mimeinfo --extract SECTION [--raw] [--charset NAME] [FILE]\n"
    "       mimeinfo --save [DIR] [-p] [--overwrite] [--raw] [--max-files N] [FILTER...]\n"
    "                [FILE]\n"
    "       mimeinfo --list [--json] [--raw] [FILTER...] [FILE]\n"
    "       mimeinfo --jsonl [OPTION]... INPUT...   (see mimeinfo --jsonl --help)\n"
    "       mimeinfo -h | --help | -V | --version\n"
    "\n"
    "Shows the header fields and the tree of parts of a mail message.\n"
    "FILE may be \"-\" for standard input, which is also read when FILE is left\n"
    "out and standard input is not a terminal.\n"
    "\n"
    "  --json             the message as one line of JSON\n"
    "  --extract SECTION  the bytes of one part (\"2\" is the second part, \"2.1\" the\n"
    "                     first part of that): text decoded and converted, other\n"
    "                     leaves transfer-decoded with the file's own line ends;\n"
    "                     \"0\", a multipart or an enclosed message (message/rfc822)\n"
    "                     as it stands in the file (the enclosed message alone)\n"
    "  --save [DIR]       write every leaf part, and every enclosed message whole\n"
    "                     as .eml, into DIR (default: the current directory) and\n"
    "                     print each path; a taken name gets -1, -2... unless\n"
    "                     --overwrite (nothing is skipped)\n"
    "  --list             one line per part --save writes: section, type, size,\n"
    "                     disposition, name, separated by tabs (--json: JSON lines)\n"
    "  -p, --parents      create DIR and its parents when missing\n"
    "  --overwrite        replace a regular file of the same name (never a link)\n"
    "  --max-files N      save at most N files (default: 1000); more parts selected\n"
    "                     are an error that says how many were not saved\n"
    "  --raw              the bytes as they stand, transfer encoding not undone\n"
    "  FILTER: --attachments-only  parts with a name, an attachment disposition\n"
    "                              or a type neither text nor a container\n"
    "          --type GLOB         type/subtype matches GLOB ('image/*'), any case\n"
    "          --name GLOB         the sender's file name matches GLOB ('*.pdf')\n"
    "  --charset NAME     convert decoded texts into NAME (default UTF-8); NAME is\n"
    "                     one of the built-in sets (ISO-8859-1 ... UTF-7) or an\n"
    "                     alias such as utf8, latin1, ascii, cp1252\n"
    "  --charsets all|builtin\n"
    "                     which declared sets convert: all the C library's iconv\n"
    "                     knows (default), or only the built-in ones\n"
    "  -h, --help         show this text\n"
    "  -V, --version      show the version\n"
    "\n"
    "Options take their value as \"--opt VALUE\" or \"--opt=VALUE\"; \"--\" ends them.\n"
    "Exit status: 0 shown (warnings go to standard error), 1 an error, 2 bad usage.\n";

enum class TMode { kTree, kJson, kExtract, kSave, kList };

struct TOptions {
  TMode Mode = TMode::kTree;
  std::string Argument;  // the section or the directory
  std::optional<TCharsetId> Charset;
  TConversion Conversion = TConversion::kWide;
  std::string File;
  TSaveOptions Save;
  bool Parents = false;
  bool ListJson = false;           // --json given with --list
  bool SaveValueSeparate = false;  // --save took the next argument as DIR
  bool DirDefaulted = false;       // no DIR: the paths are printed bare
};

constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "mimeinfo: %s\nTry 'mimeinfo --help' for more information.\n",
               message.c_str());
  return kBadUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "mimeinfo: %s\n", message.c_str());
  return kFailure;
}

// Codes of the options without a short form start above every character.
enum TOptionCode : int {
  kOptHelp = 'h',
  kOptVersion = 'V',
  kOptJson = 256,
  kOptExtract,
  kOptSave,
  kOptCharset,
  kOptCharsets,
  kOptList,
  kOptAttachmentsOnly,
  kOptType,
  kOptName,
  kOptOverwrite,
  kOptRaw,
  kOptMaxFiles,
  kOptParents = 'p',
};

// One line per option; a short form also goes into kShortOptions.
constexpr option kLongOptions[] = {
    {"json", no_argument, nullptr, kOptJson},
    {"extract", required_argument, nullptr, kOptExtract},
    // DIR is optional: see kOptSave below.
    {"save", optional_argument, nullptr, kOptSave},
    {"list", no_argument, nullptr, kOptList},
    {"attachments-only", no_argument, nullptr, kOptAttachmentsOnly},
    {"type", required_argument, nullptr, kOptType},
    {"name", required_argument, nullptr, kOptName},
    {"overwrite", no_argument, nullptr, kOptOverwrite},
    {"max-files", required_argument, nullptr, kOptMaxFiles},
    {"raw", no_argument, nullptr, kOptRaw},
    {"parents", no_argument, nullptr, kOptParents},
    {"charset", required_argument, nullptr, kOptCharset},
    {"charsets", required_argument, nullptr, kOptCharsets},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};
// The leading ':' makes a missing value come back as ':', told apart from an
// unknown option.
constexpr char kShortOptions[] = ":hVp";

// "--name" of an option code, for messages.
std::string OptionName(int code) {
  for (const option& o : kLongOptions)
    if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
  return std::string("-") + static_cast<char>(code);
}

const option* LongOption(int code) {
  for (const option& o : kLongOptions)
    if (o.name != nullptr && o.val == code) return &o;
  return nullptr;
}

int PrintAndExit(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kFailure;
}

// Parses argv into *options; returns -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, TOptions* options) {
  bool have_mode = false;
  auto set_mode = [&](TMode mode, const char* value) {
    if (have_mode) return false;
    have_mode = true;
    options->Mode = mode;
    options->Argument = value != nullptr ? value : "";
    return true;
  };
  constexpr const char* kOneMode = "only one of --json, --extract, --save and --list may be given";
  bool max_files_given = false;
  opterr = 0;  // the messages below are ours
  optind = 1;
  for (int code; (code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    switch (code) {
      case kOptHelp:
        return PrintAndExit(kUsage);
      case kOptVersion:
        return PrintAndExit("mimeinfo " MIMESPLIT_VERSION "\n");
      case kOptJson:
        // --json with --list asks for JSON lines, in either order.
        if (have_mode && options->Mode == TMode::kList && !options->ListJson) {
          options->ListJson = true;
          break;
        }
        if (!set_mode(TMode::kJson, nullptr)) return UsageError(kOneMode);
        break;
      case kOptList:
        if (have_mode && options->Mode == TMode::kJson) {
          options->Mode = TMode::kList;
          options->ListJson = true;
          break;
        }
        if (!set_mode(TMode::kList, nullptr)) return UsageError(kOneMode);
        break;
      case kOptExtract:
        if (!set_mode(TMode::kExtract, optarg)) return UsageError(kOneMode);
        break;
      case kOptSave: {
        // DIR is optional: --save=DIR, or the next argument when it is no
        // option; should no FILE follow, that argument was the FILE (below).
        const char* dir = optarg;
        if (dir == nullptr && optind < argc &&
            (argv[optind][0] != '-' || std::string_view(argv[optind]) == "-")) {
          dir = argv[optind++];
          options->SaveValueSeparate = true;
        }
        if (dir == nullptr) {
          dir = ".";
          options->DirDefaulted = true;
        }
        if (!set_mode(TMode::kSave, dir)) return UsageError(kOneMode);
        break;
      }
      case kOptAttachmentsOnly:
        options->Save.AttachmentsOnly = true;
        break;
      case kOptOverwrite:
        options->Save.Overwrite = true;
        break;
      case kOptRaw:
        options->Save.Raw = true;
        break;
      case kOptParents:
        options->Parents = true;
        break;
      case kOptMaxFiles: {
        const std::string_view text = optarg;
        std::size_t count = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || count == 0)
          return UsageError("--max-files needs a positive number, not " + std::string(text));
        options->Save.MaxFiles = count;
        max_files_given = true;
        break;
      }
      case kOptType:
        options->Save.TypeGlob = optarg;
        break;
      case kOptName:
        options->Save.NameGlob = optarg;
        break;
      case kOptCharset:
        options->Charset = CharsetFromOptionName(optarg);
        if (!options->Charset) return UsageError(UnknownCharsetOptionMessage(optarg));
        break;
      case kOptCharsets: {
        const std::optional<TConversion> conversion = ConversionFromOptionName(optarg);
        if (!conversion)
          return UsageError("--charsets takes all or builtin, not " + std::string(optarg));
        options->Conversion = *conversion;
        break;
      }
      case ':':
        return UsageError(OptionName(optopt) + " needs a value");
      default: {
        // A long option given a value it does not take comes back with its
        // code; any other unknown option with its letter, or 0.
        const option* known = LongOption(optopt);
        if (known != nullptr && known->has_arg == no_argument && optopt > 255)
          return UsageError(OptionName(optopt) + " takes no value");
        if (optopt > 0 && optopt < 256)
          return UsageError(std::string("unknown option -") + static_cast<char>(optopt));
        return UsageError("unknown option " + std::string(argv[optind - 1]));
      }
    }
  }
  if (argc - optind > 1) return UsageError("more than one FILE given");
  if (argc - optind == 1) {
    options->File = argv[optind];
  } else if (options->SaveValueSeparate) {
    // "--save FILE": the one argument after --save was the FILE.
    options->File = options->Argument;
    options->Argument = ".";
    options->DirDefaulted = true;
  } else {
    // A pipe or a redirected file; a terminal would wait for typed mail.
    if (platform::IsTerminal(0)) return UsageError("no FILE given");
    options->File = "-";
  }
  const bool lists = options->Mode == TMode::kSave || options->Mode == TMode::kList;
  if (!lists && (options->Save.AttachmentsOnly || !options->Save.TypeGlob.empty() ||
                 !options->Save.NameGlob.empty()))
    return UsageError("--attachments-only, --type and --name go with --save or --list");
  if (options->Mode != TMode::kSave && (options->Save.Overwrite || options->Parents))
    return UsageError("--overwrite and -p go with --save");
  if (options->Mode != TMode::kSave && max_files_given)
    return UsageError("--max-files goes with --save");
  if (options->Save.Raw && options->Mode != TMode::kSave && options->Mode != TMode::kList &&
      options->Mode != TMode::kExtract)
    return UsageError("--raw goes with --extract, --save or --list");
  return -1;
}

int Run(const TOptions& options) {
  TMailMessage message;
  const bool from_stdin = options.File == "-";
  const std::string shown_file = from_stdin ? "standard input" : options.File;
  if (!from_stdin && !platform::IsExistingFile(options.File))
    return Failure("no such file: " + options.File);

  // An unusable directory is reported before anything is read or written.
  platform::TDirectory save_dir;
  if (options.Mode == TMode::kSave) {
    try {
      save_dir = options.Parents ? MakeSaveDirectory(options.Argument)
                                 : OpenSaveDirectory(options.Argument);
    } catch (const TSaveError& error) {
      return Failure(error.what());
    }
  }

  try {
    const platform::TFileBytes bytes =
        from_stdin ? platform::ReadStandardInput(/*stop_at_nul=*/true)
                   : platform::ReadFileBytes(options.File, /*stop_at_nul=*/true);
    message.LoadFromBytes(bytes.data, bytes.data.get(), bytes.size);
  } catch (const std::system_error& error) {
    return Failure("cannot read " + shown_file + ": " + error.code().message());
  }

  // UTF-8 whatever the locale: the view, the JSON and the saved names are the
  // same under cron, env -i or a container's C locale as on a desktop.
  message.ForceOutputCharset(options.Charset.value_or(csUtf8));
  message.SetConversion(options.Conversion);
  TDecodeOptions decode;
  decode.DateAsFinding = true;
  decode.FirstMboxMessage = true;
  decode.UnclosedMultipartAsFinding = true;
  try {
    message.Decode(decode);
  } catch (const TMimeError& error) {
    return Failure(shown_file + ": " + error.what());
  }
  // Everything worth telling that does not stop the run: on standard error
  // now, in the JSON too.
  std::vector<std::string> warnings;
  for (const TFinding& finding : message.Findings()) {
    std::string text = FindingText(finding);
    if (finding.Kind == TFindingKind::kLooksLikeMbox) text += "; use --jsonl";
    std::fprintf(stderr, "mimeinfo: %s: warning: %s\n", shown_file.c_str(), text.c_str());
    warnings.push_back(std::move(text));
  }

  TOutputBuffer out(stdout);
  switch (options.Mode) {
    case TMode::kTree:
      WriteTreeView(message, message.HeaderFields().OutputCharset == csUtf8 ? "…" : "...", out);
      break;
    case TMode::kJson:
      WriteJsonView(message, out, warnings);
      break;
    case TMode::kExtract: {
      TMessagePart* part = FindPart(message.RootPart(), options.Argument);
      if (part == nullptr) return Failure("no such section: " + options.Argument);
      const TPartOutput bytes(*part, part == &message.RootPart(), options.Save.Raw);
      // Block by block, so a part of hundreds of megabytes (the whole file,
      // for section 0) is never copied whole into the buffer, and a Base64
      // or quoted-printable body is never decoded whole.
      bytes.WriteTo([&](std::string_view block) { out.Append(block); }, TOutputBuffer::kBlock);
      break;
    }
    case TMode::kList:
      WriteListView(message, options.Save, options.ListJson, out);
      break;
    case TMode::kSave:
      try {
        SaveParts(message, save_dir, options.DirDefaulted ? "" : options.Argument, options.Save,
                  TMimeTypes::System(), out);
      } catch (const TSaveError& error) {
        out.Flush();
        return Failure(error.what());
      }
      break;
  }
  out.Flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (WantsBatchMode(argc, argv)) return RunBatchMain(argc, argv);
  TOptions options;
  int status = ParseArguments(argc, argv, &options);
  if (status >= 0) return status;
  try {
    return Run(options);
  } catch (const std::bad_alloc&) {
    // Whatever was being built is gone by now; the report needs no memory.
    std::fputs("mimeinfo: out of memory\n", stderr);
    return kFailure;
  } catch (const std::system_error& error) {
    return Failure(error.what());
  } catch (const std::exception& error) {
    return Failure(error.what());
  }
}
