#include <app/cli/charset_option.h>

namespace mimesplit {

std::optional<TCharsetId> CharsetFromOptionName(std::string_view name) { return FindCharset(name); }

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

std::optional<TConversion> ConversionFromOptionName(std::string_view name) {
  if (name == "all") return TConversion::kWide;
  if (name == "builtin") return TConversion::kBuiltin;
  return std::nullopt;
}

}  // namespace mimesplit
