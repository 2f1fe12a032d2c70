#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

TMessagePart::TMessagePart()
    : FallbackCharset("US-ASCII"), OutputCharset(SystemCharset()), child_(nullptr) {}

TMessagePart::~TMessagePart() { FreeChildren(); }

void TMessagePart::Reset() {
  MediaType.clear();
  TransferEncoding.clear();
  CharsetName.clear();
  MediaKind = mkText;
  TransferKind = te7Bit;
  SourceCharset = csIso1;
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

int32_t TMessagePart::ChildCount() const { return static_cast<int32_t>(child_count_); }

TMessagePart* TMessagePart::ChildAt(int32_t index) {
  return const_cast<TMessagePart*>(std::as_const(*this).ChildAt(index));
}

const TMessagePart* TMessagePart::ChildAt(int32_t index) const {
  if (index < 0) throw std::out_of_range("TMessagePart::ChildAt: negative index");
  if (static_cast<uint32_t>(index) >= child_count_) return nullptr;
  return child_capacity_ == 0 ? child_ : children_[index];
}

void TMessagePart::FreeChildren() {
  // Each part's children are moved onto one work list before the part dies,
  // so no destructor ever finds children of its own: the stack stays flat
  // however deep the tree.
  if (child_count_ == 0) return;
  std::vector<TMessagePart*> work;
  auto take_children = [&work](TMessagePart& part) {
    if (part.child_capacity_ == 0) {
      if (part.child_count_ == 1) work.push_back(part.child_);
    } else {
      work.insert(work.end(), part.children_, part.children_ + part.child_count_);
      delete[] part.children_;
    }
    part.child_ = nullptr;
    part.child_count_ = 0;
    part.child_capacity_ = 0;
  };
  take_children(*this);
  // In list order: the work list is read from its back.
  std::reverse(work.begin(), work.end());
  while (!work.empty()) {
    TMessagePart* part = work.back();
    work.pop_back();
    const std::size_t before = work.size();
    take_children(*part);
    std::reverse(work.begin() + static_cast<std::ptrdiff_t>(before), work.end());
    delete part;
  }
}

TMessagePart* TMessagePart::NewChild() {
  auto child = std::make_unique<TMessagePart>();
  child->FallbackCharset = FallbackCharset;
  if (forced_output_) child->ForceOutputCharset(forced_output_);
  child->conversion_ = conversion_;
  if (child_count_ == UINT32_MAX >> 1) throw std::length_error("TMessagePart: too many children");
  if (child_count_ == 0) {
    child_ = child.release();
  } else {
    if (child_count_ >= child_capacity_) {
      // Doubled, so making n children copies fewer than 2n pointers.
      const uint32_t capacity = child_capacity_ == 0 ? 4 : 2 * child_capacity_;
      auto grown = std::make_unique<TMessagePart*[]>(capacity);
      if (child_capacity_ == 0) {
        grown[0] = child_;
      } else {
        std::copy(children_, children_ + child_count_, grown.get());
        delete[] children_;
      }
      children_ = grown.release();
      child_capacity_ = capacity;
    }
    children_[child_count_] = child.release();
  }
  return ChildAt(static_cast<int32_t>(child_count_++));
}

void TMessagePart::ForceOutputCharset(std::optional<TCharsetId> id) {
  forced_output_ = id;
  OutputCharset = id ? *id : SystemCharset();
}

std::string_view MediaKindName(TMediaKind kind) {
  switch (kind) {
    case mkText:
      return "text";
    case mkMultipart:
      return "multipart";
    case mkMessage:
      return "message";
    case mkBinary:
      break;
  }
  return "binary";
}

std::string_view TransferKindName(TTransferKind kind) {
  switch (kind) {
    case te8Bit:
      return "8bit";
    case teQuotedPrintable:
      return "quoted-printable";
    case teBase64:
      return "base64";
    case teUU:
      return "uu";
    case teXX:
      return "xx";
    case te7Bit:
      break;
  }
  return "7bit";
}

}  // namespace mimesplit
