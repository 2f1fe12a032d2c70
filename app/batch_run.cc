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

#include <app/batch_run.h>
#include <app/json_view.h>
#include <app/output_buffer.h>
#include <app/views/save_parts.h>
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

// One message (or one record already known, such as a skipped link) on its
// way through the pool.
struct TJob {
  std::string Source;  // the "source" member, with its trailing ", "
  std::string Bytes;
  std::string Record;  // set: written as it is
  bool Failed = false;
  bool Counted = true;  // a message (not a skipped link)
  uint64_t InputBytes = 0;
  // The message's folder, made by the reader and opened by the worker, so
  // only the messages being worked on hold a descriptor.
  std::string SaveName;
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

std::string TooLargeText(uint64_t limit) {
  return "the message has more than " + std::to_string(limit) + " bytes";
}

bool OverLimit(uint64_t size, const TBatchOptions& options) {
  return options.MessageLimit != 0 && size > options.MessageLimit;
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name of a message file's folder: a Maildir file's unique part, without
// the ":2," and flags that every file of a folder shares.
std::string FolderName(const TWalkItem& item) {
  std::string name = BaseName(item.Path);
  if (item.InMaildir) {
    const std::size_t info = name.rfind(":2,");
    if (info != std::string::npos && info > 0) name.resize(info);
  }
  return name;
}

// Appends the job's record to records.
void Process(TJob& job, const TBatchOptions& options, const TMessageDirectoryNamer* namer,
             std::string& records) {
  // The folder closes with the job, however the record ends.
  std::optional<platform::TDirectory> folder;
  if (job.SaveError.empty() && job.Record.empty() && !job.SaveName.empty()) {
    try {
      folder.emplace(namer->Open(job.SaveName));
    } catch (const TSaveError& error) {
      job.SaveError = error.what();
    }
  }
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
    std::string save_error;
    std::optional<TPartSaver> saver;
    TSaveOptions save = options.Filter;
    save.MaxFiles = options.MaxFiles;
    if (tree && folder) saver.emplace(*folder, job.SaveShown, save, TMimeTypes::System());
    TJsonRecordOptions view;
    view.Leading = job.Source;
    view.WithTree = tree;
    if (options.Text || saver) {
      view.Leaf = [&](TMessagePart& part, const TPartPath& path, std::string& out) {
        if (options.Text && part.MediaKind == mkText) {
          out += ", \"text\": ";
          // Room for the escapes of its line breaks too: a record that grew
          // past its room while a large text went in would stand in memory
          // twice for the copy. Room never written costs address space only.
          const std::size_t size = part.DecodedContent.Bytes.size();
          // Grown by doubling, so texts after texts cost linear copies.
          const std::size_t needed = out.size() + size + size / 8 + 16;
          if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
          AppendJsonString(out, part.DecodedContent.Bytes);
        }
        if (saver && save_error.empty() && IsSelected(part, save)) {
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
            if (!saved.empty()) {  // "" past the cap on files
              out += ", \"saved_as\": ";
              AppendJsonString(out, saved);
            }
          } catch (const TSaveError& e) {
            // The first failure is the record's; the parts after it are not
            // saved, so the folder holds no gap a reader could miss.
            save_error = e.what();
          }
        }
      };
    }
    WriteJsonRecordOpen(message, out, view);
    // The part limit's error, the one a cut tree has; the cap on files cuts
    // nothing of the tree.
    const bool cut = tree && !error.empty();
    if (error.empty() && saver) error = saver->NotSavedText();
    // A record warns of what it always has: the part limit is its error, an
    // mbox was split before, and unknown sets are the single view's.
    std::vector<std::string> warnings;
    for (const TFinding& finding : message.Findings())
      if (finding.Kind == TFindingKind::kNulByte || finding.Kind == TFindingKind::kNoSuchDate)
        warnings.push_back(FindingText(finding));
    std::string& record = out.Pending();
    if (!warnings.empty()) {
      record += ", \"warnings\": [";
      for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) record += ", ";
        AppendJsonString(record, warnings[i]);
      }
      record += "]";
    }
    if (cut) record += ", \"cut\": true";
    // A cut tree's error comes first: it is what the record lacks.
    if (error.empty()) error = save_error;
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

// Takes an mbox message of the batch's block apart; false when that has
// made the job's record already.
bool TakeFromBlock(TJob& job, const TBatch& batch) {
  const std::string_view stretch = std::string_view(*batch.Block).substr(job.Begin, job.Length);
  job.InputBytes = job.Length;
  try {
    TMboxMessage message;
    ParseMboxStretch(stretch, job.WithEnvelope, &message);
    job.Source = SourceMember(*batch.Item, job.Index, job.Offset, message.Size, &message);
    job.Bytes = std::move(message.Bytes);
  } catch (const std::bad_alloc&) {
    job.Bytes = std::string();
    job.Record = ErrorRecord(SourceMember(*batch.Item, job.Index, job.Offset, job.Length, nullptr),
                             "out of memory");
    job.Failed = true;
    return false;
  }
  return true;
}

void ProcessBatch(TBatch& batch, const TBatchOptions& options,
                  const TMessageDirectoryNamer* namer) {
  for (TJob& job : batch.Jobs) {
    if (job.InBlock && !TakeFromBlock(job, batch)) job.SaveName.clear();
    Process(job, options, namer, batch.Records);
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
  // Starts the writer and up to options.Jobs workers, as many as the system
  // lets be made. Throws std::system_error when not even the writer and one
  // worker can be.
  TPipeline(const TBatchOptions& options, TProgress& progress, const TMessageDirectoryNamer* namer)
      : options_(options),
        progress_(progress),
        namer_(namer),
        capacity_(options.Jobs + 4),
        slots_(capacity_) {
    writer_ = std::thread([this] { Write(); });
    unsigned wanted = options.Jobs;
    for (;;) {
      try {
        workers_.reserve(wanted);
        while (workers_.size() < wanted) workers_.emplace_back([this] { Work(); });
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

  void Work() {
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
      if (!skip) ProcessBatch(item.Batch, options_, namer_);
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
  const TMessageDirectoryNamer* namer_;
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
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// Reads the inputs in order and hands their messages to the pipeline in
// batches.
class TReader {
 public:
  // namer: the save directory's, null when not saving.
  TReader(const TBatchOptions& options, TPipeline& pipeline, TMessageDirectoryNamer* namer)
      : options_(options), pipeline_(pipeline), namer_(namer) {}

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
      return AddError(SourceMember(item, 1, 0, 0, nullptr), "out of memory");
    }
  }

  bool ReadItem(const TWalkItem& item, std::optional<std::string>& whole) {
    if (item.Kind == TWalkItem::kSkippedLink) return AddSkippedLink(item);
    if (item.Kind == TWalkItem::kError) {
      std::string source = "\"source\": {\"path\": ";
      AppendJsonString(source, item.Path);
      source += "}, ";
      return AddError(source, item.Error);
    }
    if (whole) {
      if (options_.ForceMbox || LooksLikeMbox(*whole)) {
        if (!Flush()) return false;
        return ReadMbox(item, nullptr, std::move(*whole));
      }
      if (OverLimit(whole->size(), options_))
        return AddError(SourceMember(item, 1, 0, whole->size(), nullptr),
                        TooLargeText(options_.MessageLimit));
      TJob job;
      job.Bytes = std::move(*whole);
      job.InputBytes = job.Bytes.size();
      job.Source = SourceMember(item, 1, 0, job.Bytes.size(), nullptr);
      Prepare(job, FolderName(item));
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
      return AddError(SourceMember(item, 1, 0, 0, nullptr),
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
      return AddError(SourceMember(item, 1, 0, job.Bytes.size(), nullptr),
                      "cannot read " + shown + ": " + error.code().message());
    }
    if (over != 0 || OverLimit(job.Bytes.size(), options_))
      return AddError(SourceMember(item, 1, 0, job.Bytes.size() + over, nullptr),
                      TooLargeText(options_.MessageLimit));
    // A small message gives back the room its growth left, which the heap
    // may have handed over written; a large one is not copied once more for
    // that, as room of its size comes from the system and, never written,
    // costs address space only.
    if (job.Bytes.size() < kShrinkBelow) job.Bytes.shrink_to_fit();
    job.InputBytes = job.Bytes.size();
    job.Source = SourceMember(item, 1, 0, job.Bytes.size(), nullptr);
    Prepare(job, item.Path == "-" ? std::string("stdin") : FolderName(item));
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
    // A message past the limit is dropped as it is read, so it costs the
    // limit and no more.
    splitter.SetSizeLimit(options_.MessageLimit);
    splitter.Feed(head);
    head = std::string();
    TMboxBlock block;
    uint64_t index = 0;
    try {
      return SplitMbox(item, in, shared_item, name, splitter, block, index);
    } catch (const std::bad_alloc&) {
      // The records before go out; this one says where the reading stopped.
      block = TMboxBlock();
      return AddError(SourceMember(item, 0, splitter.Pending(), 0, nullptr), "out of memory") &&
             Flush();
    }
  }

  bool SplitMbox(const TWalkItem& item, platform::TPieceReader* in,
                 const std::shared_ptr<const TWalkItem>& shared_item, const std::string& name,
                 TMboxSplitter& splitter, TMboxBlock& block, uint64_t& index) {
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
  // bytes are taken. A stretch past the limit, its bytes gone, is an error
  // record with its source.
  bool PushBlock(const std::shared_ptr<const TWalkItem>& item, const std::string& name,
                 TMboxBlock& block, uint64_t& index) {
    const auto shared = std::make_shared<const std::string>(std::move(block.Bytes));
    block.Bytes = std::string();
    TBatch batch;
    for (const TMboxStretch& stretch : block.Stretches) {
      if (stretch.TooLong) {
        TMboxMessage envelope;
        envelope.HasEnvelope = stretch.HasEnvelope;
        envelope.EnvelopeSender = stretch.EnvelopeSender;
        envelope.EnvelopeDate = stretch.EnvelopeDate;
        TJob job;
        job.Index = ++index;
        job.InputBytes = stretch.Size;
        job.Record =
            ErrorRecord(SourceMember(*item, job.Index, stretch.Offset, stretch.Size, &envelope),
                        TooLargeText(options_.MessageLimit));
        job.Failed = true;
        batch.Weight += job.Record.size();
        batch.Jobs.push_back(std::move(job));
        if (batch.Jobs.size() == kBatchMessages && !PushShared(batch, item, shared)) return false;
        continue;
      }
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
    if (namer_ == nullptr) return;
    try {
      job.SaveName = namer_->Create(name);
    } catch (const TSaveError& error) {
      job.SaveError = error.what();
      job.Bytes.clear();
      return;
    }
    std::string dir = *options_.SaveDir;
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    job.SaveShown = dir + job.SaveName;
  }

  bool AddSkippedLink(const TWalkItem& item) {
    TJob job;
    job.Counted = false;
    job.Record = "{\"source\": {\"path\": ";
    AppendJsonString(job.Record, item.Path);
    job.Record += ", \"skipped\": \"symbolic link, not followed\"}}\n";
    return Add(std::move(job));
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
  TMessageDirectoryNamer* namer_;
  TBatch pending_;
};

}  // namespace

TBatchResult RunBatch(const TBatchOptions& options, TProgress& progress) {
  TBatchResult result;
  platform::TDirectory save_dir;
  if (options.SaveDir) {
    try {
      // Refused before anything is read.
      save_dir = options.Parents ? MakeSaveDirectory(*options.SaveDir)
                                 : OpenSaveDirectory(*options.SaveDir);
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
  std::optional<TMessageDirectoryNamer> namer;
  if (options.SaveDir) namer.emplace(save_dir, *options.SaveDir);
  TMessageDirectoryNamer* const shared_namer = namer ? &*namer : nullptr;
  std::optional<TPipeline> pipeline;
  try {
    pipeline.emplace(options, progress, shared_namer);
  } catch (const std::system_error& error) {
    result.FatalError = "cannot start the worker threads: " + error.code().message();
    return result;
  } catch (const std::bad_alloc&) {
    result.FatalError = "cannot start the worker threads: out of memory";
    return result;
  }
  TReader(options, *pipeline, shared_namer).Run(walker);
  result.FatalError = pipeline->Finish();
  if (result.FatalError.empty()) result.FatalError = list_error;
  return result;
}

}  // namespace mimesplit
