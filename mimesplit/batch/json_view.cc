#include <string>

#include <mimesplit/batch/internal/json_record.h>
#include <mimesplit/batch/json_view.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {
namespace {

// What the view hands on at once.
constexpr std::size_t kPiece = 1 << 16;

}  // namespace

void WriteJsonMessage(TMailMessage& message, const std::vector<std::string>& warnings,
                      const std::function<void(std::string_view bytes)>& write) {
  WriteJsonMessage(message, warnings, write, TJsonViewOptions());
}

void WriteJsonMessage(TMailMessage& message, const std::vector<std::string>& warnings,
                      const std::function<void(std::string_view bytes)>& write,
                      const TJsonViewOptions& options) {
  using namespace batch_internal;
  TDerivedFinder finder(options.DerivedTypes);
  std::vector<std::string> shown = warnings;
  std::vector<uint64_t> derived_line;
  std::vector<bool> filled;
  bool open = false;
  const auto problem = [&](std::string section, std::string detail) {
    const TFinding finding{TFindingKind::kDerivedProblem, std::move(section), std::nullopt,
                           std::move(detail)};
    if (options.Problem) options.Problem(finding);
    shown.push_back(FindingText(finding));
  };
  std::string s = "{";
  AppendHeaderMember(s, message.HeaderFields());
  // The flat parts follow the warnings, so they wait here while the tree goes
  // out: some 300 bytes a part, of the order of the tree itself.
  std::string parts;
  std::vector<uint64_t> line;
  uint64_t count = 0;
  const auto pass_on = [&] {
    if (s.size() < kPiece) return;
    write(s);
    s.clear();
  };
  ForEachPart(
      message.RootPart(),
      [&](TMessagePart& part, const TPartPath& path) {
        AppendPartSeparator(s, path);
        part.DecodeBody();
        AppendPartMembers(s, part);
        AppendFlatPart(parts, part, path, line, count);
        if (options.Derived) {
          AppendNoDerivedFrom(s);
          AppendNoDerivedFrom(parts);
        }
        part.DecodedContent.Clear();
        AppendChildrenOpening(s);
        if (options.Derived) {
          TDerivedParts found = finder.Enter(part, path);
          const std::string leaf = ShortSectionText(path, "...");
          for (std::string& text : found.Problems) problem(leaf, std::move(text));
          for (TDerivedPart& derived : found.Parts) {
            AppendTreeDerivedPart(s, derived, path, filled, open);
            AppendFlatDerivedPart(parts, derived, path, line, derived_line, count);
            for (std::string& text : derived.Problems)
              problem(leaf + derived.Section, std::move(text));
            std::string().swap(derived.Bytes);
            pass_on();
          }
          CloseTreeDerivedParts(s, filled, open);
        }
        pass_on();
      },
      [&](TMessagePart& part) {
        AppendPartClosing(s, part);
        pass_on();
      });
  AppendWarningsMember(s, shown);
  FinishFlatParts(parts, line, count);
  s += ", \"parts\": [";
  write(s);
  parts += "]}\n";
  write(parts);
}

}  // namespace mimesplit
