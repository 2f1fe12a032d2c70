// The wider conversion: text declared in any character set the C library's
// iconv knows, not only the built-in sets of charset.h, and characters above
// U+FFFF kept where source and target are both Unicode sets. It is a mode of
// its own that a caller turns on; the builtin conversion of convert.h stays
// the default and is untouched by it.
//
// In the wide mode a declared name goes one of three ways:
//   - a built-in set (CharsetFromName gives a set other than ISO 8859-1, or the
//     name is one of ISO 8859-1's and US-ASCII's own names, or it is empty):
//     the builtin conversion, byte for byte, unless source and target are both
//     among UTF-8, UTF-7 and UCS-4, which go through iconv so that characters
//     above U+FFFF survive (UCS-2 holds none, so it stays builtin);
//   - a name iconv knows (tried as given, then with "_" read as "-", and a few
//     mail labels of the WHATWG Encoding Standard that glibc lacks, such as
//     ks_c_5601-1987): iconv into UTF-8, then into the target. A run of input
//     bytes that does not decode becomes one U+FFFD; the rest still converts;
//   - any other name: the bytes are passed on unconverted.
//
// Each thread keeps the iconv handles it has used, up to about a thousand
// pairs of sets (the least recently used go first), and resets one before it
// converts with it again, so the functions are safe from any thread and an
// encoded word costs no module load however many sets a header cycles
// through. Linear in the input; output is sized once and grown by doubling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>

namespace mimesplit {

enum class TConversion : uint8_t {
  kBuiltin,  // the built-in sets only, exactly as convert.h converts
  kWide,     // the built-in sets and whatever iconv knows
};

// How a text was converted.
enum class TConvertedBy : uint8_t {
  kNothing,      // no text conversion took place (not a text part)
  kBuiltin,      // the conversion of convert.h
  kIconv,        // through iconv
  kUnconverted,  // the declared set is unknown: bytes passed on as they are
};

// "builtin", "iconv", "none" (kUnconverted); "" for kNothing.
std::string_view ConvertedByName(TConvertedBy by);

// Whether the built-in sets cover a declared name (see above); letter case and
// surrounding blanks do not matter.
bool IsBuiltinCharsetName(std::string_view name);

// What a wide conversion of text declared as `declared` into target records,
// without converting anything. builtin_source is the set the builtin
// conversion reads the text as (CharsetFromName(declared), or a part's own
// SourceCharset).
TConvertedBy WideRoute(std::string_view declared, TCharsetId builtin_source, TCharsetId target);

// text converted in the wide mode; *by, when given, says how.
std::string ConvertWide(std::string_view text, std::string_view declared, TCharsetId builtin_source,
                        TCharsetId target, TConvertedBy* by = nullptr);
// *text converted in the wide mode; returns how. The builtin route converts
// in place as ConvertCharsetInPlace does.
TConvertedBy ConvertWideInPlace(std::string* text, std::string_view declared,
                                TCharsetId builtin_source, TCharsetId target);

// text declared as `declared` converted into target in the given mode (the
// builtin mode reads it as CharsetFromName(declared)); *by, when given, says
// how.
std::string ConvertDeclared(std::string_view text, std::string_view declared, TCharsetId target,
                            TConversion mode, TConvertedBy* by = nullptr);

}  // namespace mimesplit
