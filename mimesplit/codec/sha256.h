// SHA-256 (FIPS 180-4) of a byte string, so that a record can name a part's
// bytes by a digest any other tool (sha256sum, hashlib) computes alike.
// Linear in the length of the input, in constant memory besides the result;
// never fails. On x86-64 the processor's SHA extensions do the rounds when it
// has them (asked once per process), portable C++ everywhere else: the same
// digests either way. Safe to call from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mimesplit {

// The 32-byte digest of bytes.
std::array<uint8_t, 32> Sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Hex(std::string_view bytes);

}  // namespace mimesplit
