#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <mimesplit/app/batch_run.h>
#include <mimesplit/app/json_view.h>
#include <mimesplit/app/output_buffer.h>
#include <mimesplit/app/save_parts.h>
#include <mimesplit/mailbox/mbox.h>
#include <mimesplit/mailbox/walk.h>
#include <mimesplit/mime/mail_message.h>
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

// One message (or one record already known, such as a skipped link) on its
// way through the pool.
struct TJob {
  std::string Source;  // the "source" member, with its trailing ", "
  std::string Bytes;
  std::string Record;  // set: written as it is
  bool Failed = false;
  bool Counted = true;  // a message (not a skipped link)
  uint64_t InputBytes = 0;
  std::shared_ptr<platform::TDirectory> SaveDir;  // the message's folder
  std::string SaveShown;
  std::string SaveError;  // the folder could not be made
  // An mbox message still inside its batch's block, taken apart by the
  // worker: the separator search is all the reader does.
  bool InBlock = false;
  bool WithEnvelope = true;
  std::size_t Begin = 0, Length = 0;
  uint64_t Index = 0, Offset = 0;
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
      platform::TPieceReader in(item.Path);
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
  std::shared_ptr<const TWalkItem> Item;     // the mbox they come from
  std::vector<TJob> Jobs;
  std::string Records;  // filled by the worker
  uint64_t Weight = 0;
};

void AppendUint(std::string& out, std::string_view key, uint64_t value) {
  out += ", \"";
  out += key;
  out += "\": ";
  out += std::to_string(value);
}

void AppendString(std::string& out, std::string_view key, std::string_view value) {
  out += ", \"";
  out += key;
  out += "\": ";
  AppendJsonString(out, value);
}

std::string SourceMember(const TWalkItem& item, uint64_t index, uint64_t offset, uint64_t size,
                         const TMboxMessage* mbox) {
  std::string s = "\"source\": {\"path\": ";
  AppendJsonString(s, item.Path);
  AppendUint(s, "index", index);
  AppendUint(s, "offset", offset);
  AppendUint(s, "size", size);
  if (item.InMaildir) AppendString(s, "maildir_flags", item.MaildirFlags);
  if (mbox != nullptr && mbox->HasEnvelope) {
    AppendString(s, "envelope_sender", mbox->EnvelopeSender);
    AppendString(s, "envelope_date", mbox->EnvelopeDate);
  }
  s += "}, ";
  return s;
}

// A record of a source and an error and nothing else.
std::string ErrorRecord(std::string_view source, std::string_view error) {
  std::string s = "{";
  s += source;
  s += "\"error\": ";
  AppendJsonString(s, error);
  s += "}\n";
  return s;
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Appends the job's record to records.
void Process(TJob& job, const TBatchOptions& options, std::string& records) {
  // The folder closes with the job, however the record ends.
  const std::shared_ptr<platform::TDirectory> folder = std::move(job.SaveDir);
  if (!job.SaveError.empty()) {
    job.Record = ErrorRecord(job.Source, job.SaveError);
    job.Failed = true;
  }
  if (!job.Record.empty()) {
    records += job.Record;
    return;
  }
  const std::size_t mark = records.size();
  std::string error;
  bool thrown = false;
  // The record is built where the batch's records are, so it is not copied.
  TOutputBuffer out;
  std::swap(out.Pending(), records);
  try {
    TMailMessage message;
    message.ForceOutputCharset(options.Charset);
    message.SetConversion(options.Conversion);
    message.SetPartLimit(options.PartLimit);
    message.LoadFromText(std::move(job.Bytes));
    bool tree = true;
    try {
      message.Decode();
    } catch (const TMimeError& e) {
      error = e.what();
      tree = false;
      // What a refused tree had built goes before the record is written.
      message.RootPart().FreeChildren();
    }
    std::optional<TPartSaver> saver;
    if (tree && folder) saver.emplace(*folder, job.SaveShown);
    TJsonRecordOptions view;
    view.Leading = job.Source;
    view.WithTree = tree;
    if (options.Text || saver) {
      view.Leaf = [&](TMessagePart& part, const std::vector<int32_t>& path, std::string& out) {
        if (options.Text && part.MediaKind == mkText) {
          out += ", \"text\": ";
          AppendJsonString(out, part.DecodedContent.Bytes);
        }
        if (saver && error.empty()) {
          try {
            // A leaf that is not text is saved as the sender's bytes, as the
            // single-message --save writes it.
            std::string saved;
            if (part.MediaKind == mkText) {
              saved = saver->Save(part, path);
            } else {
              const TPartOutput bytes(part, /*is_root=*/false, /*raw=*/false);
              saved = saver->Save(part, path, bytes);
            }
            out += ", \"saved_as\": ";
            AppendJsonString(out, saved);
          } catch (const TSaveError& e) {
            // The first failure is the record's; the parts after it are not
            // saved, so the folder holds no gap a reader could miss.
            error = e.what();
          }
        }
      };
    }
    WriteJsonRecordOpen(message, out, view);
    std::string& record = out.Pending();
    if (!error.empty()) {
      record += ", \"error\": ";
      AppendJsonString(record, error);
    }
    record += "}\n";
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    thrown = true;
  } catch (const std::exception& e) {
    error = e.what();
    thrown = true;
  }
  std::swap(out.Pending(), records);
  if (thrown) {
    records.resize(mark);
    records += ErrorRecord(job.Source, error);
  }
  job.Failed = !error.empty();
}

void ProcessBatch(TBatch& batch, const TBatchOptions& options) {
  for (TJob& job : batch.Jobs) {
    if (job.InBlock) {
      TMboxMessage message;
      ParseMboxStretch(std::string_view(*batch.Block).substr(job.Begin, job.Length),
                       job.WithEnvelope, &message);
      job.Source = SourceMember(*batch.Item, job.Index, job.Offset, message.Size, &message);
      job.InputBytes = message.Size;
      job.Bytes = std::move(message.Bytes);
    }
    Process(job, options, batch.Records);
    job.Bytes = std::string();
    job.Source = std::string();
    job.Record = std::string();
  }
  batch.Block.reset();
}

// The window between the reader of inputs, the workers and the writer, in
// batches.
class TPipeline {
 public:
  TPipeline(const TBatchOptions& options, TProgress& progress)
      : options_(options), progress_(progress), capacity_(options.Jobs + 4), slots_(capacity_) {
    for (unsigned i = 0; i < options.Jobs; ++i) workers_.emplace_back([this] { Work(); });
    writer_ = std::thread([this] { Write(); });
  }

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
  struct TQueued {
    uint64_t Sequence;
    TBatch Batch;
  };
  struct TSlot {
    std::optional<TBatch> Result;
    uint64_t Weight = 0;
  };

  void Work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return !reads_.empty() || !queue_.empty() || closing_; });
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
      if (!skip) ProcessBatch(item.Batch, options_);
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
          if (job.Counted) progress_.Done(job.InputBytes, job.Failed);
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
  TProgress& progress_;
  const uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_, done_, room_, fetched_;
  std::deque<std::shared_ptr<TPrefetch>> reads_;
  std::deque<TQueued> queue_;
  std::vector<TSlot> slots_;
  uint64_t next_ = 0, written_ = 0, held_bytes_ = 0;
  bool closing_ = false, failed_ = false;
  std::string output_error_;
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// Reads the inputs in order and hands their messages to the pipeline in
// batches.
class TReader {
 public:
  // save_dir: the open save directory, null when not saving.
  TReader(const TBatchOptions& options, TPipeline& pipeline, const platform::TDirectory* save_dir)
      : options_(options), pipeline_(pipeline), save_dir_(save_dir) {}

  void Run(TInputWalker& walker) {
    // A few read-aheads in flight keep the reader fed without holding more
    // than a few pieces a worker.
    const std::size_t ahead_limit = 2 + options_.Jobs / 2;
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
        if (pipeline_.Failed() || !ReadItem(task->Items[i], task->Whole[i])) return;
      }
    }
    Flush();
  }

 private:
  bool ReadItem(const TWalkItem& item, std::optional<std::string>& whole) {
    if (item.Kind == TWalkItem::kSkippedLink) {
      TJob job;
      job.Counted = false;
      job.Record = "{\"source\": {\"path\": ";
      AppendJsonString(job.Record, item.Path);
      job.Record += ", \"skipped\": \"symbolic link, not followed\"}}\n";
      return Add(std::move(job));
    }
    if (item.Kind == TWalkItem::kError) {
      std::string source = "\"source\": {\"path\": ";
      AppendJsonString(source, item.Path);
      source += "}, ";
      return AddError(source, "cannot list " + item.Path + ": " + item.Error);
    }
    if (whole) {
      if (options_.ForceMbox || LooksLikeMbox(*whole)) {
        if (!Flush()) return false;
        return ReadMbox(item, nullptr, std::move(*whole));
      }
      TJob job;
      job.Bytes = std::move(*whole);
      job.InputBytes = job.Bytes.size();
      job.Source = SourceMember(item, 1, 0, job.Bytes.size(), nullptr);
      Prepare(job, BaseName(item.Path));
      return Add(std::move(job));
    }
    const std::string shown = item.Path == "-" ? std::string("standard input") : item.Path;
    std::optional<platform::TPieceReader> in;
    std::string head;
    try {
      in.emplace(item.Path);
      head.resize(kPiece);
      head.resize(in->Read(head.data(), kPiece));
    } catch (const std::system_error& error) {
      return AddError(SourceMember(item, 1, 0, 0, nullptr),
                      "cannot read " + shown + ": " + error.code().message());
    }
    if (options_.ForceMbox || LooksLikeMbox(head)) {
      if (!Flush()) return false;
      return ReadMbox(item, &*in, std::move(head));
    }
    TJob job;
    job.Bytes = std::move(head);
    try {
      for (;;) {
        const std::size_t used = job.Bytes.size();
        job.Bytes.resize(used + kPiece);
        const std::size_t n = in->Read(job.Bytes.data() + used, kPiece);
        job.Bytes.resize(used + n);
        if (n == 0) break;
      }
    } catch (const std::system_error& error) {
      return AddError(SourceMember(item, 1, 0, job.Bytes.size(), nullptr),
                      "cannot read " + shown + ": " + error.code().message());
    }
    job.Bytes.shrink_to_fit();
    job.InputBytes = job.Bytes.size();
    job.Source = SourceMember(item, 1, 0, job.Bytes.size(), nullptr);
    Prepare(job, item.Path == "-" ? std::string("stdin") : BaseName(item.Path));
    return Add(std::move(job));
  }

  // The mbox is read in blocks; each block's whole messages (found by their
  // separators alone) go on as one batch and the unfinished last message
  // starts the next block, so memory holds a block and the largest message.
  // in null: head is the whole mbox.
  bool ReadMbox(const TWalkItem& item, platform::TPieceReader* in, std::string head) {
    const auto shared_item = std::make_shared<const TWalkItem>(item);
    const std::string name = item.Path == "-" ? std::string("stdin") : BaseName(item.Path);
    TMboxSplitter splitter;
    splitter.Feed(head);
    head = std::string();
    TMboxBlock block;
    uint64_t index = 0;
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
          return (!splitter.Take(&block) || PushBlock(shared_item, name, block, index)) &&
                 AddError(SourceMember(item, 0, splitter.Pending(), 0, nullptr),
                          "cannot read " + item.Path + ": " + error.code().message()) &&
                 Flush();
        }
        splitter.Commit(n);
        if (n == 0) {
          at_end = true;
          continue;
        }
      }
      if (splitter.Take(&block) && !PushBlock(shared_item, name, block, index)) return false;
      if (at_end) return Flush();
    }
  }

  // Queues the messages of block in batches that share its bytes; the
  // bytes are taken. No size limit is set, so no stretch is TooLong.
  bool PushBlock(const std::shared_ptr<const TWalkItem>& item, const std::string& name,
                 TMboxBlock& block, uint64_t& index) {
    const auto shared = std::make_shared<const std::string>(std::move(block.Bytes));
    block.Bytes = std::string();
    TBatch batch;
    for (const TMboxStretch& stretch : block.Stretches) {
      TJob job;
      job.InBlock = true;
      job.WithEnvelope = stretch.HasEnvelope;
      job.Begin = stretch.Begin;
      job.Length = stretch.Size;
      job.Index = ++index;
      job.Offset = stretch.Offset;
      job.InputBytes = job.Length;
      Prepare(job, name + "-" + std::to_string(job.Index));
      batch.Weight += job.Length;
      batch.Jobs.push_back(std::move(job));
      if (batch.Jobs.size() == kBatchMessages && !PushShared(batch, item, shared)) return false;
    }
    return batch.Jobs.empty() || PushShared(batch, item, shared);
  }

  bool PushShared(TBatch& batch, const std::shared_ptr<const TWalkItem>& item,
                  const std::shared_ptr<const std::string>& block) {
    batch.Item = item;
    batch.Block = block;
    const bool pushed = pipeline_.Push(std::move(batch));
    batch = TBatch();
    return pushed;
  }

  // Makes the message's folder under the save directory, in input order so
  // the names do not depend on which worker comes first; on failure the job
  // becomes an error record.
  void Prepare(TJob& job, const std::string& name) {
    if (save_dir_ == nullptr) return;
    std::string chosen;
    try {
      job.SaveDir = std::make_shared<platform::TDirectory>(
          CreateMessageDirectory(*save_dir_, *options_.SaveDir, name, &chosen));
    } catch (const TSaveError& error) {
      job.SaveError = error.what();
      job.Bytes.clear();
      return;
    }
    std::string dir = *options_.SaveDir;
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    job.SaveShown = dir + chosen;
  }

  bool AddError(const std::string& source, const std::string& error) {
    TJob job;
    job.Record = ErrorRecord(source, error);
    job.Failed = true;
    return Add(std::move(job));
  }

  // Gathers jobs of their own (files, error records) into a batch.
  bool Add(TJob job) {
    pending_.Weight += job.Bytes.size() + job.Record.size();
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
  const platform::TDirectory* save_dir_;
  TBatch pending_;
};

}  // namespace

TBatchResult RunBatch(const TBatchOptions& options, TProgress& progress) {
  TBatchResult result;
  platform::TDirectory save_dir;
  if (options.SaveDir) {
    try {
      save_dir = OpenSaveDirectory(*options.SaveDir);  // refused before anything is read
    } catch (const TSaveError& error) {
      result.FatalError = error.what();
      return result;
    }
  }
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
  TInputWalker walker([&](std::string* input) {
    if (next_argument < options.Inputs.size()) {
      *input = options.Inputs[next_argument++];
      return true;
    }
    if (!list) return false;
    try {
      return list->Next(input);
    } catch (const std::system_error& error) {
      list_error = "cannot read " + *options.FilesFrom + ": " + error.code().message();
      return false;
    }
  });
  TPipeline pipeline(options, progress);
  TReader(options, pipeline, options.SaveDir ? &save_dir : nullptr).Run(walker);
  result.FatalError = pipeline.Finish();
  if (result.FatalError.empty()) result.FatalError = list_error;
  return result;
}

}  // namespace mimesplit
