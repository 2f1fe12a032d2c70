#include <cstddef>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/threading/base_subject.h>

namespace mimesplit {
namespace {

bool IsFoldedSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the "[tag]" with its spaces that begins at `at`, or npos when
// none begins there (no "]", or a "[" before it).
std::size_t TagEnd(std::string_view s, std::size_t at, std::size_t end) {
  if (at >= end || s[at] != '[') return std::string_view::npos;
  std::size_t i = at + 1;
  while (i < end && s[i] != ']' && s[i] != '[') ++i;
  if (i >= end || s[i] != ']') return std::string_view::npos;
  ++i;
  while (i < end && s[i] == ' ') ++i;
  return i;
}

// Past "re", "fw" or "fwd", spaces, an optional "[tag]" and ":" at `at`, or
// npos.
std::size_t MarkEnd(std::string_view s, std::size_t at, std::size_t end) {
  std::size_t i = at;
  if (end - i >= 2 && s.substr(i, 2) == "re") {
    i += 2;
  } else if (end - i >= 2 && s.substr(i, 2) == "fw") {
    i += 2;
    if (i < end && s[i] == 'd') ++i;
  } else {
    return std::string_view::npos;
  }
  while (i < end && s[i] == ' ') ++i;
  if (const std::size_t tag = TagEnd(s, i, end); tag != std::string_view::npos) i = tag;
  if (i < end && s[i] == ':') return i + 1;
  return std::string_view::npos;
}

}  // namespace

std::string BaseSubject(std::string_view subject, bool* is_reply) {
  std::string s;
  s.reserve(subject.size());
  for (const char c : subject) {
    if (IsFoldedSpace(c)) {
      if (s.empty() || s.back() != ' ') s.push_back(' ');
    } else {
      s.push_back(ascii::ToLower(c));
    }
  }
  const std::string_view v = s;
  bool reply = false;
  std::size_t begin = 0, end = v.size();
  for (;;) {
    // Each round takes at least the six bytes of "[fwd:" and "]" off, and
    // scans at most the text it takes off, the text it leaves when it stops,
    // and one "[tag]" it keeps: linear in all.
    for (;;) {
      if (end > begin && v[end - 1] == ' ') {
        --end;
      } else if (end - begin >= 5 && v.substr(end - 5, 5) == "(fwd)") {
        end -= 5;
        reply = true;
      } else {
        break;
      }
    }
    for (;;) {
      if (begin < end && v[begin] == ' ') {
        ++begin;
        continue;
      }
      // The "[tags]" before a mark, and the mark.
      std::size_t after_tags = begin, last_tag = std::string_view::npos;
      for (std::size_t tag; (tag = TagEnd(v, after_tags, end)) != std::string_view::npos;) {
        last_tag = after_tags;
        after_tags = tag;
      }
      if (const std::size_t mark = MarkEnd(v, after_tags, end); mark != std::string_view::npos) {
        begin = mark;
        reply = true;
        continue;
      }
      // No mark after them: the tags come off one by one while something is
      // left, which is all of them but a last one that ends the subject.
      if (last_tag != std::string_view::npos) begin = after_tags < end ? after_tags : last_tag;
      break;
    }
    if (end - begin >= 6 && v.substr(begin, 5) == "[fwd:" && v[end - 1] == ']') {
      begin += 5;
      --end;
      reply = true;
      continue;
    }
    break;
  }
  if (is_reply) *is_reply = reply;
  return std::string(v.substr(begin, end - begin));
}

}  // namespace mimesplit
