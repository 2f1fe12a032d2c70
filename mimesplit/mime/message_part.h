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
#include <utility>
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

// A list of a part that most parts never set (BodyLines, Preamble,
// Epilogue), held outside the part: one pointer, null until a list with
// entries is first given to it, so a tree of a million containers pays
// eight bytes a list where an inline list would cost sixteen. It reads and
// changes as the TStringList it holds (an empty list while it holds none),
// and passes as a const TStringList& where one is asked for.
class TStringListHandle {
 public:
  TStringListHandle() = default;
  TStringListHandle(const TStringListHandle&) = delete;
  TStringListHandle& operator=(const TStringListHandle&) = delete;
  ~TStringListHandle() { Clear(); }

  TStringListHandle& operator=(const TStringList& list);
  TStringListHandle& operator=(TStringList&& list);

  // The list held, or an empty one.
  const TStringList& List() const { return list_ != nullptr ? *list_ : NoList(); }
  operator const TStringList&() const { return List(); }
  // The list held, made (empty) first when there is none.
  TStringList& Mutable();

  std::size_t Count() const { return list_ != nullptr ? list_->Count() : 0; }
  bool Empty() const { return list_ == nullptr || list_->Empty(); }
  std::string_view operator[](std::size_t index) const { return (*list_)[index]; }
  std::string_view Last() const { return list_->Last(); }
  bool Trimmed() const { return list_ != nullptr && list_->Trimmed(); }
  std::string Join() const { return List().Join(); }
  std::size_t JoinedSize() const { return List().JoinedSize(); }
  void JoinTo(std::string& out) const { List().JoinTo(out); }
  std::optional<std::string_view> JoinedView() const { return List().JoinedView(); }

  void Append(std::string line) { Mutable().Append(std::move(line)); }
  void Append(std::string_view line) { Mutable().Append(line); }
  void Append(const char* line) { Mutable().Append(line); }
  void AppendFrom(const TStringList& source, std::size_t index) {
    Mutable().AppendFrom(source, index);
  }
  void AppendShared(const TStringList& source, std::string_view line) {
    Mutable().AppendShared(source, line);
  }
  // Empties the list and gives its room back.
  void Clear() noexcept;
  void DeleteLast() {
    if (list_ == nullptr) return;
    list_->DeleteLast();
    if (list_->Empty()) Clear();
  }

 private:
  static const TStringList& NoList();
  TStringList* list_ = nullptr;
};

// DecodedContent: a TMemoryStream held outside the part, one pointer, null
// until bytes or a position are first set: containers and undecoded parts
// never make one. Reading it without one reads an empty stream at 0.
class TMemoryStreamHandle {
 public:
  TMemoryStreamHandle() = default;
  TMemoryStreamHandle(const TMemoryStreamHandle&) = delete;
  TMemoryStreamHandle& operator=(const TMemoryStreamHandle&) = delete;
  ~TMemoryStreamHandle() { Clear(); }

  const std::string& Bytes() const;
  std::size_t Position() const { return stream_ != nullptr ? stream_->Position : 0; }
  std::size_t Size() const { return stream_ != nullptr ? stream_->Size() : 0; }
  // The stream held, or an empty one at 0.
  const TMemoryStream& Stream() const;
  // The stream held, made (empty, at 0) first when there is none.
  TMemoryStream& Mutable();

  // Puts bytes in place of the stream's bytes; the position stays.
  void SetBytes(std::string bytes);
  void SetPosition(std::size_t position);
  // Hands the bytes over and leaves none; the position stays.
  std::string TakeBytes();
  // As TMemoryStream's.
  void Write(std::string_view bytes) { Mutable().Write(bytes); }
  std::string_view Read(std::size_t count) {
    return stream_ != nullptr ? stream_->Read(count) : std::string_view();
  }
  // Empties it and gives its room back: size and position 0.
  void Clear() noexcept;

 private:
  // Drops an empty stream at 0, which reads as no stream.
  void DropIfEmpty() noexcept;
  TMemoryStream* stream_ = nullptr;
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
  // Every part Decompose makes sets these two, so they stay in the record:
  // a handle would add its pointer to the list.
  TStringList RawLines;
  TStringList HeaderLines;
  TStringListHandle BodyLines;
  TStringListHandle Preamble;
  TStringListHandle Epilogue;
  TMemoryStreamHandle DecodedContent;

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
