/*
 * Holds the two modes' option rows and help wording as compile-time constants, so no start-up code
 * has to run before they can be read. Small constexpr builders make the four rows both modes list,
 * and each mode passes in its own help text. Each row array goes into a table together with usage
 * text, layout numbers and the command that shows the full help, and two accessors hand the tables
 * out by reference. In single-message mode the parser walks the arguments against its table, and
 * ParseArguments switches on the row codes it gets back.
 */
#include <app/cli/mimeinfo_options.h>

namespace mimesplit::cli {
namespace {

using enum TArgument;
using enum TCompletion;

// The rows both modes share, with the help text of the mode that lists them.
constexpr TOption CharsetOption(std::string_view help) {
  // The code comes from the shared kOpt names, not from single or batch, so one meaning holds in
  // both modes. ParseArguments has no case for it: it asks parser.Charset() once the loop has
  // ended. If that comes back empty, Run falls back to csUtf8, which the default named in the help
  // text has to match.
  return {.Code = kOptCharset,
          .Name = "charset",
          .Argument = TArgument::kRequired,
          .Value = "NAME",
          .Help = help,
          .Completion = TCompletion::kCharsetNames};
}
// Differs from the row above by one letter in its name and by its job: "charset" names the set
// texts are converted into, "charsets" limits which declared sets are converted from.
constexpr TOption CharsetsOption(std::string_view help) {
  // The choices stand here twice, split by "|" in Value for the reader and by spaces in Words for
  // completion. A choice added to one has to be added to the other, and to the code that
  // interprets it.
  return {.Code = kOptCharsets,
          .Name = "charsets",
          .Argument = TArgument::kRequired,
          .Value = "all|builtin",
          .Help = help,
          .Completion = TCompletion::kWords,
          .Words = "all builtin"};
}
// No Argument, Value or Completion is set, so those fields keep the defaults TOption gives them,
// as in the other rows for plain switches.
constexpr TOption HelpOption(std::string_view help) {
  return {.Code = kOptHelp, .Name = "help", .Short = 'h', .Help = help};
}
// Like the help row, this one is listed in both arrays, while ParseArguments has no case of its
// own for either code.
constexpr TOption VersionOption(std::string_view help) {
  return {.Code = kOptVersion, .Name = "version", .Short = 'V', .Help = help};
}

// Each row needs an enumerator in single and a case in ParseArguments, whose switch has no
// default: a code without a case would be accepted and do nothing. Rules about which options go
// together are not in the rows but in the checks after that loop. "--save" is kOptional because
// DIR may be missing: for "--save a.eml" the parser gives no value, a.eml is taken as DIR, no
// operand is left, and so a.eml becomes the FILE and DIR becomes ".". Designated initializers must
// keep the order in which TOption declares its fields.
constexpr TOption kSingleOptions[] = {
    {.Code = single::kJson, .Name = "json", .Help = "the message as one line of JSON"},
    {.Code = single::kText,
     .Name = "text",
     .Help = "what a person reads: From, To, Cc, Date, Subject, then\n"
             "the texts (of an alternative the text/plain), enclosed\n"
             "messages between marker lines, a line per attachment"},
    {.Code = single::kSection,
     .Name = "section",
     .Argument = kRequired,
     .Value = "SECTION",
     .Help = "with --text: that part only (an enclosed message with\n"
             "its header lines)"},
    {.Code = single::kPreferHtml,
     .Name = "prefer-html",
     .Help = "with --text: of an alternative, the text/html"},
    {.Code = single::kExtract,
     .Name = "extract",
     .Argument = kRequired,
     .Value = "SECTION",
     .Help = "the bytes of one part (\"2\" is the second part, \"2.1\" the\n"
             "first part of that): an attachment and any leaf not text\n"
             "as sent, transfer-decoded with the file's own line ends,\n"
             "other text decoded and converted (--bytes); \"0\", a\n"
             "multipart or an enclosed message (message/rfc822) as it\n"
             "stands in the file (the enclosed message alone)"},
    // DIR is optional and may stand apart: see the parser.
    {.Code = single::kSave,
     .Name = "save",
     .Argument = kOptional,
     .Value = "DIR",
     .Help = "write every leaf part, those inside enclosed messages\n"
             "too, and every enclosed message whole as .eml, into DIR\n"
             "(default: the current directory) and print each path; a\n"
             "taken name gets -1, -2... unless --overwrite (nothing is\n"
             "skipped)",
     .Completion = kDirectory},
    {.Code = single::kList,
     .Name = "list",
     .Help = "one line per part --save writes: section, type, size,\n"
             "disposition, name, separated by tabs (--json: JSON lines)"},
    {.Code = single::kParents,
     .Name = "parents",
     .Short = 'p',
     .Help = "create DIR and its parents when missing"},
    {.Code = single::kOverwrite,
     .Name = "overwrite",
     .Help = "replace a regular file of the same name (never a link)"},
    {.Code = single::kMaxFiles,
     .Name = "max-files",
     .Argument = kRequired,
     .Value = "N",
     .Help = "save at most N files (default: 1000); more parts selected\n"
             "are an error that says how many were not saved"},
    {.Code = single::kRaw,
     .Name = "raw",
     .Help = "the bytes as they stand, transfer encoding not undone"},
    {.Code = single::kBytes,
     .Name = "bytes",
     .Argument = kRequired,
     .Value = "default|as-sent|converted",
     .Help = "which texts are written as sent (no conversion, their\n"
             "own line ends): attachments (default), all, or none",
     .Completion = kWords,
     .Words = "default as-sent converted"},
    {.Code = single::kStopAtMessages,
     .Name = "stop-at-messages",
     .Help = "save and list an enclosed message whole only, not the\n"
             "parts inside it"},
    {.Code = single::kDerived,
     .Name = "derived",
     .Help = "with the tree view, --json, --text, --list, --save and\n"
             "--extract: also the files inside a leaf (TNEF winmail.dat\n"
             "attachments, uuencode and yEnc blocks in a text, BinHex,\n"
             "AppleSingle, AppleDouble), as sections such as \"2~1\""},
    {.Code = single::kAttachmentsOnly,
     .Name = "attachments-only",
     .Help = "parts with a name, an attachment disposition\n"
             "or a type neither text nor a container",
     .Group = "FILTER"},
    {.Code = single::kType,
     .Name = "type",
     .Argument = kRequired,
     .Value = "GLOB",
     .Help = "type/subtype matches GLOB ('image/*'), any case",
     .Group = "FILTER"},
    {.Code = single::kName,
     .Name = "name",
     .Argument = kRequired,
     .Value = "GLOB",
     .Help = "the sender's file name matches GLOB ('*.pdf'),\n"
             "any case",
     .Group = "FILTER"},
    CharsetOption("convert decoded texts into NAME (default UTF-8); NAME is\n"
                  "one of the built-in sets (ISO-8859-1 ... UTF-7) or an\n"
                  "alias such as utf8, latin1, ascii, cp1252"),
    CharsetsOption("which declared sets convert: all the C library's iconv\n"
                   "knows (default), or only the built-in ones"),
    HelpOption("show this text"),
    VersionOption("show the version"),
};

// The usage lines in Head are written by hand, not built from the rows, so a new option has to be
// added there as well. The first line names no mode option because the tree view is what TOptions
// starts with. Head ends with an empty line and Tail begins with one, which sets the option list
// apart; the Help strings carry no final line break, only those between their own lines.
// ParseArguments passes this table to the parser and to UsageError alike.
constexpr TOptionTable kSingleTable = {
    .Options = kSingleOptions,
    .Head =
        "Usage: mimeinfo [--derived] [--charset NAME] [FILE]\n"
        "       mimeinfo --json [--derived] [--charset NAME] [FILE]\n"
        "       mimeinfo --text [--section SECTION] [--prefer-html] [--derived]\n"
        "                [--charset NAME] [FILE]\n"
        "       mimeinfo --extract SECTION [--raw] [--bytes WHICH] [--derived]\n"
        "                [--charset NAME] [FILE]\n"
        "       mimeinfo --save [DIR] [-p] [--overwrite] [--raw] [--bytes WHICH]\n"
        "                [--max-files N] [--stop-at-messages] [--derived] [FILTER...]\n"
        "                [FILE]\n"
        "       mimeinfo --list [--json] [--raw] [--bytes WHICH] [--stop-at-messages]\n"
        "                [--derived] [FILTER...] [FILE]\n"
        "       mimeinfo --jsonl [OPTION]... INPUT...   (see mimeinfo --jsonl --help)\n"
        "       mimeinfo -h | --help | -V | --version\n"
        "\n"
        "Shows the header fields and the tree of parts of a mail message.\n"
        "FILE may be \"-\" for standard input, which is also read when FILE is left\n"
        "out and standard input is not a terminal.\n"
        "\n",
    .Tail =
        "\n"
        "Options take their value as \"--opt VALUE\" or \"--opt=VALUE\"; \"--\" ends them.\n"
        "Exit status: 0 shown (warnings go to standard error), 1 an error, 2 bad usage.\n",
    .Layout = {.Column = 21, .LongIndent = "  ", .MinGap = 2, .OwnLine = true},
    .HelpCommand = "mimeinfo --help",
};

// Codes here must come from batch, even where the option name also exists in single. Both enums
// count up from kFirstModeCode, so the numbers overlap: batch::kText is kFirstModeCode + 1, which
// in single is kExtract, and since both are plain ints the compiler would not object to a mix-up.
// The same name can also take its value differently: "--save" needs DIR here but may go without it
// in the other mode, and "--text" is a plain switch there but takes an optional WHICH here. The
// Words of "--max-message-size" are only suggestions, as its help allows other sizes.
constexpr TOption kBatchOptions[] = {
    // The mode itself, which the help's usage lines name.
    {.Code = batch::kJsonl, .Name = "jsonl"},
    {.Code = batch::kOutput,
     .Name = "output",
     .Short = 'o',
     .Argument = kRequired,
     .Value = "FILE",
     .Help = "write the records into FILE (default: standard output)",
     .Completion = kFile},
    {.Code = batch::kSqlite,
     .Name = "sqlite",
     .Argument = kRequired,
     .Value = "DB",
     .Help = "write the records into the SQLite database DB instead\n"
             "(made when missing; files already in it unchanged are\n"
             "skipped, changed ones replaced)",
     .Completion = kFile},
    {.Code = batch::kPrune,
     .Name = "prune",
     .Help = "with --sqlite, remove the files that no longer exist"},
    {.Code = batch::kNoFullText,
     .Name = "no-full-text",
     .Help = "with --sqlite, leave the full-text table empty (faster,\n"
             "smaller)"},
    {.Code = batch::kJobs,
     .Name = "jobs",
     .Short = 'j',
     .Argument = kRequired,
     .Value = "N",
     .Help = "N worker threads (default: the online processors)"},
    {.Code = batch::kText,
     .Name = "text",
     .Argument = kOptional,
     .Value = "WHICH",
     .Help = "add the decoded text of every text part (parts, the\n"
             "default); --text=best: the text a person reads of the\n"
             "message, as \"body_text\"",
     .Completion = kWords,
     .Words = "parts best"},
    {.Code = batch::kPreferHtml,
     .Name = "prefer-html",
     .Help = "with --text=best: of an alternative, the text/html"},
    {.Code = batch::kTree,
     .Name = "tree",
     .Help = "the parts as the nested \"root\" tree in place of the\n"
             "flat \"parts\" list"},
    {.Code = batch::kNoSha256,
     .Name = "no-sha256",
     .Help = "\"sha256\" null for every part: no part's bytes are\n"
             "hashed, for runs that need no digests"},
    {.Code = batch::kDerived,
     .Name = "derived",
     .Help = "also the files inside a leaf (TNEF, uuencode, yEnc,\n"
             "BinHex, AppleSingle, AppleDouble) as parts with\n"
             "\"derived_from\", in the records, --save and --sqlite"},
    {.Code = batch::kSave,
     .Name = "save",
     .Argument = kRequired,
     .Value = "DIR",
     .Help = "save every leaf part under DIR, one folder a message",
     .Completion = kDirectory},
    {.Code = batch::kMaxFiles,
     .Name = "max-files",
     .Argument = kRequired,
     .Value = "N",
     .Help = "with --save, at most N files a message (default: 1000)"},
    {.Code = batch::kParents,
     .Name = "parents",
     .Short = 'p',
     .Help = "with --save, create DIR and its parents when missing"},
    {.Code = batch::kAttachmentsOnly,
     .Name = "attachments-only",
     .Help = "with --save: only parts with a name, an attachment\n"
             "disposition or a type neither text nor a container"},
    {.Code = batch::kType,
     .Name = "type",
     .Argument = kRequired,
     .Value = "GLOB",
     .Help = "with --save: only types matching GLOB ('image/*')"},
    {.Code = batch::kName,
     .Name = "name",
     .Argument = kRequired,
     .Value = "GLOB",
     .Help = "with --save: only names matching GLOB ('*.pdf'),\n"
             "any case"},
    {.Code = batch::kThreads,
     .Name = "threads",
     .Help = "give each record its thread_id and thread_parent, the\n"
             "inputs read twice (no standard input)"},
    {.Code = batch::kThreadsBySubject,
     .Name = "threads-by-subject",
     .Help = "--threads, and threads whose first messages share a\n"
             "subject (Re: and [list] aside) joined"},
    {.Code = batch::kReassemble,
     .Name = "reassemble",
     .Help = "put message/partial pieces met anywhere in the run back\n"
             "together, each whole message a record of its own"},
    CharsetOption("convert decoded texts into NAME (default: UTF-8)"),
    CharsetsOption("every declared set, through iconv where the\n"
                   "built-in ones end (all, the default), or those alone"),
    {.Code = batch::kMbox, .Name = "mbox", .Help = "read every file INPUT as an mbox"},
    {.Code = batch::kFilesFrom,
     .Name = "files-from",
     .Argument = kRequired,
     .Value = "FILE",
     .Help = "read more inputs from FILE, one a line (\"-\": standard\n"
             "input)",
     .Completion = kFile},
    {.Code = batch::kNull,
     .Name = "null",
     .Help = "the names in the --files-from FILE end with NUL"},
    {.Code = batch::kFollow,
     .Name = "follow",
     .Help = "follow symbolic links inside walked directories,\n"
             "entering no directory twice"},
    {.Code = batch::kMaxParts,
     .Name = "max-parts",
     .Argument = kRequired,
     .Value = "N",
     .Help = "cut a message's tree at N parts, an error (default:\n"
             "10000)"},
    {.Code = batch::kMaxMessageSize,
     .Name = "max-message-size",
     .Argument = kRequired,
     .Value = "SIZE",
     .Help = "refuse messages of more than SIZE bytes; K, M\n"
             "or G multiply by 1024s (default: 256M; 0: no limit)",
     .Completion = kWords,
     .Words = "64M 256M 1G 0"},
    {.Code = batch::kProgress,
     .Name = "progress",
     .Help = "show the progress line even when standard error is\n"
             "not a terminal"},
    {.Code = batch::kQuiet,
     .Name = "quiet",
     .Short = 'q',
     .Help = "no progress line and no summary"},
    HelpOption("show this text"),
    VersionOption("show the version"),
};

// HelpCommand has to include "--jsonl", since main picks the mode before any option is parsed and
// "mimeinfo --help" alone describes the single-message mode. The exit statuses are spelled out
// again because 1 means something else here: some messages failed while the run went on and wrote
// records for them. Layout differs from the other table in all four fields, so a change to one
// mode's columns leaves the other's help as it is.
constexpr TOptionTable kBatchTable = {
    .Options = kBatchOptions,
    .Head =
        "Usage: mimeinfo --jsonl [OPTION]... INPUT...\n"
        "       mimeinfo --jsonl [OPTION]... --files-from FILE [INPUT]...\n"
        "       mimeinfo --jsonl --sqlite DB [OPTION]... INPUT...\n"
        "\n"
        "Writes every message of the inputs as one line of JSON, in input order.\n"
        "An INPUT is a message file, an mbox (a file whose first line begins\n"
        "\"From \"), a directory (walked; a Maildir gives the files in cur/ and\n"
        "new/ and its .Name/ subfolders) or \"-\" for standard input.\n"
        "\n",
    .Tail =
        "\n"
        "Exit status: 0 every message read, 1 some failed (their records say why),\n"
        "2 bad usage.\n",
    .Layout = {.Column = 24, .LongIndent = "      ", .MinGap = 1, .OwnLine = false},
    .HelpCommand = "mimeinfo --jsonl --help",
};

}  // namespace

// The tables sit in the unnamed namespace, so other source files reach them only through these two
// functions. The reference is to a constant that lives as long as the program, so a caller may
// keep it.
const TOptionTable& SingleMessageTable() { return kSingleTable; }
// Made for the "--jsonl" mode; codes read through this table are to be compared with the batch
// enumerators, not the single ones.
const TOptionTable& BatchTable() { return kBatchTable; }

}  // namespace mimesplit::cli
