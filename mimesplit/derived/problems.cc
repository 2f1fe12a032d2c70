#include <mimesplit/derived/problems.h>

namespace mimesplit {

std::string_view DecodeProblemName(TDecodeProblemKind kind) {
  switch (kind) {
    case TDecodeProblemKind::kTruncated:
      return "truncated";
    case TDecodeProblemKind::kMissingEnd:
      return "missing end";
    case TDecodeProblemKind::kSizeMismatch:
      return "size mismatch";
    case TDecodeProblemKind::kChecksumMismatch:
      return "checksum mismatch";
    case TDecodeProblemKind::kBadCharacter:
      return "bad character";
    case TDecodeProblemKind::kBadField:
      return "bad field";
    case TDecodeProblemKind::kEntryPastEnd:
      return "entry past end";
    case TDecodeProblemKind::kDuplicateEntry:
      return "duplicate entry";
    case TDecodeProblemKind::kNotFound:
      return "not found";
  }
  return "unknown";
}

}  // namespace mimesplit
