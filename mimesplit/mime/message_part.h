// TMessagePart: one MIME entity of a message, the root or a nested part. It
// owns its line lists, its decoded bytes and its children (and so its whole
// subtree). Decompose splits RawLines into header lines, typed content
// fields and either body lines, or preamble, children and epilogue, or one
// enclosed message; DecodeBody turns the body lines into DecodedContent.
//
// Trees may be nested without limit: construction, Reset, FreeChildren,
// Decompose and destruction never recurse once per level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/text/compact_text.h>
#include <mimesplit/text/string_list.h>

namespace mimesplit {

enum class TMediaKind : uint8_t { kText, kMultipart, kMessage, kBinary };
enum class TTransferKind : uint8_t {
  k7Bit,
  k8Bit,
  kQuotedPrintable,
  kBase64,
  kUU,
  kXX,
};

// The older spellings, from before the two enumerations were scoped, kept so
// that callers written against them still compile.
inline constexpr TMediaKind mkText = TMediaKind::kText;
inline constexpr TMediaKind mkMultipart = TMediaKind::kMultipart;
inline constexpr TMediaKind mkMessage = TMediaKind::kMessage;
inline constexpr TMediaKind mkBinary = TMediaKind::kBinary;
inline constexpr TTransferKind te7Bit = TTransferKind::k7Bit;
inline constexpr TTransferKind te8Bit = TTransferKind::k8Bit;
inline constexpr TTransferKind teQuotedPrintable = TTransferKind::kQuotedPrintable;
inline constexpr TTransferKind teBase64 = TTransferKind::kBase64;
inline constexpr TTransferKind teUU = TTransferKind::kUU;
inline constexpr TTransferKind teXX = TTransferKind::kXX;

// Where a part's bytes go when they are handed on a block at a time instead
// of whole: called once per block, in order. It may throw, which ends the
// handing on and passes through.
using TBlockSink = std::function<void(std::string_view)>;

// A growable block of bytes with a position, where the next write goes and
// the next read starts. DecodeBody leaves it at 0, so that reading from it
// gives the whole body. Bytes and Position may also be set directly; what
// follows holds for any values.
struct TMemoryStream {
  std::string Bytes;
  std::size_t Position = 0;

  std::size_t Size() const { return Bytes.size(); }
  // Empties it, its room given back: size and position 0.
  void Clear() {
    Bytes.clear();
    Bytes.shrink_to_fit();
    Position = 0;
  }
  // Places bytes at the position, over what stands there and on past the end
  // as far as they reach, and moves the position past them. A position
  // beyond the end first fills the gap with zero bytes. Linear in the bytes
  // written (and the gap).
  void Write(std::string_view bytes) {
    if (Position > Bytes.size()) Bytes.resize(Position, '\0');
    const std::size_t over = std::min(bytes.size(), Bytes.size() - Position);
    Bytes.replace(Position, over, bytes);
    Position += bytes.size();
  }
  // Up to count bytes from the position, which moves past them; none at or
  // beyond the end. The view lives until the next change of Bytes.
  std::string_view Read(std::size_t count) {
    if (Position >= Bytes.size()) return {};
    const std::string_view read = std::string_view(Bytes).substr(Position, count);
    Position += read.size();
    return read;
  }
};

class TMessagePart {
 public:
  TMessagePart();
  // Virtual although nothing here derives from it: a program may derive a
  // part of its own and delete it through a TMessagePart pointer, and only
  // then does the operator delete below receive the derived size, so that a
  // block of another size never goes back to the pool of parts.
  virtual ~TMessagePart();
  TMessagePart(const TMessagePart&) = delete;
  TMessagePart& operator=(const TMessagePart&) = delete;
  // Parts come from a pool of blocks of their size (mimesplit/text/block_pool.h): a
  // tree of a million parts then costs no allocator header per part. A
  // class derived from this one, of another size, is allocated as usual.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  TCompactText MediaType;
  TMediaKind MediaKind = TMediaKind::kText;
  TCompactText MediaSubtype;
  TCompactText TransferEncoding;
  TTransferKind TransferKind = TTransferKind::k7Bit;
  TCompactText FallbackCharset;
  TCompactText CharsetName;
  TCharsetId SourceCharset = TCharsetId::kIso1;
  TCharsetId OutputCharset = TCharsetId::kIso1;
  TCompactText DescriptionText;
  TCompactText DispositionType;
  TCompactText ContentId;
  TCompactText Boundary;
  TCompactText AttachmentName;
  // How DecodeBody converted DecodedContent: kNothing for a part that is not
  // text (and before DecodeBody), else builtin, iconv, or unconverted when
  // the wide conversion knows no set by CharsetName.
  TConvertedBy ConvertedBy = TConvertedBy::kNothing;

 private:
  // These one-byte values stand here, with ConvertedBy, because the texts
  // above end four bytes short of the lists' alignment: here they cost
  // nothing, after DecodedContent they would cost eight bytes a part.
  std::optional<TCharsetId> forced_output_;
  TConversion conversion_ = TConversion::kBuiltin;

 public:
  TStringList RawLines;
  TStringList BodyLines;
  TStringList HeaderLines;
  TStringList Preamble;
  TStringList Epilogue;
  TMemoryStream DecodedContent;

  // Clears everything derived from RawLines; keeps RawLines and
  // FallbackCharset.
  void Reset();
  int32_t ChildCount() const;
  // The child at index, or null when index >= ChildCount(). A negative index
  // throws std::out_of_range. A const part gives its children const only.
  TMessagePart* ChildAt(int32_t index);
  const TMessagePart* ChildAt(int32_t index) const;
  // Destroys every child with its subtree.
  void FreeChildren();

  // Content headers: reads HeaderLines into the typed fields.
  void ParseContentHeaders();
  void SetMediaType(std::string_view text);
  void SetTransferEncoding(std::string_view text);
  void SetCharsetName(std::string_view text);

  // Makes a child that inherits FallbackCharset (and a forced output charset),
  // appends it to the children and returns it.
  TMessagePart* NewChild();
  // Builds the part and its subtree from RawLines, starting with Reset. With
  // a part_limit, a tree that would hold more parts than that (this part
  // counted) raises TMimeError as the first part too many is made, so a
  // nesting bomb costs the limit and no more; the parts made so far stay.
  void Decompose(std::size_t part_limit = kNoPartLimit);
  // The same, and every multipart of the subtree that ends without its
  // closing delimiter appended to *unclosed (null: none noted), as its last
  // body part is reached: its lines run out, or end on a delimiter line,
  // with no line that reads "--" boundary "--" once right-trimmed after its
  // first delimiter. One with no delimiter at all is noted too. The tree is
  // the same either way.
  void Decompose(std::size_t part_limit, std::vector<const TMessagePart*>* unclosed);
  static constexpr std::size_t kNoPartLimit = SIZE_MAX;
  // Fills DecodedContent from BodyLines: transfer decoding, then for a text
  // part conversion from SourceCharset to OutputCharset.
  void DecodeBody();

  // Makes OutputCharset (now, after every Reset, and in every child made
  // later) the given set in place of SystemCharset(); std::nullopt restores
  // the default.
  void ForceOutputCharset(std::optional<TCharsetId> id);
  std::optional<TCharsetId> ForcedOutputCharset() const { return forced_output_; }

  // The conversion of this part's texts (body, attachment name) now and in
  // every child made later; kBuiltin unless set. Under kWide a CharsetName
  // beyond the built-in sets converts through iconv (wide_convert.h);
  // SourceCharset still says what the builtin lookup makes of the name.
  void SetConversion(TConversion mode) { conversion_ = mode; }
  TConversion Conversion() const { return conversion_; }

 private:
  // The children, owned, in one word: 0 for none; the address of the one
  // child; or, with kChildBlock set, the address of a block whose first slot
  // holds the count and whose further slots hold the children. A part with
  // one child (an enclosed message, a level of nesting) so costs no
  // allocation besides the child, and a part without children carries no
  // count or capacity: the block's capacity follows from its count, as it
  // doubles from kFirstBlock entries.
  union TChildSlot {
    std::size_t count;
    TMessagePart* part;
  };
  static constexpr std::uintptr_t kChildBlock = 1;
  static constexpr std::size_t kFirstBlock = 4;
  TChildSlot* child_block() const {
    return reinterpret_cast<TChildSlot*>(children_ & ~kChildBlock);
  }
  // The constructor with SystemCharset() read already, and NewChild with it:
  // a decomposition reads it once, not once per part it makes.
  explicit TMessagePart(TCharsetId system_charset);
  TMessagePart* NewChild(TCharsetId system_charset);
  // Empties the children without destroying them and hands them over in
  // list order to the back of *out.
  void TakeChildren(std::deque<TMessagePart*>* out);
  std::uintptr_t children_ = 0;
};

// The lower-case name of a media kind ("text", "multipart", "message",
// "binary") and of a transfer kind ("7bit", "8bit", "quoted-printable",
// "base64", "uu", "xx"); fixed texts that live as long as the program.
std::string_view MediaKindName(TMediaKind kind);
std::string_view TransferKindName(TTransferKind kind);

// Reads the next logical header line of lines from *index on (0 <= *index <
// lines.Count()), joining continuation lines, and advances *index past it. The
// result is right-trimmed; an empty result marks the end of the header block.
std::string UnfoldHeaderLine(const TStringList& lines, std::size_t* index);
// The same line as a view: into lines when it stands on one line, else into
// *scratch, where the joined line is built (valid until the next call with
// the same scratch).
std::string_view UnfoldHeaderLine(const TStringList& lines, std::size_t* index,
                                  std::string* scratch);

}  // namespace mimesplit
