#include "mimesplit/derived/partial.h"

#include <iterator>
#include <utility>

namespace mimesplit {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// A header field: its name, lower-cased (empty for a line without a colon),
// and its lines as they stand, continuation lines and line ends included.
struct TField {
  std::string Name;
  std::string_view Text;
};

// The fields of the header at the front of text, up to its first empty
// line; *end receives where that empty line starts (text.size() when there
// is none).
std::vector<TField> Fields(std::string_view text, std::size_t* end) {
  std::vector<TField> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(at, next - at);
    if (line == "\n" || line == "\r\n" || line == "\r") break;
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      const std::string_view& last = fields.back().Text;
      fields.back().Text = std::string_view(last.data(), last.size() + line.size());
    } else {
      const std::size_t colon = line.find(':');
      std::string_view name =
          colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      fields.push_back({LowerCased(name), line});
    }
    at = next;
  }
  *end = at;
  return fields;
}

// The fields the enclosed message gives and the outer header does not.
bool FromEnclosed(std::string_view lower_name) {
  return lower_name.starts_with("content-") || lower_name == "subject" ||
         lower_name == "message-id" || lower_name == "encrypted" || lower_name == "mime-version";
}

}  // namespace

std::string ReassemblePartial(std::string_view outer_header,
                              const std::vector<std::string_view>& pieces) {
  const std::string_view first = pieces.empty() ? std::string_view() : pieces[0];
  std::size_t outer_end = 0, enclosed_end = 0;
  const std::vector<TField> outer = Fields(outer_header, &outer_end);
  const std::vector<TField> enclosed = Fields(first, &enclosed_end);
  const std::string_view rest = first.substr(enclosed_end);
  // A field cut off without its line end (a header given without its last
  // one) gets the enclosed message's.
  const std::string_view line_end = rest.starts_with("\r\n") ? "\r\n"
                                    : rest.starts_with("\n") ? "\n"
                                                             : "\r\n";

  // The enclosed fields taken over, by name, each name's in their order.
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < enclosed.size(); ++i)
    if (FromEnclosed(enclosed[i].Name)) by_name[enclosed[i].Name].push_back(i);

  std::size_t size = rest.size() + outer_header.size() + first.size();
  for (std::size_t i = 1; i < pieces.size(); ++i) size += pieces[i].size();
  std::string out;
  out.reserve(size + 2 * line_end.size() * (outer.size() + 1));
  const auto append_field = [&](std::string_view text) {
    out += text;
    if (!text.ends_with('\n')) out += line_end;
  };
  std::vector<bool> placed(enclosed.size(), false);
  for (const TField& field : outer) {
    if (!FromEnclosed(field.Name)) {
      append_field(field.Text);
      continue;
    }
    const auto found = by_name.find(field.Name);
    if (found == by_name.end()) continue;
    for (std::size_t i : found->second) {
      append_field(enclosed[i].Text);
      placed[i] = true;
    }
    by_name.erase(found);
  }
  for (std::size_t i = 0; i < enclosed.size(); ++i)
    if (!placed[i] && FromEnclosed(enclosed[i].Name)) append_field(enclosed[i].Text);
  out += rest;
  for (std::size_t i = 1; i < pieces.size(); ++i) out += pieces[i];
  return out;
}

TPartialCollector::TPartialCollector(TPartialLimits limits) : limits_(limits) {}

void TPartialCollector::Finding(TPartialFindingKind kind, std::string_view id, uint32_t number,
                                std::string detail) {
  findings_.push_back({kind, std::string(id), number, std::move(detail)});
}

void TPartialCollector::Drop(const std::string& id, TPartialFindingKind kind, uint32_t number,
                             std::string detail) {
  const auto found = sets_.find(id);
  if (found == sets_.end()) return;
  Finding(kind, id, number, std::move(detail));
  held_bytes_ -= found->second.Bytes;
  ages_.erase(found->second.Age);
  sets_.erase(found);
}

std::optional<std::string> TPartialCollector::Add(const TPartialPiece& piece) {
  if (piece.Number == 0) {
    Finding(TPartialFindingKind::kBadNumber, piece.Id, 0, "number 0");
    return std::nullopt;
  }
  const std::string id(piece.Id);
  // A set is made only for a piece it keeps, so a refused piece never holds
  // anything.
  auto slot = sets_.find(id);
  std::optional<uint32_t> total = piece.Total;
  if (slot != sets_.end()) {
    TSet& set = slot->second;
    if (piece.Total && !set.Total) {
      set.Total = piece.Total;
      // Pieces met before the total that lie past it.
      for (auto past = set.Pieces.upper_bound(*set.Total); past != set.Pieces.end();) {
        Finding(TPartialFindingKind::kNumberPastTotal, id, past->first,
                "total " + std::to_string(*set.Total));
        const std::size_t bytes =
            past->second.size() + (past->first == 1 ? set.OuterHeader.size() : 0);
        set.Bytes -= bytes;
        held_bytes_ -= bytes;
        past = set.Pieces.erase(past);
      }
    } else if (piece.Total && *set.Total != *piece.Total) {
      Finding(TPartialFindingKind::kTotalDisagrees, id, piece.Number,
              "total " + std::to_string(*piece.Total) + ", not " + std::to_string(*set.Total));
    }
    total = set.Total;
  }
  if (total && piece.Number > *total) {
    Finding(TPartialFindingKind::kNumberPastTotal, id, piece.Number,
            "total " + std::to_string(*total));
    return std::nullopt;
  }
  if (slot != sets_.end() && slot->second.Pieces.contains(piece.Number)) {
    Finding(TPartialFindingKind::kDuplicate, id, piece.Number, {});
    return std::nullopt;
  }
  const std::size_t size = piece.Body.size() + (piece.Number == 1 ? piece.OuterHeader.size() : 0);
  // The id is kept twice: the key and its place in ages_.
  const std::size_t set_bytes = slot != sets_.end() ? slot->second.Bytes : 2 * id.size();
  if (size + set_bytes > limits_.MaxBytes) {
    const std::string detail =
        std::to_string(size) + " bytes, limit " + std::to_string(limits_.MaxBytes);
    if (slot != sets_.end()) {
      Drop(id, TPartialFindingKind::kTooLarge, piece.Number, detail);
    } else {
      Finding(TPartialFindingKind::kTooLarge, id, piece.Number, detail);
    }
    return std::nullopt;
  }
  if (slot == sets_.end()) {
    slot = sets_.try_emplace(id).first;
    ages_.push_back(id);
    slot->second.Age = std::prev(ages_.end());
    slot->second.Total = piece.Total;
    slot->second.Bytes = set_bytes;
    held_bytes_ += set_bytes;
  }
  TSet& set = slot->second;
  // Room for it: the oldest sets go first, this one too if it is the oldest.
  while (held_bytes_ + size > limits_.MaxBytes || sets_.size() > limits_.MaxOpenSets) {
    const std::string oldest = ages_.front();
    const bool self = oldest == id;
    Drop(oldest, TPartialFindingKind::kDropped, 0,
         held_bytes_ + size > limits_.MaxBytes
             ? "bytes limit " + std::to_string(limits_.MaxBytes)
             : "open sets limit " + std::to_string(limits_.MaxOpenSets));
    if (self) return std::nullopt;
  }
  set.Pieces.emplace(piece.Number, std::string(piece.Body));
  if (piece.Number == 1) set.OuterHeader.assign(piece.OuterHeader);
  set.Bytes += size;
  held_bytes_ += size;
  if (!set.Total || set.Pieces.size() != *set.Total) return std::nullopt;

  std::vector<std::string_view> bodies;
  bodies.reserve(set.Pieces.size());
  for (const auto& [number, body] : set.Pieces) bodies.push_back(body);
  std::string message = ReassemblePartial(set.OuterHeader, bodies);
  held_bytes_ -= set.Bytes;
  ages_.erase(set.Age);
  sets_.erase(slot);
  return message;
}

void TPartialCollector::Finish() {
  for (const std::string& id : ages_) {
    const TSet& set = sets_.at(id);
    std::string detail = std::to_string(set.Pieces.size()) + " of ";
    detail += set.Total ? std::to_string(*set.Total) : std::string("an unknown number of");
    detail += " pieces";
    Finding(TPartialFindingKind::kIncomplete, id, 0, std::move(detail));
  }
  sets_.clear();
  ages_.clear();
  held_bytes_ = 0;
}

std::vector<TPartialFinding> TPartialCollector::TakeFindings() {
  return std::exchange(findings_, {});
}

std::string PartialFindingText(const TPartialFinding& finding) {
  std::string text;
  switch (finding.Kind) {
    case TPartialFindingKind::kBadNumber:
      text = "bad piece number";
      break;
    case TPartialFindingKind::kDuplicate:
      text = "duplicate piece";
      break;
    case TPartialFindingKind::kTotalDisagrees:
      text = "total disagrees";
      break;
    case TPartialFindingKind::kNumberPastTotal:
      text = "piece past the total";
      break;
    case TPartialFindingKind::kDropped:
      text = "set dropped";
      break;
    case TPartialFindingKind::kTooLarge:
      text = "piece too large";
      break;
    case TPartialFindingKind::kIncomplete:
      text = "incomplete set";
      break;
  }
  if (finding.Number != 0) text += " " + std::to_string(finding.Number);
  if (!finding.Detail.empty()) text += " (" + finding.Detail + ")";
  return text + " of set " + finding.Id;
}

}  // namespace mimesplit
