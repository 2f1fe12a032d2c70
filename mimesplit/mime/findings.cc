#include <mimesplit/mime/findings.h>

namespace mimesplit {
namespace {

std::string ShownName(std::string_view declared) {
  constexpr std::size_t kShownName = 64;
  std::string name;
  for (std::size_t i = 0; i < declared.size() && i < kShownName; ++i) {
    const unsigned char c = static_cast<unsigned char>(declared[i]);
    name.push_back(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  if (declared.size() > kShownName) name += "...";
  return name;
}

}  // namespace

std::string_view FindingKindName(TFindingKind kind) {
  switch (kind) {
    case TFindingKind::kNoSuchDate:
      return "no_such_date";
    case TFindingKind::kNulByte:
      return "nul_byte";
    case TFindingKind::kLooksLikeMbox:
      return "looks_like_mbox";
    case TFindingKind::kUnknownCharset:
      return "unknown_charset";
    case TFindingKind::kPartLimit:
      return "part_limit";
    case TFindingKind::kUnclosedMultipart:
      return "unclosed_multipart";
    case TFindingKind::kDerivedProblem:
      return "derived_problem";
  }
  return "other";
}

std::string FindingText(const TFinding& finding) {
  switch (finding.Kind) {
    case TFindingKind::kNoSuchDate:
      return "the Date names a day that does not exist (" + finding.Detail +
             "); everything else is shown";
    case TFindingKind::kNulByte:
      return "a NUL byte at offset " + std::to_string(finding.Offset.value_or(0)) +
             " ends the text; nothing after it is read";
    case TFindingKind::kLooksLikeMbox:
      return "looks like an mbox of " + finding.Detail + " messages; showing the first";
    case TFindingKind::kUnknownCharset: {
      const std::string where =
          finding.Section.empty() ? std::string("the header") : "section " + finding.Section;
      return "unknown character set " + ShownName(finding.Detail) + " in " + where +
             "; bytes passed unconverted";
    }
    case TFindingKind::kPartLimit:
      return finding.Detail;
    case TFindingKind::kUnclosedMultipart: {
      const std::string at =
          finding.Offset ? " at offset " + std::to_string(*finding.Offset) : std::string();
      return "section " + finding.Section + " (" + ShownName(finding.Detail) + ") ends" + at +
             " without its closing delimiter; the message may be truncated";
    }
    case TFindingKind::kDerivedProblem:
      return "section " + finding.Section + ": " + finding.Detail;
  }
  return finding.Detail;
}

}  // namespace mimesplit
