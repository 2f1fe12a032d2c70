#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <mimesplit/mailbox/mbox.h>

namespace mimesplit {
namespace {

constexpr std::size_t kPiece = 1 << 16;
constexpr std::string_view kFrom = "From ";

// ">From ", ">>From ": one ">" too many.
bool IsQuotedFrom(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return i > 0 && line.substr(i, kFrom.size()) == kFrom;
}

std::string_view WithoutBreak(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether text's first n bytes are whole empty lines ("\n", "\r\n"), but
// for a "\r" at n - 1 whose "\n" is text[n].
bool OnlyEmptyLinesIn(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != '\n' && !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      return false;
  }
  return true;
}

// The bytes before a line that FindMboxSeparator looks at to tell whether it
// is a separator: its break and the empty line's "\r" and the break before.
constexpr std::size_t kSeparatorContext = 3;

}  // namespace

bool LooksLikeMbox(std::string_view first_bytes) { return first_bytes.substr(0, 5) == kFrom; }

namespace {

// ">" then ">" or "F": how every quoted "From " line begins, and few others
// (a reply's quoted lines begin "> "). at + 1 must be inside the text.
bool MayBeQuotedFrom(const char* line) {
  return line[0] == '>' && (line[1] == '>' || line[1] == 'F');
}

// FindMboxSeparator, noting in *quoted when a line it passes may be a
// quoted "From " line (MayBeQuotedFrom): the splitter visits every line
// start anyway, and a stretch with no such line needs no search for its
// quoting afterwards. Lines in the last four bytes are passed later or are
// too short for ">From ".
std::size_t FindSeparatorNotingQuotes(std::string_view data, std::size_t from, bool* quoted) {
  // The line starts q looked at are those from max(from, 1) on with room for
  // "From " after them (q + 5 <= size). Only a start whose first byte is "F"
  // or ">" matters, so sixteen starts are tested at a time: the byte before
  // each against a break, the byte itself against the two (a line by line
  // memchr paid a call for every line of mail).
  const char* const base = data.data();
  const std::size_t size = data.size();
  std::size_t q = from < 1 ? 1 : from;
  bool seen = false;
  // Whether the line starting at q is a separator: "From " after an empty
  // line ("\n" or "\r\n") or at the start.
  const auto separator_at = [&](std::size_t at) {
    return std::memcmp(base + at, kFrom.data(), kFrom.size()) == 0 &&
           (at == 1 || base[at - 2] == '\n' ||
            (base[at - 2] == '\r' && (at == 2 || base[at - 3] == '\n')));
  };
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i letter_f = _mm_set1_epi8('F');
  const __m128i quote = _mm_set1_epi8('>');
  while (q + 16 + kFrom.size() <= size + 1) {
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q - 1));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + q));
    const __m128i wanted =
        _mm_and_si128(_mm_cmpeq_epi8(before, lf),
                      _mm_or_si128(_mm_cmpeq_epi8(first, letter_f), _mm_cmpeq_epi8(first, quote)));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(wanted)); mask != 0;
         mask &= mask - 1) {
      const std::size_t at = q + static_cast<std::size_t>(__builtin_ctz(mask));
      if (base[at] == '>') {
        seen |= MayBeQuotedFrom(base + at);
      } else if (separator_at(at)) {
        *quoted |= seen;
        return at;
      }
    }
    q += 16;
  }
#endif
  for (; q + kFrom.size() <= size; ++q) {
    if (base[q - 1] != '\n') continue;
    if (base[q] == '>') {
      seen |= MayBeQuotedFrom(base + q);
    } else if (base[q] == 'F' && separator_at(q)) {
      *quoted |= seen;
      return q;
    }
  }
  *quoted |= seen;
  return std::string_view::npos;
}

}  // namespace

std::size_t FindMboxSeparator(std::string_view data, std::size_t from) {
  bool quoted = false;
  return FindSeparatorNotingQuotes(data, from, &quoted);
}

TMboxOutline OutlineMbox(std::string_view bytes) {
  TMboxOutline outline;
  if (!LooksLikeMbox(bytes)) return outline;
  outline.Messages = 1;
  outline.FirstStretch = bytes.size();
  for (std::size_t at = FindMboxSeparator(bytes, 1); at != std::string_view::npos;
       at = FindMboxSeparator(bytes, at + 1)) {
    if (outline.Messages == 1) outline.FirstStretch = at;
    ++outline.Messages;
  }
  return outline;
}

bool IsOnlyEmptyLines(std::string_view text) { return OnlyEmptyLinesIn(text, text.size()); }

void ParseMboxStretch(std::string_view stretch, bool with_envelope, TMboxMessage* out,
                      bool quoted) {
  out->Size = stretch.size();
  out->HasEnvelope = with_envelope;
  out->EnvelopeSender.clear();
  out->EnvelopeDate.clear();
  std::string_view content = stretch;
  if (with_envelope) {
    const std::size_t nl = content.find('\n');
    const std::string_view line =
        nl == std::string_view::npos ? content : content.substr(0, nl + 1);
    content.remove_prefix(line.size());
    // A stretch from elsewhere may be shorter than its "From ".
    std::string_view rest = WithoutBreak(line.substr(std::min(kFrom.size(), line.size())));
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    std::size_t word = 0;
    while (word < rest.size() && !IsBlank(rest[word])) ++word;
    out->EnvelopeSender.assign(rest.substr(0, word));
    rest.remove_prefix(word);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    out->EnvelopeDate.assign(rest);
  }
  // The empty line before the next separator (or the end) is the mbox's.
  const std::size_t n = content.size();
  if (n >= 1 && content[n - 1] == '\n') {
    if (n == 1 || content[n - 2] == '\n')
      content.remove_suffix(1);
    else if (content[n - 2] == '\r' && (n == 2 || content[n - 3] == '\n'))
      content.remove_suffix(2);
  }
  // Quoted lines are found from their "From ", which is rarer in mail than
  // line breaks are.
  out->Bytes.clear();
  if (!quoted) {
    out->Bytes.assign(content);
    return;
  }
  out->Bytes.reserve(content.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (search + kFrom.size() <= content.size()) {
    const void* hit =
        memmem(content.data() + search, content.size() - search, kFrom.data(), kFrom.size());
    if (hit == nullptr) break;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - content.data());
    std::size_t b = q;
    while (b > copied && content[b - 1] == '>') --b;
    if (b < q && (b == 0 || content[b - 1] == '\n') && IsQuotedFrom(content.substr(b))) {
      out->Bytes.append(content.substr(copied, b - copied));
      copied = b + 1;
    }
    search = q + kFrom.size();
  }
  out->Bytes.append(content.substr(copied));
}

namespace {

// The envelope words of the separator line that bytes begin with.
void ReadEnvelopeLine(std::string_view bytes, TMboxMessage* out) {
  const std::size_t nl = bytes.find('\n');
  ParseMboxStretch(nl == std::string_view::npos ? bytes : bytes.substr(0, nl + 1), true, out);
}

}  // namespace

char* TMboxSplitter::Room(std::size_t size) {
  buffer_.resize(buffer_.size() - room_ + size);
  room_ = size;
  last_room_ = size;
  return buffer_.data() + (buffer_.size() - size);
}

void TMboxSplitter::Commit(std::size_t written) {
  buffer_.resize(buffer_.size() - room_ + written);
  room_ = 0;
  if (written > 0 && !finished_) Scan();
}

void TMboxSplitter::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void TMboxSplitter::Scan() {
  if (!started_) {
    // Whether the mbox begins with its envelope is told by its first five bytes.
    if (buffer_.size() - start_ < kFrom.size() && !finished_) return;
    started_ = true;
    envelope_ = LooksLikeMbox(std::string_view(buffer_).substr(start_));
    // The one line start the separator search never looks at.
    quoted_ = buffer_.size() - start_ >= 2 && MayBeQuotedFrom(buffer_.data() + start_);
  }
  for (;;) {
    const std::size_t at =
        FindSeparatorNotingQuotes(std::string_view(buffer_).substr(start_), scan_, &quoted_);
    if (at == std::string_view::npos) break;
    EndStretch(at);
  }
  const std::size_t size = buffer_.size() - start_;
  if (size > 4 && size - 4 > scan_) scan_ = size - 4;
  // No separator begins before scan_, so the stretch is at least that long.
  if (limit_ != 0 && !skipping_ && scan_ > limit_) {
    skipping_ = true;
    // The separator line goes with the rest; its words are the record's.
    if (envelope_) ReadEnvelopeLine(std::string_view(buffer_).substr(start_), &envelope_line_);
  }
  if (skipping_ && scan_ > kSeparatorContext) {
    const std::size_t drop = scan_ - kSeparatorContext;
    if (!envelope_ && dropped_empty_)
      dropped_empty_ = OnlyEmptyLinesIn(std::string_view(buffer_).substr(start_), drop);
    buffer_.erase(start_, drop);
    base_ += drop;
    scan_ = kSeparatorContext;
  }
}

void TMboxSplitter::EndStretch(std::size_t at) {
  const std::string_view bytes = std::string_view(buffer_).substr(start_, at);
  TMboxStretch stretch;
  stretch.Offset = pending_offset_;
  stretch.Size = base_ + at - pending_offset_;
  stretch.HasEnvelope = envelope_;
  stretch.TooLong = skipping_ || (limit_ != 0 && stretch.Size > limit_);
  stretch.Quoted = quoted_;
  if (!stretch.TooLong) stretch.Begin = start_;
  if (stretch.TooLong && envelope_) {
    if (!skipping_) ReadEnvelopeLine(bytes, &envelope_line_);
    stretch.EnvelopeSender = std::move(envelope_line_.EnvelopeSender);
    stretch.EnvelopeDate = std::move(envelope_line_.EnvelopeDate);
  }
  const bool empty = !envelope_ && (!skipping_ || dropped_empty_) && IsOnlyEmptyLines(bytes);
  if (!empty) stretches_.push_back(stretch);
  start_ += at;
  // Empty lines before the first separator are no stretch to take, so they
  // go now rather than wait in the buffer for the first message's end.
  if (stretches_.empty()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  pending_offset_ += stretch.Size;
  base_ = pending_offset_;
  scan_ = 1;        // a stretch never ends where it begins
  quoted_ = false;  // it begins at a separator line, which is no quoted line
  envelope_ = true;
  skipping_ = false;
  dropped_empty_ = true;
}

void TMboxSplitter::Finish() {
  if (finished_) return;
  buffer_.resize(buffer_.size() - room_);
  room_ = 0;
  finished_ = true;
  if (!started_) Scan();
  const std::size_t size = buffer_.size() - start_;
  if (size > 0 || skipping_) EndStretch(size);
}

bool TMboxSplitter::Take(TMboxBlock* block) {
  if (stretches_.empty()) return false;
  buffer_.resize(buffer_.size() - room_);
  room_ = 0;
  block->Stretches.clear();
  block->Stretches.swap(stretches_);
  // The unfinished stretch stays; it is at most a piece when the caller
  // takes after each one, or the size limit.
  block->Bytes = std::move(buffer_);
  // With room for the next piece as well: grown by it instead, the buffer
  // would move the unfinished stretch a second time.
  buffer_ = std::string();
  buffer_.reserve(block->Bytes.size() - start_ + last_room_);
  buffer_.assign(block->Bytes, start_, std::string::npos);
  block->Bytes.resize(start_);
  start_ = 0;
  return true;
}

TMboxReader::TMboxReader(platform::TPieceReader& in, std::string head) : in_(in) {
  splitter_.Feed(head);
}

bool TMboxReader::Next(TMboxMessage* out) {
  while (next_ == block_.Stretches.size()) {
    if (at_end_) return false;
    const std::size_t n = in_.Read(splitter_.Room(kPiece), kPiece);
    splitter_.Commit(n);
    if (n == 0) {
      at_end_ = true;
      splitter_.Finish();
    }
    if (splitter_.Take(&block_)) next_ = 0;
  }
  const TMboxStretch& stretch = block_.Stretches[next_++];
  ParseMboxStretch(std::string_view(block_.Bytes).substr(stretch.Begin, stretch.Size),
                   stretch.HasEnvelope, out, stretch.Quoted);
  out->Index = ++index_;
  out->Offset = stretch.Offset;
  consumed_ = stretch.Offset + stretch.Size;
  return true;
}

}  // namespace mimesplit
