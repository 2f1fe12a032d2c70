// A plain model of loading and decomposition, written from the rules the
// tool follows and nothing else: lines split at CR, LF or CR LF up to the
// first NUL, header lines unfolded, then per part the header block, and a
// preamble, body parts and epilogue, or one enclosed message, or body lines.
// It scans every body part's lines at every level and recurses once per
// level, so it serves only for the small inputs of a fuzzer. The content
// headers (kind and boundary) come from the library's ParseContentHeaders,
// which is fuzzed through the whole message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/mime/message_part.h>

namespace mimesplit::fuzz {

using TLines = std::vector<std::string>;

inline std::string_view RightTrim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

inline std::string_view Trim(std::string_view s) {
  s = RightTrim(s);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  return s;
}

inline TLines SplitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  TLines lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::string Unfold(const TLines& lines, std::size_t* index) {
  std::string s = lines[(*index)++];
  if (s.empty()) return s;
  while (*index < lines.size()) {
    std::string t = lines[*index];
    if (t.empty()) break;
    for (char& c : t)
      if (c == '\t') c = ' ';
    if (t[0] != ' ') break;
    s += ' ';
    s += Trim(t);
    ++*index;
  }
  return std::string(RightTrim(s));
}

inline void DropTrailingEmpty(TLines* lines) {
  while (!lines->empty() && lines->back().empty()) lines->pop_back();
}

struct TRefPart {
  TLines header, preamble, epilogue, body;
  std::vector<TRefPart> children;
};

// Decomposes lines into part; false when the nesting passes max_depth.
inline bool Decompose(const TLines& lines, TRefPart* part, int max_depth) {
  if (max_depth < 0) return false;
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    std::string line = Unfold(lines, &i);
    if (line.empty()) break;
    part->header.push_back(line);
  }
  TMessagePart fields;
  for (const std::string& h : part->header) fields.HeaderLines.Append(h);
  fields.ParseContentHeaders();
  const std::string d = "--" + fields.Boundary;
  const std::string c = d + "--";
  auto skip_blank = [&] {
    while (i < n && RightTrim(lines[i]).empty()) ++i;
  };
  if (fields.MediaKind == mkMultipart) {
    skip_blank();
    while (i < n) {
      std::string_view current = RightTrim(lines[i++]);
      if (current == d) break;
      part->preamble.emplace_back(current);
    }
    while (true) {
      TLines child;
      std::string current;
      while (i < n) {
        current = lines[i++];
        if (current.starts_with(d)) break;
        child.push_back(current);
      }
      DropTrailingEmpty(&child);
      part->children.emplace_back();
      if (!Decompose(child, &part->children.back(), max_depth - 1)) return false;
      if (i >= n || current == c) break;
    }
    skip_blank();
    while (i < n) part->epilogue.emplace_back(RightTrim(lines[i++]));
    DropTrailingEmpty(&part->epilogue);
  } else if (fields.MediaKind == mkMessage) {
    TLines child;
    skip_blank();
    while (i < n) child.emplace_back(RightTrim(lines[i++]));
    DropTrailingEmpty(&child);
    part->children.emplace_back();
    return Decompose(child, &part->children.back(), max_depth - 1);
  } else {
    skip_blank();
    while (i < n) part->body.emplace_back(RightTrim(lines[i++]));
    DropTrailingEmpty(&part->body);
  }
  return true;
}

}  // namespace mimesplit::fuzz
