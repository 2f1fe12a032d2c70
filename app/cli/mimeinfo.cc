// mimeinfo: shows and extracts what the library reads of a message: the header
// fields and the tree of parts for a person, the same as JSON for scripts, the
// decoded bytes of one part, or every leaf part saved into a directory.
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

#include <app/batch/batch_main.h>
#include <app/cli/command_line.h>
#include <app/cli/mimeinfo_options.h>
#include <app/views/json_view.h>
#include <app/views/list_view.h>
#include <app/views/mime_types.h>
#include <app/views/output_buffer.h>
#include <app/views/save_parts.h>
#include <app/views/text_view.h>
#include <app/views/tree_view.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mailbox/mbox.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/directory.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/string_list.h>

namespace {

using namespace mimesplit;

enum class TMode { kTree, kJson, kExtract, kSave, kList, kText };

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
  TTextViewOptions Text;
  std::string Section;  // --section, for --text
  bool SectionGiven = false;
};

using cli::kExitFailure;

int UsageError(const std::string& message) {
  return cli::UsageError(cli::SingleMessageTable(), message);
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "mimeinfo: %s\n", message.c_str());
  return kExitFailure;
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
  constexpr const char* kOneMode =
      "only one of --json, --text, --extract, --save and --list may be given";
  bool max_files_given = false;
  bool bytes_given = false;
  bool stop_given = false;
  cli::TOptionParser parser(cli::SingleMessageTable(), argc, argv);
  for (int code; (code = parser.Next()) != cli::TOptionParser::kEnd;) {
    if (code == cli::TOptionParser::kExit) return parser.ExitStatus();
    const char* value = parser.Value();
    switch (code) {
      case cli::single::kJson:
        // --json with --list asks for JSON lines, in either order.
        if (have_mode && options->Mode == TMode::kList && !options->ListJson) {
          options->ListJson = true;
          break;
        }
        if (!set_mode(TMode::kJson, nullptr)) return UsageError(kOneMode);
        break;
      case cli::single::kList:
        if (have_mode && options->Mode == TMode::kJson) {
          options->Mode = TMode::kList;
          options->ListJson = true;
          break;
        }
        if (!set_mode(TMode::kList, nullptr)) return UsageError(kOneMode);
        break;
      case cli::single::kText:
        if (!set_mode(TMode::kText, nullptr)) return UsageError(kOneMode);
        break;
      case cli::single::kSection:
        options->Section = value;
        options->SectionGiven = true;
        break;
      case cli::single::kPreferHtml:
        options->Text.PreferHtml = true;
        break;
      case cli::single::kDerived:
        options->Save.Derived = true;
        break;
      case cli::single::kExtract:
        if (!set_mode(TMode::kExtract, value)) return UsageError(kOneMode);
        break;
      case cli::single::kSave: {
        // DIR is optional: --save=DIR, or the next argument when it is no
        // option; should no FILE follow, that argument was the FILE (below).
        const char* dir = value;
        if (dir == nullptr && (dir = parser.TakeNextArgument()) != nullptr)
          options->SaveValueSeparate = true;
        if (dir == nullptr) {
          dir = ".";
          options->DirDefaulted = true;
        }
        if (!set_mode(TMode::kSave, dir)) return UsageError(kOneMode);
        break;
      }
      case cli::single::kAttachmentsOnly:
        options->Save.AttachmentsOnly = true;
        break;
      case cli::single::kOverwrite:
        options->Save.Overwrite = true;
        break;
      case cli::single::kRaw:
        options->Save.Raw = true;
        break;
      case cli::single::kBytes: {
        const std::string_view which = value;
        if (which == "default")
          options->Save.Bytes = TSavedBytes::kDefault;
        else if (which == "as-sent")
          options->Save.Bytes = TSavedBytes::kAsSent;
        else if (which == "converted")
          options->Save.Bytes = TSavedBytes::kConverted;
        else
          return UsageError("--bytes takes default, as-sent or converted, not " +
                            std::string(which));
        bytes_given = true;
        break;
      }
      case cli::single::kStopAtMessages:
        options->Save.Descend = false;
        stop_given = true;
        break;
      case cli::single::kParents:
        options->Parents = true;
        break;
      case cli::single::kMaxFiles: {
        const std::string_view text = value;
        std::size_t count = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || count == 0)
          return UsageError("--max-files needs a positive number, not " + std::string(text));
        options->Save.MaxFiles = count;
        max_files_given = true;
        break;
      }
      case cli::single::kType:
        options->Save.TypeGlob = value;
        break;
      case cli::single::kName:
        options->Save.NameGlob = value;
        break;
    }
  }
  options->Charset = parser.Charset();
  options->Conversion = parser.Conversion();
  const int operands = parser.Operands();
  if (argc - operands > 1) return UsageError("more than one FILE given");
  if (argc - operands == 1) {
    options->File = argv[operands];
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
                 !options->Save.NameGlob.empty() || stop_given))
    return UsageError(
        "--attachments-only, --type, --name and --stop-at-messages go with --save or --list");
  if (options->Mode != TMode::kSave && (options->Save.Overwrite || options->Parents))
    return UsageError("--overwrite and -p go with --save");
  if (options->Mode != TMode::kText && (options->SectionGiven || options->Text.PreferHtml))
    return UsageError("--section and --prefer-html go with --text");
  if (options->Mode == TMode::kText && options->Charset && !TextViewSupports(*options->Charset))
    return UsageError("--text needs a charset of bytes, not UCS-2 or UCS-4");
  if (options->Mode != TMode::kSave && max_files_given)
    return UsageError("--max-files goes with --save");
  if (options->Save.Raw && options->Mode != TMode::kSave && options->Mode != TMode::kList &&
      options->Mode != TMode::kExtract)
    return UsageError("--raw goes with --extract, --save or --list");
  if (bytes_given && options->Mode != TMode::kSave && options->Mode != TMode::kList &&
      options->Mode != TMode::kExtract)
    return UsageError("--bytes goes with --extract, --save or --list");
  return -1;
}

int Run(const TOptions& options) {
  TMailMessage message;
  const bool from_stdin = options.File == "-";
  const std::string shown_file = from_stdin ? "standard input" : options.File;
  if (!from_stdin && !platform::IsExistingFile(options.File)) {
    // A folder is the batch mode's to read: say so, not that nothing is there.
    const std::optional<platform::TPathInfo> info = platform::StatPath(options.File);
    if (info && info->Type == platform::TEntryType::kDirectory)
      return Failure(options.File +
                     ": is a directory; use --jsonl to read the messages in a folder");
    return Failure("no such file: " + options.File);
  }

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

  platform::TFileBytes bytes;
  try {
    bytes = from_stdin ? platform::ReadStandardInput(/*stop_at_nul=*/true)
                       : platform::ReadFileBytes(options.File, /*stop_at_nul=*/true);
  } catch (const std::system_error& error) {
    return Failure("cannot read " + shown_file + ": " + error.code().message());
  }
  // An mbox of several messages shows its first, as a one-message mbox file
  // would give it ("From " line included); the text ends at its first NUL,
  // as the loading rule reads it.
  std::string_view text(bytes.data.get(), bytes.size);
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    text = text.substr(0, nul);
  const TMboxOutline mbox = OutlineMbox(text);
  message.LoadFromBytes(bytes.data, bytes.data.get(),
                        mbox.Messages > 1 ? mbox.FirstStretch : bytes.size);

  // UTF-8 whatever the locale: the view, the JSON and the saved names are the
  // same under cron, env -i or a container's C locale as on a desktop.
  message.ForceOutputCharset(options.Charset.value_or(csUtf8));
  message.SetConversion(options.Conversion);
  TDecodeOptions decode;
  decode.DateAsFinding = true;
  decode.MboxMessages = mbox.Messages;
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

  // What the readers of derived parts met: warnings too, as they are found.
  const TProblemSink problems = [&](const std::string& section, const std::string& problem) {
    std::fprintf(stderr, "mimeinfo: %s: warning: section %s: %s\n", shown_file.c_str(),
                 section.c_str(), problem.c_str());
  };
  TOutputBuffer out(stdout);
  switch (options.Mode) {
    case TMode::kTree:
      WriteTreeView(message, message.HeaderFields().OutputCharset == csUtf8 ? "…" : "...", out,
                    options.Save.Derived, problems);
      break;
    case TMode::kJson: {
      const TMimeTypes& types = TMimeTypes::System();
      TJsonViewOptions json;
      json.Derived = options.Save.Derived;
      json.DerivedTypes = [&types](std::string_view name) { return types.TypeOfName(name); };
      json.Problem = [&](const TFinding& problem) {
        std::fprintf(stderr, "mimeinfo: %s: warning: %s\n", shown_file.c_str(),
                     FindingText(problem).c_str());
      };
      WriteJsonView(message, out, warnings, json);
      break;
    }
    case TMode::kExtract: {
      if (SplitDerivedSection(options.Argument)) {
        if (!options.Save.Derived)
          return Failure("no such section: " + options.Argument +
                         " (a derived section needs --derived)");
        const TMimeTypes& types = TMimeTypes::System();
        const std::optional<TDerivedPart> derived =
            FindDerivedPart(message.RootPart(), options.Argument,
                            [&types](std::string_view name) { return types.TypeOfName(name); });
        if (!derived) return Failure("no such section: " + options.Argument);
        if (derived->Container)
          return Failure("section " + options.Argument +
                         " is an embedded message: its attachments are the parts below it");
        out.Append(derived->Bytes);
        break;
      }
      TMessagePart* part = FindPart(message.RootPart(), options.Argument);
      if (part == nullptr) return Failure("no such section: " + options.Argument);
      const TPartOutput bytes(*part, part == &message.RootPart(), options.Save.Raw,
                              SavesTextAsSent(*part, options.Save.Bytes));
      // Block by block, so a part of hundreds of megabytes (the whole file,
      // for section 0) is never copied whole into the buffer, and a Base64
      // or quoted-printable body is never decoded whole.
      bytes.WriteTo([&](std::string_view block) { out.Append(block); }, TOutputBuffer::kBlock);
      break;
    }
    case TMode::kText: {
      const std::string section = options.SectionGiven ? options.Section : "0";
      TMessagePart* part = FindPart(message.RootPart(), section);
      if (part == nullptr) return Failure("no such section: " + section);
      WriteTextView(message, *part, options.Text, out, options.Save.Derived, problems);
      break;
    }
    case TMode::kList:
      WriteListView(message, options.Save, options.ListJson, out, problems);
      break;
    case TMode::kSave:
      try {
        SaveParts(message, save_dir, options.DirDefaulted ? "" : options.Argument, options.Save,
                  TMimeTypes::System(), out, problems);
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
    return kExitFailure;
  } catch (const std::system_error& error) {
    return Failure(error.what());
  } catch (const std::exception& error) {
    return Failure(error.what());
  }
}
