#include <stdexcept>
#include <utility>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

TMessagePart::TMessagePart() : FallbackCharset("US-ASCII"), OutputCharset(SystemCharset()) {}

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

int32_t TMessagePart::ChildCount() const { return static_cast<int32_t>(children_.size()); }

TMessagePart* TMessagePart::ChildAt(int32_t index) {
  return const_cast<TMessagePart*>(std::as_const(*this).ChildAt(index));
}

const TMessagePart* TMessagePart::ChildAt(int32_t index) const {
  if (index < 0) throw std::out_of_range("TMessagePart::ChildAt: negative index");
  if (static_cast<std::size_t>(index) >= children_.size()) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

void TMessagePart::FreeChildren() {
  // Each part's children are moved onto one work list before the part dies,
  // so no destructor ever finds children of its own: the stack stays flat
  // however deep the tree.
  std::vector<std::unique_ptr<TMessagePart>> work = std::move(children_);
  children_.clear();
  while (!work.empty()) {
    std::unique_ptr<TMessagePart> part = std::move(work.back());
    work.pop_back();
    for (auto& child : part->children_) work.push_back(std::move(child));
    part->children_.clear();
  }
}

TMessagePart* TMessagePart::NewChild() {
  auto child = std::make_unique<TMessagePart>();
  child->FallbackCharset = FallbackCharset;
  if (forced_output_) child->ForceOutputCharset(forced_output_);
  child->conversion_ = conversion_;
  children_.push_back(std::move(child));
  return children_.back().get();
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
