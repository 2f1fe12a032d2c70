#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/convert.h>
#include <mimesplit/html/html_text.h>
#include <mimesplit/textview/body_text.h>

namespace mimesplit {
namespace {

bool IsSubtype(const TMessagePart& part, std::string_view subtype) {
  return ascii::EqualsIgnoreCase(part.MediaSubtype, subtype);
}

bool IsHtml(const TMessagePart& part) {
  return part.MediaKind == TMediaKind::kText && IsSubtype(part, "html");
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

// The part a multipart/alternative shows, or null.
TMessagePart* Preferred(TMessagePart& alternative, bool prefer_html) {
  TMessagePart* best[3] = {nullptr, nullptr, nullptr};
  for (int32_t i = alternative.ChildCount() - 1; i >= 0; --i) {
    TMessagePart* child = alternative.ChildAt(i);
    TMessagePart* root = AlternativeRoot(*child);
    const int kind = AlternativeClass(*root);
    if (best[kind] != nullptr) continue;
    // Asked only until one of its class is found: each text decoded once.
    if (kind < 2 && IsBlankLine(ShownText(*root))) continue;
    best[kind] = child;
  }
  const int first = prefer_html ? 1 : 0;
  if (best[first] != nullptr) return best[first];
  if (best[1 - first] != nullptr) return best[1 - first];
  return best[2];
}

class TWalk {
 public:
  TWalk(const TBodyTextOptions& options, TBodyVisitor& visitor)
      : options_(options), visitor_(visitor) {}

  void Run(TMessagePart& start, bool chosen) {
    Show(start, chosen);
    while (!tasks_.empty()) {
      const TTask task = tasks_.back();
      tasks_.pop_back();
      switch (task.Step) {
        case TStep::kShow:
          Show(*task.Part, /*chosen=*/false);
          break;
        case TStep::kList:
          // A resource of a multipart/related; a container there reads as usual.
          if (task.Part->MediaKind == TMediaKind::kMultipart ||
              task.Part->MediaKind == TMediaKind::kMessage)
            Show(*task.Part, /*chosen=*/false);
          else
            visitor_.Attachment(*task.Part);
          break;
        case TStep::kEnd:
          visitor_.EndEnclosed();
          break;
      }
    }
  }

 private:
  enum class TStep : uint8_t { kShow, kList, kEnd };
  struct TTask {
    TStep Step;
    TMessagePart* Part;
  };

  void Show(TMessagePart& part, bool chosen) {
    switch (part.MediaKind) {
      case TMediaKind::kMultipart: {
        const int32_t count = part.ChildCount();
        if (IsSubtype(part, "alternative")) {
          if (TMessagePart* shown = Preferred(part, options_.PreferHtml); shown != nullptr)
            tasks_.push_back({TStep::kShow, shown});
        } else if (IsSubtype(part, "related")) {
          for (int32_t i = count - 1; i >= 1; --i)
            tasks_.push_back({TStep::kList, part.ChildAt(i)});
          if (count > 0) tasks_.push_back({TStep::kShow, part.ChildAt(0)});
        } else {
          for (int32_t i = count - 1; i >= 0; --i)
            tasks_.push_back({TStep::kShow, part.ChildAt(i)});
        }
        return;
      }
      case TMediaKind::kMessage: {
        TMessagePart* enclosed = part.ChildAt(0);
        if (enclosed == nullptr) return visitor_.Attachment(part);
        visitor_.BeginEnclosed(part, *enclosed);
        tasks_.push_back({TStep::kEnd, nullptr});
        tasks_.push_back({TStep::kShow, enclosed});
        return;
      }
      case TMediaKind::kText:
        if (chosen || part.DispositionType != "ATTACHMENT")
          return visitor_.Text(part, ShownText(part));
        return visitor_.Attachment(part);
      case TMediaKind::kBinary:
        return visitor_.Attachment(part);
    }
  }

  const TBodyTextOptions& options_;
  TBodyVisitor& visitor_;
  std::vector<TTask> tasks_;
};

// The texts alone, one blank line between them.
class TBodyTextCollector final : public TBodyVisitor {
 public:
  void Text(TMessagePart&, std::string text) override {
    const std::size_t mark = out_.size();
    if (!out_.empty()) out_.push_back('\n');
    const bool any = ForEachShownLine(text, [&](std::string_view line) {
      out_ += line;
      out_.push_back('\n');
    });
    if (!any) out_.resize(mark);
  }
  void Attachment(TMessagePart&) override {}
  void BeginEnclosed(TMessagePart&, TMessagePart&) override {}
  void EndEnclosed() override {}

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
}

std::string ShownText(TMessagePart& part) {
  part.DecodeBody();
  std::string text = part.DecodedContent.TakeBytes();
  part.DecodedContent.Clear();
  if (!IsHtml(part)) return text;
  // The HTML reader reads UTF-8 only; the text is in the output set.
  const TCharsetId set = part.OutputCharset;
  if (set == TCharsetId::kUtf8) return HtmlToText(text);
  return ConvertCharset(HtmlToText(ConvertCharset(text, set, TCharsetId::kUtf8)), TCharsetId::kUtf8,
                        set);
}

void WalkBody(TMessagePart& start, bool chosen, const TBodyTextOptions& options,
              TBodyVisitor& visitor) {
  TWalk(options, visitor).Run(start, chosen);
}

std::string BestBodyText(TMailMessage& message, const TBodyTextOptions& options) {
  TBodyTextCollector collector;
  WalkBody(message.RootPart(), /*chosen=*/false, options, collector);
  return collector.Take();
}

}  // namespace mimesplit
