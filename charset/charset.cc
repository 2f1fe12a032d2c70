#include "charset/charset.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace mimesplit {
namespace {

struct TNameTest {
  bool contains;  // otherwise "begins with"
  std::string_view text;
  TCharsetId id;
};

// Order matters: the first test that succeeds decides.
// clang-format off
constexpr TNameTest kNameTests[] = {
  {false, "ISO-8859-10", csIso10}, {false, "ISO-8859-13", csIso13},
  {false, "ISO-8859-14", csIso14}, {false, "ISO-8859-15", csIso15},
  {false, "ISO-8859-2", csIso2},   {false, "ISO-8859-3", csIso3},
  {false, "ISO-8859-4", csIso4},   {false, "ISO-8859-5", csIso5},
  {false, "ISO-8859-6", csIso6},   {false, "ISO-8859-7", csIso7},
  {false, "ISO-8859-8", csIso8},   {false, "ISO-8859-9", csIso9},
  {false, "WINDOWS-1250", csWin1250}, {false, "X-CP1250", csWin1250},
  {false, "WINDOWS-1251", csWin1251}, {false, "X-CP1251", csWin1251},
  {false, "WINDOWS-1252", csWin1252}, {false, "X-CP1252", csWin1252},
  {false, "WINDOWS-1253", csWin1253}, {false, "X-CP1253", csWin1253},
  {false, "WINDOWS-1254", csWin1254}, {false, "X-CP1254", csWin1254},
  {false, "WINDOWS-1255", csWin1255}, {false, "X-CP1255", csWin1255},
  {false, "WINDOWS-1256", csWin1256}, {false, "X-CP1256", csWin1256},
  {false, "WINDOWS-1257", csWin1257}, {false, "X-CP1257", csWin1257},
  {false, "WINDOWS-1258", csWin1258}, {false, "X-CP1258", csWin1258},
  {false, "KOI8-R", csKoi8R},
  {true, "KAMENICKY", csKamenicky}, {true, "895", csKamenicky},
  {true, "LATIN-2", csDos852},      {true, "852", csDos852},
  {false, "UTF-7", csUtf7},
  {true, "UTF-8", csUtf8},
  {true, "UCS-4", csUcs4},
  {true, "UCS-2", csUcs2},
  {false, "UNICODE", csUcs2},
};

constexpr std::array<std::string_view, kCharsetCount> kCanonicalNames = {
  "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
  "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14",
  "ISO-8859-15",
  "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254",
  "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "WINDOWS-1258",
  "KOI8-R", "KAMENICKY", "CP852", "UCS-2", "UCS-4", "UTF-8", "UTF-7",
};
// clang-format on

}  // namespace

TCharsetId CharsetFromCodePage(int code_page) {
  switch (code_page) {
    case 1250:
      return csWin1250;
    case 1251:
      return csWin1251;
    case 1253:
      return csWin1253;
    case 1254:
      return csWin1254;
    case 1255:
      return csWin1255;
    case 1256:
      return csWin1256;
    case 1257:
      return csWin1257;
    case 1258:
      return csWin1258;
    default:
      return csWin1252;
  }
}

TCharsetId SystemCharset() { return CharsetFromCodePage(platform::SystemCodePage()); }

namespace {

TCharsetId CharsetFromNameUncached(std::string_view name);

// Every part of a message asks for one of a few names (its fallback
// "US-ASCII" above all), so the last answers of each thread are kept.
struct TLastName {
  char bytes[32];
  std::size_t size = SIZE_MAX;
  TCharsetId id = csIso1;
};
struct TLastNames {
  TLastName entries[4];
  unsigned next = 0;
};
thread_local TLastNames g_last_names;

}  // namespace

TCharsetId CharsetFromName(std::string_view name) {
  TLastNames& cache = g_last_names;
  for (const TLastName& e : cache.entries)
    if (name.size() == e.size && std::memcmp(name.data(), e.bytes, name.size()) == 0) return e.id;
  const TCharsetId id = CharsetFromNameUncached(name);
  TLastName& last = cache.entries[cache.next++ % 4];
  if (name.size() <= sizeof last.bytes) {
    std::memcpy(last.bytes, name.data(), name.size());
    last.size = name.size();
    last.id = id;
  }
  return id;
}

namespace {

TCharsetId CharsetFromNameUncached(std::string_view name) {
  // Upper-cased into a fixed buffer: the tests look at most at the first
  // bytes for "begins with", and a long name is searched in place below.
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  std::string long_name;
  char buffer[64];
  std::string_view u;
  if (name.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = upper(name[i]);
    u = std::string_view(buffer, name.size());
  } else {
    long_name.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) long_name[i] = upper(name[i]);
    u = long_name;
  }
  const char first = u.empty() ? '\0' : u[0];
  for (const TNameTest& test : kNameTests) {
    // A "begins with" test cannot succeed on another first letter.
    if (!test.contains && test.text[0] != first) continue;
    bool hit = test.contains ? u.find(test.text) != std::string_view::npos
                             : u.substr(0, test.text.size()) == test.text;
    if (hit) return test.id;
  }
  return csIso1;
}

}  // namespace

std::string_view CharsetName(TCharsetId id) {
  return id < kCharsetCount ? kCanonicalNames[id] : std::string_view("ISO-8859-1");
}

}  // namespace mimesplit
