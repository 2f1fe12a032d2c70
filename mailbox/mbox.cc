#include <cstring>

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

}  // namespace

bool LooksLikeMbox(std::string_view first_bytes) { return first_bytes.substr(0, 5) == kFrom; }

std::size_t FindMboxSeparator(std::string_view data, std::size_t from) {
  // Line by line: memchr finds a break faster than a search for "\nFrom "
  // finds its first byte, and most lines are long enough for it to pay.
  std::size_t p = from < 1 ? 1 : from;
  const char* const base = data.data();
  while (p + kFrom.size() <= data.size()) {
    const void* hit = std::memchr(base + p - 1, '\n', data.size() - kFrom.size() - (p - 1));
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - base) + 1;
    // The line that ends at q - 1 must be empty: "\n" or "\r\n".
    if (base[q] == 'F' && std::memcmp(base + q, kFrom.data(), kFrom.size()) == 0 &&
        (q == 1 || base[q - 2] == '\n' || (base[q - 2] == '\r' && (q == 2 || base[q - 3] == '\n'))))
      return q;
    p = q + 1;
  }
  return std::string_view::npos;
}

bool IsOnlyEmptyLines(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n')
      ++i;
    else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      i += 2;
    else
      return false;
  }
  return true;
}

void ParseMboxStretch(std::string_view stretch, bool with_envelope, TMboxMessage* out) {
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
    std::string_view rest = WithoutBreak(line.substr(kFrom.size()));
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

TMboxReader::TMboxReader(platform::TPieceReader& in, std::string head)
    : in_(in), buffer_(std::move(head)) {}

bool TMboxReader::ReadPiece() {
  if (at_end_) return false;
  const std::size_t used = buffer_.size();
  buffer_.resize(used + kPiece);
  std::size_t n = 0;
  try {
    n = in_.Read(buffer_.data() + used, kPiece);
  } catch (...) {
    buffer_.resize(used);
    throw;
  }
  buffer_.resize(used + n);
  if (n == 0) at_end_ = true;
  return n > 0;
}

bool TMboxReader::Next(TMboxMessage* out) {
  if (!started_) {
    while (buffer_.size() < kFrom.size() && ReadPiece()) {
    }
    started_ = true;
    with_envelope_ = LooksLikeMbox(buffer_);
  }
  for (;;) {
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
      if (!ReadPiece()) return false;
    }
    // A stretch never ends where it begins.
    std::size_t scan = 1;
    std::size_t end;
    for (;;) {
      const std::string_view data = std::string_view(buffer_).substr(start_);
      end = FindMboxSeparator(data, scan);
      if (end != std::string_view::npos) break;
      if (data.size() > 4 && data.size() - 4 > scan) scan = data.size() - 4;
      // Before the buffer grows, what has been handed out goes, so it holds
      // one piece and the message being read.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      if (!ReadPiece()) {
        end = buffer_.size();
        break;
      }
    }
    const std::string_view stretch = std::string_view(buffer_).substr(start_, end);
    const bool message = with_envelope_ || !IsOnlyEmptyLines(stretch);
    if (message) {
      ParseMboxStretch(stretch, with_envelope_, out);
      out->Index = ++index_;
      out->Offset = consumed_;
    }
    start_ += end;
    consumed_ += end;
    with_envelope_ = true;
    if (message) return true;
  }
}

}  // namespace mimesplit
