#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  ParseMboxStretch(std::string_view(*Block).substr(Begin, Length), Info.HasEnvelope, &message,
                   Quoted);
  Info.Size = message.Size;
  Info.HasEnvelope = message.HasEnvelope;
  Info.EnvelopeSender = std::move(message.EnvelopeSender);
  Info.EnvelopeDate = std::move(message.EnvelopeDate);
  Bytes = std::move(message.Bytes);
  Block.reset();
}

namespace {

// One piece of an mbox read ahead, shared with its task and with the items cut from it.
struct TAheadPiece {
  uint64_t Offset = 0;  // in the mbox
  // The bytes from Offset less Lead, with a few past the piece, so that a
  // separator at its edges is told by the piece alone.
  std::string Bytes;
  std::size_t Lead = 0;
  std::size_t Length = 0;               // of the piece proper; short at the end
  std::vector<std::size_t> Separators;  // where they begin, from Offset
  // Where the lines begin that may be quoted "From " lines (">>" or ">F"),
  // from Offset: a message with none needs no search for its quoting.
  std::vector<std::size_t> Quoted;
  std::string Error;  // the read failed: the sentence
};

// A piece of an mbox read ahead, and how many are in flight at most: a
// worker reads and searches one in some 0.1 ms, in which the workers take
// its messages apart as fast as they can only on many cores.
constexpr std::size_t kAheadPiece = std::size_t{1} << 19;
constexpr std::size_t kAheadDepth = 4;
// Bytes before a piece and past it that tell a separator at its edges: an
// empty line ("\n" or "\r\n") before "From ".
constexpr std::size_t kAheadLead = 3;
constexpr std::size_t kAheadTail = 5;

// Reads a piece and finds its separators; on the thread that reads ahead.
void ReadPiece(const platform::TPieceReader& in, uint64_t offset, const std::string& shown,
               TAheadPiece* piece) {
  try {
    const std::size_t lead = static_cast<std::size_t>(std::min<uint64_t>(offset, kAheadLead));
    std::string& bytes = piece->Bytes;
    bytes.resize(lead + kAheadPiece + kAheadTail);
    const std::size_t got = in.ReadAt(bytes.data(), bytes.size(), offset - lead);
    bytes.resize(got);
    piece->Lead = lead;
    piece->Length = got > lead ? std::min(got - lead, kAheadPiece) : 0;
    // A separator at p: "From " there, after an empty line. The mbox begins
    // "From ", so none begins in its first three bytes but the first's.
    const char* const base = bytes.data();
    std::size_t q = lead == 0 ? kAheadLead : lead;
    const std::size_t end = lead + piece->Length;
    // A line of the piece starting at at (base[at - 1] is a break).
    const auto line = [&](std::size_t at) {
      if (base[at] == '>') {
        if (at + 1 < got && (base[at + 1] == '>' || base[at + 1] == 'F'))
          piece->Quoted.push_back(at - lead);
      } else if (at + 5 <= got && std::memcmp(base + at, "From ", 5) == 0 &&
                 (base[at - 2] == '\n' || (base[at - 2] == '\r' && base[at - 3] == '\n'))) {
        piece->Separators.push_back(at - lead);
      }
    };
#if defined(__SSE2__)
    // Sixteen line starts at a time: only one whose first byte is "F" or ">"
    // after a break matters (a memchr a line paid a call for every line).
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i letter_f = _mm_set1_epi8('F');
    const __m128i quote = _mm_set1_epi8('>');
    for (; q + 16 <= end; q += 16) {
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q - 1));
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q));
      const __m128i wanted = _mm_and_si128(
          _mm_cmpeq_epi8(before, lf),
          _mm_or_si128(_mm_cmpeq_epi8(first, letter_f), _mm_cmpeq_epi8(first, quote)));
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(wanted)); mask != 0;
           mask &= mask - 1)
        line(q + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; q < end; ++q)
      if (base[q - 1] == '\n' && (base[q] == '>' || base[q] == 'F')) line(q);
  } catch (const std::system_error& error) {
    piece->Error = "cannot read " + shown + ": " + error.code().message();
  } catch (const std::bad_alloc&) {
    piece->Error = "out of memory";
  }
}

}  // namespace

// An mbox read ahead: pieces of it read and searched for separators on
// other threads, cut into messages here in order.
struct TMboxSource::TPieces {
  struct TInFlight {
    std::shared_ptr<TAheadPiece> Piece;
    std::shared_ptr<TReadAheadTask> Task;
  };

  TReadAhead* Ahead = nullptr;
  std::size_t Depth = 2;
  uint64_t NextOffset = 0;  // of the next piece to ask for
  bool Asked = false;       // the last piece has been asked for (or failed)
  std::deque<TInFlight> InFlight;
  std::deque<TSourceItem> Ready;
  bool Done = false;

  // The message being cut: where it begins, and, once it runs past the piece
  // it began in, its bytes so far (or, past the limit, none of them).
  uint64_t Start = 0;
  std::shared_ptr<TAheadPiece> StartPiece;  // null once carried
  std::string Carried;
  bool CarriedQuoted = false;  // a line of Carried may be a quoted "From " line
  std::size_t QuotedAt = 0;    // the next of the current piece's Quoted to pass
  bool Skipping = false;
  std::string EnvelopeSender, EnvelopeDate;  // of a message past the limit
};

TMboxSource::TMboxSource(const TWalkItem& item, platform::TPieceReader* in, std::string head,
                         const TSourceOptions& options, TReadAhead* ahead, std::size_t depth)
    : base_(SourceOf(item, 0, 0, 0)), in_(in), options_(options) {
  base_.InMbox = true;
  if (ahead != nullptr && in != nullptr && LooksLikeMbox(head) && head.size() >= kPiece &&
      in->Positional()) {
    // The head is read again with the first piece, which is cheaper than
    // telling its separators apart from the piece's.
    pieces_ = std::make_unique<TPieces>();
    pieces_->Ahead = ahead;
    pieces_->Depth = std::clamp<std::size_t>(depth, 1, kAheadDepth);
    return;
  }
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

TMboxSource::~TMboxSource() {
  // The pieces in flight read through in_, which goes with this.
  if (pieces_)
    for (const TPieces::TInFlight& flight : pieces_->InFlight) pieces_->Ahead->Await(*flight.Task);
}

bool TMboxSource::NextAhead(TSourceItem* item) {
  TPieces& p = *pieces_;
  const uint64_t limit = options_.MessageLimit;
  const auto over = [&](uint64_t size) { return limit != 0 && size > limit; };
  // Ends the message being cut at the mbox's byte end (within piece).
  const auto cut = [&](const std::shared_ptr<TAheadPiece>& piece, uint64_t end) {
    TSourceItem out;
    out.Info = base_;
    out.Info.Index = ++index_;
    out.Info.Offset = p.Start;
    out.Info.Size = end - p.Start;
    out.Info.HasEnvelope = true;
    const std::size_t from = static_cast<std::size_t>(p.Start - std::min(p.Start, piece->Offset));
    const std::size_t to = static_cast<std::size_t>(end - piece->Offset);
    bool quoted = p.StartPiece == nullptr && p.CarriedQuoted;
    while (p.QuotedAt < piece->Quoted.size() && piece->Quoted[p.QuotedAt] < to)
      quoted |= piece->Quoted[p.QuotedAt++] >= from;
    out.Quoted = quoted;
    if (!p.Skipping && p.StartPiece == nullptr) p.Carried.append(piece->Bytes, piece->Lead, to);
    if (p.Skipping || over(out.Info.Size)) {
      if (!p.Skipping) {
        const std::string_view bytes =
            p.StartPiece != nullptr
                ? std::string_view(piece->Bytes).substr(piece->Lead + from, to - from)
                : std::string_view(p.Carried);
        TMboxMessage envelope;
        const std::size_t nl = bytes.find('\n');
        ParseMboxStretch(nl == std::string_view::npos ? bytes : bytes.substr(0, nl + 1), true,
                         &envelope);
        p.EnvelopeSender = std::move(envelope.EnvelopeSender);
        p.EnvelopeDate = std::move(envelope.EnvelopeDate);
      }
      out.Kind = TSourceItem::TKind::kError;
      out.Info.EnvelopeSender = std::move(p.EnvelopeSender);
      out.Info.EnvelopeDate = std::move(p.EnvelopeDate);
      out.Text = TooLargeText(limit);
    } else if (p.StartPiece != nullptr) {
      // Shares the piece: the item keeps its bytes alive.
      out.Block = std::shared_ptr<const std::string>(piece, &piece->Bytes);
      out.Begin = piece->Lead + from;
      out.Length = to - from;
    } else {
      out.Block = std::make_shared<const std::string>(std::move(p.Carried));
      out.Begin = 0;
      out.Length = out.Block->size();
    }
    p.Ready.push_back(std::move(out));
    p.Carried = std::string();
    p.CarriedQuoted = false;
    p.Skipping = false;
    p.Start = end;
    p.StartPiece = piece;
  };
  for (;;) {
    if (!p.Ready.empty()) {
      *item = std::move(p.Ready.front());
      p.Ready.pop_front();
      return true;
    }
    if (p.Done) return false;
    while (!p.Asked && p.InFlight.size() < p.Depth) {
      TPieces::TInFlight flight{std::make_shared<TAheadPiece>(),
                                std::make_shared<TReadAheadTask>()};
      flight.Piece->Offset = p.NextOffset;
      p.NextOffset += kAheadPiece;
      // in_ outlives the task: this awaits every piece in flight as it goes.
      flight.Task->Work = [in = in_, piece = flight.Piece.get(), shown = base_.Path] {
        ReadPiece(*in, piece->Offset, shown, piece);
      };
      p.Ahead->Submit(flight.Task);
      p.InFlight.push_back(std::move(flight));
    }
    TPieces::TInFlight flight = std::move(p.InFlight.front());
    p.InFlight.pop_front();
    p.Ahead->Await(*flight.Task);
    std::shared_ptr<TAheadPiece> piece = std::move(flight.Piece);
    if (piece->Offset == 0) p.StartPiece = piece;
    p.QuotedAt = 0;
    if (!piece->Error.empty()) {
      // The messages whole so far are out; this says where the reading
      // stopped.
      SetError(item, base_, piece->Error);
      item->Info.Offset = p.Start;
      p.Done = p.Asked = true;
      return true;
    }
    for (const std::size_t at : piece->Separators) cut(piece, piece->Offset + at);
    const uint64_t end = piece->Offset + piece->Length;
    if (piece->Length < kAheadPiece) {
      // The end of the mbox.
      if (end > p.Start) cut(piece, end);
      p.Done = p.Asked = true;
      continue;
    }
    // The message runs on past the piece: its bytes so far are carried,
    // up to the limit.
    if (!p.Skipping) {
      const std::size_t from =
          p.StartPiece != nullptr ? static_cast<std::size_t>(p.Start - piece->Offset) : 0;
      if (p.StartPiece != nullptr) {
        p.Carried.clear();
        p.CarriedQuoted = false;
      }
      p.Carried.append(piece->Bytes, piece->Lead + from, piece->Length - from);
      for (; p.QuotedAt < piece->Quoted.size(); ++p.QuotedAt)
        p.CarriedQuoted |= piece->Quoted[p.QuotedAt] >= from;
      p.StartPiece = nullptr;
      if (over(end - p.Start)) {
        TMboxMessage envelope;
        const std::size_t nl = p.Carried.find('\n');
        ParseMboxStretch(
            std::string_view(p.Carried).substr(0, nl == std::string::npos ? nl : nl + 1), true,
            &envelope);
        p.EnvelopeSender = std::move(envelope.EnvelopeSender);
        p.EnvelopeDate = std::move(envelope.EnvelopeDate);
        p.Carried = std::string();
        p.Skipping = true;
      }
    }
  }
}

bool TMboxSource::Next(TSourceItem* item) {
  try {
    if (pieces_) return NextAhead(item);
    return NextOrThrow(item);
  } catch (const std::bad_alloc&) {
    if (pieces_) {
      pieces_->Ready.clear();
      pieces_->Done = pieces_->Asked = true;
      SetError(item, base_, "out of memory");
      item->Info.Offset = pieces_->Start;
      return true;
    }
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
        item->Quoted = stretch.Quoted;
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
                         std::optional<std::string> whole, TReadAhead* ahead, std::size_t depth)
    : item_(std::move(item)),
      options_(options),
      ahead_(ahead),
      depth_(depth),
      whole_(std::move(whole)) {}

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
    mbox_.emplace(item_, &*in_, std::move(head), options_, ahead_, depth_);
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
    file_.emplace(std::move(walk), options_, std::move(whole), ahead_, depth_);
  }
}

}  // namespace mimesplit
