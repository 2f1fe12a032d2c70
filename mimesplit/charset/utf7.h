// The writing half of UTF-7: a "+...-" run of 16-bit units in base64, for
// every writer of UTF-7 text, so that all of them close a run alike.
#pragma once

#include <cstdint>

namespace mimesplit {

// A run a unit at a time. Put opens the run with "+" at its first unit and
// writes each letter as soon as its six bits are known; Close writes the
// last bits (zero-filled, as base64 without its pad characters) and the "-"
// that always ends a run, so that whatever follows reads as itself. Bytes go
// out through put_byte(uint8_t). Which units belong in a run is the
// caller's choice.
class TUtf7Run {
 public:
  bool IsOpen() const { return open_; }

  template <class PutByte>
  void Put(uint16_t unit, PutByte&& put_byte) {
    if (!open_) put_byte(uint8_t{'+'});
    open_ = true;
    bits_ = bits_ << 16 | unit;
    held_ += 16;
    while (held_ >= 6) {
      held_ -= 6;
      put_byte(static_cast<uint8_t>(kLetters[bits_ >> held_ & 0x3F]));
    }
    bits_ &= (1u << held_) - 1;
  }

  template <class PutByte>
  void Close(PutByte&& put_byte) {
    if (!open_) return;
    if (held_ > 0) put_byte(static_cast<uint8_t>(kLetters[bits_ << (6 - held_) & 0x3F]));
    put_byte(uint8_t{'-'});
    open_ = false;
    bits_ = 0;
    held_ = 0;
  }

 private:
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  bool open_ = false;
  uint32_t bits_ = 0;  // the bits not yet written, fewer than six
  int held_ = 0;
};

}  // namespace mimesplit
