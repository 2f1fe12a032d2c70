#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/internal/name_tables.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {

TCharsetId CharsetFromCodePage(int code_page) {
  for (const name_tables::TCodePageCharset& entry : name_tables::kCodePageCharsets)
    if (entry.code_page == code_page) return entry.id;
  return name_tables::kOtherCodePageCharset;
}

TCharsetId SystemCharset() { return CharsetFromCodePage(platform::SystemCodePage()); }

namespace {

TCharsetId CharsetFromNameUncached(std::string_view name);

// Every part of a message asks for one of a few names (its fallback
// "US-ASCII" above all), so the last answers of each thread are kept.
struct TLastName {
  char bytes[32];
  std::size_t size = SIZE_MAX;  // no name kept yet
  TCharsetId id = TCharsetId::kIso1;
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
  // Upper-cased into a buffer on the stack, which holds every name a message
  // sensibly carries; a longer one gets a string of its own.
  std::string long_name;
  char buffer[64];
  std::string_view u;
  if (name.size() <= sizeof buffer) {
    ascii::CopyUpperCased(name, buffer);
    u = std::string_view(buffer, name.size());
  } else {
    long_name = ascii::UpperCased(name);
    u = long_name;
  }
  const char first = u.empty() ? '\0' : u[0];
  for (const name_tables::TNameTest& test : name_tables::kNameTests) {
    // A "begins with" test cannot succeed on another first letter.
    if (!test.contains && test.text[0] != first) continue;
    bool hit = test.contains ? u.find(test.text) != std::string_view::npos
                             : u.substr(0, test.text.size()) == test.text;
    if (hit) return test.id;
  }
  return name_tables::kUnknownNameCharset;
}

}  // namespace

std::string_view CharsetName(TCharsetId id) {
  const auto index = static_cast<std::size_t>(id);
  return index < name_tables::kCanonicalNames.size() ? name_tables::kCanonicalNames[index]
                                                     : std::string_view("ISO-8859-1");
}

std::optional<TCharsetId> FindCharset(std::string_view name) {
  // The key is built no longer than the longest known one: a longer key
  // matches nothing, however long the name.
  char key[name_tables::kLongestNameKey + 1];
  std::size_t size = 0;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    if (size == sizeof key) return std::nullopt;
    key[size++] = ascii::ToUpper(c);
  }
  const std::string_view k(key, size);
  if (k.empty()) return std::nullopt;
  for (const name_tables::TNameKey& entry : name_tables::kNameKeys)
    if (entry.key == k) return entry.id;
  return std::nullopt;
}

std::span<const TCharsetAlias> CharsetAliases() { return name_tables::kAliases; }

}  // namespace mimesplit
