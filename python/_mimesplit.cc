// The Python module mimesplit (its compiled half, mimesplit._mimesplit): one
// message taken apart into Message and Part objects, and the batch's records
// of whole archives as an iterator. Nothing here walks a tree by recursion:
// the parts are kept flat in document order with their parents, so a
// message nested a million levels deep costs a list, not a stack.
#include <fcntl.h>
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "json_load.h"
#include <app/views/mime_types.h>
#include <app/views/save_parts.h>
#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/batch/message_record.h>
#include <mimesplit/charset/charset.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/addresses.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_source.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/iso_date.h>

namespace py = pybind11;

namespace mimesplit {
namespace {

// The exceptions of the module; made in the module's init.
PyObject* g_error = nullptr;
PyObject* g_option_error = nullptr;
PyObject* g_part_limit_error = nullptr;
PyObject* g_batch_error = nullptr;
PyObject* g_not_text_error = nullptr;

[[noreturn]] void Raise(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

// Bytes as a str that keeps every byte: what is not text in codec comes
// back as the lone surrogates of "surrogateescape".
py::str Text(std::string_view bytes, const char* codec) {
  PyObject* text = PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), codec,
                                    "surrogateescape");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Bytes the message carries unconverted (types, parameters, header lines).
py::str RawText(std::string_view bytes) { return Text(bytes, "utf-8"); }

py::bytes Bytes(std::string_view bytes) { return py::bytes(bytes.data(), bytes.size()); }

struct TParseOptions {
  TCharsetId Charset = csUtf8;
  TConversion Conversion = TConversion::kWide;
  std::size_t PartLimit = kBatchPartLimit;
  // The files inside the leaves as parts too (derived_parts.h).
  bool Derived = false;
};

// mimeinfo's guess of a derived file's type from its name.
TTypeGuess SystemTypeGuess() {
  return [](std::string_view name) { return TMimeTypes::System().TypeOfName(name); };
}

TParseOptions ReadOptions(const std::string& charset, const std::string& charsets,
                          std::optional<std::size_t> part_limit) {
  TParseOptions options;
  const std::optional<TCharsetId> id = FindCharset(charset);
  if (!id) Raise(g_option_error, "unknown character set: " + charset);
  options.Charset = *id;
  if (charsets == "all")
    options.Conversion = TConversion::kWide;
  else if (charsets == "builtin")
    options.Conversion = TConversion::kBuiltin;
  else
    Raise(g_option_error, "charsets must be \"all\" or \"builtin\", not \"" + charsets + "\"");
  options.PartLimit = part_limit ? *part_limit : TMessagePart::kNoPartLimit;
  if (options.PartLimit == 0) Raise(g_option_error, "part_limit must be at least 1");
  return options;
}

// A part of the flat list: pre-order, so a part's children follow it, each
// after the whole subtree of the one before. A derived part's node has the
// leaf it was found in as Part, and its own index in TMessageState::Derived.
struct TNode {
  TMessagePart* Part;
  std::size_t Parent;  // the root's is its own index, 0
  int32_t Number;      // among its siblings, from 1; 0 for the root and a derived part
  std::size_t Size;    // the part and its subtree
  std::optional<std::size_t> Derived = std::nullopt;
};

struct TMessageState {
  // As given, for the record; shared with the message's lines.
  std::shared_ptr<const std::string> Bytes;
  TMailMessage Message;
  TParseOptions Options;
  std::vector<TNode> Nodes;
  // With Options.Derived: the derived parts, files and all, in the order
  // of their nodes, and what their readers met, after the message's own
  // findings.
  std::vector<TDerivedPart> Derived;
  std::vector<TFinding> DerivedFindings;
  std::string Codec;  // the Python codec of the output charset
  // Decoding a body writes the part's DecodedContent, and it runs without
  // the GIL: two threads decoding parts of one message take turns.
  std::mutex Decoding;
};

// The parts found in the leaf of node leaf, as nodes below it in pre-order.
void AddDerived(TMessageState& state, TDerivedParts found, std::size_t leaf,
                const TPartPath& path) {
  const std::string section = ShortSectionText(path, "...");
  for (std::string& problem : found.Problems)
    state.DerivedFindings.push_back(
        {TFindingKind::kDerivedProblem, section, std::nullopt, std::move(problem)});
  // The nodes of the derived parts still open, by depth: the one of depth d
  // at d - 1.
  std::vector<std::size_t> open;
  const auto close_to = [&](std::size_t depth) {
    while (open.size() > depth) {
      state.Nodes[open.back()].Size = state.Nodes.size() - open.back();
      open.pop_back();
    }
  };
  for (TDerivedPart& part : found.Parts) {
    close_to(part.Depth - 1);
    const std::size_t parent = open.empty() ? leaf : open.back();
    for (std::string& problem : part.Problems)
      state.DerivedFindings.push_back({TFindingKind::kDerivedProblem, section + part.Section,
                                       std::nullopt, std::move(problem)});
    open.push_back(state.Nodes.size());
    state.Nodes.push_back(TNode{state.Nodes[leaf].Part, parent, 0, 1, state.Derived.size()});
    state.Derived.push_back(std::move(part));
  }
  close_to(0);
}

std::shared_ptr<TMessageState> Parse(std::string bytes, const TParseOptions& options) {
  auto state = std::make_shared<TMessageState>();
  state->Options = options;
  auto kept = std::make_shared<const std::string>(std::move(bytes));
  state->Bytes = kept;
  TMailMessage& message = state->Message;
  message.ForceOutputCharset(options.Charset);
  message.SetConversion(options.Conversion);
  message.SetPartLimit(options.PartLimit);
  // The lines are views of the bytes, so the parts' sources can be told.
  message.LoadFromBytes(kept, kept->data(), kept->size());
  TDecodeOptions decode;
  decode.DateAsFinding = true;
  decode.UnclosedMultipartAsFinding = true;
  message.Decode(decode);
  std::vector<std::size_t> open;  // the indices of the parts entered, not left
  TDerivedFinder finder(SystemTypeGuess());
  ForEachPart(
      message.RootPart(),
      [&](TMessagePart& part, const TPartPath& path) {
        const std::size_t index = state->Nodes.size();
        state->Nodes.push_back(
            TNode{&part, open.empty() ? 0 : open.back(), path.empty() ? 0 : path.back(), 1});
        open.push_back(index);
        if (options.Derived) AddDerived(*state, finder.Enter(part, path), index, path);
      },
      [&](TMessagePart&) {
        const std::size_t index = open.back();
        open.pop_back();
        state->Nodes[index].Size = state->Nodes.size() - index;
      });
  return state;
}

class TPart {
 public:
  TPart(std::shared_ptr<TMessageState> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}

  // For a derived part, the leaf it was found in.
  TMessagePart& Part() const { return *state_->Nodes[index_].Part; }
  // Null for a MIME part.
  const TDerivedPart* Derived() const {
    const std::optional<std::size_t>& derived = state_->Nodes[index_].Derived;
    return derived ? &state_->Derived[*derived] : nullptr;
  }
  const char* Codec() const { return state_->Codec.c_str(); }

  // A derived part's is that of its leaf.
  TPartPath Path() const {
    TPartPath path;
    for (std::size_t i = index_; i != 0; i = state_->Nodes[i].Parent)
      if (!state_->Nodes[i].Derived) path.push_back(state_->Nodes[i].Number);
    return TPartPath(path.rbegin(), path.rend());
  }

  std::string Section() const {
    const TDerivedPart* derived = Derived();
    return derived ? SectionText(Path()) + derived->Section : SectionText(Path());
  }
  std::size_t Depth() const {
    std::size_t depth = 0;
    for (std::size_t i = index_; i != 0; i = state_->Nodes[i].Parent) ++depth;
    return depth;
  }

  // A derived part's type, lower case, application/octet-stream when none.
  std::string DerivedType() const {
    const std::string& type = Derived()->Type;
    return type.empty() ? "application/octet-stream" : type;
  }
  std::string DerivedTypePart(bool subtype) const {
    const std::string type = DerivedType();
    const std::size_t slash = type.find('/');
    if (slash == std::string::npos) return subtype ? std::string() : type;
    return subtype ? type.substr(slash + 1) : type.substr(0, slash);
  }

  py::list Children() const {
    py::list children;
    const std::size_t end = index_ + state_->Nodes[index_].Size;
    for (std::size_t i = index_ + 1; i < end; i += state_->Nodes[i].Size)
      children.append(TPart(state_, i));
    return children;
  }

  std::optional<TPart> Parent() const {
    if (index_ == 0) return std::nullopt;
    return TPart(state_, state_->Nodes[index_].Parent);
  }

  // The part's body with its transfer encoding undone (and, for text, its
  // charset converted), decoded on a thread that lets go of the GIL; the
  // message's lock keeps two threads from decoding its parts at once.
  std::string DecodedBytes() const {
    TMessagePart& part = Part();
    py::gil_scoped_release release;
    const std::lock_guard<std::mutex> lock(state_->Decoding);
    part.DecodeBody();
    std::string bytes = part.DecodedContent.TakeBytes();
    part.DecodedContent.Clear();
    return bytes;
  }

  py::bytes Decoded() const {
    if (const TDerivedPart* derived = Derived()) return Bytes(derived->Bytes);
    return Bytes(DecodedBytes());
  }

  py::str TextOf() const {
    // A file found inside a part was sent in no declared set.
    if (Derived() != nullptr)
      Raise(g_not_text_error, "section " + Section() + " is a derived part; use decoded()");
    if (Part().MediaKind != mkText)
      Raise(g_not_text_error,
            "section " + Section() + " (" + PartTypeText(Part()) + ") is not text; use decoded()");
    return Text(DecodedBytes(), Codec());
  }

  // The sender's bytes: a container whole as it stands, an enclosed message
  // from its header on, a leaf transfer-decoded and not converted, with its
  // own line ends (what --extract writes of a leaf that is not text).
  py::bytes Source() const {
    if (const TDerivedPart* derived = Derived()) return Bytes(derived->Bytes);
    TMessagePart& part = Part();
    std::string bytes;
    {
      py::gil_scoped_release release;
      const std::lock_guard<std::mutex> lock(state_->Decoding);
      const bool leaf_text = part.MediaKind == mkText && index_ != 0 && part.TransferKind != teUU &&
                             part.TransferKind != teXX;
      std::optional<std::string_view> body;
      if (leaf_text) body = PartSourceBody(part);
      if (body) {
        bytes = DecodeSourceBody(*body, part.TransferKind);
      } else {
        const TPartOutput output(part, index_ == 0, /*raw=*/false);
        bytes = std::string(output.Bytes());
      }
    }
    return Bytes(bytes);
  }

  // The part as it stands in the loaded text, header and body.
  py::bytes Raw() const {
    if (const TDerivedPart* derived = Derived()) return Bytes(derived->Bytes);
    const std::optional<std::string_view> bytes = PartSourceBytes(Part());
    if (bytes) return Bytes(*bytes);
    return Bytes(Part().RawLines.Join());
  }

  py::list HeaderLines() const {
    py::list lines;
    if (Derived() != nullptr) return lines;
    const TStringList& list = Part().HeaderLines;
    for (std::size_t i = 0; i < list.Count(); ++i) lines.append(RawText(list[i]));
    return lines;
  }

  py::str Repr() const {
    return RawText("<mimesplit.Part " + Section() + " " +
                   (Derived() != nullptr ? DerivedType() : PartTypeText(Part())) + ">");
  }

  std::shared_ptr<TMessageState> state_;
  std::size_t index_;
};

struct TFindingObject {
  std::string Kind;
  std::optional<std::string> Section;
  std::optional<std::size_t> Offset;
  py::object Detail;
  std::string Text;
};

// The header fields as a message writes them, unfolded, and by name.
class TMessageObject {
 public:
  explicit TMessageObject(std::shared_ptr<TMessageState> state) : state_(std::move(state)) {}

  const TMessageHeader& Header() const { return state_->Message.HeaderFields(); }
  const char* Codec() const { return state_->Codec.c_str(); }
  py::str Out(std::string_view text) const { return Text(text, Codec()); }

  py::list List(const TStringList& list) const {
    py::list out;
    for (std::size_t i = 0; i < list.Count(); ++i) out.append(Out(list[i]));
    return out;
  }

  // The values of every field of the root's header named name (any letter
  // case), unfolded, in order.
  std::vector<std::string> Values(std::string_view name) const {
    std::vector<std::string> values;
    const TStringList& lines = state_->Message.RootPart().HeaderLines;
    std::string scratch;
    for (std::size_t i = 0; i < lines.Count();) {
      const std::size_t before = i;
      const std::string_view line = UnfoldHeaderLine(lines, &i, &scratch);
      if (i == before) break;
      if (line.empty()) continue;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view field = line.substr(0, colon);
      while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
        field.remove_suffix(1);
      if (field.size() != name.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k)
        same = AsciiLower(field[k]) == AsciiLower(name[k]);
      if (!same) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      values.emplace_back(value);
    }
    return values;
  }

  static char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

  py::list Fields(const std::string& name) const {
    py::list out;
    for (const std::string& value : Values(name)) out.append(RawText(value));
    return out;
  }

  py::list Addresses(const std::string& name) const {
    py::list out;
    for (const std::string& value : Values(name)) {
      const TAddressList list =
          ParseAddressList(value, state_->Options.Charset, state_->Options.Conversion);
      for (const TMailbox& mailbox : list.Mailboxes)
        out.append(py::make_tuple(Out(mailbox.Name), Out(mailbox.Address)));
    }
    return out;
  }

  py::object MessageId() const {
    const std::vector<std::string> values = Values("Message-ID");
    if (values.empty()) return py::none();
    return RawText(ParseMessageId(values.front()));
  }

  py::list Ids(const std::string& name) const {
    py::list out;
    for (const std::string& value : Values(name))
      for (const std::string& id : ParseMessageIds(value)) out.append(RawText(id));
    return out;
  }

  py::dict HeaderDict() const {
    const TMessageHeader& header = Header();
    py::dict dict;
    dict["sender"] = Out(header.Sender);
    dict["recipients"] = List(header.Recipients);
    dict["copy_recipients"] = List(header.CopyRecipients);
    dict["subject"] = Out(header.SubjectText);
    dict["organization"] = Out(header.OrganizationText);
    dict["other_headers"] = List(header.OtherHeaders);
    dict["sent_at"] = header.SentAt;
    dict["mailer"] = Out(header.MailerName);
    dict["output_charset"] = std::string(CharsetName(header.OutputCharset));
    dict["date"] = Out(header.DateFields.Text);
    dict["date_iso"] = Out(IsoMailDate(header.DateFields));
    return dict;
  }

  py::list Parts() {
    if (!parts_) {
      py::list parts;
      for (std::size_t i = 0; i < state_->Nodes.size(); ++i) parts.append(TPart(state_, i));
      parts_ = parts;
    }
    return *parts_;
  }

  std::vector<TFinding> AllFindings() const {
    std::vector<TFinding> all = state_->Message.Findings();
    all.insert(all.end(), state_->DerivedFindings.begin(), state_->DerivedFindings.end());
    return all;
  }

  py::list Findings() const {
    py::list out;
    for (const TFinding& finding : AllFindings()) {
      TFindingObject object;
      object.Kind = FindingKindName(finding.Kind);
      if (!finding.Section.empty()) object.Section = finding.Section;
      object.Offset = finding.Offset;
      object.Detail = RawText(finding.Detail);
      object.Text = FindingText(finding);
      out.append(std::move(object));
    }
    return out;
  }

  py::list Warnings() const {
    py::list out;
    for (const TFinding& finding : AllFindings()) out.append(FindingText(finding));
    return out;
  }

  // The record of mimeinfo --jsonl for these bytes, as one line of JSON.
  py::object Record(bool text, bool tree, const std::string& path,
                    std::optional<bool> derived) const {
    TSourceInfo source;
    source.Path = path;
    source.Size = state_->Bytes->size();
    TMessageRecordOptions options;
    options.Charset = state_->Options.Charset;
    options.Conversion = state_->Options.Conversion;
    options.PartLimit = state_->Options.PartLimit;
    options.Derived = derived.value_or(state_->Options.Derived);
    if (options.Derived) options.DerivedTypes = SystemTypeGuess();
    std::string out;
    {
      py::gil_scoped_release release;
      TJsonLinesWriter writer(
          TJsonLinesOptions{.Text = text, .Tree = tree, .Derived = options.Derived});
      AppendMessageRecord(*state_->Bytes, source, options, writer, out);
    }
    return LoadJson(out);
  }

  std::shared_ptr<TMessageState> state_;
  std::optional<py::list> parts_;
};

// The records of a batch, read from a pipe that the batch writes on a
// thread of its own: the pipe is the bounded queue between the pipeline
// and Python, and closing its end stops the pipeline, which sees its
// output fail as when a reader of mimeinfo goes away.
class TRecordStream {
 public:
  TRecordStream(std::vector<std::string> inputs, unsigned jobs, bool text, bool tree, bool mbox,
                const TParseOptions& parse) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Raise(g_batch_error, "cannot make a pipe");
    read_fd_ = fds[0];
    const int write_fd = fds[1];
    // Some MiB in flight; the kernel may give less, which only costs wake-ups.
    (void)fcntl(write_fd, F_SETPIPE_SZ, 4 << 20);
    auto options = std::make_shared<TBatchOptions>();
    options->Inputs = std::move(inputs);
    options->Jobs = jobs == 0 ? 1 : jobs;
    options->ForceMbox = mbox;
    options->Charset = parse.Charset;
    options->Conversion = parse.Conversion;
    options->PartLimit = parse.PartLimit;
    options->Derived = parse.Derived;
    if (parse.Derived) options->DerivedTypes = SystemTypeGuess();
    options->OutputFd = write_fd;
    const bool derived = parse.Derived;
    options->MakeWriter = [text, tree, derived] {
      return std::make_unique<TJsonLinesWriter>(
          TJsonLinesOptions{.Text = text, .Tree = tree, .Derived = derived});
    };
    try {
      Start(std::move(options), write_fd);
    } catch (const std::system_error& error) {
      close(read_fd_);
      close(write_fd);
      read_fd_ = -1;
      Raise(g_batch_error, std::string("cannot start the batch: ") + error.what());
    }
  }

  void Start(std::shared_ptr<TBatchOptions> options, int write_fd) {
    thread_ = std::thread([this, options, write_fd] {
      // The batch's threads, made from this one, take its mask: a write on
      // a pipe whose reader has gone then fails with EPIPE instead of
      // raising SIGPIPE in a process that may not ignore it.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      try {
        fatal_ = RunBatch(*options).FatalError;
      } catch (const std::exception& e) {
        fatal_ = e.what();
      }
      close(write_fd);
    });
  }

  ~TRecordStream() { Close(); }

  // The next line without its newline, or nullopt at the end; the view
  // holds until the next call. The pipe is read straight into the buffer
  // in large pieces, and the lines are read in place.
  std::optional<std::string_view> NextLine() {
    for (;;) {
      const char* const begin = buffer_.data();
      const void* newline = std::memchr(begin + scanned_, '\n', end_ - scanned_);
      if (newline != nullptr) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
        const std::string_view line(begin + start_, at - start_);
        start_ = scanned_ = at + 1;
        return line;
      }
      scanned_ = end_;
      if (read_fd_ < 0) return std::nullopt;
      // Room for a read: the lines taken go, and a line longer than the
      // buffer doubles it, so the buffer is bounded by the longest line.
      if (buffer_.size() - end_ < kRead) {
        std::memmove(buffer_.data(), begin + start_, end_ - start_);
        end_ -= start_;
        scanned_ -= start_;
        start_ = 0;
        if (buffer_.size() - end_ < kRead)
          buffer_.resize(std::max(2 * buffer_.size(), end_ + kRead));
      }
      ssize_t got;
      {
        py::gil_scoped_release release;
        got = read(read_fd_, buffer_.data() + end_, buffer_.size() - end_);
      }
      if (got < 0 && errno == EINTR) {
        // Ctrl-C and other signals reach the handlers while the batch runs.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        continue;
      }
      if (got <= 0) {
        Close();
        if (!fatal_.empty()) Raise(g_batch_error, fatal_);
        return std::nullopt;
      }
      end_ += static_cast<std::size_t>(got);
    }
  }

  void Close() {
    if (read_fd_ >= 0) {
      close(read_fd_);
      read_fd_ = -1;
    }
    if (thread_.joinable()) {
      py::gil_scoped_release release;
      thread_.join();
    }
  }

 private:
  int read_fd_ = -1;
  std::thread thread_;
  std::string fatal_;
  // The least room a read is given.
  static constexpr std::size_t kRead = 1 << 18;
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
  // The unread lines are [start_, end_); no newline in [start_, scanned_).
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  std::size_t end_ = 0;
};

std::string Codec(TCharsetId id) {
  std::string name(CharsetName(id));
  // Every byte has a character in Latin-1, so an unknown name loses nothing.
  if (PyCodec_KnownEncoding(name.c_str()) == 0) {
    PyErr_Clear();
    return "latin-1";
  }
  return name;
}

PyObject* NewError(py::module_& m, const char* name, PyObject* bases, const char* doc) {
  const std::string full = std::string("mimesplit.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

}  // namespace
}  // namespace mimesplit

PYBIND11_MODULE(_mimesplit, m) {
  using namespace mimesplit;
  m.doc() = "The compiled half of the mimesplit module; use mimesplit.";

  g_error = NewError(m, "Error", PyExc_Exception, "Every error of mimesplit.");
  {
    py::tuple bases = py::make_tuple(py::handle(g_error), py::handle(PyExc_ValueError));
    g_option_error = NewError(m, "OptionError", bases.ptr(),
                              "An option the library does not take (a charset name).");
  }
  g_part_limit_error =
      NewError(m, "PartLimitError", g_error, "The message holds more parts than part_limit.");
  g_batch_error =
      NewError(m, "BatchError", g_error, "The batch could not run (its threads, its output).");
  {
    py::tuple bases = py::make_tuple(py::handle(g_error), py::handle(PyExc_TypeError));
    g_not_text_error =
        NewError(m, "NotTextError", bases.ptr(), "text() of a part that is not text.");
  }

  py::class_<TFindingObject>(m, "Finding")
      .def_readonly("kind", &TFindingObject::Kind)
      .def_readonly("section", &TFindingObject::Section)
      .def_readonly("offset", &TFindingObject::Offset)
      .def_readonly("detail", &TFindingObject::Detail)
      .def_readonly("text", &TFindingObject::Text)
      .def("__repr__", [](const TFindingObject& f) {
        return "<mimesplit.Finding " + f.Kind + ": " + f.Text + ">";
      });

  // A derived part has the members of a file: its type, name and bytes;
  // the rest are empty, as for a part that states none.
  using TMember = std::string (*)(const TMessagePart&);
  const auto mime_or_empty = [](TMember member) {
    return [member](const TPart& p) -> py::str {
      return RawText(p.Derived() != nullptr ? std::string() : member(p.Part()));
    };
  };
  py::class_<TPart>(m, "Part")
      .def_property_readonly("section", &TPart::Section)
      .def_property_readonly("path", &TPart::Path)
      .def_property_readonly("depth", &TPart::Depth)
      .def_property_readonly(
          "content_type",
          [](const TPart& p) {
            return RawText(p.Derived() != nullptr ? p.DerivedType() : PartTypeText(p.Part()));
          })
      .def_property_readonly("media_type",
                             [](const TPart& p) {
                               return RawText(p.Derived() != nullptr ? p.DerivedTypePart(false)
                                                                     : p.Part().MediaType.str());
                             })
      .def_property_readonly(
          "media_kind",
          [](const TPart& p) {
            if (p.Derived() != nullptr)
              return std::string(p.DerivedTypePart(false) == "text" ? "text" : "binary");
            return std::string(MediaKindName(p.Part().MediaKind));
          })
      .def_property_readonly("media_subtype",
                             [](const TPart& p) {
                               return RawText(p.Derived() != nullptr ? p.DerivedTypePart(true)
                                                                     : p.Part().MediaSubtype.str());
                             })
      .def_property_readonly(
          "charset", mime_or_empty([](const TMessagePart& part) { return part.CharsetName.str(); }))
      .def_property_readonly("source_charset", mime_or_empty([](const TMessagePart& part) {
                               return std::string(CharsetName(part.SourceCharset));
                             }))
      .def_property_readonly("output_charset", mime_or_empty([](const TMessagePart& part) {
                               return std::string(CharsetName(part.OutputCharset));
                             }))
      .def_property_readonly("transfer_encoding", mime_or_empty([](const TMessagePart& part) {
                               return part.TransferEncoding.str();
                             }))
      .def_property_readonly("transfer_kind", mime_or_empty([](const TMessagePart& part) {
                               return std::string(TransferKindName(part.TransferKind));
                             }))
      .def_property_readonly("disposition", mime_or_empty([](const TMessagePart& part) {
                               return part.DispositionType.str();
                             }))
      .def_property_readonly("content_id", mime_or_empty([](const TMessagePart& part) {
                               return part.ContentId.str();
                             }))
      .def_property_readonly("description",
                             [](const TPart& p) {
                               if (p.Derived() != nullptr) return RawText("");
                               return Text(p.Part().DescriptionText.str(), p.Codec());
                             })
      .def_property_readonly(
          "boundary", mime_or_empty([](const TMessagePart& part) { return part.Boundary.str(); }))
      .def_property_readonly(
          "name",
          [](const TPart& p) {
            // A carrier's name is its bytes, in no declared set.
            if (const TDerivedPart* d = p.Derived())
              return d->Name.empty() ? py::object(py::none()) : py::object(RawText(d->Name));
            const std::string name = AttachmentFileName(p.Part());
            return name.empty() ? py::object(py::none()) : py::object(Text(name, p.Codec()));
          })
      .def_property_readonly(
          "filename",
          [](const TPart& p) {
            if (const TDerivedPart* d = p.Derived()) {
              // An embedded message is no file: its attachments are.
              if (d->Container) return py::object(py::none());
              return py::object(RawText(DerivedSaveName(
                  *d, ShortSectionText(p.Path(), "x") + d->Section, TMimeTypes::System())));
            }
            // A multipart is never saved: its children are.
            if (p.Part().MediaKind == mkMultipart) return py::object(py::none());
            return py::object(Text(SaveName(p.Part(), p.Path(), TMimeTypes::System()), p.Codec()));
          })
      .def_property_readonly("is_attachment",
                             [](const TPart& p) {
                               if (const TDerivedPart* d = p.Derived()) return !d->Container;
                               return IsAttachment(p.Part());
                             })
      .def_property_readonly("is_multipart",
                             [](const TPart& p) {
                               return p.Derived() == nullptr && p.Part().MediaKind == mkMultipart;
                             })
      .def_property_readonly(
          "derived_from",
          [](const TPart& p) {
            const TDerivedPart* d = p.Derived();
            return d == nullptr ? py::object(py::none())
                                : py::object(py::str(std::string(DerivedKindName(d->Kind))));
          })
      .def_property_readonly("header_lines", &TPart::HeaderLines)
      .def_property_readonly("children", &TPart::Children)
      .def_property_readonly("parent", &TPart::Parent)
      .def("decoded", &TPart::Decoded)
      .def("text", &TPart::TextOf)
      .def("source", &TPart::Source)
      .def("raw", &TPart::Raw)
      .def("__repr__", &TPart::Repr);

  py::class_<TMessageObject>(m, "Message")
      .def_property_readonly("header", &TMessageObject::HeaderDict)
      .def_property_readonly("subject",
                             [](const TMessageObject& o) { return o.Out(o.Header().SubjectText); })
      .def_property_readonly("sender",
                             [](const TMessageObject& o) { return o.Out(o.Header().Sender); })
      .def_property_readonly("recipients",
                             [](const TMessageObject& o) { return o.List(o.Header().Recipients); })
      .def_property_readonly(
          "copy_recipients",
          [](const TMessageObject& o) { return o.List(o.Header().CopyRecipients); })
      .def_property_readonly(
          "organization",
          [](const TMessageObject& o) { return o.Out(o.Header().OrganizationText); })
      .def_property_readonly("mailer",
                             [](const TMessageObject& o) { return o.Out(o.Header().MailerName); })
      .def_property_readonly(
          "date", [](const TMessageObject& o) { return o.Out(o.Header().DateFields.Text); })
      .def_property_readonly(
          "date_iso",
          [](const TMessageObject& o) { return o.Out(IsoMailDate(o.Header().DateFields)); })
      .def_property_readonly("sent_at", [](const TMessageObject& o) { return o.Header().SentAt; })
      .def_property_readonly("output_charset",
                             [](const TMessageObject& o) {
                               return std::string(CharsetName(o.Header().OutputCharset));
                             })
      .def_property_readonly("from_", [](const TMessageObject& o) { return o.Addresses("From"); })
      .def_property_readonly("to", [](const TMessageObject& o) { return o.Addresses("To"); })
      .def_property_readonly("cc", [](const TMessageObject& o) { return o.Addresses("Cc"); })
      .def_property_readonly("bcc", [](const TMessageObject& o) { return o.Addresses("Bcc"); })
      .def_property_readonly("reply_to",
                             [](const TMessageObject& o) { return o.Addresses("Reply-To"); })
      .def_property_readonly("message_id", &TMessageObject::MessageId)
      .def_property_readonly("in_reply_to",
                             [](const TMessageObject& o) { return o.Ids("In-Reply-To"); })
      .def_property_readonly("references",
                             [](const TMessageObject& o) { return o.Ids("References"); })
      .def("fields", &TMessageObject::Fields, py::arg("name"))
      .def("addresses", &TMessageObject::Addresses, py::arg("name"))
      .def_property_readonly("parts", &TMessageObject::Parts)
      .def_property_readonly("tree", [](const TMessageObject& o) { return TPart(o.state_, 0); })
      .def_property_readonly("findings", &TMessageObject::Findings)
      .def_property_readonly("warnings", &TMessageObject::Warnings)
      .def("_record", &TMessageObject::Record, py::arg("text"), py::arg("tree"), py::arg("path"),
           py::arg("derived"))
      .def("__repr__", [](const TMessageObject& o) {
        return "<mimesplit.Message " + std::to_string(o.state_->Nodes.size()) + " parts>";
      });

  m.def(
      "parse",
      [](py::bytes data, const std::string& charset, const std::string& charsets,
         std::optional<std::size_t> part_limit, bool derived) {
        TParseOptions options = ReadOptions(charset, charsets, part_limit);
        options.Derived = derived;
        std::string bytes = data;
        std::shared_ptr<TMessageState> state;
        std::string error;
        bool limit = false;
        {
          py::gil_scoped_release release;
          try {
            state = Parse(std::move(bytes), options);
          } catch (const TMimeError& e) {
            error = e.what();
            limit = true;
          } catch (const std::bad_alloc&) {
            error = "out of memory";
          }
        }
        if (limit) Raise(g_part_limit_error, error);
        if (!error.empty()) throw std::bad_alloc();
        state->Codec = Codec(options.Charset);
        return TMessageObject(std::move(state));
      },
      py::arg("data"), py::kw_only(), py::arg("charset") = "UTF-8", py::arg("charsets") = "all",
      py::arg("part_limit") = std::optional<std::size_t>(kBatchPartLimit),
      py::arg("derived") = false);

  py::class_<TRecordStream>(m, "_RecordStream")
      .def(py::init([](std::vector<py::bytes> inputs, unsigned jobs, bool text, bool tree,
                       bool mbox, const std::string& charset, const std::string& charsets,
                       std::optional<std::size_t> part_limit, bool derived) {
        std::vector<std::string> paths;
        for (const py::bytes& input : inputs) paths.push_back(std::string(input));
        TParseOptions options = ReadOptions(charset, charsets, part_limit);
        options.Derived = derived;
        return std::make_unique<TRecordStream>(std::move(paths), jobs, text, tree, mbox, options);
      }))
      .def("next_record",
           [](TRecordStream& s) -> py::object {
             std::optional<std::string_view> line = s.NextLine();
             if (!line) return py::none();
             return LoadJson(*line);
           })
      .def("close", &TRecordStream::Close);

  m.attr("PART_LIMIT") = kBatchPartLimit;
  m.def("_load_json", [](py::bytes text) { return LoadJson(std::string_view(text)); });
}
