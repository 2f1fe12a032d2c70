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
  using namespace batch_internal;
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
        part.DecodedContent.Clear();
        AppendChildrenOpening(s);
        pass_on();
      },
      [&](TMessagePart& part) {
        AppendPartClosing(s, part);
        pass_on();
      });
  AppendWarningsMember(s, warnings);
  FinishFlatParts(parts, line, count);
  s += ", \"parts\": [";
  write(s);
  parts += "]}\n";
  write(parts);
}

}  // namespace mimesplit
