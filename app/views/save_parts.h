// Writes the leaf parts of a message (text and binary, not multiparts) and its
// enclosed messages into a directory. Names come from a message and are
// hostile: they are cut to a plain last component, never leave the
// directory, never follow a symbolic link, and replace nothing but a regular
// file, and that only when asked to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <app/views/mime_types.h>
#include <app/views/output_buffer.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_source.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/files.h>

namespace mimesplit {

// A file name from a name a message gives in the output set: the text after
// the last "/", "\" or ":", without control bytes (codes 0 to 31 and 127),
// the other characters unsafe to show a person (C1 controls, bidirectional
// overrides and isolates; see app/views/display_text.h) replaced by "_", cut to at
// most kMaxSavedNameBytes bytes (the extension kept, no UTF-8 sequence
// split), and then without leading dots and blanks or trailing blanks. A
// blank is the space or a character that shows as one or as nothing (the
// no-break and other space separators, U+2028 and U+2029, the zero-width and
// invisible format characters such as U+200B and U+FEFF, the Hangul fillers;
// in UTF-8 and the single-byte sets, not in UTF-7), so no invisible prefix
// hides a leading dot. Empty when nothing usable remains; so never a hidden
// name, "." or "..".
std::string SafeFileName(std::string_view name, TCharsetId set);
inline constexpr std::size_t kMaxSavedNameBytes = 200;

// The name of a leaf without a usable name of its own: "part-" + section +
// ".txt", ".htm" (text subtype HTML) or ".bin"; sections deeper than the full
// depth are shortened and carry the depth.
std::string FallbackFileName(const TMessagePart& part, const TPartPath& path);
// The same with extension (no dot) in place of ".bin" for a part that is
// not text.
std::string FallbackFileName(const TMessagePart& part, const TPartPath& path,
                             std::string_view extension);

// candidate with "-n" before its extension (the text after the last "." that
// is not its first character), or candidate itself for n = 0.
std::string NumberedFileName(std::string_view candidate, uint64_t n);

struct TSaveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens dir for saving (a directory, never through a symbolic link, trailing
// slashes and "." ignored, so "link/" and "link/." are refused as "link"
// is); throws TSaveError naming the reason when it cannot be used.
platform::TDirectory OpenSaveDirectory(const std::string& dir);

// The files one message may make by default. Real mail with the most parts
// (a digest of enclosed messages, a folder of scans sent at once) holds a few
// hundred; without a cap, seven bytes of input ("--b\n\nx\n") make one file,
// so a megabyte makes some 150,000. The part limit of the batch mode (10,000)
// bounds the tree; this bounds what goes onto the disk.
inline constexpr std::size_t kDefaultMaxSavedFiles = 1000;

// Which text leaves are written as their sender's bytes (transfer encoding
// undone, no charset conversion, the file's own line ends) rather than
// decoded and converted (DecodeBody, lines ending in CR LF). A leaf that is
// not text is always its sender's bytes.
enum class TSavedBytes {
  // An attachment (IsAttachment, mimesplit/mime/part_tree.h) as sent, as a
  // file is sent to be kept; a text that is the message's own converted.
  kDefault,
  // Every text as sent.
  kAsSent,
  // Every text converted, attachments too.
  kConverted,
};

// Whether a text leaf is written as its sender's bytes under choice.
bool SavesTextAsSent(const TMessagePart& part, TSavedBytes choice);

// What a saving or listing takes and how it writes.
struct TSaveOptions {
  // Only the parts IsAttachment (mimesplit/mime/part_tree.h) accepts.
  bool AttachmentsOnly = false;
  // fnmatch(3) patterns, letter case ignored: the type ("image/*") and the
  // name the sender gave (AttachmentFileName, as decoded; a part without one
  // never matches). Empty: no filter.
  std::string TypeGlob;
  std::string NameGlob;
  // A name that holds a regular file is replaced (platform::TDirectory::
  // ReplaceFile: never a link, a directory or anything else; never a file
  // this run has written); else taken names are numbered.
  bool Overwrite = false;
  // The bytes as they stand in the file, transfer encoding not undone; over
  // Bytes.
  bool Raw = false;
  TSavedBytes Bytes = TSavedBytes::kDefault;
  // Whether the parts inside an enclosed message are walked (WalkSavedParts)
  // besides the message itself.
  bool Descend = true;
  // The most files one message makes (TPartSaver); the parts selected after
  // them are counted and not saved. At least 1.
  std::size_t MaxFiles = kDefaultMaxSavedFiles;
  // Whether the derived parts (mimesplit/derived/derived_parts.h) are
  // walked too, each after the part it was found in, filtered and counted
  // as parts are.
  bool Derived = false;
};

// The part's type and subtype in lower case ("image/png"); the type alone
// when it has no subtype.
std::string PartTypeText(const TMessagePart& part);

// Whether part passes the filters of options.
bool IsSelected(const TMessagePart& part, const TSaveOptions& options);

// The name a part is saved under before numbering: the sender's name made
// safe (SafeFileName), else the fallback name, whose extension comes from
// the type: ".txt" or ".htm" for text, ".eml" for an enclosed message, else
// the first extension types lists for it, else ".bin".
std::string SaveName(const TMessagePart& part, const TPartPath& path, const TMimeTypes& types);

// Whether a derived part passes the filters of options: an embedded message
// never (its attachments are the files); it counts as an attachment when it
// has a name or a type that is not text.
bool IsSelected(const TDerivedPart& part, const TSaveOptions& options);

// The name a derived part is saved under before numbering: its name made
// safe (SafeFileName, read as UTF-8), else "part-" + section (past 100
// bytes its first and last 50 with "x" between) + "." and the first
// extension types lists for its type, else ".bin".
std::string DerivedSaveName(const TDerivedPart& part, std::string_view section,
                            const TMimeTypes& types);

// What a walk with derived parts tells besides the parts: each derived part
// selected, after the MIME part it was found in (path), and each problem of
// a reader with the full section it belongs to ("2", "2~1").
using TDerivedVisit = std::function<void(const TPartPath& path, const TDerivedPart& part)>;
using TProblemSink = std::function<void(const std::string& section, const std::string& problem)>;

// The derived parts of the parts of root in pre-order, with their problems,
// as the views walk them (types guessed from names by types).
TDerivedFinder MakeDerivedFinder(const TMimeTypes& types);
void TellDerivedProblems(const TDerivedParts& found, const std::string& section,
                         const TProblemSink& problems);

// Visits what a saving writes that options select (IsSelected), in source
// order: every leaf, and every enclosed message (message/rfc822) whole. With
// Descend the parts inside an enclosed message are visited too, with their
// full sections, except an enclosed message inside one visited whole: its
// bytes are in that one's file already, and writing each level again would
// make output grow with the square of the input. Without Descend nothing
// inside an enclosed message is visited. Linear in the parts of the tree.
void WalkSavedParts(TMessagePart& root, const TSaveOptions& options,
                    const std::function<void(TMessagePart&, const TPartPath&)>& visit);
// The same, and with TSaveOptions::Derived the derived parts of every part
// the walk reaches (selected or not: a derived part has filters of its own),
// those selected to derived and every problem to problems. An enclosed
// message passed over (without Descend, or inside one visited whole) is
// passed over with the parts inside it.
void WalkSavedParts(TMessagePart& root, const TSaveOptions& options,
                    const std::function<void(TMessagePart&, const TPartPath&)>& visit,
                    const TDerivedVisit& derived, const TProblemSink& problems);

// The bytes written for a part: for the root, a multipart or an enclosed
// message, the part as it stands in the file (the enclosed message alone for
// the last); for another part with raw, its body as it stands; for text not
// as_sent, the decoded and converted bytes (DecodeBody); else the
// transfer-decoded body with the file's own line ends (uu and xx bodies
// decoded line by line; lines that stand in no loaded text through
// DecodeBody). Valid while the object and the message live; a decoded body
// is dropped again with the object.
class TPartOutput {
 public:
  TPartOutput(TMessagePart& part, bool is_root, bool raw, bool as_sent = false);
  // For a leaf as options choose (Raw, Bytes).
  TPartOutput(TMessagePart& part, const TSaveOptions& options);
  ~TPartOutput();
  TPartOutput(const TPartOutput&) = delete;
  TPartOutput& operator=(const TPartOutput&) = delete;
  // The bytes whole. A Base64 or quoted-printable body is decoded whole for
  // this, on the first call, and kept as long as the object.
  std::string_view Bytes() const;
  // The same bytes handed to sink in order, in pieces of about block bytes
  // of the source each; a Base64 or quoted-printable body is decoded piece by
  // piece (DecodeSourceBodyInBlocks) and never held whole. Whatever sink
  // throws passes through.
  void WriteTo(const TBlockSink& sink, std::size_t block = kSourceDecodeBlock) const;

 private:
  TMessagePart& part_;
  bool decoded_ = false;
  // bytes_ is a source body still to decode with kind_.
  mutable bool streaming_ = false;
  TTransferKind kind_ = te7Bit;
  mutable std::string owned_;
  mutable std::string_view bytes_;
};

// Writes each part WalkSavedParts visits for options into the
// directory dir (opened by OpenSaveDirectory) under SaveName, numbered
// when the name is taken (or replaced, see TSaveOptions::Overwrite); appends
// each path written (shown_dir + "/" + name, or the name alone when
// shown_dir is empty) and a newline to out and flushes it as soon as that
// file is whole. Throws TSaveError when a file cannot be created or written,
// and removes the file whose write failed; the files before it stay. Other
// errors (std::bad_alloc) pass through the same way. When more parts are
// selected than TSaveOptions::MaxFiles, the first MaxFiles are saved and
// listed, the others are neither decoded nor saved, and TSaveError then says
// how many (TPartSaver::NotSavedText).
void SaveParts(TMailMessage& message, const platform::TDirectory& dir, std::string_view shown_dir,
               const TSaveOptions& options, const TMimeTypes& types, TOutputBuffer& out);
// The same, with the problems of the derived parts' readers to problems.
void SaveParts(TMailMessage& message, const platform::TDirectory& dir, std::string_view shown_dir,
               const TSaveOptions& options, const TMimeTypes& types, TOutputBuffer& out,
               const TProblemSink& problems);

// SaveParts with the default options and the system's table of types.
void SaveLeafParts(TMailMessage& message, const platform::TDirectory& dir,
                   std::string_view shown_dir, TOutputBuffer& out);

// Creates dir and its missing parents (as mkdir -p), never through a
// symbolic link, and opens it as OpenSaveDirectory does; throws TSaveError.
platform::TDirectory MakeSaveDirectory(const std::string& dir);

// The saving of one message's parts one at a time, for a caller that walks
// the tree itself (the batch records, and SaveParts). dir and types must
// outlive the saver.
class TPartSaver {
 public:
  // Default options and the system's table of types.
  TPartSaver(const platform::TDirectory& dir, std::string_view shown_dir);
  TPartSaver(const platform::TDirectory& dir, std::string_view shown_dir,
             const TSaveOptions& options, const TMimeTypes& types);
  // Writes bytes under SaveName, numbered when the name is taken, or
  // replacing a regular file with Overwrite; returns shown_dir + "/" + name
  // (the name alone when shown_dir is empty). Throws TSaveError as SaveParts
  // does. Without bytes, a text leaf the options convert is written as its
  // DecodedContent, which the caller has decoded; any other part as
  // TPartOutput gives it for the options (the sender's bytes).
  std::string Save(TMessagePart& part, const TPartPath& path);
  std::string Save(TMessagePart& part, const TPartPath& path, std::string_view bytes);
  // The same with output's bytes, written piece by piece (TPartOutput::
  // WriteTo) into a new file; only a replaced file (Overwrite) takes them
  // whole.
  std::string Save(TMessagePart& part, const TPartPath& path, const TPartOutput& output);
  // A derived part, its full section being section, under DerivedSaveName;
  // counted against the cap as a part is.
  std::string Save(const TDerivedPart& part, std::string_view section);

  // Whether TSaveOptions::MaxFiles files are saved: every Save after that
  // writes nothing, counts the part as not saved and returns "".
  bool Full() const { return saved_ >= max_files_; }
  // The parts not saved for the cap, and the sentence telling it: "N parts
  // not saved: at most M files are saved from one message (--max-files)";
  // "" when there are none.
  uint64_t NotSaved() const { return not_saved_; }
  std::string NotSavedText() const;

 private:
  std::string SaveWith(TMessagePart& part, const TPartPath& path, const TPartOutput* output,
                       std::string_view bytes);
  // Writes under name (numbered), else under fallback when a number would
  // break a rule of names in set.
  std::string SaveAs(std::string name, const std::string& fallback, TCharsetId set,
                     const TPartOutput* output, std::string_view bytes);

  const platform::TDirectory& dir_;
  std::string prefix_;
  bool overwrite_;
  TSavedBytes bytes_;
  const TMimeTypes& types_;
  std::size_t max_files_;
  std::size_t saved_ = 0;
  uint64_t not_saved_ = 0;
  // The next number to try for each name already handed out, so many parts
  // of one name cost one attempt each, not one per earlier namesake.
  std::unordered_map<std::string, uint64_t> next_number_;
  // What this saver has written: never replaced, whatever Overwrite says.
  std::unordered_set<std::string> written_;
};

// Creates a new directory in dir (shown as shown_dir in errors) named
// SafeFileName(name) ("message" when nothing of it is usable), numbered as
// saved files are when the name is taken, and opens it (never through a
// link); *chosen is the name used. Throws TSaveError when it cannot.
platform::TDirectory CreateMessageDirectory(const platform::TDirectory& dir,
                                            const std::string& shown_dir, std::string_view name,
                                            std::string* chosen);

// The folders of many messages, one at a time and named as
// CreateMessageDirectory names them. The next number of every name that has
// met a taken one is kept, so n messages of one name cost one attempt each
// (not n * n / 2), while a name taken on disk (an earlier run's folder) is
// still passed over, never reused. dir must outlive the namer.
class TMessageDirectoryNamer {
 public:
  TMessageDirectoryNamer(const platform::TDirectory& dir, std::string_view shown_dir);
  // Creates the new directory, empty and not opened, and returns its name.
  // Throws TSaveError.
  std::string Create(std::string_view name);
  // Opens a directory Create made (never through a link). Throws TSaveError.
  platform::TDirectory Open(const std::string& chosen) const;

 private:
  const platform::TDirectory& dir_;
  std::string prefix_;
  std::unordered_map<std::string, uint64_t> next_number_;
};

}  // namespace mimesplit
