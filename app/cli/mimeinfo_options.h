// The option tables of mimeinfo's two modes: the single message (a view,
// --extract, --save, --list) and the batch (--jsonl). Each option stands in
// its mode's table once; the parsers, the --help texts and the tests of the
// manual page and the bash completion all read it from there.
#pragma once

#include <app/cli/command_line.h>

namespace mimesplit::cli {

namespace single {
enum TCode : int {
  kJson = kFirstModeCode,
  kExtract,
  kSave,
  kList,
  kAttachmentsOnly,
  kType,
  kName,
  kOverwrite,
  kRaw,
  kMaxFiles,
  kBytes,
  kStopAtMessages,
  kText,
  kSection,
  kPreferHtml,
  kDerived,
  kParents = 'p',
};
}  // namespace single

namespace batch {
enum TCode : int {
  kJsonl = kFirstModeCode,
  kText,
  kSave,
  kMbox,
  kFilesFrom,
  kNull,
  kMaxParts,
  kMaxFiles,
  kMaxMessageSize,
  kProgress,
  kAttachmentsOnly,
  kType,
  kName,
  kTree,
  kFollow,
  kThreads,
  kThreadsBySubject,
  kReassemble,
  kSqlite,
  kPrune,
  kNoFullText,
  kNoSha256,
  kPreferHtml,
  kDerived,
  kOutput = 'o',
  kJobs = 'j',
  kQuiet = 'q',
  kParents = 'p',
};
}  // namespace batch

const TOptionTable& SingleMessageTable();
const TOptionTable& BatchTable();

}  // namespace mimesplit::cli
