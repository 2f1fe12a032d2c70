#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/charset/utf7.h>

namespace mimesplit {
namespace {

// A run of the units, closed.
std::string ClosedRun(const std::vector<uint16_t>& units) {
  std::string out;
  const auto put_byte = [&out](uint8_t b) { out.push_back(static_cast<char>(b)); };
  TUtf7Run run;
  for (uint16_t unit : units) run.Put(unit, put_byte);
  run.Close(put_byte);
  return out;
}

// RFC 2152's examples, and the ends of the bit groups: a run's last letter
// carries its leftover bits zero-filled, and the "-" is always written.
TEST(Utf7Run, WritesBase64OfTheUnitsBetweenPlusAndDash) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    std::string run;
  };
  const Case cases[] = {
      {"nothing put writes nothing", {}, ""},
      {"a smiley (RFC 2152)", {0x263A}, "+Jjo-"},
      {"three ideographs (RFC 2152)", {0x65E5, 0x672C, 0x8A9E}, "+ZeVnLIqe-"},
      {"two units, four bits left", {0x0041, 0x2262}, "+AEEiYg-"},
      {"ASCII inside a run is base64 too", {0x002B}, "+ACs-"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClosedRun(c.units), c.run) << c.name;
}

TEST(Utf7Run, CloseEndsTheRunAndTheNextPutOpensAnother) {
  std::string out;
  const auto put_byte = [&out](uint8_t b) { out.push_back(static_cast<char>(b)); };
  TUtf7Run run;
  run.Put(0x263A, put_byte);
  EXPECT_TRUE(run.IsOpen());
  run.Close(put_byte);
  EXPECT_FALSE(run.IsOpen());
  run.Close(put_byte);
  out += "x";
  run.Put(0x263A, put_byte);
  run.Close(put_byte);
  EXPECT_EQ(out, "+Jjo-x+Jjo-");
}

}  // namespace
}  // namespace mimesplit
