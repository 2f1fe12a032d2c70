#include <algorithm>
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

// Appends a line's decoding as it reads with a break after it, as the
// decoding of the whole body reads it: an "=" that starts no escape stays as
// it stands at the line's end too ("ab=4", "ab==4"), where QPDecode alone
// would take it for an escape cut off by the end of its text.
// scratch and decoded are the caller's room, kept from line to line.
void AppendQuotedPrintableLine(std::string_view line, std::string& scratch, std::string& decoded,
                               std::string& out) {
  const std::size_t n = line.size();
  if (!(n >= 1 && line[n - 1] == '=') && !(n >= 2 && line[n - 2] == '=')) {
    QPDecodeInto(line, decoded);
    out += decoded;
    return;
  }
  // Two NULs after the line are no hex digit and no break, so every "=" before
  // them is read as it is before a break, and they come out last, as they are.
  scratch.assign(line);
  scratch.append(2, '\0');
  QPDecodeInto(scratch, decoded);
  out.append(decoded, 0, decoded.size() - 2);
}

// Quoted-printable, one line at a time, so each line's break is the file's.
std::string DecodeQuotedPrintableLines(std::string_view body) {
  std::string out;
  std::string scratch, decoded;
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
    AppendQuotedPrintableLine(line, scratch, decoded, out);
    if (!soft) out.append(body.substr(brk, next - brk));
    at = next;
  }
  return out;
}

// The end just after the line break at brk, a CR LF taken whole as the line
// reader takes it.
std::size_t AfterBreak(std::string_view body, std::size_t brk) {
  if (body[brk] == '\r' && brk + 1 < body.size() && body[brk + 1] == '\n') return brk + 2;
  return brk + 1;
}

// Whether the quoted-printable line that begins at line_start (or whose
// decoding starts afresh there) can be cut before at: no escape begins in the
// two bytes before it, so its decoding starts afresh at at and the bytes
// before decode alone as they do within the line; and at is no blank, so the
// line's trailing blanks and soft break all stand after the cut.
bool CanCutLineAt(std::string_view body, std::size_t line_start, std::size_t at) {
  if (body[at] == ' ' || body[at] == '\t') return false;
  if (body[at - 1] == '=') return false;
  return at < line_start + 2 || body[at - 2] != '=';
}

// Where a quoted-printable piece from start ends: after the first whole line
// break at or after the block's last byte; or, when that line runs on more
// than a block, inside it where CanCutLineAt allows, *cut_line then being
// where the cut line begins. A line with no such byte is taken whole.
std::size_t QuotedPrintablePieceEnd(std::string_view body, std::size_t start, std::size_t block,
                                    std::size_t* cut_line) {
  constexpr std::size_t npos = std::string_view::npos;
  *cut_line = npos;
  const std::size_t end = start + std::min(block, body.size() - start);
  if (end == body.size()) return end;
  // The search for a break reaches one block on, so a line of any length
  // costs one pass.
  const std::size_t reach = std::min(body.size(), end + block);
  const std::size_t brk = body.substr(end - 1, reach - (end - 1)).find_first_of("\r\n");
  if (brk != npos) return AfterBreak(body, end - 1 + brk);
  if (reach == body.size()) return reach;
  const std::size_t last = body.substr(start, end - start).find_last_of("\r\n");
  const std::size_t line_start = last == npos ? start : start + last + 1;
  for (std::size_t at = end; at < reach; ++at) {
    if (CanCutLineAt(body, line_start, at)) {
      *cut_line = line_start;
      return at;
    }
  }
  const std::size_t line_end = body.find_first_of("\r\n", reach);
  return line_end == npos ? body.size() : AfterBreak(body, line_end);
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
    case TTransferKind::kBase64:
      return Base64Decode(body);
    case TTransferKind::kQuotedPrintable:
      return DecodeQuotedPrintableLines(body);
    case TTransferKind::k7Bit:
    case TTransferKind::k8Bit:
    case TTransferKind::kUU:
    case TTransferKind::kXX:
      break;
  }
  return std::string(body);
}

void DecodeSourceBodyInBlocks(std::string_view body, TTransferKind kind, const TBlockSink& sink,
                              std::size_t block) {
  if (block == 0) block = 1;
  std::string decoded;
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end;
    switch (kind) {
      case TTransferKind::kBase64: {
        // Complete groups only; the next piece begins at the first value of
        // an incomplete one, so decoding goes on as over the whole body. A
        // piece whose first value opens a group it does not complete grows
        // until it does: the values it waits for are that far apart.
        for (std::size_t size = block;; size *= 2) {
          const std::string_view piece = body.substr(start, size);
          if (start + piece.size() == body.size()) {
            Base64DecodeInto(piece, decoded);
            end = body.size();
            break;
          }
          const std::size_t groups_end = Base64DecodeGroupsInto(piece, decoded);
          if (groups_end > 0) {
            end = start + groups_end;
            break;
          }
        }
        if (!decoded.empty()) sink(decoded);
        break;
      }
      case TTransferKind::kQuotedPrintable: {
        std::size_t cut_line;
        end = QuotedPrintablePieceEnd(body, start, block, &cut_line);
        std::string piece;
        if (cut_line == std::string_view::npos) {
          piece = DecodeQuotedPrintableLines(body.substr(start, end - start));
        } else {
          // Whole lines, then the head of a line cut short: its escapes
          // alone, its end (blanks, soft break) being the next piece's.
          piece = DecodeQuotedPrintableLines(body.substr(start, cut_line - start));
          piece += QPDecode(body.substr(cut_line, end - cut_line));
        }
        if (!piece.empty()) sink(piece);
        break;
      }
      default:
        end = start + std::min(block, body.size() - start);
        sink(body.substr(start, end - start));
        break;
    }
    start = end;
  }
}

}  // namespace mimesplit
