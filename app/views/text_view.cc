#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <app/views/display_text.h>
#include <app/views/mime_types.h>
#include <app/views/save_parts.h>
#include <app/views/text_view.h>
#include <app/views/tree_view.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/textview/body_text.h>

namespace mimesplit {
namespace {

constexpr std::string_view kEnclosedStart = "----- Enclosed message -----\n";
constexpr std::string_view kEnclosedEnd = "----- End of enclosed message -----\n";

// In lower case, as the tree view shows types.
std::string TypeText(const TMessagePart& part) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + std::string(part.MediaSubtype);
  for (char& c : type)
    if (ascii::IsUpper(c)) c = static_cast<char>(c + 32);
  return type.empty() ? std::string("(no type)") : type;
}

// The parts of a tree in pre-order, one step at a time, with their paths: the
// body walk meets the parts it shows in that order, so the derived finder,
// which must be told every part, follows it from behind. Never recurses.
class TPreOrder {
 public:
  explicit TPreOrder(TMessagePart& root) : current_(&root) {}

  TMessagePart* Current() const { return current_; }
  const TPartPath& Path() const { return path_; }

  void Advance() {
    if (current_ == nullptr) return;
    if (TMessagePart* child = current_->ChildAt(0); child != nullptr) {
      parents_.push_back(current_);
      path_.push_back(1);
      current_ = child;
      return;
    }
    while (!parents_.empty()) {
      // The path holds the 1-based number of the child just left, which is
      // the 0-based index of its next sibling.
      if (TMessagePart* next = parents_.back()->ChildAt(path_.back()); next != nullptr) {
        ++path_.back();
        current_ = next;
        return;
      }
      parents_.pop_back();
      path_.pop_back();
    }
    current_ = nullptr;
  }

 private:
  TMessagePart* current_;
  std::vector<TMessagePart*> parents_;
  TPartPath path_;
};

class TTextWriter final : public TBodyVisitor {
 public:
  TTextWriter(TMailMessage& message, const TTextViewOptions& options, bool derived,
              const TProblemSink& problems)
      : set_(message.HeaderFields().OutputCharset),
        conversion_(message.Conversion()),
        options_(options),
        derived_(derived),
        problems_(problems),
        parts_(message.RootPart()),
        finder_(derived ? MakeDerivedFinder(TMimeTypes::System()) : TDerivedFinder()) {}

  void Run(TMailMessage& message, TMessagePart& start) {
    if (&start == &message.RootPart()) {
      HeaderBlock(message.HeaderFields());
      WalkBody(start, /*chosen=*/false, options_, *this);
    } else if (start.MediaKind == TMediaKind::kMessage && start.ChildAt(0) != nullptr) {
      HeaderBlock(ParsedHeader(*start.ChildAt(0)));
      WalkBody(*start.ChildAt(0), /*chosen=*/false, options_, *this);
    } else {
      WalkBody(start, /*chosen=*/true, options_, *this);
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  // What was written last decides the blank line before the next piece.
  enum class TLast : uint8_t { kStart, kText, kAttachment, kEnd };

  void Separate(bool blank) {
    if (blank) out_.push_back('\n');
  }

  void Field(std::string_view name, std::string_view value) {
    if (value.empty()) return;
    out_ += name;
    out_ += ": ";
    out_ += Printable(value, set_);
    out_.push_back('\n');
  }

  void HeaderBlock(const TMessageHeader& header) {
    Field("From", header.Sender);
    Field("To", JoinedList(header.Recipients));
    Field("Cc", JoinedList(header.CopyRecipients));
    if (const std::string date = DateText(header.DateFields, set_); !date.empty())
      out_ += "Date: " + date + "\n";
    Field("Subject", header.SubjectText);
    out_.push_back('\n');
    last_ = TLast::kStart;
  }

  // The header fields of an enclosed message, read as the message's own.
  TMessageHeader ParsedHeader(const TMessagePart& enclosed) const {
    TMessageHeader header;
    header.OutputCharset = set_;
    header.Conversion = conversion_;
    std::string date_error;  // a Date that does not exist shows as written
    header.ParseHeaders(enclosed.HeaderLines, &date_error);
    return header;
  }

  // Each line made safe, tabs kept.
  void Text(TMessagePart& part, std::string text) override {
    const std::size_t mark = out_.size();
    Separate(last_ != TLast::kStart);
    const bool any = ForEachShownLine(text, [&](std::string_view line) {
      for (;;) {
        const std::size_t tab = line.find('\t');
        out_ += ReplaceUnsafeForDisplay(line.substr(0, tab), set_, '?');
        if (tab == std::string_view::npos) break;
        out_.push_back('\t');
        line.remove_prefix(tab + 1);
      }
      out_.push_back('\n');
    });
    if (any) {
      last_ = TLast::kText;
    } else {
      out_.resize(mark);
    }
    Derived(part);
  }

  void Attachment(TMessagePart& part) override {
    // What --save writes and --list counts, in pieces: never held whole.
    uint64_t size = 0;
    TPartOutput(part, /*is_root=*/false, /*raw=*/false).WriteTo([&](std::string_view block) {
      size += block.size();
    });
    AttachmentLine(AttachmentFileName(part), TypeText(part), size);
    Derived(part);
  }

  void AttachmentLine(std::string_view name, std::string_view type, uint64_t size) {
    Separate(last_ == TLast::kText || last_ == TLast::kEnd);
    std::string line = "[attachment: ";
    if (!name.empty()) line += Printable(name, set_) + ", ";
    line += Printable(type, set_) + ", ";
    line += HumanSize(size);
    out_ += line + "]\n";
    last_ = TLast::kAttachment;
  }

  // The files found inside a part just shown or listed, each an attachment
  // line; the finder is told every part before it, reading none of them.
  void Derived(TMessagePart& part) {
    if (!derived_) return;
    while (parts_.Current() != nullptr && parts_.Current() != &part) {
      finder_.Enter(*parts_.Current(), parts_.Path(), /*scan=*/false);
      parts_.Advance();
    }
    if (parts_.Current() == nullptr) return;
    const TDerivedParts found = finder_.Enter(part, parts_.Path());
    TellDerivedProblems(found, ShortSectionText(parts_.Path(), "..."), problems_);
    parts_.Advance();
    // An embedded message or a signed multipart entity is no file: its own
    // files, which follow it, are what a person saves.
    for (const TDerivedPart& file : found.Parts)
      if (!file.Container) AttachmentLine(file.Name, file.Type, file.Bytes.size());
  }

  void BeginEnclosed(TMessagePart&, TMessagePart& enclosed) override {
    Separate(last_ != TLast::kStart);
    out_ += kEnclosedStart;
    HeaderBlock(ParsedHeader(enclosed));
  }

  void EndEnclosed() override {
    Separate(last_ != TLast::kStart && last_ != TLast::kEnd);
    out_ += kEnclosedEnd;
    last_ = TLast::kEnd;
  }

  const TCharsetId set_;
  const TConversion conversion_;
  const TTextViewOptions& options_;
  const bool derived_;
  const TProblemSink& problems_;
  TPreOrder parts_;
  TDerivedFinder finder_;
  std::string out_;
  TLast last_ = TLast::kStart;
};

}  // namespace

bool TextViewSupports(TCharsetId set) { return UnitWidth(set) == 1; }

std::string TextViewText(TMailMessage& message, TMessagePart& part,
                         const TTextViewOptions& options) {
  return TextViewText(message, part, options, /*derived=*/false, nullptr);
}

std::string TextViewText(TMailMessage& message, TMessagePart& part, const TTextViewOptions& options,
                         bool derived, const TProblemSink& problems) {
  TTextWriter writer(message, options, derived, problems);
  writer.Run(message, part);
  return writer.Take();
}

std::string TextViewText(TMailMessage& message, const TTextViewOptions& options) {
  return TextViewText(message, message.RootPart(), options);
}

void WriteTextView(TMailMessage& message, TMessagePart& part, const TTextViewOptions& options,
                   TOutputBuffer& out) {
  out.Append(TextViewText(message, part, options));
}

void WriteTextView(TMailMessage& message, TMessagePart& part, const TTextViewOptions& options,
                   TOutputBuffer& out, bool derived, const TProblemSink& problems) {
  out.Append(TextViewText(message, part, options, derived, problems));
}

}  // namespace mimesplit
