#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <app/views/display_text.h>
#include <app/views/json_view.h>
#include <app/views/save_parts.h>
#include <app/views/sections.h>
#include <app/views/tree_view.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/encoded_words.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/mime/rfc2231.h>
#include <mimesplit/text/iso_date.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

std::string Padded(int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

void AppendField(std::string& out, std::string_view name, std::string_view value, TCharsetId set) {
  if (value.empty()) return;
  out += name;
  out += ": ";
  out += Printable(value, set);
  out.push_back('\n');
}

// In lower case, as mail tools show types, whatever case the header used.
std::string TypeText(const TMessagePart& part) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + part.MediaSubtype;
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return type.empty() ? std::string("(no type)") : type;
}

// " subject=... from=..." of the message a message/rfc822 part encloses,
// read as the header reading reads them: the last of each wins.
std::string EnclosedSummary(const TMessagePart& part) {
  const TMessagePart* enclosed = part.ChildAt(0);
  if (enclosed == nullptr) return std::string();
  std::string subject, from;
  const TStringList& lines = enclosed->HeaderLines;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    if (ascii::StartsWithUpper(lines[i], "FROM:"))
      from = DecodeEncodedWords(TextAfter(lines[i], ":"), enclosed->OutputCharset);
    else if (ascii::StartsWithUpper(lines[i], "SUBJECT:"))
      subject = DecodeEncodedWords(TextAfter(lines[i], ":"), enclosed->OutputCharset);
  }
  std::string summary;
  if (!subject.empty()) summary += "  subject=\"" + Printable(subject, part.OutputCharset) + "\"";
  if (!from.empty()) summary += "  from=\"" + Printable(from, part.OutputCharset) + "\"";
  return summary;
}

bool IsPartial(const TMessagePart& part) {
  return part.MediaKind == mkMessage && ascii::EqualsIgnoreCase(part.MediaSubtype, "partial");
}

// "  id="..." number=2 total=3" of a message/partial part, from its last
// Content-Type line; each value as sent, made safe to show.
std::string PartialSummary(const TMessagePart& part, TCharsetId set) {
  const TStringList& lines = part.HeaderLines;
  std::string_view content_type;
  for (std::size_t i = 0; i < lines.Count(); ++i)
    if (ascii::StartsWithUpper(lines[i], "CONTENT-TYPE:")) content_type = lines[i];
  std::string summary;
  const std::string id = PlainParameterValue(content_type, "id");
  summary += "  id=\"" + Printable(id, set) + "\"";
  for (const std::string_view name : {"number", "total"}) {
    const std::string value = PlainParameterValue(content_type, name);
    if (value.empty()) continue;
    const bool digits = value.find_first_not_of("0123456789") == std::string::npos;
    summary += "  " + std::string(name) + "=";
    summary += digits ? value : "\"" + Printable(value, set) + "\"";
  }
  return summary;
}

}  // namespace

std::string JoinedList(const TStringList& list) {
  std::string joined;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) joined += ", ";
    joined += list[i];
  }
  return joined;
}

// The sender's own zone, so the view reads the same on every machine.
std::string DateText(const TMailDateFields& date, TCharsetId set) {
  const std::string iso = IsoMailDate(date);
  if (iso.empty()) return Printable(date.Text, set);
  // "2019-04-01T07:55:00+02:00" as "2019-04-01 07:55:00 +02:00".
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " " + iso.substr(19);
}

std::string FormatDateTime(double value) {
  // Days 1 January 0001 and 31 December 9999 as serials.
  constexpr double kFirst = -693593, kLast = 2958466;
  if (!std::isfinite(value) || value < kFirst || value >= kLast) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  int64_t day = static_cast<int64_t>(std::trunc(value));
  int64_t milliseconds = std::llround(std::fabs(value - static_cast<double>(day)) * 86400000.0);
  int64_t seconds = (milliseconds + 500) / 1000;
  if (seconds >= 86400) {
    // Rounded up to the next midnight; a negative serial runs towards it too.
    seconds -= 86400;
    day += value < 0 ? -1 : 1;
  }
  // Civil date of a day count (proleptic Gregorian), counted from 1 March of
  // year 0 in eras of 400 years. Serial day 0 is 30 December 1899, which lies
  // 693899 days after 1 March 0000.
  int64_t z = day + 693899;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++year;
  return Padded(year, 4) + "-" + Padded(m, 2) + "-" + Padded(d, 2) + " " +
         Padded(seconds / 3600, 2) + ":" + Padded(seconds / 60 % 60, 2) + ":" +
         Padded(seconds % 60, 2);
}

std::string HumanSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  long double scaled = static_cast<long double>(bytes) / 1024;
  while (scaled >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    scaled /= 1024;
    ++unit;
  }
  // Tenths computed by hand: the locale's decimal separator must not leak in.
  uint64_t tenths = static_cast<uint64_t>(std::llround(scaled * 10));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string Printable(std::string_view text, TCharsetId set) {
  // The view's labels are single bytes, so no terminal reads a UCS view as
  // units: its bytes are what reach the screen.
  if (UnitWidth(set) > 1) set = csIso1;
  return ReplaceUnsafeForDisplay(text, set, '?');
}

void WriteTreeView(TMailMessage& message, std::string_view ellipsis, TOutputBuffer& out) {
  WriteTreeView(message, ellipsis, out, false, nullptr);
}

void WriteTreeView(TMailMessage& message, std::string_view ellipsis, TOutputBuffer& out,
                   bool derived, const TProblemSink& problems) {
  const TMessageHeader& header = message.HeaderFields();
  const TCharsetId set = header.OutputCharset;
  std::string s;
  AppendField(s, "From", header.Sender, set);
  AppendField(s, "To", JoinedList(header.Recipients), set);
  AppendField(s, "Cc", JoinedList(header.CopyRecipients), set);
  AppendField(s, "Subject", header.SubjectText, set);
  if (const std::string date = DateText(header.DateFields, set); !date.empty())
    s += "Date: " + date + "\n";
  AppendField(s, "Organization", header.OrganizationText, set);
  AppendField(s, "X-Mailer", header.MailerName, set);
  s += "\nParts:\n";
  out.Append(s);

  std::string line;  // its room kept from part to part
  TDerivedFinder finder = derived ? MakeDerivedFinder(TMimeTypes::System()) : TDerivedFinder();
  // The parts of each embedded message below it: counted in one pass, the
  // open container of each depth kept.
  std::vector<std::size_t> counts, open;
  auto write_derived = [&](const TPartPath& path, const TDerivedParts& found) {
    counts.assign(found.Parts.size(), 0);
    open.clear();
    for (std::size_t i = 0; i < found.Parts.size(); ++i) {
      const std::size_t depth = found.Parts[i].Depth;
      open.resize(depth, SIZE_MAX);
      if (depth >= 2 && open[depth - 2] != SIZE_MAX) ++counts[open[depth - 2]];
      open[depth - 1] = found.Parts[i].Container ? i : SIZE_MAX;
    }
    const std::string section = ShortSectionText(path, ellipsis);
    for (std::size_t i = 0; i < found.Parts.size(); ++i) {
      const TDerivedPart& part = found.Parts[i];
      line.clear();
      const std::size_t depth = path.size() + part.Depth;
      line.append(2 * (depth < kFullSectionDepth ? depth : kFullSectionDepth), ' ');
      line += section;
      line += part.Section;
      // A carrier's name is bytes of no stated set: shown only when safe both
      // as UTF-8 and in the view's set, where a byte of a UTF-8 character can
      // be a C1 control (0x9B is CSI to a Latin-1 terminal).
      line += "  " + Printable(Printable(part.Type, csUtf8), set);
      if (!part.Name.empty())
        line += "  name=\"" + Printable(Printable(part.Name, csUtf8), set) + "\"";
      line += "  derived_from=";
      line += DerivedKindName(part.Kind);
      for (const std::string& signer : part.Signers)
        line += "  signer=\"" +
                (signer.empty() ? std::string("(not included)")
                                : Printable(Printable(signer, csUtf8), set)) +
                "\"";
      if (part.Container)
        line += "  " + std::to_string(counts[i]) + (counts[i] == 1 ? " part" : " parts");
      else
        line += "  " + HumanSize(part.Bytes.size());
      line.push_back('\n');
      out.Append(line);
    }
  };
  TDerivedParts found;
  ForEachPart(message.RootPart(), [&](TMessagePart& part, const TPartPath& path) {
    line.clear();
    const TCharsetId shown_in = part.OutputCharset;
    const std::size_t depth = path.size();
    line.append(2 * (depth < kFullSectionDepth ? depth : kFullSectionDepth), ' ');
    line += ShortSectionText(path, ellipsis);
    if (depth > kFullSectionDepth) line += " (depth " + std::to_string(depth) + ")";
    line += "  " + Printable(TypeText(part), shown_in);
    if (part.MediaKind == mkText && !part.CharsetName.empty())
      line += "  charset=" + Printable(part.CharsetName, shown_in);
    if (!part.TransferEncoding.empty()) line += "  " + Printable(part.TransferEncoding, shown_in);
    std::string name = part.AttachmentName;
    if (name.empty())
      name = ExtendedAttachmentName(part.HeaderLines, part.OutputCharset, part.Conversion());
    if (!name.empty()) line += "  name=\"" + Printable(name, shown_in) + "\"";
    if (!part.DispositionType.empty()) line += "  " + Printable(part.DispositionType, shown_in);
    if (part.MediaKind == mkMessage) line += EnclosedSummary(part);
    if (derived && IsPartial(part)) line += PartialSummary(part, shown_in);
    if (part.MediaKind == mkMultipart || part.MediaKind == mkMessage) {
      // A container's body lives in its children: its own size says nothing.
      const int32_t count = part.ChildCount();
      line += "  " + std::to_string(count) + (count == 1 ? " part" : " parts");
    } else {
      part.DecodeBody();
      line += "  " + HumanSize(part.DecodedContent.Size());
      part.DecodedContent.Clear();
    }
    if (derived) {
      found = finder.Enter(part, path);
      if (!found.Protection.empty()) line += "  " + found.Protection;
    }
    line.push_back('\n');
    out.Append(line);
    if (!derived) return;
    TellDerivedProblems(found, ShortSectionText(path, "..."), problems);
    if (!found.Parts.empty()) write_derived(path, found);
  });
}

}  // namespace mimesplit
