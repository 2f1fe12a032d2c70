#include <utility>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {

TMailMessage::TMailMessage()
    : root_(std::make_unique<TMessagePart>()), header_(std::make_unique<TMessageHeader>()) {}

TMailMessage::TMailMessage(TMailMessage&& other) : TMailMessage() { *this = std::move(other); }

TMailMessage& TMailMessage::operator=(TMailMessage&& other) {
  if (this == &other) return *this;
  // The fresh parts for the source come first: should they fail, neither
  // message has changed.
  auto root = std::make_unique<TMessagePart>();
  auto header = std::make_unique<TMessageHeader>();
  root_ = std::exchange(other.root_, std::move(root));
  header_ = std::exchange(other.header_, std::move(header));
  raw_lines_ = std::exchange(other.raw_lines_, TStringList());
  tree_cut_ = std::exchange(other.tree_cut_, false);
  return *this;
}

void TMailMessage::LoadFromText(std::string bytes) {
  raw_lines_ = TStringList::FromText(std::move(bytes));
}

void TMailMessage::LoadFromFile(const std::string& path) {
  platform::TFileBytes bytes = platform::ReadFileBytes(path, /*stop_at_nul=*/true);
  const char* data = bytes.data.get();
  raw_lines_ = TStringList::FromBytes(std::move(bytes.data), data, bytes.size);
}

void TMailMessage::Decode() { Decode(nullptr); }

void TMailMessage::Decode(std::string* date_error) {
  tree_cut_ = false;
  header_->Reset();
  header_->ParseHeaders(raw_lines_, date_error);
  // The root's copy shares the loaded bytes; either list detaches on its own
  // first change, so later edits of one never show in the other.
  root_->RawLines = raw_lines_;
  try {
    root_->Decompose(part_limit_);
  } catch (const TMimeError&) {
    // The header fields are whole; the tree stops where the building did.
    tree_cut_ = true;
    throw;
  }
}

void TMailMessage::ForceOutputCharset(TCharsetId id) {
  header_->OutputCharset = id;
  root_->ForceOutputCharset(id);
}

void TMailMessage::SetConversion(TConversion mode) {
  header_->Conversion = mode;
  root_->SetConversion(mode);
}

}  // namespace mimesplit
