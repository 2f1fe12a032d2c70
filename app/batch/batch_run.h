// The batch mode of mimeinfo (--jsonl): the library's batch
// (mimesplit/batch/batch.h) with its JSON lines, the progress line and the
// saving of parts under a directory, one folder a message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <app/batch/progress.h>
#include <app/views/save_parts.h>
#include <mimesplit/batch/batch.h>

namespace mimesplit {

struct TBatchCommand : TBatchOptions {
  bool Text = false;        // the decoded text of every text part in the records
  bool Tree = false;        // the nested tree of parts in place of the flat list
  bool Sha256 = true;       // a leaf's digest in the flat list (else null)
  bool BodyText = false;    // the text a person reads of each message
  bool PreferHtml = false;  // with BodyText: of an alternative the text/html
  std::optional<std::string> SaveDir;
  std::size_t MaxFiles = kDefaultMaxSavedFiles;  // per message, with SaveDir
  // With SaveDir: the parts saved (AttachmentsOnly, TypeGlob, NameGlob; the
  // rest unused), and whether SaveDir is made with its parents.
  TSaveOptions Filter;
  bool Parents = false;
  // The records go into this SQLite database instead of the output.
  std::optional<std::string> SqlitePath;
  bool Prune = false;    // with SqlitePath
  bool FullText = true;  // with SqlitePath
  // message/partial sets put back together, each a record (reassemble.h);
  // with it, Reassembled is told, after the run, the sets put together,
  // those left incomplete and the findings in words.
  bool Reassemble = false;
  std::function<void(uint64_t reassembled, uint64_t incomplete,
                     const std::vector<std::string>& warnings)>
      Reassembled;
};

// Runs the batch; counts go to progress. Never throws for what a message or
// the file system does.
TBatchResult RunBatch(const TBatchCommand& command, TProgress& progress);

}  // namespace mimesplit
