#include <string>

#include <app/views/display_text.h>
#include <app/views/json_view.h>
#include <app/views/list_view.h>
#include <app/views/sections.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {
namespace {

std::string Lowered(std::string text) {
  for (char& c : text) c = ascii::ToLower(c);
  return text;
}

// A field of the tab-separated form: nothing that ends a field or a line,
// nothing that drives a terminal.
std::string Field(std::string_view text, TCharsetId set) {
  if (UnitWidth(set) > 1) set = csUtf8;
  return IsSafeForDisplay(text, set) ? std::string(text) : ReplaceUnsafeForDisplay(text, set, '_');
}

void AppendJsonOrNull(std::string& out, std::string_view text) {
  if (text.empty())
    out += "null";
  else
    AppendJsonString(out, text);
}

}  // namespace

void WriteListView(TMailMessage& message, const TSaveOptions& options, bool json,
                   TOutputBuffer& out) {
  WriteListView(message, options, json, out, nullptr);
}

void WriteListView(TMailMessage& message, const TSaveOptions& options, bool json,
                   TOutputBuffer& out, const TProblemSink& problems) {
  std::string line;  // its room kept from part to part
  // A carrier's name is bytes of no stated set: shown only when safe both as
  // UTF-8 and in the set of the view, where a byte of a UTF-8 character can
  // be a C1 control (0x9B is CSI to a Latin-1 terminal).
  const TCharsetId shown_in = message.RootPart().OutputCharset;
  const auto carried = [&](std::string_view text) { return Field(Field(text, csUtf8), shown_in); };
  // A derived part's line: the same fields, its origin as a sixth.
  auto derived = [&](const TPartPath& path, const TDerivedPart& part) {
    line.clear();
    if (json) {
      line += "{\"section\":";
      AppendJsonString(line, ShortSectionText(path, "...") + part.Section);
      line += ",\"type\":";
      AppendJsonOrNull(line, part.Type);
      line += ",\"size\":" + std::to_string(part.Bytes.size());
      line += ",\"disposition\":null,\"name\":";
      AppendJsonOrNull(line, part.Name);
      line += ",\"derived_from\":";
      AppendJsonString(line, DerivedKindName(part.Kind));
      line += "}\n";
      out.Append(line);
      return;
    }
    line += ShortSectionText(path, "...");
    line += part.Section;
    line += '\t';
    line += carried(part.Type);
    line += '\t';
    line += std::to_string(part.Bytes.size());
    line += "\t\t";
    line += carried(part.Name);
    line += '\t';
    line += DerivedKindName(part.Kind);
    line += '\n';
    out.Append(line);
  };
  WalkSavedParts(
      message.RootPart(), options,
      [&](TMessagePart& part, const TPartPath& path) {
        // Shortened past the full depth, as in the tree view: output stays linear.
        const std::string section = ShortSectionText(path, "...");
        const std::string type = PartTypeText(part);
        const std::string disposition = Lowered(part.DispositionType);
        const std::string name = AttachmentFileName(part);
        std::size_t size;
        {
          TPartOutput bytes(part, options);
          size = bytes.Bytes().size();
        }
        line.clear();
        if (json) {
          line += "{\"section\":";
          AppendJsonString(line, section);
          line += ",\"type\":";
          AppendJsonOrNull(line, type);
          line += ",\"size\":" + std::to_string(size);
          line += ",\"disposition\":";
          AppendJsonOrNull(line, disposition);
          line += ",\"name\":";
          AppendJsonOrNull(line, name);
          if (options.Derived) line += ",\"derived_from\":null";
          line += "}\n";
        } else {
          line += section;
          line += '\t';
          line += Field(type, csUtf8);
          line += '\t';
          line += std::to_string(size);
          line += '\t';
          line += Field(disposition, csUtf8);
          line += '\t';
          line += Field(name, part.OutputCharset);
          // With derived parts every line has the sixth field, empty for a MIME
          // part.
          if (options.Derived) line += '\t';
          line += '\n';
        }
        out.Append(line);
      },
      derived, problems);
}

}  // namespace mimesplit
