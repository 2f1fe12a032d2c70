#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include <app/batch/reassemble.h>
#include <app/views/display_text.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/part_source.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/mime/rfc2231.h>

namespace mimesplit {
namespace {

// A piece as Take copies it: the message is gone by the time it is fed.
struct TPieceCopy {
  std::string Id;
  uint32_t Number = 0;
  std::optional<uint32_t> Total;
  std::string OuterHeader, Body;
};

struct TTaken {
  TSourceInfo Source;
  std::vector<TPieceCopy> Pieces;
};

// A number parameter, or 0 (no number: the collector refuses it) when it is
// missing or no decimal that fits.
uint32_t NumberValue(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The record writer of the run with "reassembled_from" after the source of
// the record's message; every other call as the writer makes it.
class TReassembledWriter final : public TRecordWriter {
 public:
  TReassembledWriter(TRecordWriter& inner, std::string member)
      : inner_(inner), member_(std::move(member)) {}
  void BeginMessage(const TSourceInfo& source, std::string& out) override {
    inner_.BeginMessage(source, out);
    out += member_;
  }
  void Header(const TMessageHeader& header, std::string& out) override {
    inner_.Header(header, out);
  }
  void Body(TMailMessage& message, std::string& out) override { inner_.Body(message, out); }
  void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) override {
    inner_.BeginPart(part, path, out);
  }
  void Saved(const TMessagePart& part, std::string_view where, std::string& out) override {
    inner_.Saved(part, where, out);
  }
  void EndPart(const TMessagePart& part, std::string& out) override { inner_.EndPart(part, out); }
  void EndMessage(const TMessageEnd& end, std::string& out) override {
    inner_.EndMessage(end, out);
  }
  void Error(const TSourceInfo& source, std::string_view error, std::string& out) override {
    inner_.BeginMessage(source, out);
    out += member_;
    // The error record of the writer, less its own opening and source.
    std::string record;
    inner_.Error(source, error, record);
    std::string opening;
    inner_.BeginMessage(source, opening);
    out.append(record, std::min(opening.size(), record.size()));
  }
  void Skipped(const TSourceInfo& source, std::string_view reason, std::string& out) override {
    inner_.Skipped(source, reason, out);
  }

 private:
  TRecordWriter& inner_;
  std::string member_;
};

}  // namespace

TReassembler::TReassembler(std::function<std::unique_ptr<TRecordWriter>()> make_writer,
                           const TMessageRecordOptions& options, TPartialLimits limits)
    : make_writer_(std::move(make_writer)), options_(options), collector_(limits) {}

std::any TReassembler::Take(TMailMessage& message, const TSourceInfo& source) {
  TTaken taken;
  ForEachPart(message.RootPart(), [&](TMessagePart& part, const TPartPath&) {
    if (part.MediaKind != mkMessage || !ascii::EqualsIgnoreCase(part.MediaSubtype, "partial"))
      return;
    const std::optional<std::string_view> whole = PartSourceBytes(part);
    const std::optional<std::string_view> body = PartSourceBody(part);
    if (!whole || !body) return;
    std::string_view content_type;
    const TStringList& lines = part.HeaderLines;
    for (std::size_t i = 0; i < lines.Count(); ++i)
      if (ascii::StartsWithUpper(lines[i], "CONTENT-TYPE:")) content_type = lines[i];
    TPieceCopy piece;
    piece.Id = PlainParameterValue(content_type, "id");
    piece.Number = NumberValue(PlainParameterValue(content_type, "number"));
    if (const std::string total = PlainParameterValue(content_type, "total"); !total.empty())
      if (const uint32_t value = NumberValue(total); value > 0) piece.Total = value;
    // The header runs to where the body begins, its closing empty line
    // with it.
    piece.OuterHeader.assign(
        whole->substr(0, static_cast<std::size_t>(body->data() - whole->data())));
    piece.Body.assign(*body);
    taken.Pieces.push_back(std::move(piece));
  });
  if (taken.Pieces.empty()) return {};
  taken.Source = source;
  return taken;
}

void TReassembler::Follow(std::any taken_any, std::string& out) {
  // The writer's thread has no one to throw to: memory that runs out for a
  // set loses that set, with a warning, and the run goes on.
  const std::size_t mark = out.size();
  try {
    FollowPieces(taken_any, out);
  } catch (const std::bad_alloc&) {
    out.resize(mark);
    warnings_.push_back("message/partial: out of memory; a set was not put together");
  }
}

void TReassembler::FollowPieces(std::any& taken_any, std::string& out) {
  TTaken& taken = std::any_cast<TTaken&>(taken_any);
  for (const TPieceCopy& piece : taken.Pieces) {
    std::optional<std::string> whole =
        collector_.Add({piece.Id, piece.Number, piece.Total, piece.OuterHeader, piece.Body});
    // A piece the collector refused holds no place in its set.
    const std::vector<TPartialFinding> findings = collector_.TakeFindings();
    bool refused = false;
    for (const TPartialFinding& finding : findings) {
      if (finding.Kind == TPartialFindingKind::kDropped ||
          finding.Kind == TPartialFindingKind::kTooLarge)
        sources_.erase(finding.Id);
      if (finding.Id == piece.Id && finding.Number == piece.Number &&
          finding.Kind != TPartialFindingKind::kTotalDisagrees)
        refused = true;
      warnings_.push_back("message/partial: " +
                          ReplaceUnsafeForDisplay(PartialFindingText(finding), csUtf8, '?'));
    }
    if (!refused && !whole) sources_[piece.Id].emplace_back(piece.Number, taken.Source);
    if (!whole) continue;
    std::vector<std::pair<uint32_t, TSourceInfo>> pieces = std::move(sources_[piece.Id]);
    sources_.erase(piece.Id);
    pieces.emplace_back(piece.Number, taken.Source);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::unique_ptr<TRecordWriter> writer = make_writer_();
    // Each source as the writer writes a record's: its opening less "{".
    std::string member = "\"reassembled_from\": [";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string opening;
      writer->BeginMessage(pieces[i].second, opening);
      std::string_view source = opening;
      constexpr std::string_view kOpen = "{\"source\": ";
      if (source.starts_with(kOpen)) source.remove_prefix(kOpen.size());
      while (!source.empty() && (source.back() == ' ' || source.back() == ','))
        source.remove_suffix(1);
      if (i > 0) member += ", ";
      member += source;
    }
    member += "], ";
    TReassembledWriter reassembled(*writer, std::move(member));
    AppendMessageRecord(*whole, taken.Source, options_, reassembled, out);
    ++reassembled_;
  }
}

void TReassembler::Finish(std::string& /*out*/) {
  collector_.Finish();
  for (const TPartialFinding& finding : collector_.TakeFindings()) {
    if (finding.Kind == TPartialFindingKind::kIncomplete) ++incomplete_;
    warnings_.push_back("message/partial: " +
                        ReplaceUnsafeForDisplay(PartialFindingText(finding), csUtf8, '?'));
  }
  sources_.clear();
}

}  // namespace mimesplit
