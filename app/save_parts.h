// Writes the leaf parts of a message (text and binary, not multiparts or
// enclosed-message containers) into a directory. Names come from a message
// and are hostile: they are cut to a plain last component, never leave the
// directory, never follow a symbolic link and never replace a file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <mimesplit/app/output_buffer.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/files.h>

namespace mimesplit {

// A file name from a name a message gives in the output set: the text after
// the last "/", "\" or ":", without control bytes (codes 0 to 31 and 127),
// the other characters unsafe to show a person (C1 controls, bidirectional
// overrides and isolates; see app/display_text.h) replaced by "_", cut to at
// most kMaxSavedNameBytes bytes (the extension kept, no UTF-8 sequence
// split), and then without leading dots and blanks or trailing blanks. Empty
// when nothing usable remains; so never a hidden name, "." or "..".
std::string SafeFileName(std::string_view name, TCharsetId set);
inline constexpr std::size_t kMaxSavedNameBytes = 200;

// The name of a leaf without a usable name of its own: "part-" + section +
// ".txt", ".htm" (text subtype HTML) or ".bin"; sections deeper than the full
// depth are shortened and carry the depth.
std::string FallbackFileName(const TMessagePart& part, const std::vector<int32_t>& path);

// candidate with "-n" before its extension (the text after the last "." that
// is not its first character), or candidate itself for n = 0.
std::string NumberedFileName(std::string_view candidate, uint64_t n);

struct TSaveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens dir for saving (a directory, never through a symbolic link, trailing
// slashes ignored, so "link/" is refused as "link" is); throws TSaveError
// naming the reason when it cannot be used.
platform::TDirectory OpenSaveDirectory(const std::string& dir);

// Decodes each leaf part in turn and writes it into the directory dir
// (opened by OpenSaveDirectory), under its attachment name, else its RFC 2231
// name, else its fallback name, numbered when the name is taken; appends each
// path written (shown_dir + "/" + name) and a newline to out and flushes it
// as soon as that file is whole. Throws TSaveError when a file cannot be
// created or written, and removes the file whose write failed; the files
// before it stay. Other errors (std::bad_alloc) pass through the same way.
void SaveLeafParts(TMailMessage& message, const platform::TDirectory& dir,
                   std::string_view shown_dir, TOutputBuffer& out);

// The saving of one message's leaves one at a time, for a caller that walks
// the tree itself (the batch records). dir must outlive the saver.
class TPartSaver {
 public:
  TPartSaver(const platform::TDirectory& dir, std::string_view shown_dir);
  // Writes the part's DecodedContent (the caller has decoded it) under its
  // name as SaveLeafParts chooses it; returns shown_dir + "/" + name. Throws
  // TSaveError as SaveLeafParts does.
  std::string Save(TMessagePart& part, const std::vector<int32_t>& path);

 private:
  const platform::TDirectory& dir_;
  std::string prefix_;
  // The next number to try for each name already handed out, so many parts
  // of one name cost one attempt each, not one per earlier namesake.
  std::unordered_map<std::string, uint64_t> next_number_;
};

// Creates a new directory in dir named SafeFileName(name) ("message" when
// nothing of it is usable), numbered as saved files are when the name is
// taken, and opens it (never through a link); *chosen is the name used.
// Throws TSaveError when it cannot.
platform::TDirectory CreateMessageDirectory(const std::string& dir, std::string_view name,
                                            std::string* chosen);

}  // namespace mimesplit
