#include <mimesplit/batch/internal/derived_walk.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit::batch_internal {

void TDerivedWalk::Enter(TMessagePart& part, const TPartPath& path, TRecordWriter& writer,
                         TMessageWork* work, std::string& out) {
  if (!on_) return;
  // A multipart is entered too: it is how an AppleDouble pair is known.
  TDerivedParts found = finder_.Enter(part, path);
  if (found.Parts.empty() && found.Problems.empty()) return;
  const std::string leaf = ShortSectionText(path, "...");
  for (std::string& problem : found.Problems)
    problems_.push_back({TFindingKind::kDerivedProblem, leaf, std::nullopt, std::move(problem)});
  for (TDerivedPart& derived : found.Parts) {
    const std::string section = leaf + derived.Section;
    writer.DerivedPart(path, derived, out);
    if (work != nullptr) {
      const std::string where = work->DerivedLeaf(path, derived);
      if (!where.empty()) writer.DerivedSaved(where, out);
    }
    for (std::string& problem : derived.Problems)
      problems_.push_back(
          {TFindingKind::kDerivedProblem, section, std::nullopt, std::move(problem)});
    // Each file is let go once told, so a leaf's files never stand twice.
    std::string().swap(derived.Bytes);
  }
}

const std::vector<TFinding>& TDerivedWalk::Findings(const std::vector<TFinding>& message) {
  if (problems_.empty()) return message;
  all_ = message;
  all_.insert(all_.end(), problems_.begin(), problems_.end());
  return all_;
}

void TDerivedWalk::AddWarnings(std::vector<std::string>& warnings) const {
  for (const TFinding& problem : problems_) warnings.push_back(FindingText(problem));
}

}  // namespace mimesplit::batch_internal
