// File name extensions for media types, from the system's table
// (/etc/mime.types: a type, then its extensions, "#" to the end of a line is
// a comment), or a small table of common types when the file cannot be read.
// The environment variable MIMEINFO_MIME_TYPES names another file in its
// place.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace mimesplit {

class TMimeTypes {
 public:
  // The table of the file at path; the built-in one when it cannot be read.
  static TMimeTypes FromFile(const std::string& path);
  // The table of MIMEINFO_MIME_TYPES when set and not empty, else of
  // /etc/mime.types.
  static TMimeTypes FromSystem();
  // The table of text in the format above.
  static TMimeTypes FromText(std::string_view text);
  static TMimeTypes BuiltIn();
  // FromSystem, read once for the process (safe from any thread).
  static const TMimeTypes& System();

  // The first extension listed for type ("image/png"; letter case ignored),
  // without its dot; empty when the type has none.
  std::string Extension(std::string_view type) const;
  // The type whose line lists the extension of name (the text after its
  // last "."; letter case ignored), the first such line counting; empty when
  // none does or name has no extension.
  std::string TypeOfName(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::string> first_extension_;
  std::unordered_map<std::string, std::string> type_of_extension_;
};

}  // namespace mimesplit
