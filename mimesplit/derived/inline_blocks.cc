#include <array>
#include <charconv>
#include <cstdio>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/derived/inline_blocks.h>
#include <mimesplit/derived/internal/checksums.h>

namespace mimesplit {
namespace {

using derived_internal::Crc32Update;

// One line of the text: its bytes without the line break, and where the
// next line starts.
struct TLine {
  std::size_t Begin = 0;
  std::string_view Text;
  std::size_t Next = 0;
};

TLine LineAt(std::string_view text, std::size_t pos) {
  const std::size_t stop = text.find_first_of("\r\n", pos);
  if (stop == std::string_view::npos) return {pos, text.substr(pos), text.size()};
  std::size_t next = stop + 1;
  if (text[stop] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return {pos, text.substr(pos, stop - pos), next};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// --- uuencode ---

// "begin", blanks, 3 or 4 octal digits, blanks, a name.
bool ParseBeginLine(std::string_view line, uint32_t& mode, std::string_view& name) {
  if (!ascii::StartsWithUpper(line, "BEGIN")) return false;
  std::size_t i = 5;
  if (i >= line.size() || !IsBlank(line[i])) return false;
  i = SkipBlanks(line, i);
  const std::size_t digits = i;
  uint32_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7' && i - digits < 5)
    value = value * 8 + static_cast<uint32_t>(line[i++] - '0');
  if (i - digits < 3 || i - digits > 4) return false;
  if (i >= line.size() || !IsBlank(line[i])) return false;
  name = ascii::Trim(line.substr(i));
  if (name.empty()) return false;
  mode = value;
  return true;
}

constexpr char kUUFirst = ' ', kUULast = '`';

// The bytes the line's first character announces, 0 for "`" or a blank.
int UUCount(char c) { return (static_cast<unsigned char>(c) - 0x20) & 0x3F; }

std::size_t UUCharsNeeded(int count) { return 4 * ((static_cast<std::size_t>(count) + 2) / 3); }

// A data line that announces 1 to 45 bytes and carries them (see the header
// for the slack allowed). The length is looked at first, so a long line
// costs nothing.
bool IsUUDataLine(std::string_view line) {
  if (line.size() < 2 || line[0] <= kUUFirst || line[0] > 'M') return false;
  const std::size_t needed = UUCharsNeeded(UUCount(line[0]));
  const std::size_t have = line.size() - 1;
  if (have + 3 < needed || have > needed + 2) return false;
  for (std::size_t i = 1; i < line.size(); ++i)
    if (line[i] < kUUFirst || line[i] > kUULast) return false;
  return true;
}

// A line that announces no bytes: "`" or a blank, alone or with padding.
bool IsUUEmptyLine(std::string_view line) {
  return !line.empty() && (line[0] == '`' || line[0] == ' ') && line.size() <= 4;
}

void AppendUULine(std::string_view line, std::string& out) {
  const int count = UUCount(line[0]);
  const std::size_t needed = UUCharsNeeded(count);
  // Blanks lost at the end of the line were zeros.
  std::array<char, 64> chars;
  chars.fill('`');
  const std::string_view data = line.substr(1, needed);
  data.copy(chars.data(), data.size());
  const std::string bytes = DecodeGroups(std::string_view(chars.data(), needed), kUUAlphabet);
  out.append(bytes, 0, static_cast<std::size_t>(count));
}

// Reads the block whose begin line is `first`; returns where reading goes on.
std::size_t ReadUUBlock(std::string_view text, const TLine& first, uint32_t mode,
                        std::string_view name, std::vector<TInlineBlock>& blocks) {
  TInlineBlock block;
  block.Kind = TInlineBlockKind::kUUencode;
  block.Name = std::string(name);
  block.Mode = mode;
  block.Begin = first.Begin;
  std::size_t pos = first.Next;
  std::size_t last_data_end = first.Next;
  bool closed = false;
  while (pos < text.size()) {
    const TLine line = LineAt(text, pos);
    if (ascii::EqualsIgnoreCase(ascii::Trim(line.Text), "end")) {
      pos = line.Next;
      last_data_end = pos;
      closed = true;
      break;
    }
    if (IsUUDataLine(line.Text)) {
      AppendUULine(line.Text, block.Bytes);
      last_data_end = line.Next;
    } else if (IsUUEmptyLine(line.Text)) {
      last_data_end = line.Next;
    } else if (!line.Text.empty()) {
      break;
    }
    pos = line.Next;
  }
  block.End = last_data_end;
  if (!closed) {
    block.Problems.push_back(
        {TDecodeProblemKind::kMissingEnd, last_data_end, "no \"end\" line closes the block"});
  }
  blocks.push_back(std::move(block));
  return last_data_end;
}

// --- yEnc ---

bool ParseNumber(std::string_view s, uint64_t& value) {
  if (s.empty() || s.size() > 19) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

bool ParseHex32(std::string_view s, uint32_t& value) {
  if (s.empty() || s.size() > 8) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// The key=value words of a "=y" line after its keyword; "name=" takes the
// rest of the line.
struct TYencFields {
  std::optional<uint64_t> Line, Size, Part, Total, Begin, End;
  std::optional<uint32_t> Crc32, PartCrc32;
  std::optional<std::string_view> Name;
  // A field whose value does not read as its kind.
  std::string Bad;
};

TYencFields ParseYencFields(std::string_view rest) {
  TYencFields f;
  std::size_t i = 0;
  while (true) {
    i = SkipBlanks(rest, i);
    if (i >= rest.size()) break;
    if (rest.substr(i).starts_with("name=")) {
      f.Name = ascii::Trim(rest.substr(i + 5));
      break;
    }
    std::size_t stop = i;
    while (stop < rest.size() && !IsBlank(rest[stop])) ++stop;
    const std::string_view word = rest.substr(i, stop - i);
    i = stop;
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
    struct TNumberKey {
      std::string_view Key;
      std::optional<uint64_t> TYencFields::*Field;
    };
    static constexpr std::array<TNumberKey, 6> kNumbers = {{
        {"line", &TYencFields::Line},
        {"size", &TYencFields::Size},
        {"part", &TYencFields::Part},
        {"total", &TYencFields::Total},
        {"begin", &TYencFields::Begin},
        {"end", &TYencFields::End},
    }};
    bool known = false;
    for (const TNumberKey& k : kNumbers) {
      if (key != k.Key) continue;
      known = true;
      uint64_t v = 0;
      if (ParseNumber(value, v))
        f.*k.Field = v;
      else if (f.Bad.empty())
        f.Bad = std::string(key);
    }
    if (known) continue;
    if (key == "crc32" || key == "pcrc32") {
      uint32_t v = 0;
      if (ParseHex32(value, v))
        (key == "crc32" ? f.Crc32 : f.PartCrc32) = v;
      else if (f.Bad.empty())
        f.Bad = std::string(key);
    }
  }
  return f;
}

// Escaped bytes carry 64 more; every byte carries 42 more. A line gives at
// most one byte per character, written in place.
void AppendYencLine(std::string_view line, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + line.size());
  char* w = out.data() + start;
  for (std::size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '=') {
      if (++i == line.size()) break;
      c = static_cast<unsigned char>(static_cast<unsigned char>(line[i]) - 64);
    }
    *w++ = static_cast<char>(static_cast<unsigned char>(c - 42));
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string Hex32(uint32_t v) {
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "%08x", v);
  return buf.data();
}

void CheckSize(TInlineBlock& block, std::size_t at, std::string_view what, uint64_t declared) {
  if (declared == block.Bytes.size()) return;
  block.Problems.push_back({TDecodeProblemKind::kSizeMismatch, at,
                            std::string(what) + " declares " + std::to_string(declared) +
                                ", decoded " + std::to_string(block.Bytes.size())});
}

void CheckCrc(TInlineBlock& block, std::size_t at, std::string_view what, uint32_t declared,
              uint32_t computed) {
  if (declared == computed) return;
  block.Problems.push_back(
      {TDecodeProblemKind::kChecksumMismatch, at,
       std::string(what) + " declares " + Hex32(declared) + ", computed " + Hex32(computed)});
}

void BadField(TInlineBlock& block, std::size_t at, std::string detail) {
  block.Problems.push_back({TDecodeProblemKind::kBadField, at, std::move(detail)});
}

std::size_t ReadYencBlock(std::string_view text, const TLine& first, const TYencFields& head,
                          std::vector<TInlineBlock>& blocks) {
  TInlineBlock block;
  block.Kind = TInlineBlockKind::kYenc;
  block.Name = std::string(*head.Name);
  block.Begin = first.Begin;
  block.FileSize = head.Size;
  if (!head.Bad.empty()) BadField(block, first.Begin, "=ybegin " + head.Bad + "=");

  std::size_t pos = first.Next;
  if (head.Part) {
    TYencPart part;
    part.Number = *head.Part;
    part.Total = head.Total.value_or(0);
    const TLine line = pos < text.size() ? LineAt(text, pos) : TLine{pos, {}, pos};
    if (line.Text.starts_with("=ypart ")) {
      const TYencFields range = ParseYencFields(line.Text.substr(7));
      if (!range.Bad.empty()) BadField(block, line.Begin, "=ypart " + range.Bad + "=");
      part.Begin = range.Begin.value_or(0);
      part.End = range.End.value_or(0);
      if (part.Begin < 1 || part.End < part.Begin || part.End > *head.Size)
        BadField(block, line.Begin, "=ypart begin= end= outside the file");
      pos = line.Next;
    } else {
      BadField(block, first.Begin, "no =ypart line after a part's =ybegin");
    }
    block.Part = part;
  }

  std::optional<TYencFields> tail;
  std::size_t tail_at = 0;
  std::size_t end = pos;
  while (pos < text.size()) {
    const TLine line = LineAt(text, pos);
    if (line.Text.empty() || line.Text.starts_with("=ybegin ")) break;
    pos = line.Next;
    end = pos;
    if (line.Text.starts_with("=yend")) {
      tail = ParseYencFields(line.Text.substr(5));
      tail_at = line.Begin;
      break;
    }
    if (!line.Text.starts_with("=y")) AppendYencLine(line.Text, block.Bytes);
  }
  block.End = end;

  const uint32_t crc = Crc32Update(0, block.Bytes);
  const TYencPart* part = block.Part ? &*block.Part : nullptr;
  const bool whole = !part || (part->Begin == 1 && part->End == *head.Size);
  if (!part)
    CheckSize(block, first.Begin, "=ybegin size=", *head.Size);
  else if (part->Begin >= 1 && part->End >= part->Begin && part->End <= *head.Size)
    CheckSize(block, first.Begin, "=ypart begin= end=", part->End - part->Begin + 1);
  if (!tail) {
    block.Problems.push_back(
        {TDecodeProblemKind::kMissingEnd, end, "no \"=yend\" line closes the block"});
  } else {
    if (!tail->Bad.empty()) BadField(block, tail_at, "=yend " + tail->Bad + "=");
    if (tail->Size) CheckSize(block, tail_at, "=yend size=", *tail->Size);
    if (part && tail->Part && *tail->Part != part->Number)
      BadField(block, tail_at, "=yend part= differs from =ybegin part=");
    if (part && tail->PartCrc32) CheckCrc(block, tail_at, "pcrc32=", *tail->PartCrc32, crc);
    if (whole && tail->Crc32) CheckCrc(block, tail_at, "crc32=", *tail->Crc32, crc);
  }
  blocks.push_back(std::move(block));
  return end;
}

}  // namespace

std::vector<TInlineBlock> FindInlineBlocks(std::string_view text) {
  std::vector<TInlineBlock> blocks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const TLine line = LineAt(text, pos);
    uint32_t mode = 0;
    std::string_view name;
    if (ParseBeginLine(line.Text, mode, name) && line.Next < text.size() &&
        IsUUDataLine(LineAt(text, line.Next).Text)) {
      pos = ReadUUBlock(text, line, mode, name, blocks);
      continue;
    }
    if (line.Text.starts_with("=ybegin ")) {
      const TYencFields head = ParseYencFields(line.Text.substr(8));
      if (head.Name && !head.Name->empty() && head.Size) {
        pos = ReadYencBlock(text, line, head, blocks);
        continue;
      }
    }
    pos = line.Next;
  }
  return blocks;
}

}  // namespace mimesplit
