#include <cstdlib>
#include <system_error>

#include <app/views/mime_types.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii::ToLower(c);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An extension is written into a file name: only letters, digits, "-", "+"
// and "_" make it, so a hostile table gives no path or hidden name.
bool IsPlainExtension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (char c : ext)
    if (!(ascii::IsLower(c) || ascii::IsUpper(c) || (c >= '0' && c <= '9') || c == '-' ||
          c == '+' || c == '_'))
      return false;
  return true;
}

// The common types, for a system without a table. Their extensions are those
// the usual tables list first.
constexpr std::string_view kBuiltIn =
    "application/gzip gz\n"
    "application/json json\n"
    "application/msword doc\n"
    "application/octet-stream bin\n"
    "application/pdf pdf\n"
    "application/pgp-signature asc\n"
    "application/pkcs7-signature p7s\n"
    "application/postscript ps\n"
    "application/rtf rtf\n"
    "application/vnd.ms-excel xls\n"
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet xlsx\n"
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document docx\n"
    "application/xml xml\n"
    "application/zip zip\n"
    "audio/mpeg mpga mp3\n"
    "image/gif gif\n"
    "image/jpeg jpeg jpg\n"
    "image/png png\n"
    "image/svg+xml svg\n"
    "image/webp webp\n"
    "message/rfc822 eml\n"
    "text/calendar ics\n"
    "text/csv csv\n"
    "text/html html htm\n"
    "text/plain txt\n"
    "video/mp4 mp4\n";

}  // namespace

TMimeTypes TMimeTypes::FromText(std::string_view text) {
  TMimeTypes table;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    // The words of the line: the type, then its extensions.
    std::string_view type, first;
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      (word == 0 ? type : first) = line.substr(start, i - start);
    }
    if (type.find('/') == std::string_view::npos || !IsPlainExtension(first)) continue;
    // The first line of a type counts, as in the tables' own readers.
    const std::string lowered_type = Lowered(type);
    table.first_extension_.emplace(lowered_type, std::string(first));
    // Every extension of the line names the type, the first line naming it
    // winning.
    for (std::string_view ext = first; !ext.empty();) {
      table.type_of_extension_.emplace(Lowered(ext), lowered_type);
      while (i < line.size() && IsBlank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      ext = line.substr(start, i - start);
      if (!ext.empty() && !IsPlainExtension(ext)) ext = {};
    }
  }
  return table;
}

TMimeTypes TMimeTypes::BuiltIn() { return FromText(kBuiltIn); }

TMimeTypes TMimeTypes::FromFile(const std::string& path) {
  try {
    return FromText(platform::ReadWholeFile(path));
  } catch (const std::system_error&) {
    return BuiltIn();
  }
}

TMimeTypes TMimeTypes::FromSystem() {
  const char* path = std::getenv("MIMEINFO_MIME_TYPES");
  return FromFile(path != nullptr && *path != '\0' ? path : "/etc/mime.types");
}

const TMimeTypes& TMimeTypes::System() {
  static const TMimeTypes table = FromSystem();
  return table;
}

std::string TMimeTypes::Extension(std::string_view type) const {
  auto found = first_extension_.find(Lowered(type));
  return found == first_extension_.end() ? std::string() : found->second;
}

std::string TMimeTypes::TypeOfName(std::string_view name) const {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  auto found = type_of_extension_.find(Lowered(name.substr(dot + 1)));
  return found == type_of_extension_.end() ? std::string() : found->second;
}

}  // namespace mimesplit
