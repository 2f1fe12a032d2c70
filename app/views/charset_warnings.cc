#include <unordered_map>

#include <app/views/charset_warnings.h>
#include <app/views/sections.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {

std::vector<TCharsetWarning> UnknownCharsetWarnings(TMailMessage& message) {
  std::vector<TCharsetWarning> warnings;
  // A message may declare the same unknown name in thousands of parts.
  std::unordered_map<std::string, bool> unknown;
  ForEachPart(message.RootPart(), [&](TMessagePart& part, const TPartPath& path) {
    if (part.MediaKind != mkText || part.Conversion() != TConversion::kWide) return;
    auto [at, added] = unknown.try_emplace(part.CharsetName, false);
    if (added)
      at->second = WideRoute(part.CharsetName, part.SourceCharset, part.OutputCharset) ==
                   TConvertedBy::kUnconverted;
    if (at->second) warnings.push_back({ShortSectionText(path, "..."), part.CharsetName});
  });
  return warnings;
}

std::string CharsetWarningText(const TCharsetWarning& warning) {
  constexpr std::size_t kShownName = 64;
  std::string name;
  for (std::size_t i = 0; i < warning.CharsetName.size() && i < kShownName; ++i) {
    const unsigned char c = static_cast<unsigned char>(warning.CharsetName[i]);
    name.push_back(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  if (warning.CharsetName.size() > kShownName) name += "...";
  return "unknown character set " + name + " in section " + warning.Section +
         "; bytes passed unconverted";
}

}  // namespace mimesplit
