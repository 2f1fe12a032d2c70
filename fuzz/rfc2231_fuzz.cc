// The RFC 2231 reader on arbitrary header lines. Properties: it gives what a
// plain model of the parameter rules gives (every parameter read into a list
// first, then the single form looked for, then the continuations 0, 1, 2...
// looked for one by one), its pieces are never longer than the line, the
// attribute matches in any letter case, and the value in a charset equals
// the bytes converted. Some inputs also ask for a line of 4 MiB made of their
// text repeated, which only the library reads: a reading that is not linear
// in the line runs into libFuzzer's -timeout there.
//
// Input: byte 0 picks the attribute (filename, name, or a short text of the
// input) and whether "Content-Type: x/y;" goes in front; byte 1 = 0xFF asks
// for the long line; the rest is the text of the line, and its lines
// (split at LF) are also a part's header lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <mimesplit/charset/convert.h>
#include <mimesplit/mime/rfc2231.h>
#include <mimesplit/text/string_list.h>

namespace {

using namespace mimesplit;

bool ModelBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string ModelTrim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && ModelBlank(s[begin])) ++begin;
  while (end > begin && ModelBlank(s[end - 1])) --end;
  return std::string(s.substr(begin, end - begin));
}

std::string ModelUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

struct TModelParameter {
  std::string Name;  // upper-cased
  std::string Value;
};

// Every parameter of the line, in order, byte by byte.
std::vector<TModelParameter> ModelParameters(std::string_view line) {
  std::vector<TModelParameter> list;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return list;
  std::string_view s = line.substr(colon + 1);
  const std::size_t semi = s.find(';');
  if (semi == std::string_view::npos) return list;
  s = s.substr(semi + 1);
  std::size_t i = 0;
  while (i < s.size()) {
    std::string name;
    while (i < s.size() && s[i] != '=' && s[i] != ';') name += s[i++];
    if (i == s.size()) break;
    if (s[i++] == ';') continue;  // no "=" in it: no parameter
    while (i < s.size() && ModelBlank(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i++];
      }
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      while (i < s.size() && s[i] != ';') value += s[i++];
      value = ModelTrim(value);
    }
    ++i;  // the ";"
    list.push_back({ModelUpper(ModelTrim(name)), value});
  }
  return list;
}

int ModelHex(char c) {
  const std::string_view digits = "0123456789ABCDEF";
  const std::size_t at = digits.find(ModelUpper(std::string(1, c))[0]);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string ModelPercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ModelHex(s[i + 1]) >= 0 && ModelHex(s[i + 2]) >= 0) {
      out += static_cast<char>(ModelHex(s[i + 1]) * 16 + ModelHex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The text after a charset'language' prefix, with the prefix's pieces set;
// the value itself when it has not both apostrophes.
std::string ModelAfterPrefix(const std::string& value, TExtendedParameter* out) {
  const std::size_t first = value.find('\'');
  if (first == std::string::npos) return value;
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string::npos) return value;
  out->Charset = ModelTrim(value.substr(0, first));
  out->Language = value.substr(first + 1, second - first - 1);
  return value.substr(second + 1);
}

// The number in a continuation name's tail ("0", "12*"), or -1.
long ModelNumber(std::string_view tail, bool* escaped) {
  *escaped = !tail.empty() && tail.back() == '*';
  if (*escaped) tail.remove_suffix(1);
  if (tail.empty() || tail.size() > 9) return -1;
  long number = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

TExtendedParameter ModelFindExtended(std::string_view line, std::string_view attribute) {
  TExtendedParameter result;
  if (attribute.empty()) return result;
  const std::vector<TModelParameter> list = ModelParameters(line);
  const std::string stem = ModelUpper(attribute) + "*";
  for (const TModelParameter& p : list) {
    if (p.Name != stem) continue;
    result.Found = true;
    result.Bytes = ModelPercentDecoded(ModelAfterPrefix(p.Value, &result));
    return result;
  }
  for (long n = 0;; ++n) {
    const TModelParameter* segment = nullptr;
    bool escaped = false;
    for (const TModelParameter& p : list) {
      if (p.Name.size() <= stem.size() || p.Name.compare(0, stem.size(), stem) != 0) continue;
      if (ModelNumber(std::string_view(p.Name).substr(stem.size()), &escaped) == n) {
        segment = &p;
        break;
      }
    }
    if (!segment) return result;
    result.Found = true;
    if (!escaped)
      result.Bytes += segment->Value;
    else if (n == 0)
      result.Bytes += ModelPercentDecoded(ModelAfterPrefix(segment->Value, &result));
    else
      result.Bytes += ModelPercentDecoded(segment->Value);
  }
}

std::string ModelValue(std::string_view line, std::string_view attribute, TCharsetId target) {
  const TExtendedParameter p = ModelFindExtended(line, attribute);
  if (p.Charset.empty()) return p.Bytes;
  return ConvertCharset(p.Bytes, CharsetFromName(p.Charset), target);
}

std::string ModelAttachmentName(const TStringList& lines, TCharsetId target) {
  std::string from_disposition, from_type;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string upper = ModelUpper(lines[i]);
    if (upper.rfind("CONTENT-DISPOSITION:", 0) == 0) {
      std::string value = ModelValue(lines[i], "filename", target);
      if (!value.empty()) from_disposition = value;
    } else if (upper.rfind("CONTENT-TYPE:", 0) == 0) {
      std::string value = ModelValue(lines[i], "name", target);
      if (!value.empty()) from_type = value;
    }
  }
  return from_disposition.empty() ? from_type : from_disposition;
}

void CheckLine(std::string_view line, std::string_view attribute) {
  const TExtendedParameter got = FindExtendedParameter(line, attribute);
  const TExtendedParameter model = ModelFindExtended(line, attribute);
  FUZZ_CHECK(got.Found == model.Found, "found as the model finds");
  FUZZ_CHECK(got.Charset == model.Charset, "the model's charset");
  FUZZ_CHECK(got.Language == model.Language, "the model's language");
  FUZZ_CHECK(got.Bytes == model.Bytes, "the model's bytes");
  FUZZ_CHECK(got.Found || (got.Bytes.empty() && got.Charset.empty()), "nothing when not found");
  FUZZ_CHECK(got.Bytes.size() + got.Charset.size() + got.Language.size() <= line.size(),
             "pieces of the line");

  const TExtendedParameter upper = FindExtendedParameter(line, ModelUpper(attribute));
  FUZZ_CHECK(upper.Found == got.Found && upper.Bytes == got.Bytes, "any letter case");

  const std::string value = ExtendedParameterValue(line, attribute, csUtf8);
  if (!got.Found) FUZZ_CHECK(value.empty(), "no value when not found");
  if (got.Charset.empty()) FUZZ_CHECK(value == got.Bytes, "bytes without a charset");
  FUZZ_CHECK(value == ModelValue(line, attribute, csUtf8), "the model's converted value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const uint8_t choice = input.Byte();
  const uint8_t length = input.Byte();
  std::string attribute;
  switch (choice % 4) {
    case 0:
      attribute = "filename";
      break;
    case 1:
      attribute = "name";
      break;
    case 2:
      attribute = "Boundary";
      break;
    default:
      attribute = std::string(input.ShortText(12));
      break;
  }
  const std::string_view text = input.Rest();
  const std::string prefix = (choice & 4) ? "Content-Type: x/y;" : "";
  const std::string line = prefix + std::string(text);
  CheckLine(line, attribute);

  TStringList lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    lines.Append(std::string(rest.substr(0, lf)));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  FUZZ_CHECK(ExtendedAttachmentName(lines, csUtf8) == ModelAttachmentName(lines, csUtf8),
             "the model's attachment name");

  // The long line: the text repeated, then one parameter of the attribute, so
  // that a reader looking ahead from every parameter has the whole line to
  // cross each time.
  // Only byte 1 = 0xFF asks, so that the small inputs keep the pace of the
  // run; 4 MiB is what a quadratic reading needs to pass the -timeout.
  if (length == 0xFF && !text.empty()) {
    const std::size_t target = std::size_t{1} << 22;
    std::string long_line = "Content-Type: x/y;";
    long_line.reserve(target + attribute.size() + 32);
    while (long_line.size() < target) long_line.append(text.substr(0, target - long_line.size()));
    long_line += "; " + attribute + "*=''end";
    const TExtendedParameter got = FindExtendedParameter(long_line, attribute);
    FUZZ_CHECK(got.Bytes.size() <= long_line.size(), "a piece of the long line");
  }
  return 0;
}
