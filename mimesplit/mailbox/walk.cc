#include <cstring>
#include <system_error>

#include <mimesplit/mailbox/walk.h>

namespace mimesplit {
namespace {

using platform::TEntryType;

// How many directories items may keep open beyond the walk's stack: enough
// for the read-ahead of a folder of folders of a few files each, and far
// below any limit on descriptors.
constexpr std::size_t kHeldDirectories = 64;

// How deep a walk goes below its input, and how long a folder's path may
// be. Each level holds a descriptor and its path, so a hostile tree of
// thousands of levels would cost descriptors and memory with the square of
// its depth; mail stores nest a few levels. A deeper folder is an error item.
constexpr std::size_t kDeepestLevel = 256;
const std::size_t kLongestWalkedPath = 16 * platform::kLongestPath;

// Whether entries hold a directory name; following links, a link may be one.
bool HasDirectory(const platform::TDirectoryListing& entries, std::string_view name,
                  bool follow_links) {
  for (std::size_t i = 0; i < entries.Size(); ++i)
    if (entries.Name(i) == name)
      return entries.Type(i) == TEntryType::kDirectory ||
             (follow_links && entries.Type(i) == TEntryType::kLink);
  return false;
}

}  // namespace

std::string MaildirFlagsOf(std::string_view name) {
  const std::size_t at = name.rfind(":2,");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(at + 3));
}

platform::TEntryType OpenWalkItem(const TWalkItem& item, platform::TPieceReader* in) {
  if (!item.Listed) {
    in->Open(item.Path);
    return TEntryType::kFile;
  }
  if (item.Directory != nullptr)
    return in->OpenInside(*item.Directory, item.Path.substr(item.Path.rfind('/') + 1), item.Path,
                          item.FollowLinks);
  return in->OpenBelow(item.Path.substr(0, item.Below),
                       std::string_view(item.Path).substr(item.Below), item.FollowLinks);
}

TInputWalker::TInputWalker(std::function<bool(std::string*, std::string*)> next_input,
                           bool follow_links)
    : next_input_(std::move(next_input)),
      follow_links_(follow_links),
      open_directories_(std::make_shared<std::atomic<std::size_t>>(0)) {}

std::shared_ptr<platform::TWalkDirectory> TInputWalker::NewDirectory() {
  ++*open_directories_;
  return std::shared_ptr<platform::TWalkDirectory>(
      new platform::TWalkDirectory(),
      [count = open_directories_](platform::TWalkDirectory* directory) {
        delete directory;
        --*count;
      });
}

bool TInputWalker::Enter(const std::string& path, const TFrame* parent, const std::string& name,
                         bool maildir_messages, std::shared_ptr<platform::TWalkDirectory> opened,
                         TWalkItem* item) {
  TFrame frame;
  frame.Path = path;
  if (frame.Path.empty() || frame.Path.back() != '/') frame.Path.push_back('/');
  frame.Below = parent != nullptr ? parent->Below : frame.Path.size();
  *item = TWalkItem();
  item->Path = path;
  if (stack_.size() >= kDeepestLevel || path.size() > kLongestWalkedPath) {
    item->Kind = TWalkItem::TKind::kError;
    item->Error = "cannot list " + path + ": deeper than " + std::to_string(kDeepestLevel) +
                  " levels or " + std::to_string(kLongestWalkedPath) + " bytes of path";
    return false;
  }
  std::error_code error;
  if (opened != nullptr) {
    frame.Directory = std::move(opened);
  } else {
    frame.Directory = NewDirectory();
    if (parent == nullptr) {
      error = frame.Directory->Open(path);
    } else if (!follow_links_) {
      error = frame.Directory->OpenInside(*parent->Directory, name);
    } else {
      // A directory swapped for a link since the listing is followed too.
      TEntryType type = TEntryType::kOther;
      error = frame.Directory->Follow(*parent->Directory, name, &type);
      if (!error && type != TEntryType::kDirectory)
        error = std::make_error_code(std::errc::not_a_directory);
    }
  }
  if (error == std::errc::too_many_symbolic_link_levels && !follow_links_) {
    item->Kind = TWalkItem::TKind::kSkippedLink;
    return false;
  }
  try {
    if (error) throw std::system_error(error);
    if (follow_links_ && !entered_.insert(frame.Directory->Identity(path)).second) {
      item->Kind = TWalkItem::TKind::kSkippedSeen;
      item->Error = "directory already walked";
      return false;
    }
    frame.Entries = frame.Directory->Listing(path);
  } catch (const std::system_error& failure) {
    item->Kind = TWalkItem::TKind::kError;
    item->Error = "cannot list " + path + ": " + failure.code().message();
    return false;
  }
  if (maildir_messages)
    frame.Kind = TFrameKind::kMaildirMessages;
  else if (HasDirectory(frame.Entries, "cur", follow_links_) &&
           HasDirectory(frame.Entries, "new", follow_links_))
    frame.Kind = TFrameKind::kMaildir;
  else
    frame.Kind = TFrameKind::kPlain;
  stack_.push_back(std::move(frame));
  return true;
}

bool TInputWalker::Next(TWalkItem* item) {
  for (;;) {
    if (stack_.empty()) {
      std::string input, error;
      if (!next_input_(&input, &error)) return false;
      if (!error.empty()) {
        *item = TWalkItem();
        item->Kind = TWalkItem::TKind::kError;
        item->Path = std::move(input);
        item->Error = std::move(error);
        return true;
      }
      std::optional<platform::TPathInfo> info;
      if (input != "-") info = platform::StatPath(input);
      // A directory named by the user is walked even through a link: only
      // links met inside a walk stay unfollowed.
      if (info && info->Type == TEntryType::kDirectory) {
        if (!Enter(input, nullptr, std::string(), false, nullptr, item)) return true;
        continue;
      }
      *item = TWalkItem();
      item->Path = std::move(input);
      return true;
    }
    TFrame& top = stack_.back();
    if (top.Next >= top.Entries.Size()) {
      stack_.pop_back();
      continue;
    }
    // Held in top, which a push onto the stack may move: nothing of it is
    // used after Enter.
    const std::string_view name = top.Entries.Name(top.Next);
    const TEntryType listed_type = top.Entries.Type(top.Next++);
    const std::string path = top.Path + std::string(name);
    const TFrameKind kind = top.Kind;
    bool wanted = true;  // whether this entry is read (or entered) at all
    switch (kind) {
      case TFrameKind::kPlain:
        wanted = true;
        break;
      case TFrameKind::kMaildir:
        wanted = name == "cur" || name == "new" || (name.size() > 1 && name[0] == '.');
        break;
      case TFrameKind::kMaildirMessages:
        // Dot files in cur/ and new/ are a delivery agent's, not messages.
        wanted = name[0] != '.';
        break;
    }
    if (!wanted) continue;
    TEntryType type = listed_type;
    std::shared_ptr<platform::TWalkDirectory> followed;
    if (type == TEntryType::kLink) {
      *item = TWalkItem();
      item->Path = path;
      if (!follow_links_) {
        item->Kind = TWalkItem::TKind::kSkippedLink;
        return true;
      }
      followed = NewDirectory();
      if (const std::error_code error =
              followed->Follow(*top.Directory, std::string(name), &type)) {
        item->Kind = TWalkItem::TKind::kError;
        item->Error = "cannot follow " + path + ": " + error.message();
        return true;
      }
      if (type != TEntryType::kDirectory) followed.reset();
    }
    if (type == TEntryType::kDirectory) {
      if (kind == TFrameKind::kMaildirMessages) continue;
      const bool messages = kind == TFrameKind::kMaildir && name[0] != '.';
      // A Maildir++ subfolder is only one when it holds cur/ and new/ itself;
      // Enter decides that from its listing. It opens the entry through top,
      // which the push may move, so nothing of top is used after it.
      if (!Enter(path, &top, std::string(name), messages, std::move(followed), item)) {
        if (item->Kind == TWalkItem::TKind::kSkippedSeen && listed_type == TEntryType::kLink)
          item->Error = "symbolic link to a directory already walked";
        return true;
      }
      if (kind == TFrameKind::kMaildir && !messages && stack_.back().Kind != TFrameKind::kMaildir)
        stack_.pop_back();
      continue;
    }
    if (type != TEntryType::kFile || kind == TFrameKind::kMaildir) continue;
    *item = TWalkItem();
    item->Path = path;
    item->Listed = true;
    item->FollowLinks = follow_links_;
    item->Below = top.Below;
    if (open_directories_->load() <= stack_.size() + kHeldDirectories)
      item->Directory = top.Directory;
    if (kind == TFrameKind::kMaildirMessages) {
      item->InMaildir = true;
      item->MaildirFlags = MaildirFlagsOf(name);
    }
    return true;
  }
}

TInputListReader::TInputListReader(const std::string& path, bool null_separated)
    : in_(path),
      shown_(path == "-" ? std::string("standard input") : path),
      separator_(null_separated ? '\0' : '\n'),
      from_standard_input_(path == "-") {}

bool TInputListReader::Next(std::string* name, std::string* error) {
  error->clear();
  for (;;) {
    const char* data = buffer_.data();
    const void* found = std::memchr(data + scanned_, separator_, buffer_.size() - scanned_);
    const bool whole = found != nullptr || at_end_;
    if (!whole) {
      scanned_ = buffer_.size();
      // A name past every path the system opens is kept only as far as it
      // is shown; its rest is read and dropped up to its separator.
      if (!too_long_ && scanned_ - start_ > platform::kLongestPath) {
        name->assign(buffer_, start_, platform::kLongestPath);
        too_long_ = true;
      }
      if (too_long_) {
        buffer_.clear();
        start_ = scanned_ = 0;
      } else if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
      }
      if (in_.Append(buffer_, 65536) == 0) at_end_ = true;
      continue;
    }
    const std::size_t stop = found != nullptr
                                 ? static_cast<std::size_t>(static_cast<const char*>(found) - data)
                                 : buffer_.size();
    if (found == nullptr && start_ == stop && !too_long_) return false;
    const std::size_t begin = start_;
    start_ = scanned_ = found != nullptr ? stop + 1 : stop;
    if (!too_long_ && stop - begin > platform::kLongestPath) {
      name->assign(buffer_, begin, platform::kLongestPath);
      too_long_ = true;
    }
    if (too_long_) {
      too_long_ = false;
      *error = "cannot read a name of more than " + std::to_string(platform::kLongestPath) +
               " bytes in " + shown_;
      return true;
    }
    if (stop == begin) continue;  // an empty name
    name->assign(buffer_, begin, stop - begin);
    if (from_standard_input_ && *name == "-")
      *error = "cannot read standard input as an input: it holds the list of inputs";
    return true;
  }
}

}  // namespace mimesplit
