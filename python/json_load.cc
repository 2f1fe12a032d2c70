#include "json_load.h"

#include <cstdint>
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

class TReader {
 public:
  explicit TReader(std::string_view text) : text_(text) {}

  py::object Run() {
    // Each open container, and for an object the key of the value to come.
    struct TFrame {
      py::object Container;
      bool IsObject;
      py::object Key;
    };
    std::vector<TFrame> stack;
    py::object result;
    for (;;) {
      // A value is due: at the top, after "[" or ",", after a key's ":".
      SkipBlanks();
      py::object value;
      const char c = Peek();
      if (c == '{' || c == '[') {
        ++at_;
        const bool is_object = c == '{';
        py::object container = is_object ? py::object(py::dict()) : py::object(py::list());
        SkipBlanks();
        if (Peek() == (is_object ? '}' : ']')) {
          ++at_;
          value = container;
        } else {
          stack.push_back(TFrame{container, is_object, py::object()});
          if (is_object) stack.back().Key = ReadKey();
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
        TFrame& top = stack.back();
        if (top.IsObject)
          PyDict_SetItem(top.Container.ptr(), top.Key.ptr(), value.ptr());
        else if (PyList_Append(top.Container.ptr(), value.ptr()) != 0)
          throw py::error_already_set();
        SkipBlanks();
        const char next = Peek();
        if (next == ',') {
          ++at_;
          if (top.IsObject) top.Key = ReadKey();
          break;
        }
        if (next != (top.IsObject ? '}' : ']')) Fail(at_, "expected , or a closing bracket");
        ++at_;
        value = std::move(top.Container);
        stack.pop_back();
      }
    }
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  py::object ReadKey() {
    SkipBlanks();
    if (Peek() != '"') Fail(at_, "expected a key");
    py::object key = ReadString();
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
    if (c == '"') return ReadString();
    if (Word("true")) return py::bool_(true);
    if (Word("false")) return py::bool_(false);
    if (Word("null")) return py::none();
    if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber();
    Fail(at_, "expected a value");
  }

  py::object ReadNumber() {
    const std::size_t start = at_;
    bool real = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '.' || c == 'e' || c == 'E')
        real = true;
      else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9')))
        break;
      ++at_;
    }
    const std::string number(text_.substr(start, at_ - start));
    PyObject* value;
    if (real) {
      char* end = nullptr;
      const double d = PyOS_string_to_double(number.c_str(), &end, nullptr);
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      if (end != number.c_str() + number.size()) Fail(start, "not a number");
      value = PyFloat_FromDouble(d);
    } else {
      char* end = nullptr;
      value = PyLong_FromString(number.c_str(), &end, 10);
      if (value != nullptr && end != number.c_str() + number.size()) {
        Py_DECREF(value);
        Fail(start, "not a number");
      }
    }
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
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

  py::object ReadString() {
    ++at_;  // the quote
    const std::size_t start = at_;
    // Most strings hold no escape: their bytes are the UTF-8 of the str.
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\') ++at_;
    if (Peek() == '"') {
      ++at_;
      return Decode(text_.data() + start, at_ - 1 - start);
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
    return Decode(scratch_.data(), scratch_.size());
  }

  static py::object Decode(const char* data, std::size_t size) {
    PyObject* text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "surrogatepass");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string scratch_;
};

}  // namespace

py::object LoadJson(std::string_view text) { return TReader(text).Run(); }

}  // namespace mimesplit
