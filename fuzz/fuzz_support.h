// Pieces every fuzz target shares: a check that stops the run with a message
// (the fuzzer saves the input that broke it; a replay run fails), and a
// reader that takes values off the front of the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <mimesplit/charset/charset.h>

// A property of the code under test that the input broke.
#define FUZZ_CHECK(condition, what)                                                         \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", __FILE__, __LINE__, (what), \
                   #condition);                                                             \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace mimesplit::fuzz {

// Takes bytes off the front of the input; past the end it gives zeros and
// empty views, so every target reads its choices the same way on any input.
class TInput {
 public:
  TInput(const uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // Up to n bytes.
  std::string_view Take(std::size_t n) {
    std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(piece.size());
    return piece;
  }
  // A short text whose length (0 to max_length) comes from the next byte.
  std::string_view ShortText(std::size_t max_length) { return Take(Byte() % (max_length + 1)); }
  TCharsetId Charset() { return static_cast<TCharsetId>(Byte() % kCharsetCount); }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The width of the units the conversion reads and writes a set's text in
// (UTF-8 as 4-byte units, UTF-7 as 2-byte ones), unlike UnitWidth.
inline int ConversionWidth(TCharsetId id) {
  if (InTwoByteCharsets(id)) return 2;
  if (InFourByteCharsets(id)) return 4;
  return 1;
}

}  // namespace mimesplit::fuzz
