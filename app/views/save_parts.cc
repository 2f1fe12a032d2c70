#include <fnmatch.h>

#include <climits>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <app/views/display_text.h>
#include <app/views/mime_types.h>
#include <app/views/save_parts.h>
#include <app/views/sections.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/utf8.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/part_source.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {
namespace {

// Where the extension of a name begins (its "."), or npos; a leading dot
// starts no extension.
std::size_t ExtensionStart(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? std::string_view::npos : dot;
}

// The longest prefix of text of at most limit bytes that splits no UTF-8
// sequence.
std::string_view CutAtBoundary(std::string_view text, std::size_t limit) {
  return text.substr(0, Utf8CutPoint(text, limit));
}

// The characters a name may not begin or end with besides the dot: the
// space, and what shows as a space or as nothing at all, so that "  .profile"
// written with any of them reads as the hidden ".profile" it would be. The
// space separators (U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F,
// U+3000), the line and paragraph separators (U+2028, U+2029), the
// zero-width and invisible format characters (U+180E, U+200B to U+200D,
// U+2060 to U+2064, U+FEFF, U+034F) and the Hangul fillers (U+115F, U+1160,
// U+3164, U+FFA0).
constexpr bool IsBlankCode(uint32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x1680 ||
         c == 0x180E || (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || (c >= 0x2060 && c <= 0x2064) || c == 0x3000 || c == 0x3164 || c == 0xFEFF ||
         c == 0xFFA0;
}

// The length of the blank that text begins with (from), or ends with (from
// false), in set, or 0. UTF-8 is read as a terminal reads it (a lead byte and
// the continuation bytes it announces, overlong forms too), a single-byte set
// by its table; UTF-7 names are taken as the bytes they are, which show no
// blank but the space.
std::size_t BlankLength(std::string_view text, TCharsetId set, bool at_start) {
  if (text.empty()) return 0;
  if (set == csUtf8) {
    std::size_t start = 0;
    if (!at_start) {
      start = text.size() - 1;
      while (start > 0 && text.size() - start < 4 &&
             IsUtf8Continuation(static_cast<unsigned char>(text[start])))
        --start;
    }
    const TUtf8Sequence sequence = ReadUtf8AsShown(text, start);
    if (sequence.Code == kUtf8Invalid || (!at_start && start + sequence.Length != text.size()))
      return 0;
    return IsBlankCode(sequence.Code) ? sequence.Length : 0;
  }
  const auto b = static_cast<unsigned char>(at_start ? text.front() : text.back());
  const TUpperHalf* table = UpperHalfOf(set);
  const uint32_t code = b < 0x80 || table == nullptr ? b : (*table)[b - 0x80];
  return IsBlankCode(code) ? 1 : 0;
}

// Leading dots and blanks off the front, blanks off the end.
void TrimName(std::string& name, TCharsetId set) {
  std::size_t start = 0;
  while (start < name.size()) {
    if (name[start] == '.') {
      ++start;
      continue;
    }
    const std::size_t blank = BlankLength(std::string_view(name).substr(start), set, true);
    if (blank == 0) break;
    start += blank;
  }
  name.erase(0, start);
  while (const std::size_t blank = BlankLength(name, set, false)) name.resize(name.size() - blank);
}

// Unsafe characters in a name become this: no shell pattern character.
constexpr char kReplacement = '_';

// The set a name is checked in. A UCS-2 or UCS-4 name has lost the zero bytes
// of its units (no file name holds them) and is read as the bytes a terminal
// shows.
TCharsetId NameSet(TCharsetId set) { return UnitWidth(set) > 1 ? csUtf8 : set; }

// Whether name, in set, keeps every rule of a saved name: not empty, at most
// limit bytes, no leading dot or blank, no "/", no control byte and nothing
// unsafe to show.
bool IsPlainName(std::string_view name, TCharsetId set, std::size_t limit) {
  if (name.empty() || name.size() > limit || name[0] == '.' || BlankLength(name, set, true) != 0)
    return false;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127 || c == '/') return false;
  }
  return IsSafeForDisplay(name, set);
}

// Not std::strerror, which may share one buffer between threads.
std::string ErrnoText(std::error_code error) { return error.message(); }

// Whether a replacement was refused because the name holds no regular file
// (a link, a directory, anything else), so the part takes the next number.
bool HoldsNoRegularFile(std::error_code error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
         error == std::errc::invalid_argument;
}

}  // namespace

std::string SafeFileName(std::string_view name, TCharsetId set) {
  set = NameSet(set);
  std::size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) continue;
    clean.push_back(c);
  }
  if (!IsSafeForDisplay(clean, set)) clean = ReplaceUnsafeForDisplay(clean, set, kReplacement);
  TrimName(clean, set);
  if (clean.size() > kMaxSavedNameBytes) {
    std::size_t dot = ExtensionStart(clean);
    std::string_view extension;
    // An extension longer than a few bytes is no extension worth keeping.
    if (dot != std::string::npos && clean.size() - dot <= 16)
      extension = std::string_view(clean).substr(dot);
    std::string cut_name(CutAtBoundary(clean, kMaxSavedNameBytes - extension.size()));
    cut_name += extension;
    clean = std::move(cut_name);
  }
  // The rules once more on the final name, since cutting and trimming can
  // undo them (a name cut to its extension, a sequence the cut or the trim
  // leaves at the end): it starts with no dot, so it is no hidden file and
  // never "." or "..", and shows no control character. Else nothing.
  TrimName(clean, set);
  if (!IsPlainName(clean, set, kMaxSavedNameBytes)) {
    clean = ReplaceUnsafeForDisplay(clean, set, kReplacement);
    TrimName(clean, set);
  }
  return IsPlainName(clean, set, kMaxSavedNameBytes) ? clean : std::string();
}

std::string FallbackFileName(const TMessagePart& part, const TPartPath& path) {
  return FallbackFileName(part, path, "bin");
}

std::string FallbackFileName(const TMessagePart& part, const TPartPath& path,
                             std::string_view extension) {
  std::string name = "part-" + ShortSectionText(path, "x");
  if (path.size() > kFullSectionDepth) name += "-depth" + std::to_string(path.size());
  if (part.MediaKind == mkText) {
    name += ascii::EqualsIgnoreCase(part.MediaSubtype, "HTML") ? ".htm" : ".txt";
  } else {
    name.push_back('.');
    name += extension.empty() ? std::string_view("bin") : extension;
  }
  return name;
}

std::string NumberedFileName(std::string_view candidate, uint64_t n) {
  if (n == 0) return std::string(candidate);
  std::size_t dot = ExtensionStart(candidate);
  if (dot == std::string_view::npos) return std::string(candidate) + "-" + std::to_string(n);
  return std::string(candidate.substr(0, dot)) + "-" + std::to_string(n) +
         std::string(candidate.substr(dot));
}

platform::TDirectory OpenSaveDirectory(const std::string& dir) {
  platform::TDirectory directory;
  if (std::error_code error = directory.Open(dir))
    throw TSaveError("cannot use directory " + dir + ": " + ErrnoText(error));
  return directory;
}

bool SavesTextAsSent(const TMessagePart& part, TSavedBytes choice) {
  switch (choice) {
    case TSavedBytes::kAsSent:
      return true;
    case TSavedBytes::kConverted:
      return false;
    case TSavedBytes::kDefault:
      break;
  }
  return IsAttachment(part);
}

std::string PartTypeText(const TMessagePart& part) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + part.MediaSubtype;
  for (char& c : type) c = ascii::ToLower(c);
  return type;
}

bool IsSelected(const TMessagePart& part, const TSaveOptions& options) {
  if (options.AttachmentsOnly && !IsAttachment(part)) return false;
  if (!options.TypeGlob.empty() &&
      ::fnmatch(options.TypeGlob.c_str(), PartTypeText(part).c_str(), FNM_CASEFOLD) != 0)
    return false;
  if (!options.NameGlob.empty()) {
    const std::string name = AttachmentFileName(part);
    // fnmatch reads C strings: a name holding a NUL byte is no match.
    if (name.empty() || name.find('\0') != std::string::npos ||
        ::fnmatch(options.NameGlob.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
      return false;
  }
  return true;
}

std::string SaveName(const TMessagePart& part, const TPartPath& path, const TMimeTypes& types) {
  std::string name = SafeFileName(AttachmentFileName(part), part.OutputCharset);
  if (!name.empty()) return name;
  if (part.MediaKind == mkMessage) return FallbackFileName(part, path, "eml");
  return FallbackFileName(part, path, types.Extension(PartTypeText(part)));
}

bool IsSelected(const TDerivedPart& part, const TSaveOptions& options) {
  if (part.Container) return false;
  if (options.AttachmentsOnly && part.Name.empty() && part.Type.rfind("text/", 0) == 0)
    return false;
  if (!options.TypeGlob.empty() &&
      ::fnmatch(options.TypeGlob.c_str(), part.Type.c_str(), FNM_CASEFOLD) != 0)
    return false;
  if (!options.NameGlob.empty() &&
      (part.Name.empty() || part.Name.find('\0') != std::string::npos ||
       ::fnmatch(options.NameGlob.c_str(), part.Name.c_str(), FNM_CASEFOLD) != 0))
    return false;
  return true;
}

namespace {

// "part-" and a derived section, its middle left out past 100 bytes (a
// section of many levels of large numbers would pass what a directory entry
// holds); names that meet are numbered like any others.
std::string DerivedFallbackStem(std::string_view section) {
  constexpr std::size_t kMax = 100;
  if (section.size() > kMax)
    return "part-" + std::string(section.substr(0, kMax / 2)) + "x" +
           std::string(section.substr(section.size() - kMax / 2));
  return "part-" + std::string(section);
}

}  // namespace

std::string DerivedSaveName(const TDerivedPart& part, std::string_view section,
                            const TMimeTypes& types) {
  std::string name = SafeFileName(part.Name, csUtf8);
  if (!name.empty()) return name;
  const std::string extension = types.Extension(part.Type);
  return DerivedFallbackStem(section) + "." + (extension.empty() ? "bin" : extension);
}

TDerivedFinder MakeDerivedFinder(const TMimeTypes& types) {
  return TDerivedFinder([&types](std::string_view name) { return types.TypeOfName(name); });
}

void TellDerivedProblems(const TDerivedParts& found, const std::string& section,
                         const TProblemSink& problems) {
  if (!problems) return;
  for (const std::string& problem : found.Problems) problems(section, problem);
  for (const TDerivedPart& part : found.Parts)
    for (const std::string& problem : part.Problems) problems(section + part.Section, problem);
}

void WalkSavedParts(TMessagePart& root, const TSaveOptions& options,
                    const std::function<void(TMessagePart&, const TPartPath&)>& visit) {
  WalkSavedParts(root, options, visit, nullptr, nullptr);
}

void WalkSavedParts(TMessagePart& root, const TSaveOptions& options,
                    const std::function<void(TMessagePart&, const TPartPath&)>& visit,
                    const TDerivedVisit& derived, const TProblemSink& problems) {
  // The outermost enclosed message visited whole (with Descend) or passed
  // over (without), or null: one pointer, so the walk keeps no stack of its
  // own beside ForEachPart's.
  const TMessagePart* outer = nullptr;
  TDerivedFinder finder =
      options.Derived ? MakeDerivedFinder(TMimeTypes::System()) : TDerivedFinder();
  ForEachPart(
      root,
      [&](TMessagePart& part, const TPartPath& path) {
        const bool passed_over =
            outer != nullptr && (!options.Descend || part.MediaKind == mkMessage);
        // The finder is told every part, a multipart too, so that it follows
        // the walk; it reads nothing of a part passed over.
        const TDerivedParts found =
            options.Derived ? finder.Enter(part, path, !passed_over) : TDerivedParts();
        if (part.MediaKind == mkMultipart || passed_over) return;
        const bool selected = IsSelected(part, options);
        if (selected) visit(part, path);
        if (part.MediaKind == mkMessage && (selected || !options.Descend)) outer = &part;
        if (found.Parts.empty() && found.Problems.empty()) return;
        TellDerivedProblems(found, ShortSectionText(path, "..."), problems);
        for (const TDerivedPart& one : found.Parts)
          if (derived && IsSelected(one, options)) derived(path, one);
      },
      [&](TMessagePart& part) {
        if (&part == outer) outer = nullptr;
      });
}

TPartOutput::TPartOutput(TMessagePart& part, const TSaveOptions& options)
    : TPartOutput(part, /*is_root=*/false, options.Raw, SavesTextAsSent(part, options.Bytes)) {}

TPartOutput::TPartOutput(TMessagePart& part, bool is_root, bool raw, bool as_sent) : part_(part) {
  const bool container = is_root || part.MediaKind == mkMultipart;
  std::optional<std::string_view> source;
  if (container)
    source = PartSourceBytes(part);
  else if (part.MediaKind == mkMessage && part.ChildCount() > 0)
    // The enclosed message begins with its header, not with the blank lines
    // the decomposition skips before it.
    source = PartSourceBytes(*part.ChildAt(0));
  else if (part.MediaKind == mkMessage || raw)
    source = PartSourceBody(part);
  if (source) {
    bytes_ = *source;
    return;
  }
  if (container || part.MediaKind == mkMessage || raw) {
    // Lines that stand in no loaded text: the nearest thing, rebuilt.
    const TStringList* lines = &part.BodyLines.List();
    if (container) lines = &part.RawLines;
    if (part.MediaKind == mkMessage && part.ChildCount() > 0) lines = &part.ChildAt(0)->RawLines;
    owned_ = lines->Join();
    bytes_ = owned_;
    return;
  }
  const bool line_codec = part.TransferKind == teUU || part.TransferKind == teXX;
  if ((part.MediaKind != mkText || as_sent) && !line_codec) {
    if (std::optional<std::string_view> body = PartSourceBody(part)) {
      // Decoded when asked for, whole (Bytes) or in pieces (WriteTo).
      bytes_ = *body;
      kind_ = part.TransferKind;
      streaming_ = kind_ == teBase64 || kind_ == teQuotedPrintable;
      return;
    }
  }
  if (as_sent && line_codec) {
    // uu and xx lines carry no line ends of their own: decoded line by line,
    // nothing converted, as DecodeBody decodes them before its conversion.
    const TStringList& lines = part.BodyLines;
    owned_.reserve(lines.JoinedSize());
    for (std::size_t i = 0; i < lines.Count(); ++i)
      owned_ += part.TransferKind == teUU ? UUDecodeLine(lines[i]) : XXDecodeLine(lines[i]);
    bytes_ = owned_;
    return;
  }
  part.DecodeBody();
  decoded_ = true;
  bytes_ = part.DecodedContent.Bytes();
}

TPartOutput::~TPartOutput() {
  if (decoded_) part_.DecodedContent.Clear();
}

std::string_view TPartOutput::Bytes() const {
  if (streaming_) {
    owned_ = DecodeSourceBody(bytes_, kind_);
    bytes_ = owned_;
    streaming_ = false;
  }
  return bytes_;
}

void TPartOutput::WriteTo(const TBlockSink& sink, std::size_t block) const {
  if (streaming_) {
    DecodeSourceBodyInBlocks(bytes_, kind_, sink, block);
    return;
  }
  if (block == 0) block = 1;
  for (std::string_view rest = bytes_; !rest.empty();) {
    const std::string_view piece = rest.substr(0, block);
    sink(piece);
    rest.remove_prefix(piece.size());
  }
}

TPartSaver::TPartSaver(const platform::TDirectory& dir, std::string_view shown_dir)
    : TPartSaver(dir, shown_dir, TSaveOptions(), TMimeTypes::System()) {}

TPartSaver::TPartSaver(const platform::TDirectory& dir, std::string_view shown_dir,
                       const TSaveOptions& options, const TMimeTypes& types)
    : dir_(dir),
      prefix_(shown_dir),
      overwrite_(options.Overwrite),
      bytes_(options.Bytes),
      types_(types),
      max_files_(options.MaxFiles == 0 ? 1 : options.MaxFiles) {
  if (!prefix_.empty() && prefix_.back() != '/') prefix_.push_back('/');
}

std::string TPartSaver::NotSavedText() const {
  if (not_saved_ == 0) return {};
  return std::to_string(not_saved_) + (not_saved_ == 1 ? " part" : " parts") +
         " not saved: at most " + std::to_string(max_files_) +
         (max_files_ == 1 ? " file is" : " files are") + " saved from one message (--max-files)";
}

std::string TPartSaver::Save(TMessagePart& part, const TPartPath& path) {
  if (part.MediaKind == mkText && !SavesTextAsSent(part, bytes_))
    return Save(part, path, part.DecodedContent.Bytes());
  if (Full()) return Save(part, path, std::string_view());
  const TPartOutput output(part, /*is_root=*/false, /*raw=*/false, /*as_sent=*/true);
  return Save(part, path, output);
}

std::string TPartSaver::Save(TMessagePart& part, const TPartPath& path, std::string_view bytes) {
  return SaveWith(part, path, nullptr, bytes);
}

std::string TPartSaver::Save(TMessagePart& part, const TPartPath& path, const TPartOutput& output) {
  return SaveWith(part, path, &output, std::string_view());
}

std::string TPartSaver::Save(const TDerivedPart& part, std::string_view section) {
  if (Full()) {
    ++not_saved_;
    return {};
  }
  return SaveAs(DerivedSaveName(part, section, types_), DerivedFallbackStem(section) + ".bin",
                csUtf8, nullptr, part.Bytes);
}

std::string TPartSaver::SaveWith(TMessagePart& part, const TPartPath& path,
                                 const TPartOutput* output, std::string_view bytes) {
  if (Full()) {
    ++not_saved_;
    return {};
  }
  return SaveAs(SaveName(part, path, types_), FallbackFileName(part, path),
                NameSet(part.OutputCharset), output, bytes);
}

std::string TPartSaver::SaveAs(std::string name, const std::string& fallback, TCharsetId set,
                               const TPartOutput* output, std::string_view bytes) {
  uint64_t* number = &next_number_[name];
  platform::TNewFile file;
  std::string chosen;
  bool replaced = false;
  while (true) {
    chosen = NumberedFileName(name, *number);
    // A number keeps a plain name plain; should it ever not, the fallback
    // name (plain ASCII) takes over rather than a name that breaks a rule.
    if (!IsPlainName(chosen, set, NAME_MAX)) {
      // The fallback is plain ASCII of bounded length; should it ever not
      // be, an error rather than a loop.
      if (name == fallback) throw TSaveError("no usable file name for " + prefix_ + name);
      name = fallback;
      number = &next_number_[name];
      continue;
    }
    if (overwrite_ && written_.count(chosen) != 0) {
      ++*number;
      continue;
    }
    const std::error_code error = dir_.CreateNewFile(chosen, file);
    if (!error) break;
    // Taken, by a file or by a link that is never followed: replaced when
    // asked and it is a regular file, else the next number.
    if (error == std::errc::file_exists) {
      if (overwrite_) {
        // The replacement is written whole and renamed over the name, so it
        // takes the bytes in one piece.
        const std::error_code replace =
            dir_.ReplaceFile(chosen, output != nullptr ? output->Bytes() : bytes);
        if (!replace) {
          replaced = true;
          break;
        }
        if (!HoldsNoRegularFile(replace))
          throw TSaveError("cannot replace " + prefix_ + chosen + ": " + ErrnoText(replace));
      }
      ++*number;
      continue;
    }
    throw TSaveError("cannot create " + prefix_ + chosen + ": " + ErrnoText(error));
  }
  ++*number;
  std::string shown = prefix_ + chosen;
  if (!replaced) {
    // A file that cannot be written whole is removed as file goes, the
    // throw from the middle of a piecewise write included.
    auto write = [&](std::string_view piece) {
      if (std::error_code error = file.Write(piece))
        throw TSaveError("cannot write " + shown + ": " + ErrnoText(error));
    };
    if (output != nullptr)
      output->WriteTo(write);
    else
      write(bytes);
    if (std::error_code error = file.Finish())
      throw TSaveError("cannot write " + shown + ": " + ErrnoText(error));
  }
  if (overwrite_) written_.insert(chosen);
  ++saved_;
  return shown;
}

platform::TDirectory MakeSaveDirectory(const std::string& dir) {
  platform::TDirectory directory;
  if (std::error_code error = directory.OpenMaking(dir))
    throw TSaveError("cannot create directory " + dir + ": " + ErrnoText(error));
  return directory;
}

void SaveLeafParts(TMailMessage& message, const platform::TDirectory& dir,
                   std::string_view shown_dir, TOutputBuffer& out) {
  SaveParts(message, dir, shown_dir, TSaveOptions(), TMimeTypes::System(), out);
}

void SaveParts(TMailMessage& message, const platform::TDirectory& dir, std::string_view shown_dir,
               const TSaveOptions& options, const TMimeTypes& types, TOutputBuffer& out) {
  SaveParts(message, dir, shown_dir, options, types, out, nullptr);
}

void SaveParts(TMailMessage& message, const platform::TDirectory& dir, std::string_view shown_dir,
               const TSaveOptions& options, const TMimeTypes& types, TOutputBuffer& out,
               const TProblemSink& problems) {
  TPartSaver saver(dir, shown_dir, options, types);
  auto save_derived = [&](const TPartPath& path, const TDerivedPart& part) {
    const std::string shown = saver.Save(part, ShortSectionText(path, "x") + part.Section);
    if (shown.empty()) return;
    out.Append(shown);
    out.Append('\n');
    out.Flush();
  };
  WalkSavedParts(
      message.RootPart(), options,
      [&](TMessagePart& part, const TPartPath& path) {
        if (saver.Full()) {
          // Counted, never decoded: past the cap a part costs nothing.
          saver.Save(part, path, std::string_view());
          return;
        }
        // A text part is decoded before its file exists; any other body is
        // decoded piece by piece into the file, which a failure on the way (no
        // memory, a full disk) removes again, so no cut or empty file stays.
        const TPartOutput body(part, options);
        // Listed the moment it is whole, so a later failure (memory, a full
        // disk) loses nothing of what was written.
        out.Append(saver.Save(part, path, body));
        out.Append('\n');
        out.Flush();
      },
      save_derived, problems);
  if (saver.NotSaved() > 0) throw TSaveError(saver.NotSavedText());
}

TMessageDirectoryNamer::TMessageDirectoryNamer(const platform::TDirectory& dir,
                                               std::string_view shown_dir)
    : dir_(dir), prefix_(shown_dir) {
  if (prefix_.empty() || prefix_.back() != '/') prefix_.push_back('/');
}

std::string TMessageDirectoryNamer::Create(std::string_view name) {
  std::string base = SafeFileName(name, csUtf8);
  if (base.empty()) base = "message";
  for (;;) {
    const auto known = next_number_.find(base);
    for (uint64_t n = known == next_number_.end() ? 0 : known->second;; ++n) {
      std::string chosen = NumberedFileName(base, n);
      // The numbered name grew past what a directory entry holds.
      if (!IsPlainName(chosen, csUtf8, NAME_MAX)) break;
      // A name taken by anything, an earlier run's folder too, is passed
      // over: each message gets a folder of its own.
      if (std::error_code error = dir_.CreateDirectory(chosen)) {
        if (error == std::errc::file_exists) continue;
        throw TSaveError("cannot create " + prefix_ + chosen + ": " + ErrnoText(error));
      }
      // Only a base that has met a taken name is remembered: a run of
      // unique names costs no memory here.
      if (n > 0 || known != next_number_.end()) next_number_[base] = n + 1;
      return chosen;
    }
    base = "message";
  }
}

platform::TDirectory TMessageDirectoryNamer::Open(const std::string& chosen) const {
  platform::TDirectory made;
  if (std::error_code error = dir_.OpenDirectory(chosen, made))
    throw TSaveError("cannot open " + prefix_ + chosen + ": " + ErrnoText(error));
  return made;
}

platform::TDirectory CreateMessageDirectory(const platform::TDirectory& dir,
                                            const std::string& shown_dir, std::string_view name,
                                            std::string* chosen) {
  TMessageDirectoryNamer namer(dir, shown_dir);
  *chosen = namer.Create(name);
  return namer.Open(*chosen);
}

}  // namespace mimesplit
