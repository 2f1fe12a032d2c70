// A batch: every message of many inputs (files, mboxes, directories,
// Maildirs) as one record each, in input order, built on a pool of worker
// threads. The records go out through a window of bounded size in input
// order, so the output is the same bytes for any number of workers and
// memory stays bounded however slow one message is. The format is the
// record writer's (record_writer.h); TJsonLinesWriter by default.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/batch/record_writer.h>
#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mailbox/source.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/threading/threader.h>

namespace mimesplit {

// The part limit of a batch: far above any real message (the largest of the
// test corpus holds a few dozen parts), low enough that a nesting bomb costs
// a worker some 10 MiB of tree before it is refused.
inline constexpr std::size_t kBatchPartLimit = 10000;

// The byte limit of one message in a batch. The largest mail a common
// provider takes is some 150 MB (most stop at 25 to 50 MB), so the limit
// refuses no real message, while a message in flight costs a few times its
// size (see docs/mimeinfo-jsonl.md): at 256 MiB, about 1 GiB a worker.
inline constexpr uint64_t kBatchMessageLimit = uint64_t{256} << 20;

// A driver's own work on one message, such as saving its parts. Made on the
// reading thread by TMessageHook::Prepare, then used on one worker.
class TMessageWork {
 public:
  virtual ~TMessageWork() = default;
  // Before the tree is walked: empty, or why the message cannot be done, and
  // its record is that error.
  virtual std::string Open() = 0;
  // Every leaf part after the writer has begun it, while DecodedContent
  // holds its bytes (which it may drop): where the part was saved, for
  // TRecordWriter::Saved; empty for nowhere.
  virtual std::string Leaf(TMessagePart& part, const TPartPath& path) = 0;
  // With derived parts, after Leaf: every part found in the leaf at leaf,
  // in pre-order: where it was saved, empty for nowhere. Nothing by
  // default.
  virtual std::string DerivedLeaf(const TPartPath& /*leaf*/, const TDerivedPart& /*part*/) {
    return {};
  }
  // After the tree: the record's error when nothing else failed; empty for
  // none.
  virtual std::string Finish() = 0;
};

class TMessageHook {
 public:
  virtual ~TMessageHook() = default;
  // For every message (not for the items that are no message), in input
  // order on the thread that reads the inputs, so names it hands out do not
  // depend on which worker comes first. Null: nothing to do for it. A
  // failure goes into the work, to come out of Open.
  virtual std::unique_ptr<TMessageWork> Prepare(const TSourceInfo& source) = 0;
};

// Records made from what many messages hold together (the message/partial
// pieces of a run, put back together), each placed after the record of a
// message in input order, so they too are the same bytes for any number of
// workers.
class TRecordFollower {
 public:
  virtual ~TRecordFollower() = default;
  // On the worker, once the message's record is made and while the message
  // stands: what Follow needs of it (a copy: the message is gone by then),
  // or nothing.
  virtual std::any Take(TMailMessage& message, const TSourceInfo& source) = 0;
  // On one thread in input order, for each message whose Take gave
  // something: the records that go out right after the message's own.
  virtual void Follow(std::any taken, std::string& out) = 0;
  // Once, after the last item's record went out: the records that go last.
  virtual void Finish(std::string& out) = 0;
};

struct TBatchOptions {
  std::vector<std::string> Inputs;
  std::optional<std::string> FilesFrom;  // "-" standard input
  bool NullSeparated = false;
  bool ForceMbox = false;    // every file input is an mbox
  bool FollowLinks = false;  // symbolic links inside a walk are followed
  TCharsetId Charset = csUtf8;
  // Every declared set, as the single-message views convert them.
  TConversion Conversion = TConversion::kWide;
  unsigned Jobs = 1;  // worker threads; 0 counts as 1
  std::size_t PartLimit = kBatchPartLimit;
  // Bytes of one message; a larger one is skipped, never held whole. 0: no
  // limit.
  uint64_t MessageLimit = kBatchMessageLimit;
  int OutputFd = 1;
  // Null: the records are written to OutputFd. Else each batch's records go
  // to it instead, whole items, in input order, on one thread (a database
  // that takes its writes on one connection); what it returns is the
  // output's error, empty for none, and an error stops the run as a failed
  // write does.
  std::function<std::string(std::string_view records)> Output;
  // One writer for each worker; null: TJsonLinesWriter with its defaults.
  std::function<std::unique_ptr<TRecordWriter>()> MakeWriter;
  // Null: none.
  TMessageHook* Hook = nullptr;
  // Null: none. Not with Threads' first reading, which makes no records.
  TRecordFollower* Follower = nullptr;
  // The files inside each leaf (derived_parts.h) are found and told to the
  // writer (TRecordWriter::DerivedPart) and the hook, and the readers'
  // problems are findings of the message (kDerivedProblem) and warnings of
  // its record. False: no leaf is scanned. DerivedTypes guesses a type from
  // a name (may be empty).
  bool Derived = false;
  TTypeGuess DerivedTypes;
  // Every message once its record is out, in input order, on one thread
  // (a link not followed is no message and is not told).
  std::function<void(uint64_t bytes, bool failed)> MessageDone;
  // Set: every message's record tells its thread (TRecordWriter::Thread),
  // threaded across all inputs by TThreader with these options. A thread
  // needs every message's ids before its first record, so the inputs are
  // read twice: once for the ids of the header blocks (on the workers, fed
  // to the threader in input order), then for the records. Memory is the
  // threader's (some 72 bytes a message, docs/threads.md) and a 4-byte
  // check a message beside the window's. Standard input cannot be read
  // twice: "-" among Inputs, or as FilesFrom, is refused before anything is
  // read (FatalError). A message of the second reading that is not the one
  // the first found in its place (an input changed between them) gets no
  // thread and a warning.
  std::optional<TThreadOptions> Threads;
};

struct TBatchResult {
  std::string FatalError;         // the output could not be used; empty when not
  uint64_t LinksNotFollowed = 0;  // links inside a walk given as skipped records
};

// Runs the batch. Never throws for what a message or the file system does.
TBatchResult RunBatch(const TBatchOptions& options);

}  // namespace mimesplit
