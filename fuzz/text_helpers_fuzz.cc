// The text helpers and UnfoldHeaderLine on arbitrary texts with arbitrary
// delimiters, quotes and names, all taken from the input. Properties: the two
// forms of token cutting agree and every loop over them ends, trimmed results
// are trimmed, the searches agree with the standard library, the binary
// digits round-trip, and unfolding walks every line once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mime/message_part.h"
#include "text/string_list.h"
#include "text/text_helpers.h"

namespace {

using namespace mimesplit;

bool IsTrimmed(std::string_view s) {
  return s.empty() ||
         (static_cast<unsigned char>(s.front()) > 32 && static_cast<unsigned char>(s.back()) > 32);
}

void CheckTokens(std::string_view text, std::string_view delimiter, std::string_view quote) {
  std::string_view view = text;
  std::string copy(text);
  std::size_t rounds = 0;
  while (!view.empty()) {
    const std::size_t before = view.size();
    const std::string token = TakeToken(&view, delimiter);
    FUZZ_CHECK(token == TakeToken(&copy, delimiter), "TakeToken forms agree");
    FUZZ_CHECK(view == copy, "TakeToken forms leave the same rest");
    FUZZ_CHECK(IsTrimmed(token) && IsTrimmed(view), "TakeToken trims");
    FUZZ_CHECK(view.size() < before, "TakeToken makes progress");
    FUZZ_CHECK(++rounds <= text.size(), "TakeToken ends");
  }
  FUZZ_CHECK(copy.empty(), "TakeToken forms end together");

  view = text;
  copy = std::string(text);
  rounds = 0;
  while (!view.empty()) {
    const std::size_t before = view.size();
    const std::string token = TakeQuotedToken(&view, delimiter, quote);
    FUZZ_CHECK(token == TakeQuotedToken(&copy, delimiter, quote), "TakeQuotedToken forms agree");
    FUZZ_CHECK(view == copy, "TakeQuotedToken forms leave the same rest");
    FUZZ_CHECK(IsTrimmed(token), "TakeQuotedToken trims its token");
    FUZZ_CHECK(view.size() < before, "TakeQuotedToken makes progress");
    FUZZ_CHECK(++rounds <= text.size(), "TakeQuotedToken ends");
  }
  FUZZ_CHECK(copy.empty(), "TakeQuotedToken forms end together");
}

void CheckSearches(std::string_view text, std::string_view search, std::string_view replacement,
                   int32_t bound) {
  if (search.empty()) return;
  const std::size_t last = text.rfind(search);
  FUZZ_CHECK(LastPos(search, text) == (last == std::string_view::npos ? 0 : int32_t(last) + 1),
             "LastPos finds the last occurrence");
  int32_t expected = 0;
  if (bound >= static_cast<int32_t>(search.size())) {
    const std::size_t at = text.rfind(search, static_cast<std::size_t>(bound) - search.size());
    if (at != std::string_view::npos) expected = static_cast<int32_t>(at) + 1;
  }
  FUZZ_CHECK(LastPosFrom(search, text, bound) == expected, "LastPosFrom honours its bound");

  std::size_t count = 0;
  for (std::size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size()))
    ++count;
  const std::string replaced = ReplaceAll(text, search, replacement);
  FUZZ_CHECK(replaced.size() == text.size() + count * replacement.size() - count * search.size(),
             "ReplaceAll replaces each occurrence once");
  if (count == 0) FUZZ_CHECK(replaced == text, "ReplaceAll without occurrences copies");
}

void CheckUnfold(std::string_view text) {
  const TStringList lines = TStringList::FromText(std::string(text));
  TStringList blank_tail = lines;
  DropTrailingBlankLines(&blank_tail);
  FUZZ_CHECK(blank_tail.Empty() || !blank_tail.Last().empty(), "no empty line is left at the end");
  std::size_t index = 0;
  while (index < lines.Count()) {
    const std::size_t before = index;
    const std::string line = UnfoldHeaderLine(lines, &index);
    FUZZ_CHECK(index > before && index <= lines.Count(), "UnfoldHeaderLine advances");
    FUZZ_CHECK(line.empty() || static_cast<unsigned char>(line.back()) > 32,
               "a header line is right-trimmed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const std::string_view delimiter = input.ShortText(8);
  const std::string_view quote = input.ShortText(2);
  const std::string_view name = input.ShortText(12);
  int32_t number = 0;
  for (int i = 0; i < 4; ++i) number = static_cast<int32_t>(uint32_t(number) << 8 | input.Byte());
  const uint8_t width = input.Byte();
  const std::string_view text = input.Rest();

  FUZZ_CHECK(IsTrimmed(TextBefore(text, delimiter)), "TextBefore trims");
  FUZZ_CHECK(IsTrimmed(TextAfter(text, delimiter)), "TextAfter trims");
  FUZZ_CHECK(TextBefore(text, delimiter).size() <= text.size(), "TextBefore is a piece");
  FUZZ_CHECK(ParameterValue(text, name).size() <= text.size(), "a parameter is a piece");
  FUZZ_CHECK(Unquote(text, quote.empty() ? '"' : quote[0]).size() <= text.size(),
             "unquoting never adds");
  FUZZ_CHECK(TrimmedView(text) == Trimmed(text) && IsTrimmed(Trimmed(text)), "trimming");
  const std::string upper = UpperCased(text);
  FUZZ_CHECK(upper.size() == text.size(), "upper-casing keeps the length");
  FUZZ_CHECK(StartsWithUpper(text, UpperCased(name)) ==
                 (!name.empty() && upper.starts_with(UpperCased(name))),
             "StartsWithUpper compares the upper-cased text");
  CheckTokens(text, delimiter, quote);
  CheckSearches(text, delimiter, quote, number);

  const std::string digits = ToBinaryDigits(number, width);
  FUZZ_CHECK(digits.size() >= width, "binary digits fill the width");
  if (number >= 0) FUZZ_CHECK(FromBinaryDigits(digits) == number, "binary digits round-trip");
  FromBinaryDigits(text);
  FUZZ_CHECK(StrToIntDef(std::to_string(number), number ^ 1) == number, "decimal text to integer");
  StrToIntDef(text, 0);

  CheckUnfold(text);
  return 0;
}
