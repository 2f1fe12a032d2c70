#include <array>

#include <mimesplit/derived/applefile.h>

namespace mimesplit {
namespace {

constexpr uint32_t kSingleMagic = 0x00051600, kDoubleMagic = 0x00051607;
constexpr uint32_t kVersion1 = 0x00010000, kVersion2 = 0x00020000;
// Magic, version, filler, entry count.
constexpr std::size_t kHeaderSize = 4 + 4 + 16 + 2;
constexpr std::size_t kEntrySize = 12;
// Seconds from 1970-01-01 to 2000-01-01, where the format's dates count from.
constexpr int64_t kEpoch2000 = 946684800;
// A date the format does not know.
constexpr uint32_t kUnknownDate = 0x80000000;

enum TEntryId : uint32_t {
  kDataFork = 1,
  kResourceFork = 2,
  kRealName = 3,
  kDates = 8,
  kFinderInfo = 9,
};

uint32_t BigEndian(std::string_view bytes, std::size_t at, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

std::optional<int64_t> Date(std::string_view entry, std::size_t at) {
  const uint32_t raw = BigEndian(entry, at, 4);
  if (raw == kUnknownDate) return std::nullopt;
  return kEpoch2000 + static_cast<int32_t>(raw);
}

void Problem(TAppleFile& file, TDecodeProblemKind kind, std::size_t at, std::string detail) {
  file.Problems.push_back({kind, at, std::move(detail)});
}

}  // namespace

TAppleFile ReadAppleFile(std::string_view bytes) {
  TAppleFile file;
  const uint32_t magic = bytes.size() >= 4 ? BigEndian(bytes, 0, 4) : 0;
  if (magic != kSingleMagic && magic != kDoubleMagic) {
    Problem(file, TDecodeProblemKind::kNotFound, 0, "no AppleSingle or AppleDouble magic number");
    return file;
  }
  file.Kind = magic == kSingleMagic ? TAppleFileKind::kAppleSingle : TAppleFileKind::kAppleDouble;
  if (bytes.size() < kHeaderSize) {
    Problem(file, TDecodeProblemKind::kTruncated, bytes.size(), "the header is cut short");
    return file;
  }
  const uint32_t version = BigEndian(bytes, 4, 4);
  if (version != kVersion1 && version != kVersion2)
    Problem(file, TDecodeProblemKind::kBadField, 4, "unknown version");

  const std::size_t count = BigEndian(bytes, 24, 2);
  const std::size_t fit = (bytes.size() - kHeaderSize) / kEntrySize;
  if (count > fit)
    Problem(file, TDecodeProblemKind::kTruncated, bytes.size(),
            "the table of " + std::to_string(count) + " entries is cut short after " +
                std::to_string(fit));

  std::array<bool, 16> seen{};
  for (std::size_t i = 0; i < count && i < fit; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    const uint32_t id = BigEndian(bytes, at, 4);
    const uint64_t offset = BigEndian(bytes, at + 4, 4);
    const uint64_t length = BigEndian(bytes, at + 8, 4);
    if (id != kDataFork && id != kResourceFork && id != kRealName && id != kDates &&
        id != kFinderInfo)
      continue;
    const std::string id_text = "entry " + std::to_string(id);
    if (offset + length > bytes.size()) {
      Problem(file, TDecodeProblemKind::kEntryPastEnd, at, id_text);
      continue;
    }
    if (seen[id]) {
      Problem(file, TDecodeProblemKind::kDuplicateEntry, at, id_text);
      continue;
    }
    seen[id] = true;
    const std::string_view entry = bytes.substr(offset, length);
    switch (id) {
      case kDataFork:
        file.DataFork = std::string(entry);
        break;
      case kResourceFork:
        file.ResourceFork = std::string(entry);
        break;
      case kRealName:
        file.RealName = std::string(entry);
        break;
      case kDates:
        if (entry.size() < 16) {
          Problem(file, TDecodeProblemKind::kTruncated, at, id_text + " shorter than 16 bytes");
          break;
        }
        file.Created = Date(entry, 0);
        file.Modified = Date(entry, 4);
        file.Backup = Date(entry, 8);
        file.Accessed = Date(entry, 12);
        break;
      case kFinderInfo:
        if (entry.size() < 10) {
          Problem(file, TDecodeProblemKind::kTruncated, at, id_text + " shorter than 10 bytes");
          break;
        }
        file.Type = std::string(entry.substr(0, 4));
        file.Creator = std::string(entry.substr(4, 4));
        file.FinderFlags = static_cast<uint16_t>(BigEndian(entry, 8, 2));
        break;
    }
  }
  return file;
}

}  // namespace mimesplit
