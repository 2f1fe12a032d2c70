#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include <mimesplit/mailbox/source.h>

namespace mimesplit {
namespace {

constexpr std::size_t kPiece = 1 << 16;
// Below this a message file read in pieces is copied to its size (see
// TFileSource::Read).
constexpr std::size_t kShrinkBelow = std::size_t{8} << 20;
// Files of a walk read ahead at once.
constexpr std::size_t kGroupFiles = 32;
// Bytes a group of files read ahead keeps at most. A file that does not fit
// what is left of it is read again by the reader, whose pace is then what
// the workers wait on: at 64 KiB a file, the attachments of a Maildir were
// read on the reader's thread, a third of its time.
constexpr std::size_t kGroupBytes = std::size_t{2} << 20;
constexpr char kNotFollowed[] = "symbolic link, not followed";

std::string TooLargeText(uint64_t limit) {
  return "the message has more than " + std::to_string(limit) + " bytes";
}

bool OverLimit(uint64_t size, const TSourceOptions& options) {
  return options.MessageLimit != 0 && size > options.MessageLimit;
}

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

void SetError(TSourceItem* item, TSourceInfo source, std::string text) {
  *item = TSourceItem();
  item->Kind = TSourceItem::TKind::kError;
  item->Info = std::move(source);
  item->Text = std::move(text);
}

void SetPathOnly(TSourceItem* item, TSourceItem::TKind kind, const std::string& path,
                 std::string text) {
  *item = TSourceItem();
  item->Kind = kind;
  item->Info.Path = path;
  item->Info.PathOnly = true;
  item->Text = std::move(text);
}

}  // namespace

void TSourceItem::Unpack() {
  TMboxMessage message;
  ParseMboxStretch(std::string_view(*Block).substr(Begin, Length), Info.HasEnvelope, &message);
  Info.Size = message.Size;
  Info.HasEnvelope = message.HasEnvelope;
  Info.EnvelopeSender = std::move(message.EnvelopeSender);
  Info.EnvelopeDate = std::move(message.EnvelopeDate);
  Bytes = std::move(message.Bytes);
  Block.reset();
}

TMboxSource::TMboxSource(const TWalkItem& item, platform::TPieceReader* in, std::string head,
                         const TSourceOptions& options)
    : base_(SourceOf(item, 0, 0, 0)), in_(in), options_(options) {
  base_.InMbox = true;
  // A message past the limit is dropped as it is read, so it costs the
  // limit and no more.
  splitter_.SetSizeLimit(options.MessageLimit);
  splitter_.Feed(head);
  at_end_ = in == nullptr;
}

TSourceItem TMboxSource::Stopped(std::string text) const {
  TSourceItem item;
  item.Kind = TSourceItem::TKind::kError;
  item.Info = base_;
  item.Info.Offset = splitter_.Pending();
  item.Text = std::move(text);
  return item;
}

void TMboxSource::TakeStretches() {
  TMboxBlock block;
  if (!splitter_.Take(&block)) return;
  bytes_ = std::make_shared<const std::string>(std::move(block.Bytes));
  stretches_ = std::move(block.Stretches);
}

void TMboxSource::Step() {
  if (!at_end_) {
    std::size_t n = 0;
    try {
      n = in_->Read(splitter_.Room(kPiece), kPiece);
    } catch (const std::system_error& error) {
      splitter_.Commit(0);
      // The messages whole so far go first.
      last_ = Stopped("cannot read " + base_.Path + ": " + error.code().message());
      done_ = true;
      TakeStretches();
      return;
    }
    splitter_.Commit(n);
    if (n != 0) {
      TakeStretches();
      return;
    }
    at_end_ = true;
  }
  splitter_.Finish();
  done_ = true;
  TakeStretches();
}

bool TMboxSource::Next(TSourceItem* item) {
  try {
    return NextOrThrow(item);
  } catch (const std::bad_alloc&) {
    // The messages before are out; this item says where the reading
    // stopped.
    stretches_.clear();
    bytes_.reset();
    done_ = true;
    last_.reset();
    SetError(item, base_, "out of memory");
    item->Info.Offset = splitter_.Pending();
    return true;
  }
}

bool TMboxSource::NextOrThrow(TSourceItem* item) {
  for (;;) {
    if (next_ < stretches_.size()) {
      TMboxStretch& stretch = stretches_[next_++];
      *item = TSourceItem();
      item->Info = base_;
      item->Info.Index = ++index_;
      item->Info.Offset = stretch.Offset;
      item->Info.Size = stretch.Size;
      item->Info.HasEnvelope = stretch.HasEnvelope;
      if (stretch.TooLong) {
        item->Kind = TSourceItem::TKind::kError;
        item->Info.EnvelopeSender = std::move(stretch.EnvelopeSender);
        item->Info.EnvelopeDate = std::move(stretch.EnvelopeDate);
        item->Text = TooLargeText(options_.MessageLimit);
      } else {
        item->Block = bytes_;
        item->Begin = stretch.Begin;
        item->Length = stretch.Size;
      }
      return true;
    }
    stretches_.clear();
    next_ = 0;
    bytes_.reset();
    if (done_) {
      if (!last_) return false;
      *item = std::move(*last_);
      last_.reset();
      return true;
    }
    Step();
  }
}

TFileSource::TFileSource(TWalkItem item, const TSourceOptions& options,
                         std::optional<std::string> whole)
    : item_(std::move(item)), options_(options), whole_(std::move(whole)) {}

bool TFileSource::Next(TSourceItem* item) {
  if (mbox_) return mbox_->Next(item);
  if (started_) return false;
  started_ = true;
  try {
    return Read(item);
  } catch (const std::bad_alloc&) {
    whole_.reset();
    in_.reset();
    SetError(item, SourceOf(item_, 1, 0, 0), "out of memory");
    return true;
  }
}

bool TFileSource::Read(TSourceItem* item) {
  if (whole_) {
    if (options_.ForceMbox || LooksLikeMbox(*whole_)) {
      mbox_.emplace(item_, nullptr, std::move(*whole_), options_);
      whole_.reset();
      return mbox_->Next(item);
    }
    const uint64_t size = whole_->size();
    if (OverLimit(size, options_)) {
      SetError(item, SourceOf(item_, 1, 0, size), TooLargeText(options_.MessageLimit));
      return true;
    }
    *item = TSourceItem();
    item->Info = SourceOf(item_, 1, 0, size);
    item->Bytes = std::move(*whole_);
    whole_.reset();
    return true;
  }
  const std::string shown = item_.Path == "-" ? std::string("standard input") : item_.Path;
  std::string head;
  try {
    in_.emplace();
    // Swapped since the listing: a link is reported as a listed one is, a
    // FIFO or a device left out as a listed one is.
    const platform::TEntryType type = OpenWalkItem(item_, &*in_);
    if (type == platform::TEntryType::kLink) {
      in_.reset();
      SetPathOnly(item, TSourceItem::TKind::kSkipped, item_.Path, kNotFollowed);
      return true;
    }
    if (type != platform::TEntryType::kFile) {
      in_.reset();
      return false;
    }
    in_->Append(head, kPiece);
  } catch (const std::system_error& error) {
    in_.reset();
    SetError(item, SourceOf(item_, 1, 0, 0),
             "cannot read " + shown + ": " + error.code().message());
    return true;
  }
  if (options_.ForceMbox || LooksLikeMbox(head)) {
    mbox_.emplace(item_, &*in_, std::move(head), options_);
    return mbox_->Next(item);
  }
  std::string bytes = std::move(head);
  uint64_t over = 0;  // bytes seen past the limit
  try {
    // Reading stops at the limit, and one byte more tells whether there is
    // more, so an endless input (a device, a huge sparse file) costs the
    // limit and no more: not even the room that byte would take.
    while (!OverLimit(bytes.size(), options_)) {
      std::size_t want = kPiece;
      if (options_.MessageLimit != 0)
        want = std::min<uint64_t>(want, options_.MessageLimit - bytes.size());
      if (want == 0) {
        char probe = 0;
        over = in_->Read(&probe, 1);
        break;
      }
      if (in_->Append(bytes, want) == 0) break;
    }
  } catch (const std::system_error& error) {
    in_.reset();
    SetError(item, SourceOf(item_, 1, 0, bytes.size()),
             "cannot read " + shown + ": " + error.code().message());
    return true;
  }
  in_.reset();
  if (over != 0 || OverLimit(bytes.size(), options_)) {
    SetError(item, SourceOf(item_, 1, 0, bytes.size() + over), TooLargeText(options_.MessageLimit));
    return true;
  }
  // A small message gives back the room its growth left, which the heap may
  // have handed over written; a large one is not copied once more for that,
  // as room of its size comes from the system and, never written, costs
  // address space only.
  if (bytes.size() < kShrinkBelow) bytes.shrink_to_fit();
  *item = TSourceItem();
  item->Info = SourceOf(item_, 1, 0, bytes.size());
  item->Bytes = std::move(bytes);
  return true;
}

// Files of a walk read ahead, so the reader's share of a folder of small
// files is not three system calls a file. Only a file read whole in one
// piece is kept; a longer one (or one that failed) is read again by its
// TFileSource, which words any error.
struct TWalkSource::TGroup {
  struct TFiles {
    std::vector<TWalkItem> Items;
    std::vector<std::optional<std::string>> Whole;  // per item
  };
  // Shared with the task, which may run after this source has gone.
  std::shared_ptr<TFiles> Files = std::make_shared<TFiles>();
  std::shared_ptr<TReadAheadTask> Task = std::make_shared<TReadAheadTask>();
};

namespace {

// A file past limit (0: none) is left to the reader, which tells how far it
// read.
void ReadWhole(std::vector<TWalkItem>& items, std::vector<std::optional<std::string>>& whole,
               uint64_t limit) {
  // One room for the group, each file then kept at its size.
  std::string piece;
  std::size_t left = kGroupBytes;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TWalkItem& item = items[i];
    if (item.Kind != TWalkItem::kFile || !item.Listed) continue;
    try {
      platform::TPieceReader in;
      if (OpenWalkItem(item, &in) != platform::TEntryType::kFile) continue;
      piece.clear();
      const std::size_t most =
          limit == 0 ? left : static_cast<std::size_t>(std::min<uint64_t>(left, limit));
      // One byte past that tells a file that does not fit.
      while (piece.size() <= most) {
        if (in.Append(piece, std::min(kPiece, most + 1 - piece.size())) == 0) {
          whole[i].emplace(piece);
          left -= piece.size();
          break;
        }
      }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
      // Read again, and told, by the reader.
    }
  }
}

}  // namespace

TWalkSource::TWalkSource(std::function<bool(std::string* input, std::string* error)> next_input,
                         const TSourceOptions& options, TReadAhead* ahead, std::size_t depth)
    : walker_(std::move(next_input), options.FollowLinks),
      options_(options),
      ahead_(ahead),
      depth_(depth) {}

TWalkSource::~TWalkSource() = default;

bool TWalkSource::NextWalkItem(TWalkItem* item, std::optional<std::string>* whole) {
  whole->reset();
  if (ahead_ == nullptr) return walker_.Next(item);
  // A few groups in flight keep the reader fed without holding more than a
  // few pieces a worker.
  while (more_ && groups_.size() < depth_) {
    auto group = std::make_unique<TGroup>();
    TGroup::TFiles& files = *group->Files;
    TWalkItem next;
    while (files.Items.size() < kGroupFiles && (more_ = walker_.Next(&next)))
      files.Items.push_back(std::move(next));
    if (files.Items.empty()) break;
    files.Whole.resize(files.Items.size());
    group->Task->Work = [shared = group->Files, limit = options_.MessageLimit] {
      ReadWhole(shared->Items, shared->Whole, limit);
    };
    ahead_->Submit(group->Task);
    groups_.push_back(std::move(group));
  }
  if (groups_.empty()) return false;
  TGroup& front = *groups_.front();
  if (next_ == 0) ahead_->Await(*front.Task);
  *item = std::move(front.Files->Items[next_]);
  *whole = std::move(front.Files->Whole[next_]);
  if (++next_ == front.Files->Items.size()) {
    groups_.pop_front();
    next_ = 0;
  }
  return true;
}

bool TWalkSource::Next(TSourceItem* item) {
  if (!NextOrEnd(item)) return false;
  if (item->Kind == TSourceItem::TKind::kSkipped && item->Text == kNotFollowed)
    ++links_not_followed_;
  return true;
}

bool TWalkSource::NextOrEnd(TSourceItem* item) {
  for (;;) {
    if (file_) {
      if (file_->Next(item)) return true;
      file_.reset();
    }
    TWalkItem walk;
    std::optional<std::string> whole;
    if (!NextWalkItem(&walk, &whole)) return false;
    if (walk.Kind == TWalkItem::kSkippedLink) {
      SetPathOnly(item, TSourceItem::TKind::kSkipped, walk.Path, kNotFollowed);
      return true;
    }
    if (walk.Kind == TWalkItem::kSkippedSeen) {
      SetPathOnly(item, TSourceItem::TKind::kSkipped, walk.Path, walk.Error);
      return true;
    }
    if (walk.Kind == TWalkItem::kError) {
      SetPathOnly(item, TSourceItem::TKind::kError, walk.Path, walk.Error);
      return true;
    }
    file_.emplace(std::move(walk), options_, std::move(whole));
  }
}

}  // namespace mimesplit
