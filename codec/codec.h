// Transfer codecs: quoted-printable, Base64, uuencode and xxencode. The
// decoders are lenient: no input makes them fail, bytes they cannot use are
// skipped or copied. Each decoder sizes its output once and never produces
// more bytes than it was given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mimesplit {

// Base64 reverse table: entry c - 33 is the value of character c (33..127);
// 64 means "no value".
using TBase64Table = std::array<uint8_t, 95>;
const TBase64Table& StandardBase64Table();
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

std::string DecodeEscapes(std::string_view text, char escape);
std::string QPDecode(std::string_view text);
std::string Base64DecodeWith(std::string_view text, const TBase64Table& table);
std::string Base64Decode(std::string_view text);
std::string Base64EncodeWith(std::string_view bytes, std::string_view alphabet);
std::string Base64Encode(std::string_view bytes);

inline constexpr std::string_view kUUAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kXXAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";

std::string DecodeGroups(std::string_view text, std::string_view alphabet);
std::string UUDecodeLine(std::string_view line);
std::string XXDecodeLine(std::string_view line);

}  // namespace mimesplit
