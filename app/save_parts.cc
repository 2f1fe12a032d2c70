#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include <mimesplit/app/display_text.h>
#include <mimesplit/app/save_parts.h>
#include <mimesplit/app/sections.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/mime/rfc2231.h>

namespace mimesplit {
namespace {

// Where the extension of a name begins (its "."), or npos; a leading dot
// starts no extension.
std::size_t ExtensionStart(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? std::string_view::npos : dot;
}

// The longest prefix of text of at most limit bytes that splits no UTF-8
// sequence: a cut inside one moves back to its lead byte, so at most three
// bytes. Bytes that belong to no sequence (stray continuation bytes, 8-bit
// text) are cut where the limit falls, never walked over.
std::string_view CutAtBoundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
    unsigned char b = static_cast<unsigned char>(text[limit - back]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t length = (b & 0xE0) == 0xC0   ? 2
                         : (b & 0xF0) == 0xE0 ? 3
                         : (b & 0xF8) == 0xF0 ? 4
                                              : 1;
    if (length > back) return text.substr(0, limit - back);
    break;
  }
  return text.substr(0, limit);
}

// Leading dots and blanks off the front, blanks off the end.
void TrimName(std::string& name) {
  std::size_t start = 0;
  while (start < name.size() && (name[start] == '.' || name[start] == ' ')) ++start;
  name.erase(0, start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
}

// Unsafe characters in a name become this: no shell pattern character.
constexpr char kReplacement = '_';

// The set a name is checked in. A UCS-2 or UCS-4 name has lost the zero bytes
// of its units (no file name holds them) and is read as the bytes a terminal
// shows.
TCharsetId NameSet(TCharsetId set) { return set == csUcs2 || set == csUcs4 ? csUtf8 : set; }

// Whether name, in set, keeps every rule of a saved name: not empty, at most
// limit bytes, no leading dot or blank, no "/", no control byte and nothing
// unsafe to show.
bool IsPlainName(std::string_view name, TCharsetId set, std::size_t limit) {
  if (name.empty() || name.size() > limit || name[0] == '.' || name[0] == ' ') return false;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || c == '/') return false;
  }
  return IsSafeForDisplay(name, set);
}

// Not std::strerror, which may share one buffer between threads.
std::string ErrnoText(std::error_code error) { return error.message(); }

// A part's decoded bytes, dropped again however the saving ends.
class TDecodedBody {
 public:
  explicit TDecodedBody(TMessagePart& part) : part_(part) { part_.DecodeBody(); }
  ~TDecodedBody() { part_.DecodedContent.Clear(); }
  TDecodedBody(const TDecodedBody&) = delete;
  TDecodedBody& operator=(const TDecodedBody&) = delete;

 private:
  TMessagePart& part_;
};

}  // namespace

std::string SafeFileName(std::string_view name, TCharsetId set) {
  set = NameSet(set);
  std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) continue;
    clean.push_back(c);
  }
  if (!IsSafeForDisplay(clean, set)) clean = ReplaceUnsafeForDisplay(clean, set, kReplacement);
  TrimName(clean);
  if (clean.size() > kMaxSavedNameBytes) {
    std::size_t dot = ExtensionStart(clean);
    std::string_view extension;
    // An extension longer than a few bytes is no extension worth keeping.
    if (dot != std::string::npos && clean.size() - dot <= 16)
      extension = std::string_view(clean).substr(dot);
    std::string cut_name(CutAtBoundary(clean, kMaxSavedNameBytes - extension.size()));
    cut_name += extension;
    clean = std::move(cut_name);
  }
  // The rules once more on the final name, since cutting and trimming can
  // undo them (a name cut to its extension, a sequence the cut or the trim
  // leaves at the end): it starts with no dot, so it is no hidden file and
  // never "." or "..", and shows no control character. Else nothing.
  TrimName(clean);
  if (!IsPlainName(clean, set, kMaxSavedNameBytes)) {
    clean = ReplaceUnsafeForDisplay(clean, set, kReplacement);
    TrimName(clean);
  }
  return IsPlainName(clean, set, kMaxSavedNameBytes) ? clean : std::string();
}

std::string FallbackFileName(const TMessagePart& part, const std::vector<int32_t>& path) {
  std::string name = "part-" + ShortSectionText(path, "x");
  if (path.size() > kFullSectionDepth) name += "-depth" + std::to_string(path.size());
  if (part.MediaKind == mkText)
    name += ascii::EqualsIgnoreCase(part.MediaSubtype, "HTML") ? ".htm" : ".txt";
  else
    name += ".bin";
  return name;
}

std::string NumberedFileName(std::string_view candidate, uint64_t n) {
  if (n == 0) return std::string(candidate);
  std::size_t dot = ExtensionStart(candidate);
  if (dot == std::string_view::npos) return std::string(candidate) + "-" + std::to_string(n);
  return std::string(candidate.substr(0, dot)) + "-" + std::to_string(n) +
         std::string(candidate.substr(dot));
}

platform::TDirectory OpenSaveDirectory(const std::string& dir) {
  platform::TDirectory directory;
  if (std::error_code error = directory.Open(dir))
    throw TSaveError("cannot use directory " + dir + ": " + ErrnoText(error));
  return directory;
}

TPartSaver::TPartSaver(const platform::TDirectory& dir, std::string_view shown_dir)
    : dir_(dir), prefix_(shown_dir) {
  if (prefix_.empty() || prefix_.back() != '/') prefix_.push_back('/');
}

std::string TPartSaver::Save(TMessagePart& part, const std::vector<int32_t>& path) {
  std::string name = SafeFileName(part.AttachmentName, part.OutputCharset);
  if (name.empty())
    name = SafeFileName(
        ExtendedAttachmentName(part.HeaderLines, part.OutputCharset, part.Conversion()),
        part.OutputCharset);
  if (name.empty()) name = FallbackFileName(part, path);
  const TCharsetId set = NameSet(part.OutputCharset);

  uint64_t* number = &next_number_[name];
  platform::TNewFile file;
  std::string chosen;
  while (true) {
    chosen = NumberedFileName(name, *number);
    // A number keeps a plain name plain; should it ever not, the fallback
    // name (plain ASCII) takes over rather than a name that breaks a rule.
    if (!IsPlainName(chosen, set, NAME_MAX)) {
      name = FallbackFileName(part, path);
      number = &next_number_[name];
      continue;
    }
    const std::error_code error = dir_.CreateNewFile(chosen, file);
    if (!error) break;
    // Taken, by a file or by a link that is never followed: the next number.
    if (error == std::errc::file_exists) {
      ++*number;
      continue;
    }
    throw TSaveError("cannot create " + prefix_ + chosen + ": " + ErrnoText(error));
  }
  ++*number;
  std::string shown = prefix_ + chosen;
  // A file that cannot be written whole is removed as file goes.
  if (std::error_code error = file.Write(part.DecodedContent.Bytes))
    throw TSaveError("cannot write " + shown + ": " + ErrnoText(error));
  if (std::error_code error = file.Finish())
    throw TSaveError("cannot write " + shown + ": " + ErrnoText(error));
  return shown;
}

void SaveLeafParts(TMailMessage& message, const platform::TDirectory& dir,
                   std::string_view shown_dir, TOutputBuffer& out) {
  TPartSaver saver(dir, shown_dir);
  ForEachPart(message.RootPart(), [&](TMessagePart& part, const std::vector<int32_t>& path) {
    if (part.MediaKind == mkMultipart || part.MediaKind == mkMessage) return;
    // Decoded before its file exists: a body that cannot be decoded (no
    // memory for it) leaves no empty file behind.
    TDecodedBody body(part);
    // Listed the moment it is whole, so a later failure (memory, a full
    // disk) loses nothing of what was written.
    out.Append(saver.Save(part, path));
    out.Append('\n');
    out.Flush();
  });
}

platform::TDirectory CreateMessageDirectory(const std::string& dir, std::string_view name,
                                            std::string* chosen) {
  std::string base = SafeFileName(name, csUtf8);
  if (base.empty()) base = "message";
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  for (uint64_t n = 0;; ++n) {
    *chosen = NumberedFileName(base, n);
    if (!IsPlainName(*chosen, csUtf8, NAME_MAX)) {
      base = "message";
      continue;
    }
    if (::mkdir((prefix + *chosen).c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      throw TSaveError("cannot create " + prefix + *chosen + ": " +
                       ErrnoText(std::error_code(errno, std::generic_category())));
    }
    platform::TDirectory made;
    if (std::error_code error = made.Open(prefix + *chosen))
      throw TSaveError("cannot open " + prefix + *chosen + ": " + ErrnoText(error));
    return made;
  }
}

}  // namespace mimesplit
