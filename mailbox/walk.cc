/*
 * Walks directory trees depth first on an explicit stack of listings, so the walk can stop at an
 * item and resume on the next call. Enter lists a directory, classifies it and pushes a frame;
 * Next works through the top frame, whose kind decides which entries count, and asks for another
 * input once the stack is empty. Separately, a list reader cuts names out of a buffered file,
 * through a method that fits the walker's input callback.
 */
#include <cstring>
#include <system_error>

#include <mimesplit/mailbox/walk.h>

namespace mimesplit {
namespace {

using platform::TEntryType;

bool HasDirectory(const std::vector<platform::TDirectoryEntry>& entries, std::string_view name) {
  for (const auto& entry : entries)
    if (entry.Name == name) return entry.Type == TEntryType::kDirectory;
  return false;
}

}  // namespace

std::string MaildirFlagsOf(std::string_view name) {
  // "17.a:2,FS" has the mark at 4, so the flags start at 7: "FS".
  const std::size_t at = name.rfind(":2,");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(at + 3));
}

TInputWalker::TInputWalker(std::function<bool(std::string*)> next_input)
    : next_input_(std::move(next_input)) {}

bool TInputWalker::Enter(const std::string& path, bool maildir_messages, TWalkItem* item) {
  TFrame frame;
  frame.Path = path;
  if (frame.Path.empty() || frame.Path.back() != '/') frame.Path.push_back('/');
  try {
    frame.Entries = platform::ListDirectory(path);
  } catch (const std::system_error& error) {
    *item = TWalkItem();
    item->Kind = TWalkItem::kError;
    item->Path = path;
    item->Error = error.code().message();
    return false;
  }
  // Tested first, so a cur/ that itself holds cur/ and new/ is still read as messages.
  if (maildir_messages)
    frame.Kind = TFrameKind::kMaildirMessages;
  else if (HasDirectory(frame.Entries, "cur") && HasDirectory(frame.Entries, "new"))
    frame.Kind = TFrameKind::kMaildir;
  else
    frame.Kind = TFrameKind::kPlain;
  stack_.push_back(std::move(frame));
  return true;
}

bool TInputWalker::Next(TWalkItem* item) {
  for (;;) {
    if (stack_.empty()) {
      std::string input;
      if (!next_input_(&input)) return false;
      std::optional<platform::TPathInfo> info;
      // "-" is never looked up, and a path without info goes out as a file, leaving the failure to
      // whoever opens it.
      if (input != "-") info = platform::StatPath(input);
      // A directory named by the user is walked even through a link: only
      // links met inside a walk stay unfollowed.
      if (info && info->Type == TEntryType::kDirectory) {
        if (!Enter(input, false, item)) return true;
        continue;
      }
      *item = TWalkItem();
      item->Path = std::move(input);
      return true;
    }
    TFrame& top = stack_.back();
    if (top.Next >= top.Entries.size()) {
      stack_.pop_back();
      continue;
    }
    // Next moves on before the entry is handled, so a return or a failed Enter resumes at the
    // following one.
    const platform::TDirectoryEntry& entry = top.Entries[top.Next++];
    // Copies, because Enter pushes onto stack_, which may move the frames and leave top and entry
    // dangling.
    const std::string path = top.Path + entry.Name;
    const TFrameKind kind = top.Kind;
    bool wanted = true;  // whether this entry is read (or entered) at all
    switch (kind) {
      case TFrameKind::kPlain:
        wanted = true;
        break;
      case TFrameKind::kMaildir:
        wanted = entry.Name == "cur" || entry.Name == "new" ||
                 (entry.Name.size() > 1 && entry.Name[0] == '.');
        break;
      case TFrameKind::kMaildirMessages:
        // Dot files in cur/ and new/ are a delivery agent's, not messages.
        wanted = entry.Name[0] != '.';
        break;
    }
    if (!wanted) continue;
    if (entry.Type == TEntryType::kLink) {
      *item = TWalkItem();
      item->Kind = TWalkItem::kSkippedLink;
      item->Path = path;
      return true;
    }
    if (entry.Type == TEntryType::kDirectory) {
      if (kind == TFrameKind::kMaildirMessages) continue;
      const bool messages = kind == TFrameKind::kMaildir && entry.Name[0] != '.';
      // A Maildir++ subfolder is only one when it holds cur/ and new/ itself;
      // Enter decides that from its listing.
      if (!Enter(path, messages, item)) return true;
      // The back is now the frame Enter pushed. A dot directory that did not turn out a Maildir is
      // dropped before any entry is read; cur/ and new/ frames are spared by the messages test.
      if (kind == TFrameKind::kMaildir && !messages && stack_.back().Kind != TFrameKind::kMaildir)
        stack_.pop_back();
      continue;
    }
    if (entry.Type != TEntryType::kFile || kind == TFrameKind::kMaildir) continue;
    *item = TWalkItem();
    item->Path = path;
    if (kind == TFrameKind::kMaildirMessages) {
      item->InMaildir = true;
      item->MaildirFlags = MaildirFlagsOf(entry.Name);
    }
    return true;
  }
}

TInputListReader::TInputListReader(const std::string& path, bool null_separated)
    : in_(path), separator_(null_separated ? '\0' : '\n') {}

bool TInputListReader::Next(std::string* name) {
  for (;;) {
    const void* end = std::memchr(buffer_.data() + start_, separator_, buffer_.size() - start_);
    // At the end of input the rest counts as a name without its separator: "a\n\nb" gives "a",
    // skips the empty name, then gives "b".
    if (end != nullptr || (at_end_ && start_ < buffer_.size())) {
      const std::size_t stop =
          end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer_.data())
                         : buffer_.size();
      name->assign(buffer_, start_, stop - start_);
      start_ = end != nullptr ? stop + 1 : stop;
      if (name->empty()) continue;
      return true;
    }
    if (at_end_) return false;
    // Names already handed out go first, so only an unfinished name is carried into the next read.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t used = buffer_.size();
    buffer_.resize(used + 65536);
    const std::size_t n = in_.Read(buffer_.data() + used, 65536);
    // Cut back to what was read: leftover zero bytes would pass for separators in a NUL-separated
    // list.
    buffer_.resize(used + n);
    // Only an empty read ends the input, a short one does not; the loop then runs once more for an
    // unterminated last name.
    if (n == 0) at_end_ = true;
  }
}

}  // namespace mimesplit
