#include <unistd.h>

#include <cerrno>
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
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace {

constexpr std::size_t kPiece = 1 << 16;
// Bytes of input and records the window may hold beyond one message: a slow
// message never lets the others pile up past this.
constexpr uint64_t kWindowBytes = uint64_t{256} << 20;

// One message (or one record already known, such as a skipped link) on its
// way through the pool.
struct TJob {
  uint64_t Sequence = 0;
  std::string Source;  // the "source" member, with its trailing ", "
  std::string Bytes;
  std::string Record;  // set: written as it is
  bool Failed = false;
  bool Counted = true;  // a message (not a skipped link)
  uint64_t InputBytes = 0;
  std::shared_ptr<platform::TDirectory> SaveDir;  // the message's folder
  std::string SaveShown;
};

struct TResult {
  std::string Record;
  bool Failed = false;
  bool Counted = true;
  uint64_t InputBytes = 0;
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

TResult Process(TJob& job, const TBatchOptions& options) {
  TResult result;
  result.Counted = job.Counted;
  result.InputBytes = job.InputBytes;
  // The folder closes with the job, however the record ends.
  const std::shared_ptr<platform::TDirectory> folder = std::move(job.SaveDir);
  if (!job.Record.empty()) {
    result.Record = std::move(job.Record);
    result.Failed = job.Failed;
    return result;
  }
  std::string error;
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
              saved = saver->Save(part, path, bytes.Bytes());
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
    TOutputBuffer out;
    WriteJsonRecordOpen(message, out, view);
    std::string& record = out.Pending();
    if (!error.empty()) {
      record += ", \"error\": ";
      AppendJsonString(record, error);
    }
    record += "}\n";
    result.Record = std::move(record);
    result.Failed = !error.empty();
    return result;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  }
  result.Record = ErrorRecord(job.Source, error);
  result.Failed = true;
  return result;
}

// The window between the reader of inputs, the workers and the writer.
class TPipeline {
 public:
  TPipeline(const TBatchOptions& options, TProgress& progress)
      : options_(options),
        progress_(progress),
        capacity_(options.Jobs * 4 < 16 ? 16 : options.Jobs * 4),
        slots_(capacity_) {
    for (unsigned i = 0; i < options.Jobs; ++i) workers_.emplace_back([this] { Work(); });
    writer_ = std::thread([this] { Write(); });
  }

  // Waits for room, then queues the job; false once the output has failed.
  bool Push(TJob job) {
    const uint64_t weight = job.Bytes.size() + job.Record.size();
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] {
      return failed_ || (next_ - written_ < capacity_ &&
                         (next_ == written_ || held_bytes_ + weight <= kWindowBytes));
    });
    if (failed_) return false;
    job.Sequence = next_++;
    held_bytes_ += weight;
    slots_[job.Sequence % capacity_].Weight = weight;
    queue_.push_back(std::move(job));
    lock.unlock();
    work_.notify_one();
    return true;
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
  struct TSlot {
    std::optional<TResult> Result;
    uint64_t Weight = 0;
  };

  void Work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      TJob job = std::move(queue_.front());
      queue_.pop_front();
      const bool skip = failed_;
      lock.unlock();
      TResult result;
      if (!skip) result = Process(job, options_);
      lock.lock();
      slots_[job.Sequence % capacity_].Result = std::move(result);
      lock.unlock();
      done_.notify_all();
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
      TResult result = std::move(*slot.Result);
      slot.Result.reset();
      const bool skip = failed_;
      lock.unlock();
      if (!skip && !WriteOut(result.Record)) {
        lock.lock();
        failed_ = true;
        lock.unlock();
      }
      if (!skip && result.Counted) progress_.Done(result.InputBytes, result.Failed);
      lock.lock();
      held_bytes_ -= slot.Weight;
      ++written_;
      lock.unlock();
      room_.notify_all();
    }
  }

  bool WriteOut(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(options_.OutputFd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        output_error_ =
            "cannot write the records: " + std::generic_category().message(n < 0 ? errno : ENOSPC);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  const TBatchOptions& options_;
  TProgress& progress_;
  const uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_, done_, room_;
  std::deque<TJob> queue_;
  std::vector<TSlot> slots_;
  uint64_t next_ = 0, written_ = 0, held_bytes_ = 0;
  bool closing_ = false, failed_ = false;
  std::string output_error_;
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// Reads the inputs in order and hands each message to the pipeline.
class TReader {
 public:
  TReader(const TBatchOptions& options, TPipeline& pipeline, bool saving)
      : options_(options), pipeline_(pipeline), saving_(saving) {}

  void Run(TInputWalker& walker) {
    TWalkItem item;
    while (!pipeline_.Failed() && walker.Next(&item)) {
      if (!ReadItem(item)) return;
    }
  }

 private:
  bool ReadItem(const TWalkItem& item) {
    if (item.Kind == TWalkItem::kSkippedLink) {
      TJob job;
      job.Counted = false;
      job.Record = "{\"source\": {\"path\": ";
      AppendJsonString(job.Record, item.Path);
      job.Record += ", \"skipped\": \"symbolic link, not followed\"}}\n";
      return pipeline_.Push(std::move(job));
    }
    if (item.Kind == TWalkItem::kError) {
      std::string source = "\"source\": {\"path\": ";
      AppendJsonString(source, item.Path);
      source += "}, ";
      return PushError(source, "cannot list " + item.Path + ": " + item.Error);
    }
    const std::string shown = item.Path == "-" ? std::string("standard input") : item.Path;
    std::optional<platform::TPieceReader> in;
    std::string head;
    try {
      in.emplace(item.Path);
      head.resize(kPiece);
      head.resize(in->Read(head.data(), kPiece));
    } catch (const std::system_error& error) {
      return PushError(SourceMember(item, 1, 0, 0, nullptr),
                       "cannot read " + shown + ": " + error.code().message());
    }
    if (options_.ForceMbox || LooksLikeMbox(head)) return ReadMbox(item, *in, std::move(head));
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
      return PushError(SourceMember(item, 1, 0, job.Bytes.size(), nullptr),
                       "cannot read " + shown + ": " + error.code().message());
    }
    job.Bytes.shrink_to_fit();
    job.InputBytes = job.Bytes.size();
    job.Source = SourceMember(item, 1, 0, job.Bytes.size(), nullptr);
    Prepare(job, item.Path == "-" ? std::string("stdin") : BaseName(item.Path));
    return pipeline_.Push(std::move(job));
  }

  bool ReadMbox(const TWalkItem& item, platform::TPieceReader& in, std::string head) {
    TMboxReader reader(in, std::move(head));
    const std::string name = item.Path == "-" ? std::string("stdin") : BaseName(item.Path);
    for (;;) {
      TMboxMessage message;
      try {
        if (!reader.Next(&message)) return true;
      } catch (const std::system_error& error) {
        return PushError(SourceMember(item, message.Index, reader.Consumed(), 0, nullptr),
                         "cannot read " + item.Path + ": " + error.code().message());
      }
      TJob job;
      job.Source = SourceMember(item, message.Index, message.Offset, message.Size, &message);
      job.InputBytes = message.Size;
      job.Bytes = std::move(message.Bytes);
      Prepare(job, name + "-" + std::to_string(message.Index));
      if (!pipeline_.Push(std::move(job))) return false;
    }
  }

  // Makes the message's folder under the save directory, in input order so
  // the names do not depend on which worker comes first; on failure the job
  // becomes an error record.
  void Prepare(TJob& job, const std::string& name) {
    if (!saving_) return;
    std::string chosen;
    try {
      job.SaveDir = std::make_shared<platform::TDirectory>(
          CreateMessageDirectory(*options_.SaveDir, name, &chosen));
    } catch (const TSaveError& error) {
      job.Record = ErrorRecord(job.Source, error.what());
      job.Failed = true;
      job.Bytes.clear();
      return;
    }
    std::string dir = *options_.SaveDir;
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    job.SaveShown = dir + chosen;
  }

  bool PushError(const std::string& source, const std::string& error) {
    TJob job;
    job.Record = ErrorRecord(source, error);
    job.Failed = true;
    return pipeline_.Push(std::move(job));
  }

  const TBatchOptions& options_;
  TPipeline& pipeline_;
  bool saving_;
};

}  // namespace

TBatchResult RunBatch(const TBatchOptions& options, TProgress& progress) {
  TBatchResult result;
  if (options.SaveDir) {
    try {
      OpenSaveDirectory(*options.SaveDir);  // refused before anything is read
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
  TReader(options, pipeline, options.SaveDir.has_value()).Run(walker);
  result.FatalError = pipeline.Finish();
  if (result.FatalError.empty()) result.FatalError = list_error;
  return result;
}

}  // namespace mimesplit
