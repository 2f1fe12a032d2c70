#include <algorithm>
#include <cstdint>
#include <vector>

#include <mimesplit/charset/convert.h>
#include <mimesplit/mime/rfc2231.h>

namespace mimesplit {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
void AppendPercentDecoded(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
}

struct TSegment {
  uint32_t Number;
  bool Escaped;
  std::string Value;
};

// One parameter value: a quoted string (backslash quoting the next character,
// anything after the closing quote up to ";" ignored) or a token up to ";".
// *rest moves past the ";" that ends it.
std::string TakeValue(std::string_view* rest) {
  std::string_view s = *rest;
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  std::string value;
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      value.push_back(s[i]);
      ++i;
    }
    std::size_t semi = s.find(';', i);
    *rest = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    return value;
  }
  std::size_t semi = s.find(';', i);
  std::string_view token = s.substr(i, semi == std::string_view::npos ? s.npos : semi - i);
  *rest = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
  return std::string(Trim(token));
}

// Splits "charset'language'text" into its three pieces; false when the two
// apostrophes are not both there.
bool SplitPrefix(std::string_view value, TExtendedParameter* out, std::string_view* text) {
  std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return false;
  std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return false;
  out->Charset = std::string(Trim(value.substr(0, first)));
  out->Language = std::string(value.substr(first + 1, second - first - 1));
  *text = value.substr(second + 1);
  return true;
}

}  // namespace

TExtendedParameter FindExtendedParameter(std::string_view header_line, std::string_view attribute) {
  TExtendedParameter result;
  std::size_t colon = header_line.find(':');
  if (colon == std::string_view::npos || attribute.empty()) return result;
  std::string_view rest = header_line.substr(colon + 1);
  // The type or disposition itself stands before the first ";".
  std::size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return result;
  rest.remove_prefix(semi + 1);

  bool have_single = false;
  std::string single;
  std::vector<TSegment> segments;
  while (!rest.empty()) {
    std::size_t eq = rest.find('=');
    std::size_t next_semi = rest.find(';');
    if (eq == std::string_view::npos) break;
    if (next_semi != std::string_view::npos && next_semi < eq) {
      // A parameter without "=": skip it.
      rest.remove_prefix(next_semi + 1);
      continue;
    }
    std::string_view name = Trim(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    std::string value = TakeValue(&rest);

    if (name.size() <= attribute.size() ||
        !EqualsIgnoringCase(name.substr(0, attribute.size()), attribute) ||
        name[attribute.size()] != '*')
      continue;
    std::string_view tail = name.substr(attribute.size() + 1);
    if (tail.empty()) {
      if (!have_single) {
        have_single = true;
        single = std::move(value);
      }
      continue;
    }
    bool escaped = tail.back() == '*';
    if (escaped) tail.remove_suffix(1);
    // Nine digits at most keep the number in range; longer ones are noise.
    if (tail.empty() || tail.size() > 9) continue;
    uint32_t number = 0;
    bool digits = true;
    for (char c : tail) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!digits) continue;
    segments.push_back({number, escaped, std::move(value)});
  }

  if (have_single) {
    result.Found = true;
    std::string_view text = single;
    if (!SplitPrefix(single, &result, &text)) text = single;
    AppendPercentDecoded(result.Bytes, text);
    return result;
  }
  if (segments.empty()) return result;
  // Stable, so of two segments with one number the first given wins.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const TSegment& a, const TSegment& b) { return a.Number < b.Number; });
  uint32_t expected = 0;
  for (const TSegment& segment : segments) {
    if (segment.Number < expected) continue;  // a repeated number
    if (segment.Number != expected) break;    // a gap: the value ends there
    std::string_view text = segment.Value;
    if (segment.Escaped) {
      if (expected == 0) SplitPrefix(segment.Value, &result, &text);
      AppendPercentDecoded(result.Bytes, text);
    } else {
      result.Bytes.append(text);
    }
    result.Found = true;
    ++expected;
  }
  return result;
}

std::string ExtendedParameterValue(std::string_view header_line, std::string_view attribute,
                                   TCharsetId target) {
  TExtendedParameter parameter = FindExtendedParameter(header_line, attribute);
  if (!parameter.Found) return std::string();
  if (parameter.Charset.empty()) return std::move(parameter.Bytes);
  return ConvertCharset(parameter.Bytes, CharsetFromName(parameter.Charset), target);
}

std::string ExtendedAttachmentName(const TStringList& header_lines, TCharsetId target) {
  constexpr std::string_view kDisposition = "CONTENT-DISPOSITION:";
  constexpr std::string_view kType = "CONTENT-TYPE:";
  std::string from_disposition, from_type;
  for (std::size_t i = 0; i < header_lines.Count(); ++i) {
    std::string_view line = header_lines[i];
    auto begins = [line](std::string_view upper_name) {
      return line.size() >= upper_name.size() &&
             EqualsIgnoringCase(line.substr(0, upper_name.size()), upper_name);
    };
    if (begins(kDisposition)) {
      std::string value = ExtendedParameterValue(line, "filename", target);
      if (!value.empty()) from_disposition = std::move(value);
    } else if (begins(kType)) {
      std::string value = ExtendedParameterValue(line, "name", target);
      if (!value.empty()) from_type = std::move(value);
    }
  }
  return from_disposition.empty() ? from_type : from_disposition;
}

}  // namespace mimesplit
