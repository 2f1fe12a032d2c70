// The two ways Sha256 compresses its blocks, named so that tests and the
// benchmark can run each one on the same input: the portable C++ rounds, and
// the x86-64 SHA extensions, which Sha256 takes whenever the processor has
// them. Both give the same digest of every input.
//
// Internal to the codec module: not installed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mimesplit::codec_internal {

enum class TSha256Path {
  kPortable,
  // The SHA-NI instructions, with the SSSE3 and SSE4.1 shuffles beside them.
  kShaExtensions,
};

// Whether this build and this processor can run path (the portable one
// always can). Asks the processor once per process.
bool Sha256PathAvailable(TSha256Path path);

// The digest of bytes by path; a path that is not available gives the
// portable one's digest, so the call never fails.
std::array<uint8_t, 32> Sha256By(TSha256Path path, std::string_view bytes);

}  // namespace mimesplit::codec_internal
