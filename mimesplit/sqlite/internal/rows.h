// The rows a TSqliteRowWriter appends to a batch's records and
// TSqliteDatabase executes: a tag byte, then the row's fields, each a number
// (LEB128) or a string (its length as a number, then its bytes). Nothing is
// escaped, so a row costs its bytes and a few more, and reading one back is
// a single pass.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mimesplit::sqlite_internal {

enum class TRow : char {
  // kItem: kind (TItemKind), path, path_only, mbox_index (0: not in an
  // mbox), offset, size, in_maildir, maildir_flags, has_envelope,
  // envelope_sender, envelope_date, text (the error or the reason skipped).
  // A message's rows follow it up to kEnd; the other kinds are one row.
  kItem = 'I',
  kAddress = 'A',  // role (TRole), name, address
  // section, has_parent, parent, depth, type, subtype, charset,
  // disposition, filename, is_attachment, size, sha256 (hex, empty for a
  // container)
  kPart = 'P',
  // A derived part: section, parent (the section it was found in), depth,
  // type, subtype, filename, is_attachment, size, sha256 (hex, empty for
  // an embedded message), derived_from
  kDerivedPart = 'D',
  kSaved = 'S',    // where the part (or derived part) before was saved
  kFinding = 'F',  // kind, section (has_section, section), has_offset, offset, detail
  // subject, date, date_iso, message_id, in_reply_to, parts, cut, error,
  // threaded (the batch threads), thread_id, thread_parent, body_text (for
  // the full-text table)
  kEnd = 'E',
};

enum class TItemKind : uint8_t { kMessage, kError, kSkipped };

enum class TRole : uint8_t { kFrom, kTo, kCc, kBcc, kReplyTo, kSender };
inline constexpr std::string_view kRoleNames[] = {"from", "to", "cc", "bcc", "reply_to", "sender"};

inline void PutTag(std::string& out, TRow tag) { out.push_back(static_cast<char>(tag)); }

inline void PutNumber(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline void PutString(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out.append(text);
}

// Reads rows back; throws std::runtime_error on bytes that are no rows,
// which only a fault of this module could give.
class TRowReader {
 public:
  explicit TRowReader(std::string_view bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ == bytes_.size(); }

  TRow Tag() {
    Need(1);
    return static_cast<TRow>(bytes_[at_++]);
  }

  uint64_t Number() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      Need(1);
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("malformed database rows");
  }

  bool Flag() { return Number() != 0; }

  std::string_view String() {
    const uint64_t size = Number();
    Need(size);
    const std::string_view text = bytes_.substr(at_, size);
    at_ += size;
    return text;
  }

 private:
  void Need(uint64_t size) const {
    if (size > bytes_.size() - at_) throw std::runtime_error("malformed database rows");
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace mimesplit::sqlite_internal
