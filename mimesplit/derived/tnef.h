// What an application/ms-tnef part (Outlook's winmail.dat) carries: the
// message it wraps (subject, class, dates, the body as plain text, HTML and
// decompressed RTF) and its attachments with their names, types, times and
// bytes, including messages embedded as attachments, which are read too.
//
// The stream is a signature, a key and a list of attributes, each with a
// level (the message or the attachment being built), an id, a length, the
// data and a checksum of the data; some attributes hold lists of MAPI
// properties. ReadTnef never throws and never refuses what it can read: a
// wrong checksum, an unknown property type or a stream cut short is a
// finding in the result beside whatever came before it. Linear in the size
// of the input, with no recursion (a byte of an embedded message is summed
// once for each message around it, so at most kTnefMaxDepth + 1 times); the
// result holds at most a fixed multiple of the input's size (embedded
// messages are read from the input in place, never copied, and a compressed
// RTF body is trusted only as far as its bytes can fill it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mimesplit {

// The first four bytes of every stream, little-endian.
inline constexpr uint32_t kTnefSignature = 0x223E9F78;
// How deep messages embedded in attachments are read; a message deeper than
// this stays the bytes of its attachment, with a finding.
inline constexpr std::size_t kTnefMaxDepth = 32;

// A time as the stream gives it, in UTC; empty when the stream has none.
struct TTnefTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool operator==(const TTnefTime&) const = default;
};

// The MAPI property types (the low 12 bits of a type; kPtMultiple marks a
// list of values).
inline constexpr uint16_t kPtShort = 0x0002;
inline constexpr uint16_t kPtLong = 0x0003;
inline constexpr uint16_t kPtFloat = 0x0004;
inline constexpr uint16_t kPtDouble = 0x0005;
inline constexpr uint16_t kPtCurrency = 0x0006;
inline constexpr uint16_t kPtAppTime = 0x0007;
inline constexpr uint16_t kPtError = 0x000A;
inline constexpr uint16_t kPtBoolean = 0x000B;
inline constexpr uint16_t kPtObject = 0x000D;
inline constexpr uint16_t kPtLongLong = 0x0014;
inline constexpr uint16_t kPtString8 = 0x001E;
inline constexpr uint16_t kPtUnicode = 0x001F;
inline constexpr uint16_t kPtSysTime = 0x0040;
inline constexpr uint16_t kPtClsid = 0x0048;
inline constexpr uint16_t kPtBinary = 0x0102;
inline constexpr uint16_t kPtMultiple = 0x1000;

struct TMapiProperty {
  // Without the kPtMultiple flag, which Multiple tells.
  uint16_t Type = 0;
  uint16_t Id = 0;
  bool Multiple = false;
  // A named property (Id 0x8000 and up): its 16-byte set GUID and either a
  // numeric id or a name (UTF-8).
  std::string Guid;
  std::optional<uint32_t> NamedId;
  std::string Name;
  // Each value's bytes: fixed-size values as the stream stores them
  // (little-endian, without the padding), PT_STRING8 as its bytes and
  // PT_UNICODE as UTF-8, both without the terminating NUL; PT_OBJECT
  // without the interface id in front. The values lifted into the message
  // or an attachment as bytes (the attachment's data or embedded message,
  // the plain, HTML and compressed RTF bodies) are not kept here twice:
  // Values is then empty.
  std::vector<std::string> Values;
};

struct TTnefAttachment {
  // The short (8.3) title attribute, and the names among the properties:
  // the long file name, the plain file name, the display name. All are
  // the input's bytes: hostile as any name from a message.
  std::string Title, LongFileName, FileName, DisplayName;
  std::string MimeTag;
  std::string ContentId;
  // The attach method property (1 the bytes, 5 an embedded message, 6 an
  // OLE object), 0 when absent.
  uint32_t Method = 0;
  TTnefTime Created, Modified;
  std::string Data;
  // The size of the picture Outlook draws for it, which is dropped.
  std::size_t MetafileSize = 0;
  // For an embedded message: its index in TTnefContent::Messages.
  std::optional<std::size_t> Embedded;
  std::vector<TMapiProperty> Properties;

  // The best name: the long file name, else the title, else the plain file
  // name, else the display name; may be empty.
  const std::string& Name() const;
};

struct TTnefMessage {
  std::string Subject, MessageClass, MessageId;
  TTnefTime Sent, Received, Modified;
  // The plain text body (attBody or PR_BODY), the HTML body and the RTF
  // body decompressed; each empty when absent.
  std::string Body, Html, Rtf;
  uint32_t CodePage = 0;
  std::vector<TTnefAttachment> Attachments;
  // The message's own MAPI properties.
  std::vector<TMapiProperty> Properties;
  // Where it stands: 0 for the top message, 1 for one embedded in it...;
  // Parent the index of the message that holds it (none for the top).
  std::size_t Depth = 0;
  std::optional<std::size_t> Parent;
};

enum class TTnefFindingKind : uint8_t {
  // The input does not start with the signature: nothing was read.
  kNotTnef,
  // An attribute, a property list or a value says more bytes than remain;
  // what came before stands, the rest of that stream is not read.
  kTruncated,
  // The checksum of an attribute is not the sum of its bytes; the
  // attribute is used all the same.
  kBadChecksum,
  // A property type whose size is unknown: the rest of that property list
  // is skipped.
  kUnknownPropertyType,
  // A count of properties or values larger than the bytes could hold.
  kBadCount,
  // The compressed RTF body is damaged (Detail says how); what could be
  // decoded is kept.
  kBadRtf,
  // An embedded message deeper than kTnefMaxDepth, kept as its attachment's
  // bytes; or one that is not a stream of its own.
  kTooDeep,
  kBadEmbeddedMessage,
  // Bytes after the last attribute.
  kTrailingBytes,
};

struct TTnefFinding {
  TTnefFindingKind Kind = TTnefFindingKind::kNotTnef;
  // Where in the input, counted from 0.
  std::size_t Offset = 0;
  std::string Detail;
  bool operator==(const TTnefFinding&) const = default;
};

struct TTnefContent {
  // The stream's key (a number the writer chose), when the signature was
  // there.
  std::optional<uint16_t> Key;
  // The top message first, then embedded messages in the order they were
  // found (breadth first). Empty when the signature is missing.
  std::vector<TTnefMessage> Messages;
  std::vector<TTnefFinding> Findings;
};

TTnefContent ReadTnef(std::string_view bytes);

// A finding in words, one line without a break: what, the detail in
// parentheses when there is one, and where, e.g. "bad checksum (attribute
// 0x800F) at offset 120". Details are the reader's own words and numbers,
// never bytes of the input.
std::string TnefFindingText(const TTnefFinding& finding);

}  // namespace mimesplit
