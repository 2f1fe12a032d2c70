#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>

#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/block_pool.h>

namespace mimesplit {

namespace {
using TPartPool = TBlockPool<sizeof(TMessagePart)>;
// The lists a handle holds: a block of the pool's smallest size (a free
// block's three words), which still costs less than an allocator's chunk.
constexpr std::size_t kListBlock = std::max(sizeof(TStringList), std::size_t{24});
using TListPool = TBlockPool<(kListBlock + alignof(void*) - 1) / alignof(void*) * alignof(void*)>;
}  // namespace

const TStringList& TStringListHandle::NoList() {
  static const TStringList kEmpty;
  return kEmpty;
}

TStringList& TStringListHandle::Mutable() {
  if (list_ == nullptr) list_ = new (TListPool::Allocate()) TStringList();
  return *list_;
}

TStringListHandle& TStringListHandle::operator=(const TStringList& list) {
  // Every empty list is the default one (TStringList::Clear), which is what
  // no list reads as.
  if (list.Empty()) {
    Clear();
    return *this;
  }
  if (list_ == nullptr) {
    list_ = new (TListPool::Allocate()) TStringList(list);
  } else {
    *list_ = list;
  }
  return *this;
}

TStringListHandle& TStringListHandle::operator=(TStringList&& list) {
  if (list.Empty()) {
    Clear();
    return *this;
  }
  if (list_ == nullptr) {
    list_ = new (TListPool::Allocate()) TStringList(std::move(list));
  } else {
    *list_ = std::move(list);
  }
  return *this;
}

void TStringListHandle::Clear() noexcept {
  if (list_ == nullptr) return;
  list_->~TStringList();
  TListPool::Free(list_);
  list_ = nullptr;
}

const std::string& TMemoryStreamHandle::Bytes() const { return Stream().Bytes; }

const TMemoryStream& TMemoryStreamHandle::Stream() const {
  static const TMemoryStream kEmpty;
  return stream_ != nullptr ? *stream_ : kEmpty;
}

TMemoryStream& TMemoryStreamHandle::Mutable() {
  if (stream_ == nullptr) stream_ = new TMemoryStream();
  return *stream_;
}

void TMemoryStreamHandle::SetBytes(std::string bytes) {
  Mutable().Bytes = std::move(bytes);
  DropIfEmpty();
}

void TMemoryStreamHandle::SetPosition(std::size_t position) {
  Mutable().Position = position;
  DropIfEmpty();
}

std::string TMemoryStreamHandle::TakeBytes() {
  if (stream_ == nullptr) return std::string();
  std::string bytes = std::move(stream_->Bytes);
  stream_->Bytes.clear();
  DropIfEmpty();
  return bytes;
}

void TMemoryStreamHandle::DropIfEmpty() noexcept {
  if (stream_ != nullptr && stream_->Bytes.empty() && stream_->Position == 0) Clear();
}

void TMemoryStreamHandle::Clear() noexcept {
  delete stream_;
  stream_ = nullptr;
}

void* TMessagePart::operator new(std::size_t size) {
  return size == sizeof(TMessagePart) ? TPartPool::Allocate() : ::operator new(size);
}

void TMessagePart::operator delete(void* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  if (size == sizeof(TMessagePart))
    TPartPool::Free(p);
  else
    ::operator delete(p);
}

TMessagePart::TMessagePart() : TMessagePart(SystemCharset()) {}

namespace {
// Made once: a copy of it is a copied word, where making the text from its
// letters would look the word up again for every part.
const TCompactText& DefaultFallbackCharset() {
  static const TCompactText kUsAscii("US-ASCII");
  return kUsAscii;
}
}  // namespace

TMessagePart::TMessagePart(TCharsetId system_charset)
    : FallbackCharset(DefaultFallbackCharset()), OutputCharset(system_charset) {}

TMessagePart::~TMessagePart() { FreeChildren(); }

void TMessagePart::Reset() {
  MediaType.clear();
  TransferEncoding.clear();
  CharsetName.clear();
  MediaKind = TMediaKind::kText;
  TransferKind = TTransferKind::k7Bit;
  SourceCharset = TCharsetId::kIso1;
  OutputCharset = forced_output_ ? *forced_output_ : SystemCharset();
  MediaSubtype.clear();
  DispositionType.clear();
  ContentId.clear();
  DescriptionText.clear();
  Boundary.clear();
  AttachmentName.clear();
  BodyLines.Clear();
  HeaderLines.Clear();
  Preamble.Clear();
  Epilogue.Clear();
  DecodedContent.Clear();
  ConvertedBy = TConvertedBy::kNothing;
  FreeChildren();
}

int32_t TMessagePart::ChildCount() const {
  if (children_ == 0) return 0;
  if ((children_ & kChildBlock) == 0) return 1;
  return static_cast<int32_t>(child_block()[0].count);
}

TMessagePart* TMessagePart::ChildAt(int32_t index) {
  return const_cast<TMessagePart*>(std::as_const(*this).ChildAt(index));
}

const TMessagePart* TMessagePart::ChildAt(int32_t index) const {
  if (index < 0) throw std::out_of_range("TMessagePart::ChildAt: negative index");
  if (index >= ChildCount()) return nullptr;
  if ((children_ & kChildBlock) == 0) return reinterpret_cast<const TMessagePart*>(children_);
  return child_block()[1 + index].part;
}

void TMessagePart::TakeChildren(std::deque<TMessagePart*>* out) {
  if ((children_ & kChildBlock) == 0) {
    if (children_ != 0) out->push_back(reinterpret_cast<TMessagePart*>(children_));
  } else {
    TChildSlot* block = child_block();
    for (std::size_t i = 1; i <= block[0].count; ++i) out->push_back(block[i].part);
    delete[] block;
  }
  children_ = 0;
}

void TMessagePart::FreeChildren() {
  // Each part's children are moved onto one work list before the part dies,
  // so no destructor ever finds children of its own: the stack stays flat
  // however deep the tree.
  if (children_ == 0) return;
  // A deque, so a list of a million children grows without copying and
  // gives its memory back as it shrinks.
  std::deque<TMessagePart*> work;
  TakeChildren(&work);
  // In list order: the work list is read from its back.
  std::reverse(work.begin(), work.end());
  while (!work.empty()) {
    TMessagePart* part = work.back();
    work.pop_back();
    // A run of only children (an enclosed message, a level of a nesting
    // bomb) is followed down without going through the work list.
    while ((part->children_ & kChildBlock) == 0 && part->children_ != 0) {
      TMessagePart* const only = reinterpret_cast<TMessagePart*>(part->children_);
      part->children_ = 0;
      delete part;
      part = only;
    }
    const std::size_t before = work.size();
    part->TakeChildren(&work);
    std::reverse(work.begin() + static_cast<std::ptrdiff_t>(before), work.end());
    delete part;
  }
}

TMessagePart* TMessagePart::NewChild() { return NewChild(SystemCharset()); }

TMessagePart* TMessagePart::NewChild(TCharsetId system_charset) {
  std::unique_ptr<TMessagePart> child(new TMessagePart(system_charset));
  child->FallbackCharset = FallbackCharset;
  if (forced_output_) child->ForceOutputCharset(forced_output_);
  child->conversion_ = conversion_;
  const std::size_t count = static_cast<std::size_t>(ChildCount());
  if (count == INT32_MAX) throw std::length_error("TMessagePart: too many children");
  if (count == 0) {
    children_ = reinterpret_cast<std::uintptr_t>(child.release());
    return ChildAt(0);
  }
  // A block is full when its count has reached kFirstBlock or a doubling of
  // it; it is then doubled, so making n children copies fewer than 2n
  // pointers.
  const bool full = count == 1 || (count >= kFirstBlock && std::has_single_bit(count));
  if (full) {
    const std::size_t capacity = count == 1 ? kFirstBlock : 2 * count;
    auto grown = std::make_unique<TChildSlot[]>(1 + capacity);
    if (count == 1) {
      grown[1].part = reinterpret_cast<TMessagePart*>(children_);
    } else {
      TChildSlot* block = child_block();
      std::copy(block + 1, block + 1 + count, grown.get() + 1);
      delete[] block;
    }
    children_ = reinterpret_cast<std::uintptr_t>(grown.release()) | kChildBlock;
  }
  TChildSlot* block = child_block();
  block[1 + count].part = child.release();
  block[0].count = count + 1;
  return block[1 + count].part;
}

void TMessagePart::ForceOutputCharset(std::optional<TCharsetId> id) {
  forced_output_ = id;
  OutputCharset = id ? *id : SystemCharset();
}

std::string_view MediaKindName(TMediaKind kind) {
  switch (kind) {
    case TMediaKind::kText:
      return "text";
    case TMediaKind::kMultipart:
      return "multipart";
    case TMediaKind::kMessage:
      return "message";
    case TMediaKind::kBinary:
      break;
  }
  return "binary";
}

std::string_view TransferKindName(TTransferKind kind) {
  switch (kind) {
    case TTransferKind::k8Bit:
      return "8bit";
    case TTransferKind::kQuotedPrintable:
      return "quoted-printable";
    case TTransferKind::kBase64:
      return "base64";
    case TTransferKind::kUU:
      return "uu";
    case TTransferKind::kXX:
      return "xx";
    case TTransferKind::k7Bit:
      break;
  }
  return "7bit";
}

}  // namespace mimesplit
