#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <mimesplit/codec/internal/sha256_paths.h>
#include <mimesplit/codec/sha256.h>

namespace mimesplit {
namespace {

struct TCase {
  const char* name;
  std::string input;
  const char* digest;
};

using codec_internal::Sha256By;
using codec_internal::Sha256PathAvailable;
using codec_internal::TSha256Path;

struct TPathCase {
  const char* name;
  TSha256Path path;
};

constexpr TPathCase kPaths[] = {
    {"portable", TSha256Path::kPortable},
    {"sha extensions", TSha256Path::kShaExtensions},
};

// The paths this processor runs; a build or processor without the SHA
// extensions tests the portable path alone (ShaExtensionsRunHere says so).
std::vector<TPathCase> AvailablePaths() {
  std::vector<TPathCase> paths;
  for (const TPathCase& p : kPaths)
    if (Sha256PathAvailable(p.path)) paths.push_back(p);
  return paths;
}

std::string Hex(const std::array<uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

// n bytes of xorshift32 from seed, each the state's top byte; the same
// generator in Python gave the hashlib digests below.
std::string Noise(std::size_t n, uint32_t seed) {
  std::string out;
  out.reserve(n);
  uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x >> 24));
  }
  return out;
}

TEST(Sha256, Vectors) {
  const TCase cases[] = {
      // The examples of FIPS 180-4 (NIST's SHA256.pdf and the SHAVS messages).
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths about the padding's edges (55 bytes still fit the length in
      // the last block, 56 do not), digests from Python's hashlib.
      {"55 a", std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'),
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'),
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"119 a", std::string(119, 'a'),
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.name;
    for (const TPathCase& p : AvailablePaths())
      EXPECT_EQ(Hex(Sha256By(p.path, c.input)), c.digest) << c.name << " by " << p.name;
  }
}

TEST(Sha256, NoiseAgainstHashlib) {
  // Python: hashlib.sha256(noise(n, seed)).hexdigest(), with noise as above.
  const struct {
    std::size_t size;
    uint32_t seed;
    const char* digest;
  } cases[] = {
      {1000, 1, "8c6a2fa89beae8a6f1c232810f709c356fc03873b8f1347d256a46e9bf4d1fde"},
      {4113, 2, "ac0c0cb12b1d58b22f01e842cf0819dd1dc44aedc81d93d07a69f1d8712c9416"},
      {3 * 1024 * 1024 + 5, 3, "94bce656dff9dd21a434db338dc5ac8797988c9df296401d63d32af93c6cd281"},
  };
  for (const auto& c : cases) {
    const std::string input = Noise(c.size, c.seed);
    EXPECT_EQ(Sha256Hex(input), c.digest) << c.size;
    for (const TPathCase& p : AvailablePaths())
      EXPECT_EQ(Hex(Sha256By(p.path, input)), c.digest) << c.size << " by " << p.name;
  }
}

TEST(Sha256, PathsAgreeOnEveryLengthToAThousand) {
  // Every length puts the tail and the padding somewhere else in its block;
  // a view into a longer buffer also moves the start off any alignment.
  const std::string noise = Noise(1001 + 15, 7);
  for (std::size_t n = 0; n <= 1000; ++n) {
    const std::string_view input(noise.data() + n % 16, n);
    const std::string portable = Hex(Sha256By(TSha256Path::kPortable, input));
    EXPECT_EQ(Sha256Hex(input), portable) << n;
    for (const TPathCase& p : AvailablePaths())
      EXPECT_EQ(Hex(Sha256By(p.path, input)), portable) << n << " by " << p.name;
  }
}

TEST(Sha256, ShaExtensionsRunHere) {
  if (Sha256PathAvailable(TSha256Path::kShaExtensions)) return;
  // Asked for anyway, the path falls back to the portable rounds.
  EXPECT_EQ(Hex(Sha256By(TSha256Path::kShaExtensions, "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  GTEST_SKIP() << "no SHA extensions on this processor or build: the portable path alone ran";
}

}  // namespace
}  // namespace mimesplit
