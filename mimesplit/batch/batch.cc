#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/batch/json_view.h>
#include <mimesplit/mailbox/mbox.h>
#include <mimesplit/mailbox/walk.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/directory.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace {

constexpr std::size_t kPiece = 1 << 16;
// What the reader hands on at once: an mbox is read in blocks of this size
// and each block's whole messages go to one worker; files are gathered up to
// this many bytes; a batch holds at most kBatchMessages messages, since a
// record can be several times its message. One lock, one wake-up and one
// write a batch, not a message, is what lets the workers scale.
constexpr std::size_t kBatchBytes = 1 << 16;
constexpr std::size_t kBatchMessages = 32;
// Bytes of input the window may hold beyond one batch: a slow message never
// lets the others pile up past this.
constexpr uint64_t kWindowBytes = uint64_t{256} << 20;
// Below this a message file read in pieces is copied to its size (see
// ReadItem).
constexpr std::size_t kShrinkBelow = std::size_t{8} << 20;

// One item on its way through the pool: a message, or what stands in for
// one (an error, a skipped link).
struct TJob {
  enum TKind : uint8_t { kMessage, kError, kSkipped };
  TKind Kind = kMessage;
  TSourceInfo Source;
  std::string Bytes;
  std::string Text;  // of kError the error, of kSkipped why
  bool Failed = false;
  bool Counted = true;  // a message (not a skipped link)
  uint64_t InputBytes = 0;
  // The hook's work on the message, prepared by the reader.
  std::unique_ptr<TMessageWork> Work;
  // An mbox message still inside its batch's block, taken apart by the
  // worker: the separator search is all the reader does.
  bool InBlock = false;
  std::size_t Begin = 0, Length = 0;
};

// Files of a walk read ahead by the workers, so the reader's share of a
// folder of small files is not three system calls a file. Only a file read
// whole in one piece is kept; a longer one (or one that failed) is read again
// by the reader, which words any error.
struct TPrefetch {
  std::vector<TWalkItem> Items;
  std::vector<std::optional<std::string>> Whole;  // per item
  bool Done = false;
};

void Prefetch(TPrefetch& task) {
  task.Whole.resize(task.Items.size());
  // One piece of room for the task, each file then kept at its size.
  std::string piece(kPiece, '\0');
  for (std::size_t i = 0; i < task.Items.size(); ++i) {
    const TWalkItem& item = task.Items[i];
    if (item.Kind != TWalkItem::kFile || !item.Listed) continue;
    try {
      platform::TPieceReader in;
      if (OpenWalkItem(item, &in) != platform::TEntryType::kFile) continue;
      std::size_t used = 0;
      while (used < kPiece) {
        const std::size_t n = in.Read(piece.data() + used, kPiece - used);
        if (n == 0) {
          task.Whole[i].emplace(piece, 0, used);
          break;
        }
        used += n;
      }
    } catch (const std::system_error&) {
    }
  }
}

struct TBatch {
  std::shared_ptr<const std::string> Block;  // the mbox bytes the jobs lie in
  std::vector<TJob> Jobs;
  std::string Records;  // filled by the worker
  uint64_t Weight = 0;
};

std::string TooLargeText(uint64_t limit) {
  return "the message has more than " + std::to_string(limit) + " bytes";
}

bool OverLimit(uint64_t size, const TBatchOptions& options) {
  return options.MessageLimit != 0 && size > options.MessageLimit;
}

// The source of a message file of the walk, or of any item at index.
TSourceInfo SourceOf(const TWalkItem& item, uint64_t index, uint64_t offset, uint64_t size) {
  TSourceInfo source;
  source.Path = item.Path;
  source.Index = index;
  source.Offset = offset;
  source.Size = size;
  source.InMaildir = item.InMaildir;
  if (item.InMaildir) source.MaildirFlags = item.MaildirFlags;
  return source;
}

TSourceInfo PathSource(const std::string& path) {
  TSourceInfo source;
  source.Path = path;
  source.PathOnly = true;
  return source;
}

// Appends the message's record to records.
void ProcessMessage(TJob& job, const TBatchOptions& options, TRecordWriter& format,
                    std::string& records) {
  const std::size_t mark = records.size();
  std::string error;
  bool thrown = false;
  try {
    TMailMessage message;
    message.ForceOutputCharset(options.Charset);
    message.SetConversion(options.Conversion);
    message.SetPartLimit(options.PartLimit);
    std::vector<std::string> warnings;
    if (std::string nul = NulWarning(job.Bytes); !nul.empty()) warnings.push_back(std::move(nul));
    message.LoadFromText(std::move(job.Bytes));
    bool tree = true;
    try {
      // A Date that does not exist is a warning, as in the single view: the
      // rest of the header and the tree are read all the same.
      std::string date_error;
      message.Decode(&date_error);
      if (!date_error.empty()) warnings.push_back(DateWarning(date_error));
    } catch (const TMimeError& e) {
      error = e.what();
      // A tree cut at the part limit is shown and saved as far as it was
      // read: a sender who adds parts past the limit hides nothing before
      // them. A header that could not be read gives no tree.
      tree = message.TreeCut();
      if (!tree) message.RootPart().FreeChildren();
    }
    format.BeginMessage(job.Source, records);
    format.Header(message.HeaderFields(), records);
    if (tree) {
      TMessageWork* const work = job.Work.get();
      ForEachPart(
          message.RootPart(),
          [&](TMessagePart& part, const TPartPath& path) {
            part.DecodeBody();
            format.BeginPart(part, path, records);
            // The hook may take the decoded bytes (saving decodes a body of
            // its own); the writer has had them by now.
            if (work != nullptr && part.MediaKind != mkMultipart && part.MediaKind != mkMessage) {
              const std::string where = work->Leaf(part, path);
              if (!where.empty()) format.Saved(part, where, records);
            }
            part.DecodedContent.Clear();
          },
          [&](TMessagePart& part) { format.EndPart(part, records); });
    }
    // The part limit's error, the one a cut tree has; the hook's errors
    // (such as the cap on files) cut nothing of the tree.
    const bool cut = tree && !error.empty();
    if (error.empty() && job.Work) error = job.Work->Finish();
    format.EndMessage(TMessageEnd{warnings, cut, error}, records);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    thrown = true;
  } catch (const std::exception& e) {
    error = e.what();
    thrown = true;
  }
  if (thrown) {
    records.resize(mark);
    format.Error(job.Source, error, records);
  }
  job.Failed = !error.empty();
}

// Takes an mbox message of the batch's block apart; false when that has
// made the job an error.
bool TakeFromBlock(TJob& job, const TBatch& batch) {
  const std::string_view stretch = std::string_view(*batch.Block).substr(job.Begin, job.Length);
  job.InputBytes = job.Length;
  try {
    TMboxMessage message;
    ParseMboxStretch(stretch, job.Source.HasEnvelope, &message);
    job.Source.Size = message.Size;
    job.Source.HasEnvelope = message.HasEnvelope;
    job.Source.EnvelopeSender = std::move(message.EnvelopeSender);
    job.Source.EnvelopeDate = std::move(message.EnvelopeDate);
    job.Bytes = std::move(message.Bytes);
  } catch (const std::bad_alloc&) {
    job.Bytes = std::string();
    job.Source.HasEnvelope = false;
    job.Kind = TJob::kError;
    job.Text = "out of memory";
    return false;
  }
  return true;
}

void Process(TJob& job, const TBatchOptions& options, TRecordWriter& format,
             std::string& records) {
  if (job.Kind == TJob::kMessage && job.Work) {
    if (std::string error = job.Work->Open(); !error.empty()) {
      job.Kind = TJob::kError;
      job.Text = std::move(error);
      job.Bytes = std::string();
    }
  }
  switch (job.Kind) {
    case TJob::kMessage:
      ProcessMessage(job, options, format, records);
      break;
    case TJob::kError:
      format.Error(job.Source, job.Text, records);
      job.Failed = true;
      break;
    case TJob::kSkipped:
      format.Skipped(job.Source, job.Text, records);
      break;
  }
}

void ProcessBatch(TBatch& batch, const TBatchOptions& options, TRecordWriter& format) {
  for (TJob& job : batch.Jobs) {
    if (job.InBlock) TakeFromBlock(job, batch);
    Process(job, options, format, batch.Records);
    job.Bytes = std::string();
    job.Source = TSourceInfo();
    job.Text = std::string();
    job.Work.reset();
  }
  batch.Block.reset();
}

// The window between the reader of inputs, the workers and the writer, in
// batches.
class TPipeline {
 public:
  // Starts the writer and up to options.Jobs workers, as many as the system
  // lets be made. Throws std::system_error when not even the writer and one
  // worker can be.
  TPipeline(const TBatchOptions& options)
      : options_(options), capacity_(options.Jobs + 4), slots_(capacity_) {
    // Made here, so a writer that cannot be made fails the start and not a
    // worker thread.
    formats_.reserve(options.Jobs);
    while (formats_.size() < options.Jobs)
      formats_.push_back(options.MakeWriter ? options.MakeWriter()
                                            : std::make_unique<TJsonLinesWriter>());
    writer_ = std::thread([this] { Write(); });
    unsigned wanted = options.Jobs;
    for (;;) {
      try {
        workers_.reserve(wanted);
        while (workers_.size() < wanted) {
          TRecordWriter& format = *formats_[workers_.size()];
          workers_.emplace_back([this, &format] { Work(format); });
        }
        return;
      } catch (const std::exception&) {
        // A thread limit, or no memory left for stacks (std::system_error,
        // std::bad_alloc). Half of what could be made leaves the rest of
        // that memory to the messages; fewer workers do the same work, only
        // slower.
        const std::size_t made = workers_.size();
        StopWorkers();
        if (made == 0) {
          Finish();
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        wanted = static_cast<unsigned>(std::max<std::size_t>(1, made / 2));
      }
    }
  }

  unsigned Workers() const { return static_cast<unsigned>(workers_.size()); }

  // Waits for room, then queues the batch; false once the output has failed.
  bool Push(TBatch batch) {
    const uint64_t weight = batch.Weight;
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] {
      return failed_ || (next_ - written_ < capacity_ &&
                         (next_ == written_ || held_bytes_ + weight <= kWindowBytes));
    });
    if (failed_) return false;
    const uint64_t sequence = next_++;
    held_bytes_ += weight;
    slots_[sequence % capacity_].Weight = weight;
    queue_.push_back(TQueued{sequence, std::move(batch)});
    lock.unlock();
    work_.notify_one();
    return true;
  }

  // Queues a read-ahead, which the workers take before any batch.
  void SubmitRead(std::shared_ptr<TPrefetch> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.push_back(std::move(task));
    }
    work_.notify_one();
  }

  void AwaitRead(const TPrefetch& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    fetched_.wait(lock, [&] { return task.Done; });
  }

  // Waits for every record to be written; the output error, if any.
  std::string Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    done_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    writer_.join();
    return output_error_;
  }

  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  // Ends the workers while nothing is queued yet; the writer goes on.
  void StopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retiring_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    retiring_ = false;
  }

  struct TQueued {
    uint64_t Sequence;
    TBatch Batch;
  };
  struct TSlot {
    std::optional<TBatch> Result;
    uint64_t Weight = 0;
  };

  void Work(TRecordWriter& format) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return !reads_.empty() || !queue_.empty() || closing_ || retiring_; });
      if (!reads_.empty()) {
        const std::shared_ptr<TPrefetch> task = std::move(reads_.front());
        reads_.pop_front();
        lock.unlock();
        Prefetch(*task);
        lock.lock();
        task->Done = true;
        lock.unlock();
        fetched_.notify_one();
        continue;
      }
      if (queue_.empty()) return;
      TQueued item = std::move(queue_.front());
      queue_.pop_front();
      const bool skip = failed_;
      lock.unlock();
      if (!skip) ProcessBatch(item.Batch, options_, format);
      lock.lock();
      slots_[item.Sequence % capacity_].Result = std::move(item.Batch);
      // The writer waits for the oldest batch alone.
      const bool wake = item.Sequence == written_;
      lock.unlock();
      if (wake) done_.notify_one();
    }
  }

  void Write() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] {
        return slots_[written_ % capacity_].Result.has_value() || (closing_ && written_ == next_);
      });
      TSlot& slot = slots_[written_ % capacity_];
      if (!slot.Result) return;
      TBatch batch = std::move(*slot.Result);
      slot.Result.reset();
      const bool skip = failed_;
      lock.unlock();
      if (!skip && !WriteOut(batch.Records)) {
        lock.lock();
        failed_ = true;
        lock.unlock();
      } else if (!skip) {
        for (const TJob& job : batch.Jobs)
          if (job.Counted && options_.MessageDone) options_.MessageDone(job.InputBytes, job.Failed);
      }
      batch = TBatch();
      lock.lock();
      held_bytes_ -= slot.Weight;
      ++written_;
      lock.unlock();
      room_.notify_one();
    }
  }

  bool WriteOut(std::string_view bytes) {
    if (const std::error_code error = platform::WriteAllTo(options_.OutputFd, bytes)) {
      output_error_ = "cannot write the records: " + error.message();
      return false;
    }
    return true;
  }

  const TBatchOptions& options_;
  const uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_, done_, room_, fetched_;
  std::deque<std::shared_ptr<TPrefetch>> reads_;
  std::deque<TQueued> queue_;
  std::vector<TSlot> slots_;
  uint64_t next_ = 0, written_ = 0, held_bytes_ = 0;
  bool closing_ = false, failed_ = false;
  bool retiring_ = false;  // the workers end, not the writer
  std::string output_error_;
  std::vector<std::unique_ptr<TRecordWriter>> formats_;  // one a worker
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// Reads the inputs in order and hands their messages to the pipeline in
// batches.
class TReader {
 public:
  TReader(const TBatchOptions& options, TPipeline& pipeline)
      : options_(options), pipeline_(pipeline) {}

  void Run(TInputWalker& walker) {
    // A few read-aheads in flight keep the reader fed without holding more
    // than a few pieces a worker.
    const std::size_t ahead_limit = 2 + pipeline_.Workers() / 2;
    std::deque<std::shared_ptr<TPrefetch>> ahead;
    bool more = true;
    for (;;) {
      while (more && ahead.size() < ahead_limit) {
        auto task = std::make_shared<TPrefetch>();
        TWalkItem item;
        while (task->Items.size() < kBatchMessages && (more = walker.Next(&item)))
          task->Items.push_back(std::move(item));
        if (task->Items.empty()) break;
        pipeline_.SubmitRead(task);
        ahead.push_back(std::move(task));
      }
      if (ahead.empty()) break;
      const std::shared_ptr<TPrefetch> task = std::move(ahead.front());
      ahead.pop_front();
      pipeline_.AwaitRead(*task);
      for (std::size_t i = 0; i < task->Items.size(); ++i) {
        if (pipeline_.Failed() || !ReadItemOrReport(task->Items[i], task->Whole[i])) return;
      }
    }
    Flush();
  }

 private:
  // ReadItem, with memory that runs out while an input is read told in its
  // record; the records before it are out already.
  bool ReadItemOrReport(const TWalkItem& item, std::optional<std::string>& whole) {
    try {
      return ReadItem(item, whole);
    } catch (const std::bad_alloc&) {
      whole.reset();
      return AddError(SourceOf(item, 1, 0, 0), "out of memory");
    }
  }

  bool ReadItem(const TWalkItem& item, std::optional<std::string>& whole) {
    if (item.Kind == TWalkItem::kSkippedLink) return AddSkippedLink(item);
    if (item.Kind == TWalkItem::kError) return AddError(PathSource(item.Path), item.Error);
    if (whole) {
      if (options_.ForceMbox || LooksLikeMbox(*whole)) {
        if (!Flush()) return false;
        return ReadMbox(item, nullptr, std::move(*whole));
      }
      if (OverLimit(whole->size(), options_))
        return AddError(SourceOf(item, 1, 0, whole->size()), TooLargeText(options_.MessageLimit));
      TJob job;
      job.Bytes = std::move(*whole);
      job.InputBytes = job.Bytes.size();
      job.Source = SourceOf(item, 1, 0, job.Bytes.size());
      Prepare(job);
      return Add(std::move(job));
    }
    const std::string shown = item.Path == "-" ? std::string("standard input") : item.Path;
    std::optional<platform::TPieceReader> in;
    std::string head;
    try {
      in.emplace();
      // Swapped since the listing: a link is reported as a listed one is,
      // a FIFO or a device left out as a listed one is.
      const platform::TEntryType type = OpenWalkItem(item, &*in);
      if (type == platform::TEntryType::kLink) return AddSkippedLink(item);
      if (type != platform::TEntryType::kFile) return true;
      head.resize(kPiece);
      head.resize(in->Read(head.data(), kPiece));
    } catch (const std::system_error& error) {
      return AddError(SourceOf(item, 1, 0, 0),
                      "cannot read " + shown + ": " + error.code().message());
    }
    if (options_.ForceMbox || LooksLikeMbox(head)) {
      if (!Flush()) return false;
      return ReadMbox(item, &*in, std::move(head));
    }
    TJob job;
    job.Bytes = std::move(head);
    uint64_t over = 0;  // bytes seen past the limit
    try {
      // Reading stops at the limit, and one byte more tells whether there
      // is more, so an endless input (a device, a huge sparse file) costs
      // the limit and no more: not even the room that byte would take.
      while (!OverLimit(job.Bytes.size(), options_)) {
        const std::size_t used = job.Bytes.size();
        std::size_t want = kPiece;
        if (options_.MessageLimit != 0)
          want = std::min<uint64_t>(want, options_.MessageLimit - used);
        if (want == 0) {
          char probe = 0;
          over = in->Read(&probe, 1);
          break;
        }
        job.Bytes.resize(used + want);
        const std::size_t n = in->Read(job.Bytes.data() + used, want);
        job.Bytes.resize(used + n);
        if (n == 0) break;
      }
    } catch (const std::system_error& error) {
      return AddError(SourceOf(item, 1, 0, job.Bytes.size()),
                      "cannot read " + shown + ": " + error.code().message());
    }
    if (over != 0 || OverLimit(job.Bytes.size(), options_))
      return AddError(SourceOf(item, 1, 0, job.Bytes.size() + over),
                      TooLargeText(options_.MessageLimit));
    // A small message gives back the room its growth left, which the heap
    // may have handed over written; a large one is not copied once more for
    // that, as room of its size comes from the system and, never written,
    // costs address space only.
    if (job.Bytes.size() < kShrinkBelow) job.Bytes.shrink_to_fit();
    job.InputBytes = job.Bytes.size();
    job.Source = SourceOf(item, 1, 0, job.Bytes.size());
    Prepare(job);
    return Add(std::move(job));
  }

  // The mbox is read in blocks; each block's whole messages (found by their
  // separators alone) go on as one batch and the unfinished last message
  // starts the next block, so memory holds a block and the largest message.
  // in null: head is the whole mbox.
  bool ReadMbox(const TWalkItem& item, platform::TPieceReader* in, std::string head) {
    TMboxSplitter splitter;
    // A message past the limit is dropped as it is read, so it costs the
    // limit and no more.
    splitter.SetSizeLimit(options_.MessageLimit);
    splitter.Feed(head);
    head = std::string();
    TMboxBlock block;
    uint64_t index = 0;
    try {
      return SplitMbox(item, in, splitter, block, index);
    } catch (const std::bad_alloc&) {
      // The records before go out; this one says where the reading stopped.
      block = TMboxBlock();
      return AddError(SourceOf(item, 0, splitter.Pending(), 0), "out of memory") && Flush();
    }
  }

  bool SplitMbox(const TWalkItem& item, platform::TPieceReader* in, TMboxSplitter& splitter,
                 TMboxBlock& block, uint64_t& index) {
    for (bool at_end = in == nullptr;;) {
      if (at_end) {
        splitter.Finish();
      } else {
        std::size_t n = 0;
        try {
          n = in->Read(splitter.Room(kBatchBytes), kBatchBytes);
        } catch (const std::system_error& error) {
          splitter.Commit(0);
          // The messages whole so far go first.
          return (!splitter.Take(&block) || PushBlock(item, block, index)) &&
                 AddError(SourceOf(item, 0, splitter.Pending(), 0),
                          "cannot read " + item.Path + ": " + error.code().message()) &&
                 Flush();
        }
        splitter.Commit(n);
        if (n == 0) {
          at_end = true;
          continue;
        }
      }
      if (splitter.Take(&block) && !PushBlock(item, block, index)) return false;
      if (at_end) return Flush();
    }
  }

  // Queues the messages of block in batches that share its bytes; the
  // bytes are taken. A stretch past the limit, its bytes gone, is an error
  // with its source.
  bool PushBlock(const TWalkItem& item, TMboxBlock& block, uint64_t& index) {
    const auto shared = std::make_shared<const std::string>(std::move(block.Bytes));
    block.Bytes = std::string();
    TBatch batch;
    for (TMboxStretch& stretch : block.Stretches) {
      TJob job;
      job.Source = SourceOf(item, ++index, stretch.Offset, stretch.Size);
      job.Source.InMbox = true;
      job.Source.HasEnvelope = stretch.HasEnvelope;
      job.InputBytes = stretch.Size;
      if (stretch.TooLong) {
        job.Source.EnvelopeSender = std::move(stretch.EnvelopeSender);
        job.Source.EnvelopeDate = std::move(stretch.EnvelopeDate);
        job.Kind = TJob::kError;
        job.Text = TooLargeText(options_.MessageLimit);
        job.Failed = true;
        batch.Weight += job.Text.size();
      } else {
        job.InBlock = true;
        job.Begin = stretch.Begin;
        job.Length = stretch.Size;
        Prepare(job);
        batch.Weight += job.Length;
      }
      batch.Jobs.push_back(std::move(job));
      if (batch.Jobs.size() == kBatchMessages && !PushShared(batch, shared)) return false;
    }
    return batch.Jobs.empty() || PushShared(batch, shared);
  }

  bool PushShared(TBatch& batch, const std::shared_ptr<const std::string>& block) {
    batch.Block = block;
    const bool pushed = pipeline_.Push(std::move(batch));
    batch = TBatch();
    return pushed;
  }

  // The hook's work on a message, prepared in input order.
  void Prepare(TJob& job) {
    if (options_.Hook != nullptr) job.Work = options_.Hook->Prepare(job.Source);
  }

  bool AddSkippedLink(const TWalkItem& item) {
    TJob job;
    job.Kind = TJob::kSkipped;
    job.Counted = false;
    job.Source = PathSource(item.Path);
    job.Text = "symbolic link, not followed";
    return Add(std::move(job));
  }

  bool AddError(TSourceInfo source, std::string error) {
    TJob job;
    job.Kind = TJob::kError;
    job.Source = std::move(source);
    job.Text = std::move(error);
    job.Failed = true;
    return Add(std::move(job));
  }

  // Gathers jobs of their own (files, errors) into a batch.
  bool Add(TJob job) {
    pending_.Weight += job.Bytes.size() + job.Text.size();
    pending_.Jobs.push_back(std::move(job));
    if (pending_.Jobs.size() >= kBatchMessages || pending_.Weight >= kBatchBytes) return Flush();
    return true;
  }

  bool Flush() {
    if (pending_.Jobs.empty()) return true;
    TBatch batch = std::move(pending_);
    pending_ = TBatch();
    return pipeline_.Push(std::move(batch));
  }

  const TBatchOptions& options_;
  TPipeline& pipeline_;
  TBatch pending_;
};

}  // namespace

TBatchResult RunBatch(const TBatchOptions& options) {
  TBatchResult result;
  std::optional<TInputListReader> list;
  if (options.FilesFrom) {
    try {
      list.emplace(*options.FilesFrom, options.NullSeparated);
    } catch (const std::system_error& error) {
      result.FatalError = "cannot read " + *options.FilesFrom + ": " + error.code().message();
      return result;
    }
  }
  std::size_t next_argument = 0;
  std::string list_error;
  TInputWalker walker([&](std::string* input, std::string* error) {
    if (next_argument < options.Inputs.size()) {
      *input = options.Inputs[next_argument++];
      return true;
    }
    if (!list) return false;
    try {
      return list->Next(input, error);
    } catch (const std::system_error& error) {
      list_error = "cannot read " + *options.FilesFrom + ": " + error.code().message();
      return false;
    }
  });
  std::optional<TPipeline> pipeline;
  try {
    pipeline.emplace(options);
  } catch (const std::system_error& error) {
    result.FatalError = "cannot start the worker threads: " + error.code().message();
    return result;
  } catch (const std::bad_alloc&) {
    result.FatalError = "cannot start the worker threads: out of memory";
    return result;
  }
  TReader(options, *pipeline).Run(walker);
  result.FatalError = pipeline->Finish();
  if (result.FatalError.empty()) result.FatalError = list_error;
  return result;
}

}  // namespace mimesplit
