#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <app/views/display_text.h>
#include <app/views/save_parts.h>
#include <app/views/text_view.h>
#include <app/views/tree_view.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/convert.h>
#include <mimesplit/html/html_text.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {
namespace {

constexpr std::string_view kEnclosedStart = "----- Enclosed message -----\n";
constexpr std::string_view kEnclosedEnd = "----- End of enclosed message -----\n";

bool IsSubtype(const TMessagePart& part, std::string_view subtype) {
  return ascii::EqualsIgnoreCase(part.MediaSubtype, subtype);
}

bool IsHtml(const TMessagePart& part) {
  return part.MediaKind == TMediaKind::kText && IsSubtype(part, "html");
}

// In lower case, as the tree view shows types.
std::string TypeText(const TMessagePart& part) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + std::string(part.MediaSubtype);
  for (char& c : type)
    if (ascii::IsUpper(c)) c = static_cast<char>(c + 32);
  return type.empty() ? std::string("(no type)") : type;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
}

// The text a text part shows, in its OutputCharset, not yet made safe; its
// decoded bytes freed again.
std::string PartText(TMessagePart& part) {
  part.DecodeBody();
  std::string text = std::move(part.DecodedContent.Bytes);
  part.DecodedContent.Clear();
  if (!IsHtml(part)) return text;
  // The HTML reader reads UTF-8 only; the view is in the output set.
  const TCharsetId set = part.OutputCharset;
  if (set == TCharsetId::kUtf8) return HtmlToText(text);
  return ConvertCharset(HtmlToText(ConvertCharset(text, set, TCharsetId::kUtf8)),
                        TCharsetId::kUtf8, set);
}

// What stands for a part of a multipart/alternative: a multipart/related
// its root. Follows first children through multipart/related only, so every
// part is looked through for one alternative at most.
TMessagePart* AlternativeRoot(TMessagePart& part) {
  TMessagePart* p = &part;
  while (p->MediaKind == TMediaKind::kMultipart && IsSubtype(*p, "related") && p->ChildCount() > 0)
    p = p->ChildAt(0);
  return p;
}

// 0 text/plain (a text without a subtype too), 1 text/html, 2 anything else.
int AlternativeClass(const TMessagePart& root) {
  if (root.MediaKind != TMediaKind::kText) return 2;
  if (root.MediaSubtype.empty() || IsSubtype(root, "plain")) return 0;
  if (IsSubtype(root, "html")) return 1;
  return 2;
}

class TTextWriter {
 public:
  TTextWriter(TCharsetId set, TConversion conversion, const TTextViewOptions& options)
      : set_(set), conversion_(conversion), options_(options) {}

  void Run(TMailMessage& message, TMessagePart& start) {
    if (&start == &message.RootPart()) {
      HeaderBlock(message.HeaderFields());
      Walk(start, /*chosen=*/false);
    } else if (start.MediaKind == TMediaKind::kMessage && start.ChildAt(0) != nullptr) {
      HeaderBlock(ParsedHeader(*start.ChildAt(0)));
      Walk(*start.ChildAt(0), /*chosen=*/false);
    } else {
      Walk(start, /*chosen=*/true);
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  // What was written last decides the blank line before the next piece.
  enum class TLast : uint8_t { kStart, kText, kAttachment, kEnd };

  enum class TStep : uint8_t { kShow, kList, kEnd };
  struct TTask {
    TStep Step;
    TMessagePart* Part;
  };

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

  // Appends text line by line, each made safe; tabs kept, a carriage return
  // before a line feed dropped, blank lines at either end left out.
  void Text(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    std::vector<std::string_view> lines;
    // First and last lines holding more than white space.
    std::size_t first = std::string_view::npos, last = 0;
    while (begin < end) {
      std::size_t stop = text.find('\n', begin);
      if (stop == std::string_view::npos) stop = end;
      std::string_view line = text.substr(begin, stop - begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!IsBlank(line)) {
        if (first == std::string_view::npos) first = lines.size();
        last = lines.size();
      }
      lines.push_back(line);
      begin = stop + 1;
    }
    if (first == std::string_view::npos) return;
    Separate(last_ != TLast::kStart);
    for (std::size_t i = first; i <= last; ++i) {
      std::string_view line = lines[i];
      for (;;) {
        const std::size_t tab = line.find('\t');
        out_ += ReplaceUnsafeForDisplay(line.substr(0, tab), set_, '?');
        if (tab == std::string_view::npos) break;
        out_.push_back('\t');
        line.remove_prefix(tab + 1);
      }
      out_.push_back('\n');
    }
    last_ = TLast::kText;
  }

  void Attachment(TMessagePart& part) {
    Separate(last_ == TLast::kText || last_ == TLast::kEnd);
    std::string line = "[attachment: ";
    if (const std::string name = AttachmentFileName(part); !name.empty())
      line += Printable(name, set_) + ", ";
    line += Printable(TypeText(part), set_) + ", ";
    // What --save writes and --list counts, in pieces: never held whole.
    uint64_t size = 0;
    TPartOutput(part, /*is_root=*/false, /*raw=*/false).WriteTo([&](std::string_view block) {
      size += block.size();
    });
    line += HumanSize(size);
    out_ += line + "]\n";
    last_ = TLast::kAttachment;
  }

  // The part a multipart/alternative shows, or null.
  static TMessagePart* Preferred(TMessagePart& alternative, bool prefer_html) {
    TMessagePart* best[3] = {nullptr, nullptr, nullptr};
    for (int32_t i = alternative.ChildCount() - 1; i >= 0; --i) {
      TMessagePart* child = alternative.ChildAt(i);
      TMessagePart* root = AlternativeRoot(*child);
      const int kind = AlternativeClass(*root);
      if (best[kind] != nullptr) continue;
      // Asked only until one of its class is found: each text decoded once.
      if (kind < 2 && IsBlank(PartText(*root))) continue;
      best[kind] = child;
    }
    const int first = prefer_html ? 1 : 0;
    if (best[first] != nullptr) return best[first];
    if (best[1 - first] != nullptr) return best[1 - first];
    return best[2];
  }

  void Show(TMessagePart& part, bool chosen, std::vector<TTask>& tasks) {
    switch (part.MediaKind) {
      case TMediaKind::kMultipart: {
        const int32_t count = part.ChildCount();
        if (IsSubtype(part, "alternative")) {
          if (TMessagePart* shown = Preferred(part, options_.PreferHtml); shown != nullptr)
            tasks.push_back({TStep::kShow, shown});
        } else if (IsSubtype(part, "related")) {
          for (int32_t i = count - 1; i >= 1; --i) tasks.push_back({TStep::kList, part.ChildAt(i)});
          if (count > 0) tasks.push_back({TStep::kShow, part.ChildAt(0)});
        } else {
          for (int32_t i = count - 1; i >= 0; --i) tasks.push_back({TStep::kShow, part.ChildAt(i)});
        }
        return;
      }
      case TMediaKind::kMessage: {
        TMessagePart* enclosed = part.ChildAt(0);
        if (enclosed == nullptr) return Attachment(part);
        Separate(last_ != TLast::kStart);
        out_ += kEnclosedStart;
        HeaderBlock(ParsedHeader(*enclosed));
        tasks.push_back({TStep::kEnd, nullptr});
        tasks.push_back({TStep::kShow, enclosed});
        return;
      }
      case TMediaKind::kText:
        if (chosen || part.DispositionType != "ATTACHMENT") return Text(PartText(part));
        return Attachment(part);
      case TMediaKind::kBinary:
        return Attachment(part);
    }
  }

  void Walk(TMessagePart& start, bool chosen) {
    std::vector<TTask> tasks;
    Show(start, chosen, tasks);
    while (!tasks.empty()) {
      const TTask task = tasks.back();
      tasks.pop_back();
      switch (task.Step) {
        case TStep::kShow:
          Show(*task.Part, /*chosen=*/false, tasks);
          break;
        case TStep::kList:
          // A resource of a multipart/related; a container there reads as usual.
          if (task.Part->MediaKind == TMediaKind::kMultipart ||
              task.Part->MediaKind == TMediaKind::kMessage)
            Show(*task.Part, /*chosen=*/false, tasks);
          else
            Attachment(*task.Part);
          break;
        case TStep::kEnd:
          Separate(last_ != TLast::kStart && last_ != TLast::kEnd);
          out_ += kEnclosedEnd;
          last_ = TLast::kEnd;
          break;
      }
    }
  }

  const TCharsetId set_;
  const TConversion conversion_;
  const TTextViewOptions& options_;
  std::string out_;
  TLast last_ = TLast::kStart;
};

}  // namespace

bool TextViewSupports(TCharsetId set) { return UnitWidth(set) == 1; }

std::string TextViewText(TMailMessage& message, TMessagePart& part,
                         const TTextViewOptions& options) {
  TTextWriter writer(message.HeaderFields().OutputCharset, message.Conversion(), options);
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

}  // namespace mimesplit
