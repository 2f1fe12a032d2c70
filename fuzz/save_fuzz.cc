// Saving the leaf parts of a message into a directory, and the cleaning of
// one name on its own. The input is an output set (one byte), a name (a
// length byte and up to 255 bytes) and a message.
//
// Properties of every name, from SafeFileName and on disk: it is empty (no
// usable name) or it begins with no dot or blank (a space, or a character
// that shows as one or as nothing: U+00A0, U+200B...) and ends with no
// blank, so it is never "." or ".." nor a hidden name behind invisible
// characters, and holds no "/", no control byte and no character unsafe to
// show; a cleaned name cleans to itself. Of the saving, into a directory that already
// holds files, a link to a file outside and a subdirectory: nothing is
// created outside it, nothing there before is changed, each leaf (and each
// enclosed message) up to the cap on files gets one new file holding the
// bytes it is saved with, the leaves past it an error that counts them, and
// the paths printed are exactly the new files, in the order of the leaves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <app/views/display_text.h>
#include <app/views/output_buffer.h>
#include <app/views/save_parts.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_source.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>

namespace {

using namespace mimesplit;

std::string g_root;  // a scratch directory of this process

std::string Path(std::string_view name) { return g_root + "/" + std::string(name); }

// The names in dir; none when there is no such directory.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(d);
  return names;
}

std::string ReadLink(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The blanks of a name in UTF-8, written out byte by byte: the space
// separators, the line and paragraph separators, the zero-width and
// invisible format characters and the Hangul fillers.
constexpr std::string_view kUtf8Blanks[] = {" ",
                                            "\xC2\xA0",
                                            "\xCD\x8F",
                                            "\xE1\x85\x9F",
                                            "\xE1\x85\xA0",
                                            "\xE1\x9A\x80",
                                            "\xE1\xA0\x8E",
                                            "\xE2\x80\x80",
                                            "\xE2\x80\x81",
                                            "\xE2\x80\x82",
                                            "\xE2\x80\x83",
                                            "\xE2\x80\x84",
                                            "\xE2\x80\x85",
                                            "\xE2\x80\x86",
                                            "\xE2\x80\x87",
                                            "\xE2\x80\x88",
                                            "\xE2\x80\x89",
                                            "\xE2\x80\x8A",
                                            "\xE2\x80\x8B",
                                            "\xE2\x80\x8C",
                                            "\xE2\x80\x8D",
                                            "\xE2\x80\xA8",
                                            "\xE2\x80\xA9",
                                            "\xE2\x80\xAF",
                                            "\xE2\x81\x9F",
                                            "\xE2\x81\xA0",
                                            "\xE2\x81\xA1",
                                            "\xE2\x81\xA2",
                                            "\xE2\x81\xA3",
                                            "\xE2\x81\xA4",
                                            "\xE3\x80\x80",
                                            "\xE3\x85\xA4",
                                            "\xEF\xBB\xBF",
                                            "\xEF\xBE\xA0"};

// The rules of a saved name, checked byte by byte here rather than through
// the code under test; the display check is that of the readable view.
void CheckName(std::string_view name, TCharsetId set, std::size_t limit) {
  FUZZ_CHECK(!name.empty() && name.size() <= limit, "a name has 1 to limit bytes");
  FUZZ_CHECK(name[0] != '.' && name[0] != ' ', "a name begins with no dot or blank");
  if (set == csUtf8 || set == csUcs2 || set == csUcs4) {
    for (std::string_view blank : kUtf8Blanks) {
      FUZZ_CHECK(name.substr(0, blank.size()) != blank, "a name begins with no blank");
      FUZZ_CHECK(name.size() < blank.size() || name.substr(name.size() - blank.size()) != blank,
                 "a name ends with no blank");
    }
  }
  if (set == csIso1 || set == csWin1252)
    FUZZ_CHECK(name.front() != '\xA0' && name.back() != '\xA0', "no no-break space at an end");
  FUZZ_CHECK(name != "." && name != "..", "a name is never . or ..");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    FUZZ_CHECK(b >= 32 && b != 127, "a name holds no control byte");
    FUZZ_CHECK(b != '/', "a name holds no slash");
    if (set == csUtf8 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      FUZZ_CHECK(!(b == 0xC2 && next >= 0x80 && next <= 0x9F), "no C1 control in UTF-8");
      if (b == 0xE2 && i + 2 < name.size()) {
        const auto last = static_cast<unsigned char>(name[i + 2]);
        FUZZ_CHECK(!(next == 0x80 && last >= 0xAA && last <= 0xAE), "no bidi override");
        FUZZ_CHECK(!(next == 0x81 && last >= 0xA6 && last <= 0xA9), "no bidi isolate");
      }
    }
    if (set == csIso1) FUZZ_CHECK(b < 0x80 || b > 0x9F, "no C1 control in ISO-8859-1");
  }
  // UCS-2 and UCS-4 names have lost the zero bytes of their units; what is
  // left is shown as bytes.
  const TCharsetId shown = UnitWidth(set) > 1 ? csUtf8 : set;
  FUZZ_CHECK(IsSafeForDisplay(name, shown), "a name shows no unsafe character");
}

void CheckSafeFileName(std::string_view raw, TCharsetId set) {
  const std::string name = SafeFileName(raw, set);
  if (name.empty()) return;
  CheckName(name, set, kMaxSavedNameBytes);
  FUZZ_CHECK(SafeFileName(name, set) == name, "a cleaned name cleans to itself");
}

// What the save directory holds before each run.
constexpr std::string_view kOld = "old";
const char* const kPlanted[] = {"old", "part-1.bin", "part-1.txt", "a.txt"};

void Plant() {
  platform::WriteWholeFile(Path("outside"), "outside");
  FUZZ_CHECK(::mkdir(Path("out").c_str(), 0700) == 0, "the save directory is made");
  for (const char* name : kPlanted) platform::WriteWholeFile(Path("out/") + name, kOld);
  FUZZ_CHECK(::symlink("../outside", Path("out/link").c_str()) == 0, "the link is made");
  FUZZ_CHECK(::mkdir(Path("out/sub").c_str(), 0700) == 0, "the subdirectory is made");
}

void Clear() {
  for (const std::string& name : Entries(Path("out"))) {
    const std::string path = Path("out/") + name;
    if (IsDirectory(path)) {
      for (const std::string& inner : Entries(path)) ::unlink((path + "/" + inner).c_str());
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
  ::rmdir(Path("out").c_str());
  for (const std::string& name : Entries(g_root)) ::unlink(Path(name).c_str());
}

// The lines of text as the loader splits them: at CR, LF or CR LF, a break
// at the very end adding no empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    if (end == text.size()) break;
    at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// A leaf's source body, read back into lines the way the decomposition reads
// a body (blank lines at either end dropped, each line right-trimmed), is
// its BodyLines; and its source lies inside its whole part, inside the text.
void CheckSourceSpans(TMailMessage& message, std::string_view text) {
  ForEachPart(message.RootPart(), [&](TMessagePart& part, const std::vector<int32_t>&) {
    const std::optional<std::string_view> whole = PartSourceBytes(part);
    FUZZ_CHECK(whole.has_value(), "a loaded part has its source bytes");
    FUZZ_CHECK(whole->empty() || (whole->data() >= text.data() &&
                                  whole->data() + whole->size() <= text.data() + text.size()),
               "a part's source lies inside the text");
    if (part.MediaKind == mkMultipart || part.MediaKind == mkMessage) return;
    const std::optional<std::string_view> body = PartSourceBody(part);
    FUZZ_CHECK(body.has_value(), "a loaded leaf has its source body");
    FUZZ_CHECK(body->empty() || (body->data() >= whole->data() &&
                                 body->data() + body->size() <= whole->data() + whole->size()),
               "a body's source lies inside its part's");
    std::vector<std::string_view> lines = SplitLines(*body);
    std::size_t first = 0, last = lines.size();
    while (first < last && ascii::TrimRight(lines[first]).empty()) ++first;
    while (last > first && ascii::TrimRight(lines[last - 1]).empty()) --last;
    bool same = last - first == part.BodyLines.Count();
    for (std::size_t i = 0; same && i < part.BodyLines.Count(); ++i)
      same = ascii::TrimRight(lines[first + i]) == part.BodyLines[i];
    FUZZ_CHECK(same, "a leaf's source body reads back as its body lines");
  });
}

void CheckSave(TMailMessage& message) {
  Plant();
  std::size_t leaves = 0;
  const TSaveOptions options;
  WalkSavedParts(message.RootPart(), options,
                 [&](TMessagePart&, const std::vector<int32_t>&) { ++leaves; });
  // Past the cap on files a message makes, the rest are counted, not saved.
  const std::size_t saved = std::min(leaves, kDefaultMaxSavedFiles);
  TOutputBuffer out;
  try {
    const platform::TDirectory dir = OpenSaveDirectory(Path("out"));
    SaveLeafParts(message, dir, "out", out);
    FUZZ_CHECK(saved == leaves, "leaves past the cap are an error");
  } catch (const TSaveError& error) {
    const std::string told = std::to_string(leaves - saved) + " part";
    if (saved == leaves || std::string_view(error.what()).substr(0, told.size()) != told)
      std::fprintf(stderr, "%s\n", error.what());
    FUZZ_CHECK(saved < leaves, "every leaf up to the cap can be saved");
    FUZZ_CHECK(std::string_view(error.what()).substr(0, told.size()) == told,
               "the error says how many parts were not saved");
  }

  FUZZ_CHECK(Entries(g_root) == (std::set<std::string>{"out", "outside"}),
             "nothing is created beside the save directory");
  FUZZ_CHECK(platform::ReadWholeFile(Path("outside")) == "outside", "the link is not followed");
  FUZZ_CHECK(ReadLink(Path("out/link")) == "../outside", "the link stays");
  FUZZ_CHECK(IsDirectory(Path("out/sub")) && Entries(Path("out/sub")).empty(),
             "nothing is created in a subdirectory");
  for (const char* name : kPlanted)
    FUZZ_CHECK(platform::ReadWholeFile(Path("out/") + name) == kOld, "no file is replaced");

  // The listing, one "out/NAME" a line.
  std::vector<std::string> listed;
  std::string_view text = out.Bytes();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    FUZZ_CHECK(end != std::string_view::npos, "every path ends its line");
    std::string_view line = text.substr(0, end);
    FUZZ_CHECK(line.substr(0, 4) == "out/", "every path is inside the directory");
    listed.emplace_back(line.substr(4));
    text.remove_prefix(end + 1);
  }
  std::set<std::string> created = Entries(Path("out"));
  for (const char* name : {"old", "part-1.bin", "part-1.txt", "a.txt", "link", "sub"})
    created.erase(name);
  FUZZ_CHECK(std::set<std::string>(listed.begin(), listed.end()) == created &&
                 created.size() == listed.size(),
             "the paths printed are exactly the files created");

  std::size_t leaf = 0;
  WalkSavedParts(message.RootPart(), options, [&](TMessagePart& part, const std::vector<int32_t>&) {
    FUZZ_CHECK(part.MediaKind != mkMultipart, "no multipart is saved");
    if (leaf == saved) return;
    FUZZ_CHECK(leaf < listed.size(), "every leaf up to the cap is saved");
    const std::string& name = listed[leaf++];
    CheckName(name, part.OutputCharset, NAME_MAX);
    const TPartOutput bytes(part, options);
    FUZZ_CHECK(platform::ReadWholeFile(Path("out/") + name) == bytes.Bytes(),
               "a saved file holds the bytes of its part");
  });
  FUZZ_CHECK(leaf == listed.size() && leaf == saved, "one file per leaf up to the cap");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mimesplit-save-fuzz-XXXXXX";
  FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "a scratch directory is made");
  g_root = pattern;
  // The scratch directory goes with the process, however the run ends well.
  std::atexit([] {
    Clear();
    ::rmdir(g_root.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const TCharsetId set = input.Charset();
  CheckSafeFileName(input.ShortText(255), set);

  TMailMessage message;
  message.LoadFromText(std::string(input.Rest()));
  message.ForceOutputCharset(set);
  try {
    message.Decode();
  } catch (const TMimeError&) {
    return 0;  // a Date that does not exist: nothing to save
  }
  CheckSourceSpans(message, PartSourceBytes(message.RootPart()).value_or(std::string_view()));
  CheckSave(message);
  Clear();
  return 0;
}
