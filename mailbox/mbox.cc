#include <cstring>

#include <mimesplit/mailbox/mbox.h>

namespace mimesplit {
namespace {

constexpr std::size_t kPiece = 1 << 16;
constexpr std::string_view kFrom = "From ";

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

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

TMboxReader::TMboxReader(platform::TPieceReader& in, std::string head)
    : in_(in), buffer_(std::move(head)) {}

bool TMboxReader::NextLine(std::string_view* line) {
  std::size_t searched = start_;
  for (;;) {
    const char* data = buffer_.data();
    const void* nl = std::memchr(data + searched, '\n', buffer_.size() - searched);
    if (nl != nullptr || (at_end_ && start_ < buffer_.size())) {
      const std::size_t end =
          nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1
                        : buffer_.size();
      *line = std::string_view(data + start_, end - start_);
      consumed_ += end - start_;
      start_ = end;
      return true;
    }
    if (at_end_) return false;
    // Drop what has been handed out before the buffer grows, so it holds one
    // piece and the line being read.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    searched = buffer_.size();
    buffer_.resize(searched + kPiece);
    const std::size_t n = in_.Read(buffer_.data() + searched, kPiece);
    buffer_.resize(searched + n);
    if (n == 0) at_end_ = true;
  }
}

bool TMboxReader::Next(TMboxMessage* out) {
  std::string_view line;
  bool last_was_empty = false;
  for (;;) {
    const uint64_t line_offset = consumed_;
    if (!NextLine(&line)) break;
    const bool separator =
        line.substr(0, kFrom.size()) == kFrom && (first_line_ || last_empty_ != std::string::npos);
    first_line_ = false;
    if (separator) {
      const bool emit = have_current_ && !(current_blank_ && !current_.HasEnvelope);
      TMboxMessage finished = std::move(current_);
      current_ = TMboxMessage();
      current_.Offset = line_offset;
      current_.HasEnvelope = true;
      std::string_view rest = WithoutBreak(line.substr(kFrom.size()));
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      std::size_t word = 0;
      while (word < rest.size() && !IsBlank(rest[word])) ++word;
      current_.EnvelopeSender = std::string(rest.substr(0, word));
      rest.remove_prefix(word);
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      current_.EnvelopeDate = std::string(rest);
      const std::size_t dropped = last_empty_;
      have_current_ = true;
      current_blank_ = true;
      last_empty_ = std::string::npos;
      if (emit) {
        if (dropped != std::string::npos) finished.Bytes.resize(finished.Bytes.size() - dropped);
        finished.Size = line_offset - finished.Offset;
        finished.Index = ++index_;
        *out = std::move(finished);
        return true;
      }
      continue;
    }
    if (!have_current_) have_current_ = true;  // text before any separator
    last_was_empty = IsEmptyLine(line);
    last_empty_ = last_was_empty ? line.size() : std::string::npos;
    if (!last_was_empty) current_blank_ = false;
    if (IsQuotedFrom(line))
      current_.Bytes.append(line.substr(1));
    else
      current_.Bytes.append(line);
  }
  if (!have_current_ || (current_blank_ && !current_.HasEnvelope)) {
    have_current_ = false;
    return false;
  }
  if (last_empty_ != std::string::npos) current_.Bytes.resize(current_.Bytes.size() - last_empty_);
  current_.Size = consumed_ - current_.Offset;
  current_.Index = ++index_;
  *out = std::move(current_);
  current_ = TMboxMessage();
  have_current_ = false;
  last_empty_ = std::string::npos;
  return true;
}

}  // namespace mimesplit
