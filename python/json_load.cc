#include "json_load.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

namespace mimesplit {
namespace {

[[noreturn]] void Fail(std::size_t at, const char* what) {
  throw py::value_error(std::string("not JSON at offset ") + std::to_string(at) + ": " + what);
}

void AppendUtf8(std::string& out, uint32_t code) {
  // Surrogates too, as "surrogatepass" reads them back.
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The short strings of a record recur in every record: its keys, a part's
// type, subtype, encoding and charset, a section number. One str each, made
// once and handed out again, spares an allocation, a decoding and a free per
// string; keys are interned too, so that a lookup by a literal in Python
// compares pointers. A slot taken by another string gives its str up: the
// cache holds at most kSlots strings of kMaxBytes, whatever the input.
// (A record's keys are the few names its writer uses, so the interned set
// stays small also where Python keeps interned str to its exit.)
class TStringCache {
 public:
  static constexpr std::size_t kMaxBytes = 24;

  // A new reference to the str of the UTF-8 bytes data (no escapes), or
  // nullptr with a Python error set.
  PyObject* Get(const char* data, std::size_t size, bool ascii, bool key, bool room) {
    // The bytes as three words, zero past size.
    uint64_t words[3];
    if (room) {
      for (std::size_t i = 0; i < 3; ++i) words[i] = WordAt(data, size, i);
    } else {
      char copy[kMaxBytes] = {};
      std::memcpy(copy, data, size);
      for (std::size_t i = 0; i < 3; ++i) std::memcpy(&words[i], copy + 8 * i, 8);
    }
    const uint64_t hash =
        (words[0] + words[1] * 0xC2B2AE3D27D4EB4Fu + words[2] * 0x165667B19E3779F9u + size) *
        0x9E3779B97F4A7C15u;
    TSlot& slot = slots_[hash >> (64 - kSlotBits)];
    if (slot.Text != nullptr && slot.Size == size && slot.Words[0] == words[0] &&
        slot.Words[1] == words[1] && slot.Words[2] == words[2]) {
      if (key && !slot.Interned) {
        PyUnicode_InternInPlace(&slot.Text);
        slot.Interned = true;
      }
      Py_INCREF(slot.Text);
      return slot.Text;
    }
    PyObject* text = Make(data, size, ascii);
    if (text == nullptr) return nullptr;
    if (key) PyUnicode_InternInPlace(&text);
    Py_XDECREF(slot.Text);
    slot.Words[0] = words[0];
    slot.Words[1] = words[1];
    slot.Words[2] = words[2];
    slot.Size = static_cast<uint32_t>(size);
    slot.Interned = key;
    Py_INCREF(text);
    slot.Text = text;
    return text;
  }

  // Word i of the size bytes at data, the bytes past size zero; the 24
  // bytes from data on are there to read.
  static uint64_t WordAt(const char* data, std::size_t size, std::size_t i) {
    uint64_t word;
    std::memcpy(&word, data + 8 * i, 8);
    const std::size_t have = size > 8 * i ? size - 8 * i : 0;
    if (have >= 8) return word;
    if (have == 0) return 0;
    // The first bytes in memory: the low bits of a little-endian word.
    const uint64_t ones = ~uint64_t{0};
    return word & (std::endian::native == std::endian::little ? ones >> (64 - 8 * have)
                                                              : ones << (64 - 8 * have));
  }

  static PyObject* Make(const char* data, std::size_t size, bool ascii) {
    if (!ascii) return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "surrogatepass");
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (text != nullptr) std::memcpy(PyUnicode_DATA(text), data, size);
    return text;
  }

 private:
  static constexpr unsigned kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct TSlot {
    uint64_t Words[3] = {0, 0, 0};
    uint32_t Size = 0;
    bool Interned = false;
    PyObject* Text = nullptr;
  };
  std::array<TSlot, kSlots> slots_;
};

TStringCache& Cache() {
  // Never freed: its str would outlive the interpreter, and freeing them
  // after it has gone is a crash. Every use holds the GIL.
  static TStringCache* cache = new TStringCache();
  return *cache;
}

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// Whether a byte of word is zero, exactly (no false positives).
constexpr uint64_t ZeroByte(uint64_t word) { return (word - kOnes) & ~word & kHighs; }

class TReader {
 public:
  explicit TReader(std::string_view text) : text_(text), cache_(Cache()) {}

  ~TReader() {
    for (PyObject* item : items_) Py_DECREF(item);
  }

  py::object Run() {
    // Each open container, and for an object the key of the value to come.
    // The items of a list, and the keys and values of an object, wait on
    // items_ from ItemsStart until it closes, so that each is made once at
    // its size.
    struct TFrame {
      bool IsObject;
      std::size_t ItemsStart;
    };
    std::vector<TFrame> stack;
    for (;;) {
      // A value is due: at the top, after "[" or ",", after a key's ":".
      SkipBlanks();
      py::object value;
      const char c = Peek();
      if (c == '{' || c == '[') {
        ++at_;
        const bool is_object = c == '{';
        SkipBlanks();
        if (Peek() == (is_object ? '}' : ']')) {
          ++at_;
          value = New(is_object ? PyDict_New() : PyList_New(0));
        } else {
          stack.push_back(TFrame{is_object, items_.size()});
          if (is_object) Keep(ReadKey());
          continue;
        }
      } else {
        value = ReadScalar();
      }
      // Hand the value to its container and close what ends after it.
      for (;;) {
        if (stack.empty()) {
          SkipBlanks();
          if (at_ != text_.size()) Fail(at_, "text after the value");
          return value;
        }
        const TFrame top = stack.back();
        Keep(std::move(value));
        SkipBlanks();
        const char next = Peek();
        if (next == ',') {
          ++at_;
          if (top.IsObject) Keep(ReadKey());
          break;
        }
        if (next != (top.IsObject ? '}' : ']')) Fail(at_, "expected , or a closing bracket");
        ++at_;
        value = top.IsObject ? MakeDict(top.ItemsStart) : MakeList(top.ItemsStart);
        stack.pop_back();
      }
    }
  }

 private:
  void Keep(py::object value) {
    items_.push_back(nullptr);
    items_.back() = value.release().ptr();
  }

  py::object MakeList(std::size_t start) {
    const std::size_t count = items_.size() - start;
    py::object list = New(PyList_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), items_[start + i]);
    items_.resize(start);
    return list;
  }

  // Keys and values alternate from start; a key given twice keeps its
  // first place and its last value, as in json.loads.
  py::object MakeDict(std::size_t start) {
    const std::size_t count = (items_.size() - start) / 2;
    py::object dict = New(PyDict_New());
    for (std::size_t i = 0; i < count; ++i) {
      PyObject* const key = items_[start + 2 * i];
      PyObject* const value = items_[start + 2 * i + 1];
      if (PyDict_SetItem(dict.ptr(), key, value) != 0) throw py::error_already_set();
    }
    for (std::size_t i = start; i < items_.size(); ++i) Py_DECREF(items_[i]);
    items_.resize(start);
    return dict;
  }

  static py::object New(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
  }

  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  py::object ReadKey() {
    SkipBlanks();
    if (Peek() != '"') Fail(at_, "expected a key");
    py::object key = ReadString(true);
    SkipBlanks();
    if (Peek() != ':') Fail(at_, "expected :");
    ++at_;
    return key;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  py::object ReadScalar() {
    const char c = Peek();
    if (c == '"') return ReadString(false);
    if (Word("true")) return py::reinterpret_borrow<py::object>(Py_True);
    if (Word("false")) return py::reinterpret_borrow<py::object>(Py_False);
    if (Word("null")) return py::none();
    if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber();
    Fail(at_, "expected a value");
  }

  py::object ReadNumber() {
    const std::size_t start = at_;
    bool real = false;
    bool digits_only = true;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '.' || c == 'e' || c == 'E')
        real = true;
      else if (c == '-' || c == '+')
        digits_only = digits_only && at_ == start && c == '-';
      else if (!(c >= '0' && c <= '9'))
        break;
      ++at_;
    }
    const std::string_view number = text_.substr(start, at_ - start);
    const bool negative = number[0] == '-';
    // Sizes, offsets and indexes: up to 18 digits fit a long long whole.
    if (!real && digits_only && number.size() > (negative ? 1u : 0u) &&
        number.size() - negative <= 18) {
      long long whole = 0;
      for (std::size_t i = negative; i < number.size(); ++i) whole = whole * 10 + (number[i] - '0');
      return New(PyLong_FromLongLong(negative ? -whole : whole));
    }
    char small[64];
    std::string large;
    const char* terminated = small;
    if (number.size() < sizeof small) {
      std::memcpy(small, number.data(), number.size());
      small[number.size()] = '\0';
    } else {
      large.assign(number);
      terminated = large.c_str();
    }
    PyObject* value;
    char* end = nullptr;
    if (real) {
      const double d = PyOS_string_to_double(terminated, &end, nullptr);
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      if (end != terminated + number.size()) Fail(start, "not a number");
      value = PyFloat_FromDouble(d);
    } else {
      value = PyLong_FromString(terminated, &end, 10);
      if (value != nullptr && end != terminated + number.size()) {
        Py_DECREF(value);
        Fail(start, "not a number");
      }
    }
    return New(value);
  }

  unsigned Hex4() {
    if (at_ + 4 > text_.size()) Fail(at_, "short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        Fail(at_ - 1, "bad \\u escape");
    }
    return code;
  }

  py::object ReadString(bool key) {
    ++at_;  // the quote
    const std::size_t start = at_;
    // Most strings hold no escape: their bytes are the UTF-8 of the str,
    // and most are ASCII. Eight bytes at a time to the quote or backslash,
    // gathering the high bits on the way.
    const char* p = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    uint64_t seen = 0;
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (ZeroByte(word ^ (kOnes * '"')) | ZeroByte(word ^ (kOnes * '\\'))) break;
      seen |= word;
      p += 8;
    }
    while (p != end && *p != '"' && *p != '\\') seen |= static_cast<unsigned char>(*p++);
    at_ = static_cast<std::size_t>(p - text_.data());
    if (Peek() == '"') {
      ++at_;
      const std::size_t size = at_ - 1 - start;
      const bool ascii = (seen & kHighs) == 0;
      const char* data = text_.data() + start;
      if (size <= TStringCache::kMaxBytes)
        return New(cache_.Get(data, size, ascii, key,
                              static_cast<std::size_t>(end - data) >= TStringCache::kMaxBytes));
      return New(TStringCache::Make(data, size, ascii));
    }
    scratch_.assign(text_.data() + start, at_ - start);
    while (at_ < text_.size() && text_[at_] != '"') {
      const char c = text_[at_++];
      if (c != '\\') {
        scratch_.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          scratch_.push_back('"');
          break;
        case '\\':
          scratch_.push_back('\\');
          break;
        case '/':
          scratch_.push_back('/');
          break;
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u': {
          uint32_t code = Hex4();
          // A high surrogate and a low one after it are one character, as
          // json.loads reads them; alone, each stays a surrogate.
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            const uint32_t low = Hex4();
            if (low >= 0xDC00 && low < 0xE000)
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            else
              at_ = back;
          }
          AppendUtf8(scratch_, code);
          break;
        }
        default:
          Fail(at_ - 1, "bad escape");
      }
    }
    if (Peek() != '"') Fail(at_, "unterminated string");
    ++at_;
    return New(TStringCache::Make(scratch_.data(), scratch_.size(), false));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string scratch_;
  TStringCache& cache_;
  // The items of the open lists, owned here until their list is made.
  std::vector<PyObject*> items_;
};

}  // namespace

py::object LoadJson(std::string_view text) { return TReader(text).Run(); }

}  // namespace mimesplit
