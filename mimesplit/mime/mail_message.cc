#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/mime/content_headers.h>
#include <mimesplit/mime/encoded_words.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/mime/rfc2231.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/string_list_storage.h>

namespace mimesplit {
namespace {

std::optional<std::size_t> NulOffset(const char* data, std::size_t size) {
  const void* nul = size == 0 ? nullptr : std::memchr(data, '\0', size);
  if (nul == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(nul) - data);
}

// The unknown character sets of a message, each name told once per place,
// and iconv asked once per distinct name: a message may declare the same
// unknown name in thousands of parts.
class TCharsetFindings {
 public:
  explicit TCharsetFindings(std::vector<TFinding>* findings) : findings_(findings) {}

  // Starts the names of another place: a part's, or the header's when path
  // is null. The path is read only when a name is told, so a tree of a
  // million parts writes no section it does not tell.
  void At(const TPartPath* path) {
    path_ = path;
    // A fresh set, not clear(), which costs the buckets a part of many
    // names left behind at every part after it.
    if (!told_.empty()) told_ = std::unordered_set<std::string>();
  }
  // A name whose bytes went on unconverted, as a conversion said.
  void Unconverted(std::string_view name) {
    if (!told_.emplace(name).second) return;
    findings_->push_back({TFindingKind::kUnknownCharset,
                          path_ == nullptr ? std::string() : ShortSectionText(*path_, "..."),
                          std::nullopt, std::string(name)});
  }
  // A name the wide conversion would read: told when it knows no set by it.
  void Declared(std::string_view name, TCharsetId builtin_source, TCharsetId target) {
    auto [at, added] = unknown_.try_emplace(std::string(name), false);
    if (added) at->second = WideRoute(name, builtin_source, target) == TConvertedBy::kUnconverted;
    if (at->second) Unconverted(name);
  }

 private:
  std::vector<TFinding>* findings_;
  std::unordered_map<std::string, bool> unknown_;
  std::unordered_set<std::string> told_;
  const TPartPath* path_ = nullptr;
};

// The attribute whose RFC 2231 form names a part's file in a line of its
// header, or "" when the line is neither a Content-Disposition nor a
// Content-Type.
std::string_view NameAttribute(std::string_view line) {
  if (ascii::StartsWithUpper(line, "CONTENT-DISPOSITION:")) return "filename";
  if (ascii::StartsWithUpper(line, "CONTENT-TYPE:")) return "name";
  return {};
}

// The unknown sets of one part under the wide conversion: its body when it
// is text, the encoded words of its attachment name, the charsets of its
// RFC 2231 name parameters. A line without "=?" holds no word and one
// without "*" no extended parameter, so most parts cost a search of their
// two lines.
void FindPartCharsets(const TMessagePart& part, const TPartPath& path, TCharsetFindings& found) {
  found.At(&path);
  if (part.MediaKind == TMediaKind::kText)
    found.Declared(part.CharsetName, part.SourceCharset, part.OutputCharset);
  const TStringList& lines = part.HeaderLines;
  bool words = false, extended = false;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    if (NameAttribute(lines[i]).empty()) continue;
    words = words || lines[i].find("=?") != std::string_view::npos;
    extended = extended || lines[i].find('*') != std::string_view::npos;
  }
  if (words) {
    std::vector<std::string> unconverted;
    DecodeEncodedWords(AttachmentNameAsWritten(lines), part.OutputCharset, TConversion::kWide,
                       &unconverted);
    for (const std::string& name : unconverted) found.Unconverted(name);
  }
  for (std::size_t i = 0; extended && i < lines.Count(); ++i) {
    const std::string_view attribute = NameAttribute(lines[i]);
    if (attribute.empty()) continue;
    const TExtendedParameter parameter = FindExtendedParameter(lines[i], attribute);
    if (parameter.Found && !parameter.Charset.empty())
      found.Declared(parameter.Charset, CharsetFromName(parameter.Charset), part.OutputCharset);
  }
}

// Where a multipart's text ends in the loaded bytes: the start of the line
// after its last line, or the end of the text; std::nullopt when its lines
// are no views into a loaded text. Constant time: its lines stop before the
// blank lines after its last body part, which are never read here.
std::optional<std::size_t> TextEndOffset(const TStringList& lines) {
  const std::optional<std::string_view> text = TStringListStorage::LoadedText(lines);
  if (!text || lines.Empty()) return std::nullopt;
  const TStringListStorage::TEntries entries = TStringListStorage::StorageEntries(lines);
  const std::size_t next = TStringListStorage::StorageIndex(lines) + lines.Count();
  if (next >= entries.size()) return text->size();
  const char* start = entries[next].data();
  if (start < text->data() || start > text->data() + text->size()) return std::nullopt;
  return static_cast<std::size_t>(start - text->data());
}

TFinding UnclosedFinding(const TMessagePart& part, const TPartPath& path) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + part.MediaSubtype;
  for (char& c : type) c = ascii::ToLower(c);
  return {TFindingKind::kUnclosedMultipart, ShortSectionText(path, "..."),
          TextEndOffset(part.RawLines), std::move(type)};
}

}  // namespace

TMailMessage::TMailMessage()
    : root_(std::make_unique<TMessagePart>()), header_(std::make_unique<TMessageHeader>()) {}

TMailMessage::TMailMessage(TMailMessage&& other) : TMailMessage() { *this = std::move(other); }

TMailMessage& TMailMessage::operator=(TMailMessage&& other) {
  if (this == &other) return *this;
  // The fresh parts for the source come first: should they fail, neither
  // message has changed.
  auto root = std::make_unique<TMessagePart>();
  auto header = std::make_unique<TMessageHeader>();
  root_ = std::exchange(other.root_, std::move(root));
  header_ = std::exchange(other.header_, std::move(header));
  raw_lines_ = std::exchange(other.raw_lines_, TStringList());
  tree_cut_ = std::exchange(other.tree_cut_, false);
  nul_offset_ = std::exchange(other.nul_offset_, std::nullopt);
  findings_ = std::exchange(other.findings_, std::vector<TFinding>());
  return *this;
}

void TMailMessage::LoadFromText(std::string bytes) {
  nul_offset_ = NulOffset(bytes.data(), bytes.size());
  raw_lines_ = TStringList::FromText(std::move(bytes));
}

void TMailMessage::LoadFromBytes(std::shared_ptr<const void> owner, const char* data,
                                 std::size_t size) {
  nul_offset_ = NulOffset(data, size);
  raw_lines_ = TStringList::FromBytes(std::move(owner), data, size);
}

void TMailMessage::LoadFromFile(const std::string& path) {
  platform::TFileBytes bytes = platform::ReadFileBytes(path, /*stop_at_nul=*/true);
  const char* data = bytes.data.get();
  LoadFromBytes(std::move(bytes.data), data, bytes.size);
}

void TMailMessage::Decode() { Decode(TDecodeOptions()); }

void TMailMessage::Decode(std::string* date_error) {
  if (date_error == nullptr) return Decode();
  date_error->clear();
  TDecodeOptions options;
  options.DateAsFinding = true;
  Decode(options);
  for (const TFinding& finding : findings_)
    if (finding.Kind == TFindingKind::kNoSuchDate) *date_error = finding.Detail;
}

void TMailMessage::Decode(const TDecodeOptions& options) {
  tree_cut_ = false;
  findings_.clear();
  if (nul_offset_) findings_.push_back({TFindingKind::kNulByte, "", nul_offset_, ""});
  if (options.MboxMessages > 1)
    findings_.push_back(
        {TFindingKind::kLooksLikeMbox, "", std::nullopt, std::to_string(options.MboxMessages)});
  header_->Reset();
  const bool wide = header_->Conversion == TConversion::kWide;
  std::string date_error;
  std::vector<std::string> unconverted;
  header_->ParseHeaders(raw_lines_, options.DateAsFinding ? &date_error : nullptr,
                        wide ? &unconverted : nullptr);
  if (!date_error.empty())
    findings_.push_back({TFindingKind::kNoSuchDate, "", std::nullopt, std::move(date_error)});
  TCharsetFindings charsets(&findings_);
  for (const std::string& name : unconverted) charsets.Unconverted(name);
  // The root's copy shares the loaded bytes; either list detaches on its own
  // first change, so later edits of one never show in the other.
  root_->RawLines = raw_lines_;
  std::optional<TMimeError> cut;
  std::vector<const TMessagePart*> unclosed;
  try {
    root_->Decompose(part_limit_, options.UnclosedMultipartAsFinding ? &unclosed : nullptr);
  } catch (const TMimeError& error) {
    // The header fields are whole; the tree stops where the building did.
    tree_cut_ = true;
    cut = error;
  }
  // Noted as each multipart's last body part began, which is not the order
  // of the walk; a message without such a multipart builds no set.
  std::unordered_set<const TMessagePart*> unclosed_set(unclosed.begin(), unclosed.end());
  // Every part the decomposition made took the root's conversion, so a tree
  // under the builtin one with every multipart closed has nothing to tell,
  // and a chain of millions of levels is spared the walk's stack and path.
  if (root_->Conversion() == TConversion::kWide || !unclosed_set.empty())
    ForEachPart(*root_, [&](const TMessagePart& part, const TPartPath& path) {
      if (part.Conversion() == TConversion::kWide) FindPartCharsets(part, path, charsets);
      if (!unclosed_set.empty() && unclosed_set.count(&part) != 0)
        findings_.push_back(UnclosedFinding(part, path));
    });
  if (cut) {
    findings_.push_back({TFindingKind::kPartLimit, "", std::nullopt, cut->what()});
    if (!options.PartLimitAsFinding) throw *cut;
  }
}

void TMailMessage::ForceOutputCharset(TCharsetId id) {
  header_->OutputCharset = id;
  root_->ForceOutputCharset(id);
}

void TMailMessage::SetConversion(TConversion mode) {
  header_->Conversion = mode;
  root_->SetConversion(mode);
}

}  // namespace mimesplit
