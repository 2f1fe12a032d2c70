#include "app/save_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "app/part_walk.h"
#include "app/sections.h"
#include "mime/rfc2231.h"

namespace mimesplit {
namespace {

bool IsUpperEqual(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

// Where the extension of a name begins (its "."), or npos; a leading dot
// starts no extension.
std::size_t ExtensionStart(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? std::string_view::npos : dot;
}

// The longest prefix of text of at most limit bytes that ends on a UTF-8
// sequence boundary.
std::string_view CutAtBoundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string ErrnoText(int error) { return std::strerror(error); }

void WriteAll(int fd, std::string_view bytes, const std::string& shown) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TSaveError("cannot write " + shown + ": " + ErrnoText(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) continue;
    if (clean.empty() && (c == '.' || c == ' ')) continue;
    clean.push_back(c);
  }
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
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
  return clean;
}

std::string FallbackFileName(const TMessagePart& part, const std::vector<int32_t>& path) {
  std::string name = "part-" + ShortSectionText(path, "x");
  if (path.size() > kFullSectionDepth) name += "-depth" + std::to_string(path.size());
  if (part.MediaKind == mkText)
    name += IsUpperEqual(part.MediaSubtype, "HTML") ? ".htm" : ".txt";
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

int OpenSaveDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw TSaveError("cannot use directory " + dir + ": " + ErrnoText(errno));
  return fd;
}

void SaveLeafParts(TMailMessage& message, int dir_fd, std::string_view shown_dir,
                   TOutputBuffer& out) {
  std::string prefix(shown_dir);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  // The next number to try for each name already handed out, so many parts of
  // one name cost one attempt each, not one per earlier namesake.
  std::unordered_map<std::string, uint64_t> next_number;
  WalkParts(message.RootPart(), [&](TMessagePart& part, const std::vector<int32_t>& path) {
    if (part.MediaKind == mkMultipart || part.MediaKind == mkMessage) return;
    std::string name = SafeFileName(part.AttachmentName);
    if (name.empty())
      name = SafeFileName(ExtendedAttachmentName(part.HeaderLines, part.OutputCharset));
    if (name.empty()) name = FallbackFileName(part, path);

    uint64_t& number = next_number[name];
    int fd = -1;
    std::string chosen;
    while (true) {
      chosen = NumberedFileName(name, number);
      fd = ::openat(dir_fd, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      // Taken, by a file or by a link that is never followed: the next number.
      if (errno == EEXIST || errno == ELOOP || errno == EISDIR) {
        ++number;
        continue;
      }
      throw TSaveError("cannot create " + prefix + chosen + ": " + ErrnoText(errno));
    }
    ++number;
    const std::string shown = prefix + chosen;
    part.DecodeBody();
    try {
      WriteAll(fd, part.DecodedContent.Bytes, shown);
    } catch (...) {
      ::close(fd);
      part.DecodedContent.Clear();
      throw;
    }
    part.DecodedContent.Clear();
    if (::close(fd) != 0) throw TSaveError("cannot write " + shown + ": " + ErrnoText(errno));
    out.Append(shown);
    out.Append('\n');
  });
}

}  // namespace mimesplit
