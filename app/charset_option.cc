/*
 * Turns what a user types for a character set or a conversion into the library's own values, and
 * words the message for a set name that is refused. Key() brings names to one common form, so
 * typed names, canonical names and the alias table can be compared by plain equality. Canonical
 * names are tried before the aliases, and a name that matches neither gives an empty result, not a
 * default.
 */
#include <array>

#include <mimesplit/app/charset_option.h>

namespace mimesplit {
namespace {

// Upper case without the separators people leave out or swap.
std::string Key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    key.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  }
  return key;
}

struct TAlias {
  std::string_view key;  // as Key() makes it
  TCharsetId id;
};

// Beyond the canonical names, whose keys already cover "utf8", "iso8859-2",
// "windows1252" and "koi8r".
constexpr std::array<TAlias, 28> kAliases = {{
    {"ASCII", csIso1},     {"USASCII", csIso1},   {"LATIN1", csIso1},    {"L1", csIso1},
    {"LATIN2", csIso2},    {"L2", csIso2},        {"LATIN3", csIso3},    {"LATIN4", csIso4},
    {"CYRILLIC", csIso5},  {"ARABIC", csIso6},    {"GREEK", csIso7},     {"HEBREW", csIso8},
    {"LATIN5", csIso9},    {"LATIN6", csIso10},   {"LATIN7", csIso13},   {"LATIN8", csIso14},
    {"LATIN9", csIso15},   {"CP1250", csWin1250}, {"CP1251", csWin1251}, {"CP1252", csWin1252},
    {"CP1253", csWin1253}, {"CP1254", csWin1254}, {"CP1255", csWin1255}, {"CP1256", csWin1256},
    {"CP1257", csWin1257}, {"CP1258", csWin1258}, {"IBM852", csDos852},  {"CP895", csKamenicky},
}};

}  // namespace

std::optional<TCharsetId> CharsetFromOptionName(std::string_view name) {
  const std::string key = Key(name);
  // A name made of separators alone, such as "--", leaves no key and is refused here.
  if (key.empty()) return std::nullopt;
  for (int i = 0; i < kCharsetCount; ++i) {
    const TCharsetId id = static_cast<TCharsetId>(i);
    if (Key(CharsetName(id)) == key) return id;
  }
  // Alias keys are compared as stored, so an entry holding a small letter or a separator could
  // never match.
  for (const TAlias& alias : kAliases)
    if (alias.key == key) return alias.id;
  return std::nullopt;
}

std::string AcceptedCharsetNames() {
  std::string names;
  for (int i = 0; i < kCharsetCount; ++i) {
    if (i > 0) names += ", ";
    names += CharsetName(static_cast<TCharsetId>(i));
  }
  return names;
}

std::string UnknownCharsetOptionMessage(std::string_view name) {
  return "unknown character set \"" + std::string(name) +
         "\"; accepted: " + AcceptedCharsetNames() +
         ", and aliases such as utf8, latin1, ascii, cp1252";
}

// The comparison is exact, unlike that of the set names: "ALL" is refused.
std::optional<TConversion> ConversionFromOptionName(std::string_view name) {
  if (name == "all") return TConversion::kWide;
  if (name == "builtin") return TConversion::kBuiltin;
  return std::nullopt;
}

}  // namespace mimesplit
