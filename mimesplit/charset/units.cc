#include <mimesplit/charset/internal/unit_streams.h>
#include <mimesplit/charset/internal/units.h>

namespace mimesplit {

using unit_streams::BytesOf;

uint16_t SubstituteCode(uint16_t code, const TSubstitutionList& list) {
  for (std::size_t i = 0; i + 1 < list.size(); i += 2)
    if (list[i] == code) return list[i + 1];
  return code;
}

TUnitBytes ReadUnit(std::string_view text, std::size_t* position, int width) {
  TUnitBytes unit;
  if (width < 1 || width > 4) width = 1;
  if (*position < 1) *position = 1;
  const std::size_t at = *position - 1;
  if (at > text.size() || text.size() - at < static_cast<std::size_t>(width)) return unit;
  uint8_t* bytes[4] = {&unit.b1, &unit.b2, &unit.b3, &unit.b4};
  for (int i = 0; i < width; ++i) *bytes[i] = static_cast<uint8_t>(text[at + i]);
  *position += static_cast<std::size_t>(width);
  return unit;
}

std::string WriteUnit(TUnitBytes unit, int width) {
  if (width < 1 || width > 4) width = 1;
  const char bytes[4] = {static_cast<char>(unit.b1), static_cast<char>(unit.b2),
                         static_cast<char>(unit.b3), static_cast<char>(unit.b4)};
  return std::string(bytes, static_cast<std::size_t>(width));
}

std::string ExpandUtf8(std::string_view text) {
  unit_streams::TUnitWriter<4, false> out(4 * text.size());
  unit_streams::ReadUtf8(text, out);
  return out.Finish();
}

std::string CollapseToUtf8(std::string_view units) {
  unit_streams::TUtf8Writer out(3 * (units.size() / 4));
  const uint8_t* p = BytesOf(units);
  for (std::size_t n = units.size() / 4; n > 0; --n, p += 4)
    out.PutCode(static_cast<uint16_t>(p[0] | p[1] << 8));
  return out.Finish();
}

std::string ExpandUtf7(std::string_view text) {
  unit_streams::TUnitWriter<2, false> out(2 * text.size());
  unit_streams::ReadUtf7(text, out);
  return out.Finish();
}

std::string CollapseToUtf7(std::string_view units) {
  unit_streams::TUtf7Writer out(5 * (units.size() / 2));
  const uint8_t* p = BytesOf(units);
  for (std::size_t n = units.size() / 2; n > 0; --n, p += 2)
    out.PutCode(static_cast<uint16_t>(p[0] | p[1] << 8));
  return out.Finish();
}

}  // namespace mimesplit
