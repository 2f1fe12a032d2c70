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
#include <mimesplit/batch/internal/message_steps.h>
#include <mimesplit/batch/internal/pipeline_stats.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/batch/json_view.h>
#include <mimesplit/mailbox/source.h>
#include <mimesplit/mime/addresses.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/string_list.h>
#include <mimesplit/threading/threader.h>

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
// Batches the window holds for each worker. A batch waits in it, done,
// until every batch before it is written, so one slow message (a large
// attachment) holds up the writer while the others go on: with one batch
// and a few more a worker, 4 workers found it full 475 times in a run of
// 0.31 s and each idled a quarter of it; from 8 a worker they stay busy,
// and the window holds some 0.5 MiB of input a worker in batches of
// kBatchBytes.
constexpr unsigned kWindowBatchesPerWorker = 8;

// One item on its way through the pool.
struct TJob {
  TSourceItem Item;
  bool Failed = false;
  bool Counted = true;  // a message (not a skipped link)
  uint64_t InputBytes = 0;
  // The hook's work on the message, prepared by the reader.
  std::unique_ptr<TMessageWork> Work;
  // The reader took it for a message: one of those the threader numbers,
  // whatever becomes of it on the way (the same in both readings).
  bool Threaded = false;
  // When the batch threads, the message's thread and parent (empty: none),
  // and with Known the IdCheck of the Message-ID the first reading found.
  bool HasThread = false;
  bool Known = false;
  uint32_t FirstIdCheck = 0;
  std::string ThreadId, ThreadParent;
  // What the follower took of the message, and where the message's record
  // ends in its batch's records.
  std::any Followed;
  std::size_t RecordEnd = 0;
};

// Tells whether a message is the one the first reading saw in its place
// (an input may change between the readings): FNV-1a of its Message-ID.
uint32_t IdCheck(std::string_view id) {
  uint32_t hash = 2166136261u;
  for (const char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

std::string MessageIdOf(const TMessageHeader& header) {
  const std::optional<std::string>& value = header.Value(TStructuredField::kMessageId);
  return value ? ParseMessageId(*value) : std::string();
}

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
    batch_internal::TRecordSteps steps;
    steps.Derived = options.Derived;
    steps.DerivedTypes = &options.DerivedTypes;
    steps.Work = job.Work.get();
    if (job.HasThread) {
      steps.BeforeEnd = [&](TMailMessage& read, std::vector<std::string>& warnings) {
        // A message past the first reading's, or another than it read in
        // this place: its input changed between the readings.
        const bool changed =
            !job.Known || IdCheck(MessageIdOf(read.HeaderFields())) != job.FirstIdCheck;
        if (changed) {
          format.Thread({}, {}, records);
          warnings.push_back(
              "the message is not the one first read in its place; no thread is given");
        } else {
          format.Thread(job.ThreadId, job.ThreadParent, records);
        }
      };
    }
    error = batch_internal::WriteMessageRecord(message, job.Item.Info, format, steps, records);
    if (options.Follower != nullptr) job.Followed = options.Follower->Take(message, job.Item.Info);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    thrown = true;
  } catch (const std::exception& e) {
    error = e.what();
    thrown = true;
  }
  if (thrown) {
    job.Followed.reset();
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
    job.RecordEnd = batch.Records.size();
    job.Item = TSourceItem();
    job.Work.reset();
  }
}

// The first reading of a threaded batch: each message's ids, packed by the
// workers into the batch's Records for the threader, which takes them on the
// writer's thread in input order. A message is its Message-ID, its
// In-Reply-To ids, its References ids and its base subject's source (the
// Subject, with GroupBySubject), each a length and bytes, a list its count
// first.
void PackSize(std::string& out, std::size_t size) {
  char bytes[sizeof size];
  std::memcpy(bytes, &size, sizeof size);
  out.append(bytes, sizeof size);
}

void PackText(std::string& out, std::string_view text) {
  PackSize(out, text.size());
  out += text;
}

void PackIds(std::string& out, const std::optional<std::string>& value) {
  const std::vector<std::string> ids = value ? ParseMessageIds(*value) : std::vector<std::string>();
  PackSize(out, ids.size());
  for (const std::string& id : ids) PackText(out, id);
}

// The header block of a message's text: up to its first empty line, which
// ends the block whatever else could end it sooner, so the lines of the
// block are those of the whole text, never more than its bytes.
std::string_view HeaderBlock(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    std::size_t next = i + 1;
    if (text[i] == '\r' && next < text.size() && text[next] == '\n') ++next;
    if (next < text.size() && (text[next] == '\r' || text[next] == '\n'))
      return text.substr(0, next);
    i = next - 1;
  }
  return text;
}

// Appends the ids of a message the reader took for one; an empty entry when
// it turned out to be none (its mbox quoting could not be undone, say).
void ReadIds(TJob& job, const TBatchOptions& options, std::string& out) {
  if (!job.Threaded) return;
  TSourceItem& item = job.Item;
  if (item.Packed()) Unpack(job);
  const std::size_t mark = out.size();
  try {
    TMessageHeader header;
    // The base subjects are compared as UTF-8 whatever the records' set.
    header.OutputCharset = csUtf8;
    header.Conversion = options.Conversion;
    if (item.Kind == TKind::kMessage) {
      std::string date_error;
      header.ParseHeaders(TStringList::FromText(std::string(HeaderBlock(item.Bytes))), &date_error);
    }
    PackText(out, MessageIdOf(header));
    PackIds(out, header.Value(TStructuredField::kInReplyTo));
    PackIds(out, header.Value(TStructuredField::kReferences));
    PackText(out, options.Threads->GroupBySubject ? std::string_view(header.SubjectText)
                                                  : std::string_view());
  } catch (const std::exception&) {
    // Memory ran out, or the header is past reading: no ids, so the
    // message is threaded alone (and the second reading says what failed).
    out.resize(mark);
    for (int i = 0; i < 4; ++i) PackSize(out, 0);
  }
}

void ReadIdsBatch(TBatch& batch, const TBatchOptions& options) {
  for (TJob& job : batch.Jobs) {
    ReadIds(job, options, batch.Records);
    job.Item = TSourceItem();
  }
}

// Feeds the packed ids of ReadIds to the threader, in input order.
class TIdFeed {
 public:
  explicit TIdFeed(TThreader& threader) : threader_(threader) {}

  // False when the threader takes no more (too many ids or messages).
  bool Take(std::string_view packed) {
    try {
      while (!packed.empty()) {
        const std::string_view message_id = Text(&packed);
        List(&packed, &in_reply_to_);
        List(&packed, &references_);
        const std::string_view subject = Text(&packed);
        threader_.Add(next_++, message_id, in_reply_to_, references_, subject);
        checks_.push_back(IdCheck(message_id));
      }
    } catch (const std::exception& error) {
      Error = std::string("cannot thread the messages: ") + error.what();
      return false;
    }
    return true;
  }

  const TThreader& Threader() const { return threader_; }
  // After the first reading: the IdCheck of each message's Message-ID.
  uint32_t Check(std::size_t index) const { return checks_[index]; }

  std::string Error;

 private:
  static std::size_t Size(std::string_view* packed) {
    std::size_t size;
    std::memcpy(&size, packed->data(), sizeof size);
    packed->remove_prefix(sizeof size);
    return size;
  }
  static std::string_view Text(std::string_view* packed) {
    const std::size_t size = Size(packed);
    const std::string_view text = packed->substr(0, size);
    packed->remove_prefix(size);
    return text;
  }
  static void List(std::string_view* packed, std::vector<std::string_view>* list) {
    list->clear();
    for (std::size_t n = Size(packed); n > 0; --n) list->push_back(Text(packed));
  }

  TThreader& threader_;
  std::vector<uint32_t> checks_;
  std::size_t next_ = 0;
  std::vector<std::string_view> in_reply_to_, references_;
};

// The window between the reader of inputs, the workers and the writer, in
// batches; the workers read ahead for the reader too.
class TPipeline final : public TReadAhead {
 public:
  // Starts the writer and up to options.Jobs workers, as many as the system
  // lets be made. Throws std::system_error when not even the writer and one
  // worker can be.
  // With ids, the first reading of a threaded batch: the workers read the
  // messages' ids and the writer hands them to ids instead of writing.
  explicit TPipeline(const TBatchOptions& options, TIdFeed* ids = nullptr)
      : options_(options),
        ids_(ids),
        jobs_(std::max(1u, options.Jobs)),
        capacity_(kWindowBatchesPerWorker * jobs_ + 4),
        slots_(capacity_),
        stats_(internal::TPipelineStats::FromEnvironment(jobs_)) {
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
          const std::size_t index = workers_.size();
          TRecordWriter& format = *formats_[index];
          workers_.emplace_back([this, &format, index] { Work(format, index); });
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
    const auto room = [&] {
      return failed_ || (next_ - written_ < capacity_ &&
                         (next_ == written_ || held_bytes_ + weight <= kWindowBytes));
    };
    if (stats_ != nullptr) {
      stats_->Occupancy.push_back(next_ - written_);
      uint64_t done = 0;
      for (uint64_t s = written_; s < next_; ++s) done += slots_[s % capacity_].Result.has_value();
      stats_->Done.push_back(done);
      if (!room()) {
        ++(next_ - written_ < capacity_ ? stats_->BlockedByBytes : stats_->BlockedByCount);
        const auto start = internal::TPipelineStats::TClock::now();
        room_.wait(lock, room);
        stats_->Reader.Waiting += internal::TPipelineStats::Since(start);
        ++stats_->Reader.Waits;
      }
    }
    room_.wait(lock, room);
    if (failed_) return false;
    const uint64_t sequence = next_++;
    held_bytes_ += weight;
    if (stats_ != nullptr) {
      stats_->PeakHeldBytes = std::max(stats_->PeakHeldBytes, held_bytes_);
      ++stats_->Reader.Batches;
    }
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
    // Not begun yet (the workers are all on batches): the reader does it
    // itself rather than wait.
    const auto queued = std::find_if(reads_.begin(), reads_.end(),
                                     [&](const auto& read) { return read.get() == &task; });
    if (queued != reads_.end()) {
      const std::shared_ptr<TReadAheadTask> mine = std::move(*queued);
      reads_.erase(queued);
      lock.unlock();
      mine->Work();
      lock.lock();
      mine->Done = true;
      return;
    }
    if (stats_ != nullptr && !task.Done) {
      const auto start = internal::TPipelineStats::TClock::now();
      fetched_.wait(lock, [&] { return task.Done; });
      stats_->Reader.Ahead += internal::TPipelineStats::Since(start);
    }
    fetched_.wait(lock, [&] { return task.Done; });
  }

  // Waits for every record to be written; the output error, if any.
  std::string Finish() {
    if (stats_ != nullptr) stats_->Reader.TakeCpu();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    done_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    writer_.join();
    if (stats_ != nullptr) stats_->Print(capacity_);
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

  void Work(TRecordWriter& format, std::size_t index) {
    internal::TPipelineStats::TThread* const stats =
        stats_ != nullptr ? &stats_->Workers[index] : nullptr;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto ready = [&] {
        return !reads_.empty() || !queue_.empty() || closing_ || retiring_;
      };
      if (stats != nullptr && !ready()) {
        const auto start = internal::TPipelineStats::TClock::now();
        work_.wait(lock, ready);
        stats->Waiting += internal::TPipelineStats::Since(start);
        ++stats->Waits;
      }
      work_.wait(lock, ready);
      // A read-ahead first while the batches run short, so the reader is not
      // what the workers wait on; with batches enough for every worker the
      // reader has time to do its reads itself (see Await).
      if (!reads_.empty() && (queue_.size() < 2 * std::size_t{jobs_} || closing_ || retiring_)) {
        const std::shared_ptr<TReadAheadTask> task = std::move(reads_.front());
        reads_.pop_front();
        lock.unlock();
        const auto start = internal::TPipelineStats::TClock::now();
        task->Work();
        if (stats != nullptr) stats->Ahead += internal::TPipelineStats::Since(start);
        lock.lock();
        task->Done = true;
        lock.unlock();
        fetched_.notify_one();
        continue;
      }
      if (queue_.empty()) {
        if (stats != nullptr) stats->TakeCpu();
        return;
      }
      TQueued item = std::move(queue_.front());
      queue_.pop_front();
      const bool skip = failed_;
      lock.unlock();
      const auto start = internal::TPipelineStats::TClock::now();
      if (!skip) {
        if (ids_ != nullptr)
          ReadIdsBatch(item.Batch, options_);
        else
          ProcessBatch(item.Batch, options_, format);
      }
      if (stats != nullptr) {
        stats->Working += internal::TPipelineStats::Since(start);
        ++stats->Batches;
      }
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
      const auto ready = [&] {
        return slots_[written_ % capacity_].Result.has_value() || (closing_ && written_ == next_);
      };
      if (stats_ != nullptr && !ready()) {
        const auto start = internal::TPipelineStats::TClock::now();
        done_.wait(lock, ready);
        stats_->Writer.Waiting += internal::TPipelineStats::Since(start);
        ++stats_->Writer.Waits;
      }
      done_.wait(lock, ready);
      const auto start = internal::TPipelineStats::TClock::now();
      TSlot& slot = slots_[written_ % capacity_];
      if (!slot.Result) {
        if (options_.Follower != nullptr && ids_ == nullptr && !failed_) {
          lock.unlock();
          std::string last;
          options_.Follower->Finish(last);
          const bool written = last.empty() || WriteOut(last);
          lock.lock();
          if (!written) failed_ = true;
        }
        if (stats_ != nullptr) stats_->Writer.TakeCpu();
        return;
      }
      TBatch batch = std::move(*slot.Result);
      slot.Result.reset();
      const bool skip = failed_;
      lock.unlock();
      if (!skip && ids_ != nullptr) {
        if (!ids_->Take(batch.Records)) {
          lock.lock();
          failed_ = true;
          output_error_ = ids_->Error;
          lock.unlock();
        }
      } else if (!skip && !WriteOut(Followed(batch))) {
        lock.lock();
        failed_ = true;
        lock.unlock();
      } else if (!skip) {
        for (const TJob& job : batch.Jobs)
          if (job.Counted && options_.MessageDone) options_.MessageDone(job.InputBytes, job.Failed);
      }
      batch = TBatch();
      if (stats_ != nullptr) {
        stats_->Writer.Working += internal::TPipelineStats::Since(start);
        ++stats_->Writer.Batches;
      }
      lock.lock();
      held_bytes_ -= slot.Weight;
      ++written_;
      lock.unlock();
      room_.notify_one();
    }
  }

  // The batch's records with what the follower puts after each message's.
  std::string_view Followed(TBatch& batch) {
    if (options_.Follower == nullptr) return batch.Records;
    followed_.clear();
    std::size_t begin = 0;
    for (TJob& job : batch.Jobs) {
      followed_.append(batch.Records, begin, job.RecordEnd - begin);
      begin = job.RecordEnd;
      if (job.Followed.has_value()) options_.Follower->Follow(std::move(job.Followed), followed_);
      job.Followed.reset();
    }
    return followed_;
  }

  bool WriteOut(std::string_view bytes) {
    if (options_.Output) {
      output_error_ = options_.Output(bytes);
      return output_error_.empty();
    }
    if (const std::error_code error = platform::WriteAllTo(options_.OutputFd, bytes)) {
      output_error_ = "cannot write the records: " + error.message();
      return false;
    }
    return true;
  }

  const TBatchOptions& options_;
  TIdFeed* const ids_;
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
  std::string followed_;  // the writer's: records with what follows them
  std::vector<std::unique_ptr<TRecordWriter>> formats_;  // one a worker
  std::vector<std::thread> workers_;
  std::thread writer_;
  std::unique_ptr<internal::TPipelineStats> stats_;
};

// Reads the items of the source in order and hands them to the pipeline in
// batches.
class TReader {
 public:
  // With first_reading, the first reading of a threaded batch: no hook.
  // With threads, the second: each message gets its thread.
  TReader(const TBatchOptions& options, TPipeline& pipeline, bool first_reading,
          const TIdFeed* threads)
      : options_(options), pipeline_(pipeline), first_reading_(first_reading), threads_(threads) {}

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
    job.Threaded = item.Kind == TKind::kMessage;
    // In input order, so what the hook names does not depend on which
    // worker comes first.
    if (item.Kind == TKind::kMessage && options_.Hook != nullptr && !first_reading_)
      job.Work = options_.Hook->Prepare(item.Info);
    if (job.Threaded && threads_ != nullptr) {
      // A message the first reading did not see (its input grew) has none.
      job.HasThread = true;
      const TThreader& threader = threads_->Threader();
      if (const std::size_t index = messages_++; index < threader.Size()) {
        job.Known = true;
        job.FirstIdCheck = threads_->Check(index);
        job.ThreadId = threader.ThreadId(index);
        job.ThreadParent = threader.ThreadParent(index);
      }
    }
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
  const bool first_reading_;
  const TIdFeed* const threads_;
  std::size_t messages_ = 0;
  TBatch pending_;
};

// One reading of the inputs through a pipeline: with ids the first of a
// threaded batch, else the records (with threads, each with its thread).
// The fatal error, if any; *links the links the walk did not follow.
std::string ReadInputs(const TBatchOptions& options, TIdFeed* ids, const TIdFeed* threads,
                       uint64_t* links) {
  std::optional<TInputListReader> list;
  if (options.FilesFrom) {
    try {
      list.emplace(*options.FilesFrom, options.NullSeparated);
    } catch (const std::system_error& error) {
      return "cannot read " + *options.FilesFrom + ": " + error.code().message();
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
    pipeline.emplace(options, ids);
  } catch (const std::system_error& error) {
    return "cannot start the worker threads: " + error.code().message();
  } catch (const std::bad_alloc&) {
    return "cannot start the worker threads: out of memory";
  }
  TSourceOptions read;
  read.ForceMbox = options.ForceMbox;
  read.MessageLimit = options.MessageLimit;
  read.FollowLinks = options.FollowLinks;
  // A few read-aheads in flight keep the reader fed without holding more
  // than a few pieces a worker.
  TWalkSource source(std::move(next_input), read, &*pipeline, 2 + pipeline->Workers() / 2);
  TReader(options, *pipeline, ids != nullptr, threads).Run(source);
  *links = source.LinksNotFollowed();
  std::string error = pipeline->Finish();
  return error.empty() ? list_error : error;
}

}  // namespace

TBatchResult RunBatch(const TBatchOptions& options) {
  TBatchResult result;
  if (!options.Threads) {
    result.FatalError = ReadInputs(options, nullptr, nullptr, &result.LinksNotFollowed);
    return result;
  }
  if (options.FilesFrom == "-" ||
      std::find(options.Inputs.begin(), options.Inputs.end(), "-") != options.Inputs.end()) {
    result.FatalError = "threads read the inputs twice, and standard input cannot be read twice";
    return result;
  }
  try {
    TThreader threader(*options.Threads);
    TIdFeed feed(threader);
    result.FatalError = ReadInputs(options, &feed, nullptr, &result.LinksNotFollowed);
    if (!result.FatalError.empty()) return result;
    threader.Finish();
    result.FatalError = ReadInputs(options, nullptr, &feed, &result.LinksNotFollowed);
  } catch (const std::bad_alloc&) {
    result.FatalError = "cannot thread the messages: out of memory";
  }
  return result;
}

}  // namespace mimesplit
