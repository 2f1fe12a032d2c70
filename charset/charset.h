// The 29 character sets the system knows, how MIME names map to them, which
// one stands for the system's 8-bit code page, and their unit widths.
#pragma once

#include <cstdint>
#include <string_view>

namespace mimesplit {

enum TCharsetId : uint8_t {
  csIso1,
  csIso2,
  csIso3,
  csIso4,
  csIso5,
  csIso6,
  csIso7,
  csIso8,
  csIso9,
  csIso10,
  csIso13,
  csIso14,
  csIso15,
  csWin1250,
  csWin1251,
  csWin1252,
  csWin1253,
  csWin1254,
  csWin1255,
  csWin1256,
  csWin1257,
  csWin1258,
  csKoi8R,
  csKamenicky,
  csDos852,
  csUcs2,
  csUcs4,
  csUtf8,
  csUtf7,
};

inline constexpr int kCharsetCount = 29;

// {csUcs2, csUtf7}: read and written in 2-byte units.
constexpr bool InTwoByteCharsets(TCharsetId id) { return id == csUcs2 || id == csUtf7; }
// {csUcs4, csUtf8}: read and written in 4-byte units.
constexpr bool InFourByteCharsets(TCharsetId id) { return id == csUcs4 || id == csUtf8; }

// The character set of a code page number: 1250, 1251, 1253 to 1258 give
// their Windows set; every other number gives csWin1252.
TCharsetId CharsetFromCodePage(int code_page);
// The character set of the system's 8-bit code page, asked anew on each call.
TCharsetId SystemCharset();
// The character set a MIME charset name stands for, by ordered tests on the
// name upper-cased; never fails, and an unknown name gives csIso1.
TCharsetId CharsetFromName(std::string_view name);
// The canonical upper-case name of an id ("ISO-8859-1", "WINDOWS-1250",
// "KOI8-R", "KAMENICKY", "CP852", "UCS-2", "UCS-4", "UTF-8", "UTF-7"), which
// CharsetFromName maps back to the same id.
std::string_view CharsetName(TCharsetId id);

}  // namespace mimesplit
