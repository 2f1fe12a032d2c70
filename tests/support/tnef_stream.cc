#include <support/tnef_stream.h>

namespace mimesplit::test {
namespace {

std::string Le16(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Padded(const std::string& bytes) {
  return bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

constexpr uint8_t kMessageLevel = 1, kAttachmentLevel = 2;
constexpr uint32_t kSubject = 0x00018004, kBody = 0x0002800C, kRenddata = 0x00069002,
                   kTitle = 0x00018010, kData = 0x0006800F, kAttachment = 0x00069005;
constexpr uint16_t kPtLong = 0x0003, kPtObject = 0x000D, kPtString8 = 0x001E;

// A property of a variable-size type: type, id, one value with its length.
std::string VariableProperty(uint16_t type, uint16_t id, const std::string& value) {
  return Le16(type) + Le16(id) + Le32(1) + Le32(static_cast<uint32_t>(value.size())) +
         Padded(value);
}

std::string Start() { return TnefAttribute(kAttachmentLevel, kRenddata, std::string(14, '\0')); }

}  // namespace

std::string TnefStream(const std::string& attributes) {
  return Le32(0x223E9F78) + Le16(1) + attributes;
}

std::string TnefAttribute(uint8_t level, uint32_t id, const std::string& data) {
  uint32_t sum = 0;
  for (unsigned char c : data) sum += c;
  return std::string(1, static_cast<char>(level)) + Le32(id) +
         Le32(static_cast<uint32_t>(data.size())) + data + Le16(sum & 0xFFFF);
}

std::string TnefSubject(const std::string& subject) {
  return TnefAttribute(kMessageLevel, kSubject, subject + '\0');
}

std::string TnefBody(const std::string& text) { return TnefAttribute(kMessageLevel, kBody, text); }

std::string TnefFileAttachment(const std::string& title, const std::string& bytes) {
  return Start() + TnefAttribute(kAttachmentLevel, kTitle, title + '\0') +
         TnefAttribute(kAttachmentLevel, kData, bytes);
}

std::string TnefFileAttachment(const std::string& title, const std::string& bytes,
                               const std::string& mime_tag) {
  return TnefFileAttachment(title, bytes) +
         TnefAttribute(kAttachmentLevel, kAttachment,
                       Le32(1) + VariableProperty(kPtString8, 0x370E, mime_tag + '\0'));
}

std::string TnefEmbeddedAttachment(const std::string& stream) {
  const std::string iid("\x07\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16);
  const std::string props = Le32(2) + Le16(kPtLong) + Le16(0x3705) + Le32(5) +
                            VariableProperty(kPtObject, 0x3701, iid + stream);
  return Start() + TnefAttribute(kAttachmentLevel, kAttachment, props);
}

}  // namespace mimesplit::test
