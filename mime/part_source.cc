#include <cstddef>
#include <span>

#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/part_source.h>
#include <mimesplit/text/string_list_storage.h>

namespace mimesplit {
namespace {

// Where a part stands among the storage entries of its lines: entries
// [first, end) with the body from entry body on, and the loaded text.
struct TSourceRange {
  TStringListStorage::TEntries entries;
  std::string_view text;
  std::size_t first = 0;
  std::size_t body = 0;
  std::size_t end = 0;
};

bool Inside(std::string_view text, std::string_view line) {
  return line.data() >= text.data() && line.data() + line.size() <= text.data() + text.size();
}

std::optional<TSourceRange> FindRange(const TMessagePart& part) {
  const TStringList& lines = part.RawLines;
  TSourceRange range;
  if (lines.Empty()) return range;
  std::optional<std::string_view> text = TStringListStorage::LoadedText(lines);
  if (!text) return std::nullopt;
  range.text = *text;
  range.entries = TStringListStorage::StorageEntries(lines);
  range.first = TStringListStorage::StorageIndex(lines);
  // The decomposition ends a part's lines before its trailing empty lines;
  // they are the part's all the same, up to the first line that is not
  // empty (a delimiter) or the end. The lines passed over lie inside the
  // part, so this costs no more than the part.
  std::size_t end = range.first + lines.Count();
  while (end < range.entries.size() && RightTrimmed(range.entries[end]).empty()) ++end;
  range.end = end;
  // The header block as the decomposition reads it, so the body begins
  // where its body lines do, less the blank lines it skips.
  std::size_t at = 0;
  bool ended = false;
  while (at < lines.Count() && !ended) ended = UnfoldHeaderLine(lines, &at).empty();
  range.body = range.first + at;
  // A header block whose empty line was among the trailing ones dropped.
  if (!ended && range.body < range.end) ++range.body;
  if (!Inside(range.text, range.entries[range.first]) ||
      !Inside(range.text, range.entries[range.end - 1]))
    return std::nullopt;
  return range;
}

// Entries [from, range.end) as bytes.
std::string_view Span(const TSourceRange& range, std::size_t from) {
  if (from >= range.end) return std::string_view();
  const char* begin = range.entries[from].data();
  const char* end;
  if (range.end < range.entries.size()) {
    const std::string_view last = range.entries[range.end - 1];
    end = last.data() + last.size();
  } else {
    end = range.text.data() + range.text.size();
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// Quoted-printable, one line at a time, so each line's break is the file's.
std::string DecodeQuotedPrintableLines(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t brk = body.find_first_of("\r\n", at);
    if (brk == std::string_view::npos) brk = body.size();
    std::size_t next = brk;
    if (next < body.size())
      next += body[next] == '\r' && next + 1 < body.size() && body[next + 1] == '\n' ? 2 : 1;
    std::string_view line = body.substr(at, brk - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    const bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    out += QPDecode(line);
    if (!soft) out.append(body.substr(brk, next - brk));
    at = next;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> PartSourceBytes(const TMessagePart& part) {
  std::optional<TSourceRange> range = FindRange(part);
  if (!range) return std::nullopt;
  return Span(*range, range->first);
}

std::optional<std::string_view> PartSourceBody(const TMessagePart& part) {
  std::optional<TSourceRange> range = FindRange(part);
  if (!range) return std::nullopt;
  return Span(*range, range->body);
}

std::string DecodeSourceBody(std::string_view body, TTransferKind kind) {
  switch (kind) {
    case teBase64:
      return Base64Decode(body);
    case teQuotedPrintable:
      return DecodeQuotedPrintableLines(body);
    case te7Bit:
    case te8Bit:
    case teUU:
    case teXX:
      break;
  }
  return std::string(body);
}

}  // namespace mimesplit
