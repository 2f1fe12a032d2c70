#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <app/batch/batch_run.h>
#include <app/batch/reassemble.h>
#include <app/views/save_parts.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/platform/directory.h>
#include <mimesplit/sqlite/sqlite_writer.h>

namespace mimesplit {
namespace {

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name of a message's folder: an mbox's name and the message's number;
// a Maildir file's unique part, without the ":2," and flags that every file
// of a folder shares; standard input's "stdin".
std::string FolderName(const TSourceInfo& source) {
  if (source.InMbox)
    return (source.Path == "-" ? std::string("stdin") : BaseName(source.Path)) + "-" +
           std::to_string(source.Index);
  if (source.Path == "-") return "stdin";
  std::string name = BaseName(source.Path);
  if (source.InMaildir) {
    const std::size_t info = name.rfind(":2,");
    if (info != std::string::npos && info > 0) name.resize(info);
  }
  return name;
}

// One message's parts saved into its folder, which the reader made and the
// worker opens, so only the messages being worked on hold a descriptor.
class TSaveWork final : public TMessageWork {
 public:
  TSaveWork(const TMessageDirectoryNamer& namer, const TSaveOptions& options, std::string name,
            std::string shown, std::string error)
      : namer_(namer),
        options_(options),
        name_(std::move(name)),
        shown_(std::move(shown)),
        error_(std::move(error)) {}

  std::string Open() override {
    if (!error_.empty()) return error_;
    try {
      folder_ = namer_.Open(name_);
    } catch (const TSaveError& error) {
      return error.what();
    }
    saver_.emplace(folder_, shown_, options_, TMimeTypes::System());
    return std::string();
  }

  std::string Leaf(TMessagePart& part, const TPartPath& path) override {
    if (!saver_ || !error_.empty() || !IsSelected(part, options_)) return std::string();
    try {
      // A leaf that is not text is saved as the sender's bytes, as the
      // single-message --save writes it.
      if (part.MediaKind == mkText) return saver_->Save(part, path);  // "" past the cap on files
      const TPartOutput bytes(part, /*is_root=*/false, /*raw=*/false);
      return saver_->Save(part, path, bytes);
    } catch (const TSaveError& e) {
      // The first failure is the record's; the parts after it are not
      // saved, so the folder holds no gap a reader could miss.
      error_ = e.what();
      return std::string();
    }
  }

  std::string DerivedLeaf(const TPartPath& leaf, const TDerivedPart& part) override {
    // An embedded message is no file: its attachments come as parts below it.
    if (!saver_ || !error_.empty() || part.Container || !IsSelected(part, options_))
      return std::string();
    try {
      // Named as the single-message --save names it.
      return saver_->Save(part, ShortSectionText(leaf, "x") + part.Section);
    } catch (const TSaveError& e) {
      error_ = e.what();
      return std::string();
    }
  }

  std::string Finish() override {
    if (!saver_) return std::string();
    std::string not_saved = saver_->NotSavedText();
    return not_saved.empty() ? error_ : not_saved;
  }

 private:
  const TMessageDirectoryNamer& namer_;
  const TSaveOptions& options_;
  std::string name_, shown_;
  std::string error_;  // the folder could not be made, or a part not saved
  // The folder closes with the work, however the record ends.
  platform::TDirectory folder_;
  std::optional<TPartSaver> saver_;
};

class TSaveHook final : public TMessageHook {
 public:
  // filter: the parts saved (AttachmentsOnly, TypeGlob, NameGlob).
  TSaveHook(const platform::TDirectory& dir, const std::string& shown_dir, std::size_t max_files,
            const TSaveOptions& filter)
      : namer_(dir, shown_dir), shown_dir_(shown_dir), options_(filter) {
    options_.MaxFiles = max_files;
    if (shown_dir_.empty() || shown_dir_.back() != '/') shown_dir_.push_back('/');
  }

  std::unique_ptr<TMessageWork> Prepare(const TSourceInfo& source) override {
    std::string name, error;
    try {
      name = namer_.Create(FolderName(source));
    } catch (const TSaveError& e) {
      error = e.what();
    }
    std::string shown = error.empty() ? shown_dir_ + name : std::string();
    return std::make_unique<TSaveWork>(namer_, options_, std::move(name), std::move(shown),
                                       std::move(error));
  }

 private:
  TMessageDirectoryNamer namer_;
  std::string shown_dir_;  // with a trailing "/"
  TSaveOptions options_;
};

TBatchResult RunIntoDatabase(TBatchOptions& options, const std::string& path,
                             const TSqliteOptions& sqlite) {
  TBatchResult result;
  PrepareSqliteForThreads();
  std::optional<TSqliteDatabase> db;
  try {
    db.emplace(path, sqlite);
  } catch (const TSqliteError& error) {
    result.FatalError = error.what();
    return result;
  }
  WriteBatchInto(options, *db);
  result = RunBatch(options);
  const std::string error = db->Finish();
  if (result.FatalError.empty()) result.FatalError = error;
  return result;
}

}  // namespace

TBatchResult RunBatch(const TBatchCommand& command, TProgress& progress) {
  TBatchOptions options = command;
  platform::TDirectory save_dir;
  std::optional<TSaveHook> hook;
  if (command.SaveDir) {
    try {
      // Refused before anything is read.
      save_dir = command.Parents ? MakeSaveDirectory(*command.SaveDir)
                                 : OpenSaveDirectory(*command.SaveDir);
    } catch (const TSaveError& error) {
      TBatchResult result;
      result.FatalError = error.what();
      return result;
    }
    hook.emplace(save_dir, *command.SaveDir, command.MaxFiles, command.Filter);
    options.Hook = &*hook;
  }
  if (command.Derived) {
    const TMimeTypes& types = TMimeTypes::System();
    options.DerivedTypes = [&types](std::string_view name) { return types.TypeOfName(name); };
  }
  options.MessageDone = [&progress](uint64_t bytes, bool failed) { progress.Done(bytes, failed); };
  if (command.SqlitePath)
    return RunIntoDatabase(options, *command.SqlitePath,
                           TSqliteOptions{.Prune = command.Prune,
                                          .FullText = command.FullText,
                                          .Sha256 = command.Sha256,
                                          .TextThreads = TextThreadsFor(command.Jobs)});
  const TJsonLinesOptions format{.Text = command.Text,
                                 .Tree = command.Tree,
                                 .Sha256 = command.Sha256,
                                 .BodyText = command.BodyText,
                                 .BodyTextOptions = {.PreferHtml = command.PreferHtml},
                                 .Derived = command.Derived};
  options.MakeWriter = [format] { return std::make_unique<TJsonLinesWriter>(format); };
  std::optional<TReassembler> reassembler;
  if (command.Reassemble) {
    reassembler.emplace(options.MakeWriter, TMessageRecordOptions{.Charset = options.Charset,
                                                                  .Conversion = options.Conversion,
                                                                  .PartLimit = options.PartLimit});
    options.Follower = &*reassembler;
  }
  TBatchResult result = RunBatch(options);
  if (reassembler && command.Reassembled)
    command.Reassembled(reassembler->Reassembled(), reassembler->Incomplete(),
                        reassembler->Warnings());
  return result;
}

}  // namespace mimesplit
