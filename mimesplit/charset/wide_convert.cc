#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/internal/units.h>
#include <mimesplit/charset/utf8.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit {
namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

// Names are hostile: longer ones are no set anybody uses, and they are never
// handed to iconv_open uncut.
constexpr std::size_t kLongestName = 64;

// The names of ISO 8859-1 and US-ASCII (IANA's character set registry, the
// primary name and its aliases) that the builtin lookup reads as ISO 8859-1
// by its default rather than by a test of its own. ASCII text is ISO 8859-1
// text, so both stay builtin.
constexpr std::array<std::string_view, 20> kLatin1Names = {
    "ISO-8859-1", "ISO_8859-1:1987", "ISO_8859-1",       "ISO-IR-100", "LATIN1",   "L1",
    "IBM819",     "CP819",           "CSISOLATIN1",      "ISO8859-1",  "US-ASCII", "ANSI_X3.4-1968",
    "ISO-IR-6",   "ANSI_X3.4-1986",  "ISO_646.IRV:1991", "ISO646-US",  "US",       "IBM367",
    "CP367",      "ASCII",
};

// Labels mail uses that glibc's iconv does not know, with the glibc name of
// the encoding the WHATWG Encoding Standard decodes them as.
struct TAlias {
  std::string_view label;
  std::string_view iconv_name;
};
constexpr std::array<TAlias, 6> kAliases = {{
    {"KS_C_5601-1987", "CP949"},
    {"KS_C_5601-1989", "CP949"},
    {"KSC_5601", "CP949"},
    {"CSKSC56011987", "CP949"},
    {"WINDOWS-949", "CP949"},
    {"X-MAC-CYRILLIC", "MAC-CYRILLIC"},
}};

constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";

std::string UpperTrimmed(std::string_view name) { return ascii::UpperCased(ascii::Trim(name)); }

bool IsUnicodeWide(TCharsetId id) {
  return id == TCharsetId::kUtf8 || id == TCharsetId::kUtf7 || id == TCharsetId::kUcs4;
}

std::string_view IconvNameOf(TCharsetId id) {
  switch (id) {
    case TCharsetId::kUtf7:
      return "UTF-7";
    case TCharsetId::kUcs4:
      return "UCS-4LE";
    default:
      return "UTF-8";
  }
}

// The declared name as iconv may see it, or "" when it cannot be a name: an
// RFC 2231 language suffix ("UTF-8*en") is cut, and only letters, digits and
// "-_.:+" are let through, so no "//" suffix or option reaches iconv_open.
std::string IconvCandidate(std::string_view declared) {
  std::string name = UpperTrimmed(declared.substr(0, declared.find('*')));
  if (name.empty() || name.size() > kLongestName) return {};
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.' || c == ':' || c == '+';
    if (!ok) return {};
  }
  return name;
}

// iconv_open loads a set's module and iconv_close may unload it again, each
// under the C library's loader lock: on many threads converting one part
// after another, that lock (and the mappings it guards) is most of what they
// do, and a module loaded anew costs some 50 us. Each thread keeps the
// handles it has done with, one per pair of sets, and resets one before it
// is used again. glibc unloads a module a few closes after its last handle
// goes, so a keep of a few handles made a header whose encoded words cycle
// through a dozen sets load a module for every word (9 s for 4 MB); kept by
// the hundred, every module a message cycles through stays loaded. Past
// kKept the least recently used goes: the sets glibc has modules for are
// fewer than that, so even a cycle through more names than are kept (aliases
// of one set, which share its module) reloads few modules. A handle holds a
// few KiB, so the keep of a thread stays within a few MiB.
class THandlePool {
 public:
  static bool IsUnicodeForm(std::string_view name) {
    const std::string upper = UpperTrimmed(name);
    return upper.compare(0, 3, "UTF") == 0 || upper.compare(0, 3, "UCS") == 0 ||
           upper.compare(0, 7, "UNICODE") == 0;
  }

  ~THandlePool() {
    for (const TIdle& idle : idle_) iconv_close(idle.handle);
  }

  iconv_t Open(const std::string& to, const std::string& from) {
    const auto at = index_.find(Key(to, from));
    if (at == index_.end()) return iconv_open(to.c_str(), from.c_str());
    const iconv_t handle = at->second->handle;
    idle_.erase(at->second);
    index_.erase(at);
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    return handle;
  }

  void Close(const std::string& to, const std::string& from, iconv_t handle) {
    if (handle == kNoHandle) return;
    // The Unicode forms keep more than a reset clears (whether a byte order
    // mark has been read); they are built into the C library, so opening
    // them anew costs no module. Every handle has UTF-8 on one side.
    if (IsUnicodeForm(to == "UTF-8" ? from : to)) {
      iconv_close(handle);
      return;
    }
    std::string key = Key(to, from);
    if (index_.count(key) != 0) {
      // One idle handle a pair is enough: the module stays loaded by it.
      iconv_close(handle);
      return;
    }
    if (idle_.size() == kKept) {
      index_.erase(idle_.front().key);
      iconv_close(idle_.front().handle);
      idle_.pop_front();
    }
    idle_.push_back(TIdle{std::move(key), handle});
    index_.emplace(idle_.back().key, std::prev(idle_.end()));
  }

 private:
  static constexpr std::size_t kKept = 1024;
  struct TIdle {
    std::string key;
    iconv_t handle;
  };
  // Names hold no NUL (IconvCandidate), so the pair is told apart by one.
  static std::string Key(const std::string& to, const std::string& from) {
    std::string key = to;
    key.push_back('\0');
    key += from;
    return key;
  }
  std::list<TIdle> idle_;  // the most recently closed last
  std::unordered_map<std::string, std::list<TIdle>::iterator> index_;
};

THandlePool& Pool() {
  thread_local THandlePool pool;
  return pool;
}

// An iconv handle from the declared set into UTF-8 and the name it was opened
// by; kNoHandle when iconv knows the set by none of the names tried.
struct TOpened {
  iconv_t handle = kNoHandle;
  std::string name;
};

TOpened OpenToUtf8(std::string_view declared) {
  TOpened opened;
  std::string name = IconvCandidate(declared);
  if (name.empty()) return opened;
  for (const TAlias& alias : kAliases) {
    if (name == alias.label) {
      name = std::string(alias.iconv_name);
      break;
    }
  }
  opened.handle = Pool().Open("UTF-8", name);
  if (opened.handle == kNoHandle && name.find('_') != std::string::npos) {
    for (char& c : name)
      if (c == '_') c = '-';
    opened.handle = Pool().Open("UTF-8", name);
  }
  if (opened.handle != kNoHandle) opened.name = std::move(name);
  return opened;
}

// A handle from the pool (opened from the set from into the set to), given
// back when this goes.
class THandle {
 public:
  THandle(iconv_t handle, std::string to, std::string from)
      : handle_(handle), to_(std::move(to)), from_(std::move(from)) {}
  THandle(const std::string& to, const std::string& from)
      : THandle(Pool().Open(to, from), to, from) {}
  ~THandle() { Pool().Close(to_, from_, handle_); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  iconv_t get() const { return handle_; }
  // Swaps in a handle from the set name into UTF-8; false (the old handle
  // kept) when iconv does not know the name.
  bool Reopen(const std::string& name) {
    const iconv_t other = Pool().Open("UTF-8", name);
    if (other == kNoHandle) return false;
    Pool().Close(to_, from_, handle_);
    handle_ = other;
    to_ = "UTF-8";
    from_ = name;
    return true;
  }

 private:
  iconv_t handle_;
  std::string to_, from_;
};

// The width of one code unit of the set: the bytes iconv writes for a second
// "A" (the first may carry a byte order mark). 1 when it cannot tell.
std::size_t UnitWidth(const std::string& name) {
  THandle to(name, "UTF-8");
  if (to.get() == kNoHandle) return 1;
  std::size_t width = 1;
  for (int round = 0; round < 2; ++round) {
    char in[] = "A";
    char out[16];
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = 1, out_left = sizeof out;
    if (iconv(to.get(), &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
      return 1;
    width = static_cast<std::size_t>(out_at - out);
  }
  return width >= 1 && width <= 4 ? width : 1;
}

// How many bytes text begins with that are whole well-formed UTF-8
// characters. The C library's converter from UTF-8 to UTF-8 gives those
// bytes back unchanged, so they need no trip through it; ASCII, most of any
// mail text, is tested sixteen bytes at a time.
std::size_t WellFormedUtf8Prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
#if defined(__SSE2__)
    while (i + 16 <= text.size()) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const int high = _mm_movemask_epi8(block);
      if (high != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        break;
      }
      i += 16;
    }
#endif
    if (i == text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const TUtf8Sequence sequence = ReadUtf8Strict(text, i);
    if (sequence.Code == kUtf8Invalid) break;
    i += sequence.Length;
  }
  return i;
}

// text through the handle into UTF-8, its first `passed` bytes copied as they
// are (they must convert to themselves). A stretch that does not decode,
// however long, becomes one U+FFFD: iconv stops at its first byte, which is
// stepped over one code unit at a time until decoding goes on; an incomplete
// sequence at the end is one U+FFFD too.
std::string IconvToUtf8(iconv_t handle, const std::string& name, std::string_view text,
                        std::size_t passed = 0) {
  // Fits the two-byte sets of East Asia (3 bytes out for 2 in) and leaves a
  // third spare for UTF-8 and ASCII; sets that grow more double it as needed.
  std::string out;
  out.resize(text.size() + text.size() / 2 + 16);
  if (passed != 0) std::memcpy(out.data(), text.data(), passed);
  std::size_t used = passed;
  char* in_at = const_cast<char*>(text.data()) + passed;
  std::size_t in_left = text.size() - passed;
  const char* bad_end = nullptr;  // where the last skipped stretch ended
  std::size_t width = 0;          // asked for at the first bad byte only

  const auto append_replacement = [&] {
    if (out.size() - used < 3) out.resize(out.size() * 2);
    out.replace(used, 3, kUtf8Replacement, 3);
    used += 3;
  };
  bool flushing = false;
  for (;;) {
    char* out_at = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t result = flushing ? iconv(handle, nullptr, nullptr, &out_at, &out_left)
                                        : iconv(handle, &in_at, &in_left, &out_at, &out_left);
    used = static_cast<std::size_t>(out_at - out.data());
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // input done; write what a stateful set still holds
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (flushing) break;  // nothing more can come out
    // EILSEQ, or EINVAL: an incomplete sequence at the end of the input.
    if (in_at != bad_end) append_replacement();
    if (errno == EINVAL) {
      in_left = 0;
      continue;
    }
    if (width == 0) width = UnitWidth(name);
    const std::size_t step = in_left < width ? in_left : width;
    in_at += step;
    in_left -= step;
    bad_end = in_at;
  }
  out.resize(used);
  return out;
}

// The code points of what iconv writes as UTF-8, in order. That is no
// strict UTF-8: the C library passes sequences past U+10FFFF through, and
// they are carried by their value, so this is no ReadUtf8Strict. A first byte
// of 0xF0 or more takes three bytes after it unchecked; a continuation byte
// where a sequence should start, or a sequence the text cuts short, reads as
// U+FFFD.
template <typename Visit>
void ForEachCodePoint(std::string_view utf8, Visit&& visit) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    if (length == 0 || i + length > utf8.size()) {
      visit(0xFFFDu);
      ++i;
      continue;
    }
    uint32_t value = Utf8LeadPayload(lead, length);
    for (std::size_t k = 1; k < length; ++k)
      value = value << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    visit(value);
    i += length;
  }
}

// UTF-8 into a target. Unicode targets keep everything (UTF-7 carries a
// character above U+FFFF as its surrogate pair, RFC 2152); the others take
// the builtin rules, where such a character becomes "_".
std::string Utf8Into(std::string utf8, TCharsetId target) {
  std::string out;
  switch (target) {
    case TCharsetId::kUtf8:
      return utf8;
    case TCharsetId::kUcs4:
      out.reserve(utf8.size() * 4);
      ForEachCodePoint(utf8, [&out](uint32_t cp) {
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(cp >> shift));
      });
      return out;
    case TCharsetId::kUtf7: {
      std::string units;
      units.reserve(utf8.size() * 2);
      const auto unit = [&units](uint32_t u) {
        units.push_back(static_cast<char>(u & 0xFF));
        units.push_back(static_cast<char>(u >> 8 & 0xFF));
      };
      ForEachCodePoint(utf8, [&unit](uint32_t cp) {
        if (cp > 0xFFFF) {
          cp -= 0x10000;
          unit(0xD800 | cp >> 10);
          unit(0xDC00 | (cp & 0x3FF));
        } else {
          unit(cp);
        }
      });
      return CollapseToUtf7(units);
    }
    default:
      ConvertCharsetInPlace(&utf8, TCharsetId::kUtf8, target);
      return utf8;
  }
}

enum class TRoute { kBuiltin, kUnicode, kIconv };

TRoute RouteOf(std::string_view declared, TCharsetId builtin_source, TCharsetId target) {
  if (!IsBuiltinCharsetName(declared)) return TRoute::kIconv;
  return IsUnicodeWide(builtin_source) && IsUnicodeWide(target) ? TRoute::kUnicode
                                                                : TRoute::kBuiltin;
}

}  // namespace

std::string_view ConvertedByName(TConvertedBy by) {
  switch (by) {
    case TConvertedBy::kBuiltin:
      return "builtin";
    case TConvertedBy::kIconv:
      return "iconv";
    case TConvertedBy::kUnconverted:
      return "none";
    case TConvertedBy::kNothing:
      break;
  }
  return "";
}

bool IsBuiltinCharsetName(std::string_view name) {
  const std::string upper = UpperTrimmed(name);
  if (upper.empty() || CharsetFromName(upper) != TCharsetId::kIso1) return true;
  for (std::string_view latin1 : kLatin1Names)
    if (upper == latin1) return true;
  return false;
}

TConvertedBy WideRoute(std::string_view declared, TCharsetId builtin_source, TCharsetId target) {
  switch (RouteOf(declared, builtin_source, target)) {
    case TRoute::kBuiltin:
      return TConvertedBy::kBuiltin;
    case TRoute::kUnicode:
      return TConvertedBy::kIconv;
    case TRoute::kIconv:
      break;
  }
  TOpened opened = OpenToUtf8(declared);
  THandle handle(opened.handle, "UTF-8", std::move(opened.name));
  return handle.get() == kNoHandle ? TConvertedBy::kUnconverted : TConvertedBy::kIconv;
}

namespace {

// The iconv routes of ConvertWide: *out from text, which may not overlap it.
TConvertedBy ConvertThroughIconv(std::string_view text, std::string_view declared, TRoute route,
                                 TCharsetId builtin_source, TCharsetId target, std::string* out) {
  TOpened opened;
  std::size_t passed = 0;  // of UTF-8: the bytes iconv would give back unchanged
  if (route == TRoute::kUnicode) {
    if (builtin_source == TCharsetId::kUtf8) {
      passed = WellFormedUtf8Prefix(text);
      if (passed == text.size()) {
        *out = Utf8Into(std::string(text), target);
        return TConvertedBy::kIconv;
      }
    }
    opened.name = std::string(IconvNameOf(builtin_source));
    opened.handle = Pool().Open("UTF-8", opened.name);
  } else {
    opened = OpenToUtf8(declared);
  }
  THandle handle(opened.handle, "UTF-8", opened.name);
  if (handle.get() == kNoHandle) return TConvertedBy::kUnconverted;
  std::string_view input = text;
  // glibc reads UTF-16 and UTF-32 without a byte order mark in the host's
  // order; RFC 2781 (4.3) and the Unicode standard (3.10) read them as
  // big-endian. The mark, when there is one, says the order and is dropped.
  if (opened.name == "UTF-16" || opened.name == "UTF-32") {
    const bool utf16 = opened.name == "UTF-16";
    const std::string_view little(utf16 ? "\xFF\xFE" : "\xFF\xFE\0\0", utf16 ? 2 : 4);
    const std::string_view big(utf16 ? "\xFE\xFF" : "\0\0\xFE\xFF", utf16 ? 2 : 4);
    const std::string_view mark = input.substr(0, little.size());
    const bool is_little = mark == little;
    std::string ordered = opened.name + (is_little ? "LE" : "BE");
    if (handle.Reopen(ordered)) {
      if (is_little || mark == big) input.remove_prefix(mark.size());
      opened.name = std::move(ordered);
    }
  }
  *out = Utf8Into(IconvToUtf8(handle.get(), opened.name, input, passed), target);
  return TConvertedBy::kIconv;
}

}  // namespace

std::string ConvertWide(std::string_view text, std::string_view declared, TCharsetId builtin_source,
                        TCharsetId target, TConvertedBy* by) {
  const TRoute route = RouteOf(declared, builtin_source, target);
  TConvertedBy how = TConvertedBy::kBuiltin;
  std::string out;
  if (route == TRoute::kBuiltin) {
    out = ConvertCharset(text, builtin_source, target);
  } else {
    how = ConvertThroughIconv(text, declared, route, builtin_source, target, &out);
    if (how == TConvertedBy::kUnconverted) out = std::string(text);
  }
  if (by != nullptr) *by = how;
  return out;
}

TConvertedBy ConvertWideInPlace(std::string* text, std::string_view declared,
                                TCharsetId builtin_source, TCharsetId target) {
  const TRoute route = RouteOf(declared, builtin_source, target);
  if (route == TRoute::kBuiltin) {
    ConvertCharsetInPlace(text, builtin_source, target);
    return TConvertedBy::kBuiltin;
  }
  // Well-formed UTF-8 into UTF-8 is the text itself: not even a copy.
  if (route == TRoute::kUnicode && builtin_source == TCharsetId::kUtf8 &&
      target == TCharsetId::kUtf8 && WellFormedUtf8Prefix(*text) == text->size())
    return TConvertedBy::kIconv;
  std::string out;
  const TConvertedBy how =
      ConvertThroughIconv(*text, declared, route, builtin_source, target, &out);
  if (how == TConvertedBy::kIconv) *text = std::move(out);
  return how;
}

std::string ConvertDeclared(std::string_view text, std::string_view declared, TCharsetId target,
                            TConversion mode, TConvertedBy* by) {
  const TCharsetId source = CharsetFromName(declared);
  if (mode == TConversion::kBuiltin) {
    if (by != nullptr) *by = TConvertedBy::kBuiltin;
    return ConvertCharset(text, source, target);
  }
  return ConvertWide(text, declared, source, target, by);
}

}  // namespace mimesplit
