// The batch mode of mimeinfo: every message of many inputs (files, mboxes,
// directories, Maildirs) as one JSON record a line, in input order, built on
// a pool of worker threads. The records are written through a window of
// bounded size in input order, so the output is the same bytes for any
// number of workers and memory stays bounded however slow one message is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <app/progress.h>
#include <app/views/save_parts.h>
#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit {

// The part limit of a batch run: far above any real message (the largest of
// the test corpus holds a few dozen parts), low enough that a nesting bomb
// costs a worker some 10 MiB of tree before it is refused.
inline constexpr std::size_t kBatchPartLimit = 10000;

// The byte limit of one message in a batch run. The largest mail a common
// provider takes is some 150 MB (most stop at 25 to 50 MB), so the limit
// refuses no real message, while a message in flight costs a few times its
// size (see docs/mimeinfo-jsonl.md): at 256 MiB, about 1 GiB a worker.
inline constexpr uint64_t kBatchMessageLimit = uint64_t{256} << 20;

struct TBatchOptions {
  std::vector<std::string> Inputs;
  std::optional<std::string> FilesFrom;  // "-" standard input
  bool NullSeparated = false;
  bool ForceMbox = false;
  bool Text = false;
  std::optional<std::string> SaveDir;
  std::size_t MaxFiles = kDefaultMaxSavedFiles;  // per message, with SaveDir
  // With SaveDir: the parts saved (AttachmentsOnly, TypeGlob, NameGlob; the
  // rest unused), and whether SaveDir is made with its parents.
  TSaveOptions Filter;
  bool Parents = false;
  TCharsetId Charset = csUtf8;
  // Every declared set, as the single-message views convert them.
  TConversion Conversion = TConversion::kWide;
  unsigned Jobs = 1;
  std::size_t PartLimit = kBatchPartLimit;
  // Bytes of one message; a larger one is skipped, never held whole. 0: no
  // limit.
  uint64_t MessageLimit = kBatchMessageLimit;
  int OutputFd = 1;
};

struct TBatchResult {
  std::string FatalError;  // the output or DIR could not be used; empty when not
};

// Runs the batch; counts go to progress. Never throws for what a message or
// the file system does.
TBatchResult RunBatch(const TBatchOptions& options, TProgress& progress);

}  // namespace mimesplit
