#include <cstdint>
#include <vector>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/mime/rfc2231.h>

namespace mimesplit {
namespace {

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
void AppendPercentDecoded(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = ascii::HexValue(s[i + 1]), lo = ascii::HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
}

// Where one parameter value stands in the line: the text between its quotes
// (backslashes still in it) or its token, trimmed.
struct TRawValue {
  std::string_view Text;
  bool Quoted = false;
};

struct TSegment {
  uint32_t Number;
  bool Escaped;
  TRawValue Value;
};

// Moves *rest past one parameter value and the ";" that ends it. A quoted
// string runs to the first quote no backslash quotes (or to the end), and
// what follows it up to the ";" is ignored; a token runs up to the ";".
TRawValue SkipValue(std::string_view* rest) {
  std::string_view s = *rest;
  std::size_t i = 0;
  while (i < s.size() && ascii::IsTrimmable(s[i])) ++i;
  TRawValue value;
  std::size_t end;
  if (i < s.size() && s[i] == '"') {
    const std::size_t open = ++i;
    while (i < s.size() && s[i] != '"') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
    value = {s.substr(open, i - open), true};
    end = s.find(';', i);
  } else {
    end = s.find(';', i);
    value = {ascii::Trim(s.substr(i, end == std::string_view::npos ? s.npos : end - i)), false};
  }
  *rest = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
  return value;
}

// The value as the sender meant it: a quoted one with its backslashes
// resolved into *scratch, a token as it stands.
std::string_view ValueText(const TRawValue& value, std::string* scratch) {
  if (!value.Quoted) return value.Text;
  scratch->clear();
  scratch->reserve(value.Text.size());
  const std::string_view s = value.Text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    scratch->push_back(s[i]);
  }
  return *scratch;
}

// Splits "charset'language'text" into its three pieces; false when the two
// apostrophes are not both there.
bool SplitPrefix(std::string_view value, TExtendedParameter* out, std::string_view* text) {
  std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return false;
  std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return false;
  out->Charset = std::string(ascii::Trim(value.substr(0, first)));
  out->Language = std::string(value.substr(first + 1, second - first - 1));
  *text = value.substr(second + 1);
  return true;
}

// What follows attribute and its "*" in a parameter name of this attribute,
// or false for any other name.
bool ExtendedTail(std::string_view name, std::string_view attribute, std::string_view* tail) {
  if (name.size() <= attribute.size() || !ascii::StartsWithIgnoreCase(name, attribute) ||
      name[attribute.size()] != '*')
    return false;
  *tail = name.substr(attribute.size() + 1);
  return true;
}

// The number of a continuation tail such as "0", "12*"; false for anything
// else. Nine digits at most keep the number in range; longer ones are noise.
bool SegmentNumber(std::string_view tail, uint32_t* number, bool* escaped) {
  *escaped = !tail.empty() && tail.back() == '*';
  if (*escaped) tail.remove_suffix(1);
  if (tail.empty() || tail.size() > 9) return false;
  *number = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return false;
    *number = *number * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// Calls visit(name, value) for each parameter of a header line, in order.
// One pass: each byte of the line is looked at a fixed number of times,
// however many parameters lack their "=".
template <typename Visit>
void ForEachParameter(std::string_view header_line, Visit&& visit) {
  std::size_t colon = header_line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view rest = header_line.substr(colon + 1);
  // The type or disposition itself stands before the first ";".
  std::size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  rest.remove_prefix(semi + 1);
  while (!rest.empty()) {
    const std::size_t stop = rest.find_first_of("=;");
    if (stop == std::string_view::npos) break;
    if (rest[stop] == ';') {
      // A parameter without "=": skip it.
      rest.remove_prefix(stop + 1);
      continue;
    }
    const std::string_view name = ascii::Trim(rest.substr(0, stop));
    rest.remove_prefix(stop + 1);
    visit(name, SkipValue(&rest));
  }
}

}  // namespace

TExtendedParameter FindExtendedParameter(std::string_view header_line, std::string_view attribute) {
  TExtendedParameter result;
  if (attribute.empty()) return result;
  bool have_single = false;
  TRawValue single;
  std::vector<TSegment> segments;
  ForEachParameter(header_line, [&](std::string_view name, const TRawValue& value) {
    std::string_view tail;
    if (!ExtendedTail(name, attribute, &tail)) return;
    if (tail.empty()) {
      if (!have_single) {
        have_single = true;
        single = value;
      }
      return;
    }
    uint32_t number;
    bool escaped;
    if (SegmentNumber(tail, &number, &escaped)) segments.push_back({number, escaped, value});
  });

  std::string scratch;
  if (have_single) {
    result.Found = true;
    const std::string_view whole = ValueText(single, &scratch);
    std::string_view text = whole;
    if (!SplitPrefix(whole, &result, &text)) text = whole;
    result.Bytes.reserve(text.size());
    AppendPercentDecoded(result.Bytes, text);
    return result;
  }
  if (segments.empty()) return result;
  // The value runs from segment 0 up to the first missing number, so only
  // numbers below the count of segments can belong to it: one slot per such
  // number, the first segment given with it kept.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slot(segments.size(), kNone);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const uint32_t number = segments[i].Number;
    if (number < slot.size() && slot[number] == kNone) slot[number] = i;
  }
  std::size_t size = 0;
  for (std::size_t i = 0; i < slot.size() && slot[i] != kNone; ++i)
    size += segments[slot[i]].Value.Text.size();
  result.Bytes.reserve(size);
  for (std::size_t n = 0; n < slot.size() && slot[n] != kNone; ++n) {
    const TSegment& segment = segments[slot[n]];
    const std::string_view whole = ValueText(segment.Value, &scratch);
    std::string_view text = whole;
    if (segment.Escaped) {
      if (n == 0) SplitPrefix(whole, &result, &text);
      AppendPercentDecoded(result.Bytes, text);
    } else {
      result.Bytes.append(text);
    }
    result.Found = true;
  }
  return result;
}

std::string ExtendedParameterValue(std::string_view header_line, std::string_view attribute,
                                   TCharsetId target, TConversion mode) {
  TExtendedParameter parameter = FindExtendedParameter(header_line, attribute);
  if (!parameter.Found) return std::string();
  if (parameter.Charset.empty()) return std::move(parameter.Bytes);
  return ConvertDeclared(parameter.Bytes, parameter.Charset, target, mode);
}

std::string PlainParameterValue(std::string_view header_line, std::string_view attribute) {
  std::string result;
  bool found = false;
  std::string scratch;
  ForEachParameter(header_line, [&](std::string_view name, const TRawValue& value) {
    if (found || !ascii::EqualsIgnoreCase(name, attribute)) return;
    found = true;
    result = std::string(ValueText(value, &scratch));
  });
  return result;
}

std::string ExtendedAttachmentName(const TStringList& header_lines, TCharsetId target,
                                   TConversion mode) {
  constexpr std::string_view kDisposition = "CONTENT-DISPOSITION:";
  constexpr std::string_view kType = "CONTENT-TYPE:";
  std::string from_disposition, from_type;
  for (std::size_t i = 0; i < header_lines.Count(); ++i) {
    std::string_view line = header_lines[i];
    if (ascii::StartsWithUpper(line, kDisposition)) {
      std::string value = ExtendedParameterValue(line, "filename", target, mode);
      if (!value.empty()) from_disposition = std::move(value);
    } else if (ascii::StartsWithUpper(line, kType)) {
      std::string value = ExtendedParameterValue(line, "name", target, mode);
      if (!value.empty()) from_type = std::move(value);
    }
  }
  return from_disposition.empty() ? from_type : from_disposition;
}

}  // namespace mimesplit
