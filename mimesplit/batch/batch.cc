#include <algorithm>
#include <condition_variable>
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
#include <mimesplit/mailbox/source.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace {

// What the reader hands on at once: messages are gathered up to this many
// bytes (an mbox's messages, read in blocks of 64 KiB, mostly share one), and
// a batch holds at most kBatchMessages messages, since a record can be
// several times its message. One lock, one wake-up and one write a batch,
// not a message, is what lets the workers scale.
constexpr std::size_t kBatchBytes = 1 << 16;
constexpr std::size_t kBatchMessages = 32;
// Bytes of input the window may hold beyond one batch: a slow message never
// lets the others pile up past this.
constexpr uint64_t kWindowBytes = uint64_t{256} << 20;

// One item on its way through the pool.
struct TJob {
  TSourceItem Item;
  bool Failed = false;
  bool Counted = true;  // a message (not a skipped link)
  uint64_t InputBytes = 0;
  // The hook's work on the message, prepared by the reader.
  std::unique_ptr<TMessageWork> Work;
};

struct TBatch {
  std::vector<TJob> Jobs;
  std::string Records;  // filled by the worker
  uint64_t Weight = 0;
};

using TKind = TSourceItem::TKind;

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
    message.LoadFromText(std::move(job.Item.Bytes));
    bool tree = true;
    try {
      // A Date that does not exist is a warning, as in the single view: the
      // rest of the header and the tree are read all the same.
      TDecodeOptions decode;
      decode.DateAsFinding = true;
      message.Decode(decode);
    } catch (const TMimeError& e) {
      error = e.what();
      // A tree cut at the part limit is shown and saved as far as it was
      // read: a sender who adds parts past the limit hides nothing before
      // them. A header that could not be read gives no tree.
      tree = message.TreeCut();
      if (!tree) message.RootPart().FreeChildren();
    }
    format.BeginMessage(job.Item.Info, records);
    format.Header(message.HeaderFields(), records);
    if (tree) {
      format.Body(message, records);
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
    // A record warns of what it always has: the part limit is its error, an
    // mbox was split before, and unknown sets are the single view's.
    std::vector<std::string> warnings;
    for (const TFinding& finding : message.Findings())
      if (finding.Kind == TFindingKind::kNulByte || finding.Kind == TFindingKind::kNoSuchDate)
        warnings.push_back(FindingText(finding));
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
    format.Error(job.Item.Info, error, records);
  }
  job.Failed = !error.empty();
}

// Takes an mbox message out of its block; memory that runs out for it
// makes the job an error.
void Unpack(TJob& job) {
  TSourceItem& item = job.Item;
  try {
    item.Unpack();
  } catch (const std::bad_alloc&) {
    item.Block.reset();
    item.Bytes = std::string();
    item.Info.HasEnvelope = false;
    item.Kind = TKind::kError;
    item.Text = "out of memory";
  }
}

void Process(TJob& job, const TBatchOptions& options, TRecordWriter& format, std::string& records) {
  TSourceItem& item = job.Item;
  if (item.Packed()) Unpack(job);
  if (item.Kind == TKind::kMessage && job.Work) {
    if (std::string error = job.Work->Open(); !error.empty()) {
      item.Kind = TKind::kError;
      item.Text = std::move(error);
      item.Bytes = std::string();
    }
  }
  switch (item.Kind) {
    case TKind::kMessage:
      ProcessMessage(job, options, format, records);
      break;
    case TKind::kError:
      format.Error(item.Info, item.Text, records);
      job.Failed = true;
      break;
    case TKind::kSkipped:
      format.Skipped(item.Info, item.Text, records);
      break;
  }
}

void ProcessBatch(TBatch& batch, const TBatchOptions& options, TRecordWriter& format) {
  for (TJob& job : batch.Jobs) {
    Process(job, options, format, batch.Records);
    job.Item = TSourceItem();
    job.Work.reset();
  }
}

// The window between the reader of inputs, the workers and the writer, in
// batches; the workers read ahead for the reader too.
class TPipeline final : public TReadAhead {
 public:
  // Starts the writer and up to options.Jobs workers, as many as the system
  // lets be made. Throws std::system_error when not even the writer and one
  // worker can be.
  explicit TPipeline(const TBatchOptions& options)
      : options_(options),
        jobs_(std::max(1u, options.Jobs)),
        capacity_(jobs_ + 4),
        slots_(capacity_) {
    // Made here, so a writer that cannot be made fails the start and not a
    // worker thread.
    formats_.reserve(jobs_);
    while (formats_.size() < jobs_)
      formats_.push_back(options.MakeWriter ? options.MakeWriter()
                                            : std::make_unique<TJsonLinesWriter>());
    writer_ = std::thread([this] { Write(); });
    unsigned wanted = jobs_;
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
  void Submit(std::shared_ptr<TReadAheadTask> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.push_back(std::move(task));
    }
    work_.notify_one();
  }

  void Await(const TReadAheadTask& task) override {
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
        const std::shared_ptr<TReadAheadTask> task = std::move(reads_.front());
        reads_.pop_front();
        lock.unlock();
        task->Work();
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
  const unsigned jobs_;
  const uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_, done_, room_, fetched_;
  std::deque<std::shared_ptr<TReadAheadTask>> reads_;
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

// Reads the items of the source in order and hands them to the pipeline in
// batches.
class TReader {
 public:
  TReader(const TBatchOptions& options, TPipeline& pipeline)
      : options_(options), pipeline_(pipeline) {}

  void Run(TSource& source) {
    TSourceItem item;
    while (source.Next(&item))
      if (!Add(std::move(item))) return;
    Flush();
  }

 private:
  // Gathers the items into a batch; false once the output has failed.
  bool Add(TSourceItem item) {
    TJob job;
    // A message of an mbox too large to be kept counts the bytes it spans;
    // an input that could not be read (or was too large) counts none.
    if (item.Kind == TKind::kMessage)
      job.InputBytes = item.Packed() ? item.Length : item.Bytes.size();
    else if (item.Kind == TKind::kError && item.Info.InMbox && item.Info.Index > 0)
      job.InputBytes = item.Info.Size;
    job.Counted = item.Kind != TKind::kSkipped;
    // In input order, so what the hook names does not depend on which
    // worker comes first.
    if (item.Kind == TKind::kMessage && options_.Hook != nullptr)
      job.Work = options_.Hook->Prepare(item.Info);
    pending_.Weight += (item.Packed() ? item.Length : item.Bytes.size()) + item.Text.size();
    job.Item = std::move(item);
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
  auto next_input = [&](std::string* input, std::string* error) {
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
  };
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
  TSourceOptions read;
  read.ForceMbox = options.ForceMbox;
  read.MessageLimit = options.MessageLimit;
  // A few read-aheads in flight keep the reader fed without holding more
  // than a few pieces a worker.
  TWalkSource source(std::move(next_input), read, &*pipeline, 2 + pipeline->Workers() / 2);
  TReader(options, *pipeline).Run(source);
  result.FatalError = pipeline->Finish();
  if (result.FatalError.empty()) result.FatalError = list_error;
  return result;
}

}  // namespace mimesplit
