// mimeinfo: shows and extracts what the library reads of a message: the header
// fields and the tree of parts for a person, the same as JSON for scripts, the
// decoded bytes of one part, or every leaf part saved into a directory.
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <mimesplit/app/batch_main.h>
#include <mimesplit/app/charset_warnings.h>
#include <mimesplit/app/json_view.h>
#include <mimesplit/app/output_buffer.h>
#include <mimesplit/app/save_parts.h>
#include <mimesplit/app/tree_view.h>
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
    "Usage: mimeinfo [--charset NAME] FILE\n"
    "       mimeinfo --json [--charset NAME] FILE\n"
    "       mimeinfo --extract SECTION [--charset NAME] FILE\n"
    "       mimeinfo --save DIR [--charset NAME] FILE\n"
    "       mimeinfo --help | --version\n"
    "\n"
    "Shows the header fields and the tree of parts of a mail message.\n"
    "FILE may be \"-\" for standard input.\n"
    "\n"
    "  --json             the message as one line of JSON\n"
    "  --extract SECTION  the decoded bytes of one part (\"0\" is the whole message,\n"
    "                     \"2\" its second part, \"2.1\" the first part of that)\n"
    "  --save DIR         write every leaf part into DIR and print each path\n"
    "  --charset NAME     convert decoded texts into NAME (default: UTF-8 on a\n"
    "                     UTF-8 terminal, else the system character set)\n"
    "  --charsets all|builtin\n"
    "                     which declared sets convert: all the C library's iconv\n"
    "                     knows (default), or only the library's own 29\n"
    "  --help             show this text\n"
    "  --version          show the version\n";

enum class TMode { kTree, kJson, kExtract, kSave };

struct TOptions {
  TMode Mode = TMode::kTree;
  std::string Argument;  // the section or the directory
  std::optional<std::string> Charset;
  TConversion Conversion = TConversion::kWide;
  std::string File;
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

// Parses argv into *options; returns -1 to go on, else the exit status.
int ParseArguments(int argc, char** argv, TOptions* options) {
  bool have_file = false, have_mode = false, only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (only_files || arg == "-" || arg.substr(0, 2) != "--") {
      if (!only_files && arg.size() > 1 && arg[0] == '-' && arg != "-")
        return UsageError("unknown option " + std::string(arg));
      if (have_file) return UsageError("more than one FILE given");
      options->File = std::string(arg);
      have_file = true;
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : kFailure;
    }
    if (arg == "--version") {
      std::puts("mimeinfo " MIMESPLIT_VERSION);
      return std::fflush(stdout) == 0 ? 0 : kFailure;
    }
    std::string_view name = arg, value;
    bool inline_value = false;
    if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    TMode mode;
    if (name == "--json") {
      if (inline_value) return UsageError("--json takes no value");
      mode = TMode::kJson;
    } else if (name == "--extract") {
      mode = TMode::kExtract;
    } else if (name == "--save") {
      mode = TMode::kSave;
    } else if (name == "--charset" || name == "--charsets") {
      mode = TMode::kTree;  // not a mode
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
    if (name != "--json" && !inline_value) {
      if (i + 1 >= argc) return UsageError(std::string(name) + " needs a value");
      value = argv[++i];
    }
    if (name == "--charset") {
      options->Charset = std::string(value);
      continue;
    }
    // BEGIN --charsets: port this option into the new parser as it stands.
    if (name == "--charsets") {
      if (value == "all")
        options->Conversion = TConversion::kWide;
      else if (value == "builtin")
        options->Conversion = TConversion::kBuiltin;
      else
        return UsageError("--charsets takes all or builtin, not " + std::string(value));
      continue;
    }
    // END --charsets
    if (have_mode) return UsageError("only one of --json, --extract and --save may be given");
    have_mode = true;
    options->Mode = mode;
    options->Argument = std::string(value);
  }
  if (!have_file) return UsageError("no FILE given");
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
      save_dir = OpenSaveDirectory(options.Argument);
    } catch (const TSaveError& error) {
      return Failure(error.what());
    }
  }

  try {
    if (from_stdin) {
      // Up to and with its first NUL, where the loading rule ends the text
      // anyway, so an endless stream of them (/dev/zero) ends at once as a
      // file does.
      platform::TFileBytes bytes = platform::ReadStandardInput(/*stop_at_nul=*/true);
      const char* data = bytes.data.get();
      message.RawLines() = TStringList::FromBytes(std::move(bytes.data), data, bytes.size);
    } else {
      message.LoadFromFile(options.File);
    }
  } catch (const std::system_error& error) {
    return Failure("cannot read " + shown_file + ": " + error.code().message());
  }

  if (options.Charset)
    message.ForceOutputCharset(CharsetFromName(*options.Charset));
  else if (platform::LocaleIsUtf8())
    message.ForceOutputCharset(csUtf8);
  message.SetConversion(options.Conversion);
  try {
    message.Decode();
  } catch (const TMimeError& error) {
    return Failure(shown_file + ": " + error.what());
  }
  for (const TCharsetWarning& warning : UnknownCharsetWarnings(message))
    std::fprintf(stderr, "mimeinfo: warning: %s\n", CharsetWarningText(warning).c_str());

  TOutputBuffer out(stdout);
  switch (options.Mode) {
    case TMode::kTree:
      WriteTreeView(message, message.HeaderFields().OutputCharset == csUtf8 ? "…" : "...", out);
      break;
    case TMode::kJson:
      WriteJsonView(message, out);
      break;
    case TMode::kExtract: {
      TMessagePart* part = FindPart(message.RootPart(), options.Argument);
      if (part == nullptr) return Failure("no such section: " + options.Argument);
      part->DecodeBody();
      out.Append(part->DecodedContent.Bytes);
      part->DecodedContent.Clear();
      break;
    }
    case TMode::kSave:
      try {
        SaveLeafParts(message, save_dir, options.Argument, out);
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
