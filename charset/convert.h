// Conversion of text between any two of the 29 character sets, through
// Unicode code points; whatever the target cannot hold becomes "_". Never
// fails. Multi-byte units are least significant byte first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"

namespace mimesplit {

using TSubstitutionList = std::vector<uint16_t>;

std::string ConvertCharset(std::string_view text, TCharsetId source, TCharsetId target);
std::string ConvertCharsetWith(std::string_view text, TCharsetId source, TCharsetId target,
                               const TSubstitutionList& list);
uint16_t SubstituteCode(uint16_t code, const TSubstitutionList& list);

struct TUnitBytes {
  uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
};
// position is 1-based and advanced by width when a whole unit is there.
TUnitBytes ReadUnit(std::string_view text, std::size_t* position, int width);
std::string WriteUnit(TUnitBytes unit, int width);

std::string ExpandUtf8(std::string_view text);
std::string CollapseToUtf8(std::string_view units);
std::string ExpandUtf7(std::string_view text);
std::string CollapseToUtf7(std::string_view units);

}  // namespace mimesplit
