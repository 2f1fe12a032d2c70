// Transfer codecs: quoted-printable, Base64, uuencode and xxencode. The
// decoders are lenient: no input makes them fail, bytes they cannot use are
// skipped or copied. Each decoder sizes its output once and never produces
// more bytes than it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mimesplit {

// Base64 reverse table: entry c - 33 is the value of character c (33..127);
// 64 means "no value".
using TBase64Table = std::array<uint8_t, 95>;
// A-Z, a-z, 0-9, "+", "/" give 0 to 63; every other entry, "=" too, is 64.
const TBase64Table& StandardBase64Table();
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Copies text, turning escape + two hex digits (either case) into that byte
// and escape + LF or CR (with a CR or LF right after it) into nothing. An
// escape that starts neither is copied and what follows is read afresh; an
// escape with fewer than two characters after it ends the output there.
std::string DecodeEscapes(std::string_view text, char escape);
// DecodeEscapes with "=".
std::string QPDecode(std::string_view text);
// Values of 64 or more, and bytes outside 33..127, are skipped wherever they
// stand: "=" ends nothing, so Base64 texts joined with their padding decode as
// one. A last group of 3 values gives 2 bytes, of 2 gives 1, of 1 nothing.
std::string Base64DecodeWith(std::string_view text, const TBase64Table& table);
std::string Base64Decode(std::string_view text);
// out := QPDecode(text) or Base64Decode(text), in out's own room when it is
// big enough: a caller that reserves it first (a body on huge pages, a block
// buffer used again and again) chooses where the bytes go.
void QPDecodeInto(std::string_view text, std::string& out);
void Base64DecodeInto(std::string_view text, std::string& out);
// Base64DecodeInto for a piece of a longer text: out gets the bytes of the
// complete groups only, and the result is where the first value of an
// incomplete last group stands (text.size() when there is none). Decoding
// the values from there on with the text that follows continues exactly
// where decoding the text whole would.
std::size_t Base64DecodeGroupsInto(std::string_view text, std::string& out);
// 4 * ((n + 2) / 3) characters, padded with the 65th character of alphabet,
// no line breaks. Positions missing from a short alphabet use the standard
// alphabet's characters.
std::string Base64EncodeWith(std::string_view bytes, std::string_view alphabet);
std::string Base64Encode(std::string_view bytes);

inline constexpr std::string_view kUUAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr std::string_view kXXAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";

// Groups of four characters to three bytes. A character's value is its first
// position in alphabet from 0, or 0 when absent; positions past the end are 64.
// A value of 64 in the third or fourth place of a group ends the group's bytes.
std::string DecodeGroups(std::string_view text, std::string_view alphabet);
// One line of a uuencoded body: the number of bytes its first character
// announces (the line padded with blanks when short). Empty, blank, "begin",
// "end" and "table" lines (any case, after leading blanks) give nothing.
std::string UUDecodeLine(std::string_view line);
// As UUDecodeLine with the xxencode alphabet (looked up case-sensitively);
// only "begin" and "end" lines are markers. A "_" in the data shortens its
// group, so the line may give fewer bytes than announced.
std::string XXDecodeLine(std::string_view line);

}  // namespace mimesplit
