#include "mimesplit/derived/tnef.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "mimesplit/derived/compressed_rtf.h"

namespace mimesplit {

namespace {

// Attribute levels and ids (the low 16 bits of an attribute id; the high 16
// bits name a type that writers do not always agree on).
constexpr uint8_t kLevelMessage = 1;
constexpr uint8_t kLevelAttachment = 2;
enum : uint16_t {
  kAttSubject = 0x8004,
  kAttDateSent = 0x8005,
  kAttDateReceived = 0x8006,
  kAttMessageClass = 0x8008,
  kAttMessageId = 0x8009,
  kAttBody = 0x800C,
  kAttAttachData = 0x800F,
  kAttAttachTitle = 0x8010,
  kAttAttachMetaFile = 0x8011,
  kAttAttachCreateDate = 0x8012,
  kAttAttachModifyDate = 0x8013,
  kAttDateModified = 0x8020,
  kAttAttachRenddata = 0x9002,
  kAttMsgProps = 0x9003,
  kAttAttachment = 0x9005,
  kAttOemCodepage = 0x9007,
};

// Property ids.
enum : uint16_t {
  kPrMessageClass = 0x001A,
  kPrSubject = 0x0037,
  kPrClientSubmitTime = 0x0039,
  kPrMessageDeliveryTime = 0x0E06,
  kPrBody = 0x1000,
  kPrRtfCompressed = 0x1009,
  kPrHtml = 0x1013,
  kPrDisplayName = 0x3001,
  kPrCreationTime = 0x3007,
  kPrLastModificationTime = 0x3008,
  kPrAttachData = 0x3701,
  kPrAttachFilename = 0x3704,
  kPrAttachMethod = 0x3705,
  kPrAttachLongFilename = 0x3707,
  kPrAttachMimeTag = 0x370E,
  kPrAttachContentId = 0x3712,
};
constexpr uint32_t kAttachEmbeddedMessage = 5;

constexpr std::size_t kAttributeHeader = 9;  // level, id, length
constexpr std::size_t kGuidSize = 16;

uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}
uint64_t Le64(std::string_view b, std::size_t at) {
  return static_cast<uint64_t>(Le32(b, at)) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

std::size_t Padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::string_view WithoutTrailingNuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | code >> 18));
    out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// UTF-16LE to UTF-8; a lone surrogate becomes U+FFFD, an odd last byte is
// dropped, and so are the NULs that end the text.
std::string Utf16ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    uint32_t unit = Le16(bytes, 2 * i);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const uint32_t low = Le16(bytes, 2 * i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    AppendUtf8(unit, &out);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any day.
void CivilFromDays(int64_t days, TTnefTime* t) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t->Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t->Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t->Year = static_cast<int>(yoe + era * 400 + (t->Month <= 2));
}

// 100-nanosecond ticks since 1601-01-01 UTC.
TTnefTime FromFileTime(uint64_t ticks) {
  TTnefTime t;
  const uint64_t seconds = ticks / 10000000;
  constexpr int64_t kDays1601To1970 = 134774;
  CivilFromDays(static_cast<int64_t>(seconds / 86400) - kDays1601To1970, &t);
  const uint64_t in_day = seconds % 86400;
  t.Hour = static_cast<int>(in_day / 3600);
  t.Minute = static_cast<int>(in_day / 60 % 60);
  t.Second = static_cast<int>(in_day % 60);
  return t;
}

// The date attribute: year, month, day, hour, minute, second and weekday,
// 16 bits each.
TTnefTime FromAttributeDate(std::string_view data) {
  TTnefTime t;
  if (data.size() < 12) return t;
  t.Year = Le16(data, 0);
  t.Month = Le16(data, 2);
  t.Day = Le16(data, 4);
  t.Hour = Le16(data, 6);
  t.Minute = Le16(data, 8);
  t.Second = Le16(data, 10);
  return t;
}

// The bytes a fixed-size value takes (its stored size is padded to 4), 0 for
// a type of variable size, nullopt for one not known.
std::optional<std::size_t> FixedSize(uint16_t type) {
  switch (type) {
    case kPtShort:
    case kPtBoolean:
      return 2;
    case kPtLong:
    case kPtFloat:
    case kPtError:
      return 4;
    case kPtDouble:
    case kPtCurrency:
    case kPtAppTime:
    case kPtLongLong:
    case kPtSysTime:
      return 8;
    case kPtClsid:
      return 16;
    case kPtString8:
    case kPtUnicode:
    case kPtBinary:
    case kPtObject:
      return 0;
    default:
      return std::nullopt;
  }
}

bool IsLifted(uint16_t id) {
  return id == kPrAttachData || id == kPrRtfCompressed || id == kPrBody || id == kPrHtml;
}

// A value that IsLifted, as it stands in the input.
struct TLiftedValue {
  uint16_t Id;
  uint16_t Type;
  std::string_view Bytes;
};

std::string ValueText(uint16_t type, std::string_view bytes) {
  if (type == kPtUnicode) return Utf16ToUtf8(bytes);
  if (type == kPtString8) return std::string(WithoutTrailingNuls(bytes));
  return std::string(bytes);
}

struct TReader {
  std::string_view Input;
  std::vector<TTnefFinding>* Findings;

  std::size_t OffsetOf(std::string_view piece, std::size_t at) const {
    return static_cast<std::size_t>(piece.data() - Input.data()) + at;
  }
  void Note(TTnefFindingKind kind, std::string_view piece, std::size_t at,
            std::string detail = {}) const {
    Findings->push_back({kind, OffsetOf(piece, at), std::move(detail)});
  }

  // A list of properties: a count, then each property's type and id, the
  // name of a named one, and its values, every piece padded to 4 bytes.
  void ReadProperties(std::string_view data, std::vector<TMapiProperty>* out,
                      std::vector<TLiftedValue>* lifted) const;
};

void TReader::ReadProperties(std::string_view data, std::vector<TMapiProperty>* out,
                             std::vector<TLiftedValue>* lifted) const {
  std::size_t pos = 0;
  auto remains = [&](std::size_t n) { return n <= data.size() - pos; };
  auto truncated = [&]() { Note(TTnefFindingKind::kTruncated, data, pos, "property list"); };
  if (!remains(4)) return truncated();
  const uint32_t count = Le32(data, pos);
  pos += 4;
  // Every property takes at least 8 bytes: the count never sizes anything.
  bool counted_too_many = count > (data.size() - pos) / 8;
  if (counted_too_many)
    Note(TTnefFindingKind::kBadCount, data, 0, std::to_string(count) + " properties");
  for (uint32_t n = 0; n < count; ++n) {
    if (pos == data.size() && counted_too_many) return;
    if (!remains(4)) return truncated();
    TMapiProperty property;
    const uint16_t full_type = Le16(data, pos);
    property.Id = Le16(data, pos + 2);
    property.Multiple = (full_type & kPtMultiple) != 0;
    property.Type = full_type & ~kPtMultiple;
    const std::size_t property_start = pos;
    pos += 4;
    if (property.Id >= 0x8000) {
      if (!remains(kGuidSize + 8)) return truncated();
      property.Guid.assign(data.substr(pos, kGuidSize));
      const uint32_t kind = Le32(data, pos + kGuidSize);
      const uint32_t value = Le32(data, pos + kGuidSize + 4);
      pos += kGuidSize + 8;
      if (kind == 0) {
        property.NamedId = value;
      } else if (kind == 1) {
        if (!remains(Padded(value)) || value > data.size()) return truncated();
        property.Name = Utf16ToUtf8(data.substr(pos, value));
        pos += Padded(value);
      } else {
        Note(TTnefFindingKind::kUnknownPropertyType, data, property_start,
             "name kind " + std::to_string(kind));
        return;
      }
    }
    const std::optional<std::size_t> fixed = FixedSize(property.Type);
    if (!fixed) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", full_type);
      Note(TTnefFindingKind::kUnknownPropertyType, data, property_start, text);
      return;
    }
    uint32_t values = 1;
    if (property.Multiple || *fixed == 0) {
      if (!remains(4)) return truncated();
      values = Le32(data, pos);
      pos += 4;
      if (values > (data.size() - pos) / 4) {
        Note(TTnefFindingKind::kBadCount, data, pos - 4, std::to_string(values) + " values");
        return;
      }
    }
    const bool lift = IsLifted(property.Id) && !property.Multiple;
    for (uint32_t v = 0; v < values; ++v) {
      std::string_view value;
      if (*fixed != 0) {
        if (!remains(Padded(*fixed))) return truncated();
        value = data.substr(pos, *fixed);
        pos += Padded(*fixed);
      } else {
        if (!remains(4)) return truncated();
        const uint32_t size = Le32(data, pos);
        pos += 4;
        if (size > data.size() - pos) return truncated();
        value = data.substr(pos, size);
        pos += std::min<std::size_t>(Padded(size), data.size() - pos);
      }
      if (lift) {
        lifted->push_back({property.Id, property.Type, value});
        continue;
      }
      if (property.Type == kPtObject) value.remove_prefix(std::min(value.size(), kGuidSize));
      property.Values.push_back(ValueText(property.Type, value));
    }
    out->push_back(std::move(property));
  }
}

// The properties one attribute added to a list: a stream may spread an
// attachment's properties over many attributes, and each is looked at once.
struct TNewProperties {
  const std::vector<TMapiProperty>& List;
  std::size_t First;
};

const TMapiProperty* Find(TNewProperties properties, uint16_t id) {
  for (std::size_t i = properties.First; i < properties.List.size(); ++i) {
    const TMapiProperty& p = properties.List[i];
    if (p.Id == id && !p.Multiple && !p.Values.empty() && p.Id < 0x8000) return &p;
  }
  return nullptr;
}

void LiftText(TNewProperties properties, uint16_t id, std::string* field) {
  if (!field->empty()) return;
  const TMapiProperty* p = Find(properties, id);
  if (p && (p->Type == kPtString8 || p->Type == kPtUnicode || p->Type == kPtBinary))
    *field = p->Values.front();
}

void LiftTime(TNewProperties properties, uint16_t id, TTnefTime* field) {
  if (*field != TTnefTime{}) return;
  const TMapiProperty* p = Find(properties, id);
  if (p && p->Type == kPtSysTime) *field = FromFileTime(Le64(p->Values.front(), 0));
}

// A message still to read: its stream, and the attachment that holds it.
struct TPending {
  std::string_view Bytes;
  std::size_t Depth = 0;
  std::optional<std::size_t> Parent;
  std::size_t Attachment = 0;
};

bool StartsWithSignature(std::string_view bytes) {
  return bytes.size() >= 6 && Le32(bytes, 0) == kTnefSignature;
}

class TStreamReader {
 public:
  TStreamReader(const TReader& reader, TTnefContent* content, std::vector<TPending>* queue)
      : Reader_(reader), Content_(content), Queue_(queue) {}

  void Read(const TPending& pending, std::size_t index);

 private:
  TTnefMessage& Message() { return Content_->Messages[Index_]; }
  void MessageAttribute(uint16_t id, std::string_view data);
  void AttachmentAttribute(uint16_t id, std::string_view data);
  void LiftMessage(std::size_t first, const std::vector<TLiftedValue>& lifted);
  void LiftAttachment(std::size_t attachment, std::size_t first,
                      const std::vector<TLiftedValue>& lifted);

  const TReader& Reader_;
  TTnefContent* Content_;
  std::vector<TPending>* Queue_;
  std::size_t Index_ = 0;
  std::size_t Depth_ = 0;
};

void TStreamReader::Read(const TPending& pending, std::size_t index) {
  Index_ = index;
  Depth_ = pending.Depth;
  const std::string_view bytes = pending.Bytes;
  std::size_t pos = 6;  // the signature and the key
  while (pos < bytes.size()) {
    const std::size_t left = bytes.size() - pos;
    const uint8_t level = static_cast<uint8_t>(bytes[pos]);
    if (level != kLevelMessage && level != kLevelAttachment) {
      Reader_.Note(TTnefFindingKind::kTrailingBytes, bytes, pos, std::to_string(left) + " bytes");
      return;
    }
    if (left < kAttributeHeader) {
      Reader_.Note(TTnefFindingKind::kTruncated, bytes, pos, "attribute header");
      return;
    }
    const uint32_t full_id = Le32(bytes, pos + 1);
    const uint16_t id = static_cast<uint16_t>(full_id & 0xFFFF);
    const uint32_t length = Le32(bytes, pos + 5);
    char name[16];
    std::snprintf(name, sizeof name, "0x%04X", id);
    const std::size_t data_at = pos + kAttributeHeader;
    bool complete = length <= left - kAttributeHeader && left - kAttributeHeader - length >= 2;
    std::string_view data =
        bytes.substr(data_at, std::min<std::size_t>(length, left - kAttributeHeader));
    if (!complete) {
      Reader_.Note(TTnefFindingKind::kTruncated, bytes, pos, std::string("attribute ") + name);
    } else {
      uint16_t sum = 0;
      for (char c : data) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
      if (sum != Le16(bytes, data_at + length))
        Reader_.Note(TTnefFindingKind::kBadChecksum, bytes, pos, std::string("attribute ") + name);
    }
    if (level == kLevelMessage)
      MessageAttribute(id, data);
    else
      AttachmentAttribute(id, data);
    if (!complete) return;
    pos = data_at + length + 2;
  }
}

void TStreamReader::MessageAttribute(uint16_t id, std::string_view data) {
  TTnefMessage& m = Message();
  switch (id) {
    case kAttSubject:
      m.Subject.assign(WithoutTrailingNuls(data));
      break;
    case kAttMessageClass:
      m.MessageClass.assign(WithoutTrailingNuls(data));
      break;
    case kAttMessageId:
      m.MessageId.assign(WithoutTrailingNuls(data));
      break;
    case kAttDateSent:
      m.Sent = FromAttributeDate(data);
      break;
    case kAttDateReceived:
      m.Received = FromAttributeDate(data);
      break;
    case kAttDateModified:
      m.Modified = FromAttributeDate(data);
      break;
    case kAttBody:
      m.Body.assign(WithoutTrailingNuls(data));
      break;
    case kAttOemCodepage:
      if (data.size() >= 4) m.CodePage = Le32(data, 0);
      break;
    case kAttMsgProps: {
      std::vector<TLiftedValue> lifted;
      const std::size_t first = m.Properties.size();
      Reader_.ReadProperties(data, &m.Properties, &lifted);
      LiftMessage(first, lifted);
      break;
    }
    default:
      break;
  }
}

void TStreamReader::LiftMessage(std::size_t first, const std::vector<TLiftedValue>& lifted) {
  TTnefMessage& m = Message();
  const TNewProperties added{m.Properties, first};
  for (const TLiftedValue& value : lifted) {
    if (value.Id == kPrBody && m.Body.empty()) {
      m.Body = ValueText(value.Type, value.Bytes);
    } else if (value.Id == kPrHtml && m.Html.empty()) {
      m.Html = ValueText(value.Type, value.Bytes);
    } else if (value.Id == kPrRtfCompressed && value.Type == kPtBinary && m.Rtf.empty()) {
      TDecompressedRtf rtf = DecompressRtf(value.Bytes);
      static constexpr std::array<const char*, 5> kProblems = {
          "", "not compressed RTF", "cut short", "bad CRC", "size differs from the header's"};
      if (rtf.Problem != TRtfProblem::kNone)
        Reader_.Note(TTnefFindingKind::kBadRtf, value.Bytes, 0,
                     kProblems[static_cast<std::size_t>(rtf.Problem)]);
      m.Rtf = std::move(rtf.Text);
    }
  }
  LiftText(added, kPrSubject, &m.Subject);
  LiftText(added, kPrMessageClass, &m.MessageClass);
  LiftTime(added, kPrClientSubmitTime, &m.Sent);
  LiftTime(added, kPrMessageDeliveryTime, &m.Received);
  LiftTime(added, kPrLastModificationTime, &m.Modified);
}

void TStreamReader::AttachmentAttribute(uint16_t id, std::string_view data) {
  std::vector<TTnefAttachment>& attachments = Message().Attachments;
  // Each attachment begins with its rendering attribute; a writer that
  // leaves it out still means an attachment.
  if (id == kAttAttachRenddata || attachments.empty()) attachments.emplace_back();
  TTnefAttachment& a = attachments.back();
  switch (id) {
    case kAttAttachTitle:
      a.Title.assign(WithoutTrailingNuls(data));
      break;
    case kAttAttachData:
      a.Data.assign(data);
      break;
    case kAttAttachMetaFile:
      a.MetafileSize = data.size();
      break;
    case kAttAttachCreateDate:
      a.Created = FromAttributeDate(data);
      break;
    case kAttAttachModifyDate:
      a.Modified = FromAttributeDate(data);
      break;
    case kAttAttachment: {
      std::vector<TLiftedValue> lifted;
      const std::size_t first = a.Properties.size();
      Reader_.ReadProperties(data, &a.Properties, &lifted);
      LiftAttachment(attachments.size() - 1, first, lifted);
      break;
    }
    default:
      break;
  }
}

void TStreamReader::LiftAttachment(std::size_t attachment, std::size_t first,
                                   const std::vector<TLiftedValue>& lifted) {
  TTnefAttachment& a = Message().Attachments[attachment];
  const TNewProperties p{a.Properties, first};
  LiftText(p, kPrAttachLongFilename, &a.LongFileName);
  LiftText(p, kPrAttachFilename, &a.FileName);
  LiftText(p, kPrDisplayName, &a.DisplayName);
  LiftText(p, kPrAttachMimeTag, &a.MimeTag);
  LiftText(p, kPrAttachContentId, &a.ContentId);
  LiftTime(p, kPrCreationTime, &a.Created);
  LiftTime(p, kPrLastModificationTime, &a.Modified);
  if (const TMapiProperty* method = Find(p, kPrAttachMethod);
      method && method->Type == kPtLong && a.Method == 0)
    a.Method = Le32(method->Values.front(), 0);
  for (const TLiftedValue& value : lifted) {
    if (value.Id != kPrAttachData) continue;
    if (value.Type == kPtBinary) {
      if (a.Data.empty()) a.Data.assign(value.Bytes);
      continue;
    }
    if (value.Type != kPtObject) continue;
    // An object is the id of its interface, then its bytes; an embedded
    // message is a stream of its own.
    const std::string_view object = value.Bytes.substr(std::min(value.Bytes.size(), kGuidSize));
    const bool is_message = StartsWithSignature(object);
    if (!is_message) {
      if (a.Method == kAttachEmbeddedMessage)
        Reader_.Note(TTnefFindingKind::kBadEmbeddedMessage, object, 0, "no signature");
      if (a.Data.empty()) a.Data.assign(object);
    } else if (Depth_ + 1 > kTnefMaxDepth) {
      Reader_.Note(TTnefFindingKind::kTooDeep, object, 0,
                   "deeper than " + std::to_string(kTnefMaxDepth));
      if (a.Data.empty()) a.Data.assign(object);
    } else {
      Queue_->push_back({object, Depth_ + 1, Index_, attachment});
    }
  }
}

}  // namespace

const std::string& TTnefAttachment::Name() const {
  if (!LongFileName.empty()) return LongFileName;
  if (!Title.empty()) return Title;
  if (!FileName.empty()) return FileName;
  return DisplayName;
}

TTnefContent ReadTnef(std::string_view bytes) {
  TTnefContent content;
  TReader reader{bytes, &content.Findings};
  if (!StartsWithSignature(bytes)) {
    reader.Note(TTnefFindingKind::kNotTnef, bytes, 0);
    return content;
  }
  content.Key = Le16(bytes, 4);
  // Embedded messages wait in a queue, so their depth costs no stack.
  std::vector<TPending> queue;
  queue.push_back({bytes, 0, std::nullopt, 0});
  TStreamReader stream(reader, &content, &queue);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const TPending pending = queue[head];
    const std::size_t index = content.Messages.size();
    content.Messages.emplace_back();
    content.Messages[index].Depth = pending.Depth;
    content.Messages[index].Parent = pending.Parent;
    if (pending.Parent)
      content.Messages[*pending.Parent].Attachments[pending.Attachment].Embedded = index;
    stream.Read(pending, index);
  }
  return content;
}

std::string TnefFindingText(const TTnefFinding& finding) {
  static constexpr std::array<const char*, 9> kWords = {
      "not a TNEF stream",
      "cut short",
      "bad checksum",
      "unknown property type",
      "count larger than its bytes",
      "damaged compressed RTF",
      "embedded message too deep",
      "embedded message without a stream",
      "bytes after the last attribute",
  };
  std::string text = kWords[static_cast<std::size_t>(finding.Kind)];
  if (!finding.Detail.empty()) text += " (" + finding.Detail + ")";
  text += " at offset " + std::to_string(finding.Offset);
  return text;
}

}  // namespace mimesplit
