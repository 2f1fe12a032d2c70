#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mimesplit/mime/addresses.h>
#include <mimesplit/mime/encoded_words.h>

namespace mimesplit {
namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters that end an atom; a backslash does not (it escapes the next
// byte, as some mailers write `Smith\, John`).
constexpr bool IsSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case ':':
    case ';':
    case '@':
    case ',':
    case '.':
    case '"':
      return true;
    default:
      return false;
  }
}

// What an atom may hold in a dot-atom without quoting: the printable ASCII
// atom characters and, for UTF-8 addresses, every byte of 128 and up.
constexpr bool IsAtext(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  if (u <= 32 || u == 127) return false;
  return !IsSpecial(c) && c != '\\';
}

// A run of blanks, tabs, CRs and LFs becomes one blank; none at either end.
void AppendCollapsed(std::string_view text, std::string* out) {
  bool blank = false;
  for (const char c : text) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out->empty() && out->back() != ' ') out->push_back(' ');
    blank = false;
    out->push_back(c);
  }
}

// An id ends in a blank only inside a quoted string left open.
void PushId(std::string&& id, std::vector<std::string>* ids) {
  std::size_t begin = 0, end = id.size();
  while (begin < end && IsBlank(id[begin])) ++begin;
  while (end > begin && IsBlank(id[end - 1])) --end;
  if (begin == end) return;
  ids->push_back(id.substr(begin, end - begin));
}

std::string Collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCollapsed(text, &out);
  return out;
}

enum class TTokenKind : uint8_t { kAtom, kQuoted, kLiteral, kComment, kSpecial, kEnd };

struct TToken {
  TTokenKind Kind = TTokenKind::kEnd;
  char Special = 0;
  std::size_t Begin = 0, End = 0;  // the bytes of the value it was read from
  // Atom: its bytes, escapes resolved. Quoted string and comment: what is
  // between the delimiters, escapes resolved (a comment keeps its inner
  // parentheses). Domain literal: as written, brackets included, unescaped
  // white space removed.
  std::string Value;
  bool SpaceBefore = false;  // white space between it and the token before
  bool Closed = true;        // a quoted string, comment or literal reached its end
  bool Plain = true;         // an atom of atom characters only, no escape
};

// Cuts a structured header value into tokens, one at a time.
class TLexer {
 public:
  // Without literals, "[" and "]" are single specials: an id's domain
  // literal is read a piece at a time, so a "[" never closed cannot swallow
  // the ">" after it.
  explicit TLexer(std::string_view text, bool literals = true) : text_(text), literals_(literals) {}

  // The next token into *token; kEnd at the end of the text.
  void Next(TToken* token) {
    token->Value.clear();
    token->Closed = true;
    token->Plain = true;
    token->Special = 0;
    token->SpaceBefore = false;
    while (at_ < text_.size() && IsBlank(text_[at_])) {
      ++at_;
      token->SpaceBefore = true;
    }
    token->Begin = at_;
    if (at_ == text_.size()) {
      token->Kind = TTokenKind::kEnd;
      token->End = at_;
      return;
    }
    const char c = text_[at_];
    if (c == '"') {
      token->Kind = TTokenKind::kQuoted;
      ReadQuoted(token);
    } else if (c == '(') {
      token->Kind = TTokenKind::kComment;
      ReadComment(token);
    } else if (c == '[' && literals_) {
      token->Kind = TTokenKind::kLiteral;
      ReadLiteral(token);
    } else if (IsSpecial(c)) {
      token->Kind = TTokenKind::kSpecial;
      token->Special = c;
      ++at_;
    } else {
      token->Kind = TTokenKind::kAtom;
      ReadAtom(token);
    }
    token->End = at_;
  }

 private:
  void ReadQuoted(TToken* token) {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return;
      if (c == '\\' && at_ < text_.size()) {
        token->Value.push_back(text_[at_++]);
        continue;
      }
      token->Value.push_back(c);
    }
    token->Closed = false;
  }

  // Nested comments are counted, never descended into.
  void ReadComment(TToken* token) {
    ++at_;
    std::size_t depth = 1;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\' && at_ < text_.size()) {
        token->Value.push_back(text_[at_++]);
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
      token->Value.push_back(c);
    }
    token->Closed = false;
  }

  void ReadLiteral(TToken* token) {
    token->Value.push_back(text_[at_++]);
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\' && at_ < text_.size()) {
        token->Value.push_back(c);
        token->Value.push_back(text_[at_++]);
        continue;
      }
      if (IsBlank(c)) continue;
      token->Value.push_back(c);
      if (c == ']') return;
    }
    token->Closed = false;
  }

  void ReadAtom(TToken* token) {
    // Mailers leave commas, dots and parentheses unencoded inside encoded
    // words (`=?UTF-8?Q?Doe,_John?=`): such a word is one atom, so that it
    // stays whole in its display name.
    if (text_.compare(at_, 2, "=?") == 0) {
      const std::size_t end = EncodedWordEnd();
      if (end != 0) {
        for (; at_ < end; ++at_) {
          if (IsSpecial(text_[at_])) token->Plain = false;
          token->Value.push_back(text_[at_]);
        }
      }
    }
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (IsBlank(c) || IsSpecial(c)) break;
      ++at_;
      if (c == '\\') token->Plain = false;
      if (c == '\\' && at_ < text_.size()) {
        token->Value.push_back(text_[at_++]);
        continue;
      }
      token->Value.push_back(c);
    }
  }

  // The end (past its "?=") of the encoded word at at_, or 0. The word ends
  // at the first "?=" whose "?" is at least the third after the "=?", as the
  // decoder ends it, and holds no blank, angle bracket, quote or backslash.
  // A search that fails stops at such a byte or at the end, and every later
  // "=?" before that stop would fail at the same stop, fewer "?" counted: it
  // is remembered, so a run of "=?" costs one pass, not one per "=?".
  std::size_t EncodedWordEnd() {
    if (at_ < no_word_before_) return 0;
    int marks = 0;
    for (std::size_t i = at_ + 2; i < text_.size(); ++i) {
      const char c = text_[i];
      if (IsBlank(c) || c == '<' || c == '>' || c == '"' || c == '\\') {
        no_word_before_ = i;
        return 0;
      }
      if (c == '?' && ++marks >= 3 && i + 1 < text_.size() && text_[i + 1] == '=') return i + 2;
    }
    no_word_before_ = text_.size();
    return 0;
  }

  std::string_view text_;
  bool literals_;
  std::size_t at_ = 0;
  std::size_t no_word_before_ = 0;
};

bool IsWord(const TToken& token) {
  return token.Kind == TTokenKind::kAtom || token.Kind == TTokenKind::kQuoted;
}

bool IsSpecial(const TToken& token, char c) {
  return token.Kind == TTokenKind::kSpecial && token.Special == c;
}

// A local part needs no quotes when it is atoms joined by single dots.
bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (const char c : text) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

std::string AddressText(std::string_view local, bool has_domain, std::string_view domain) {
  std::string out;
  out.reserve(local.size() + domain.size() + 3);
  if (IsDotAtom(local)) {
    out.append(local);
  } else {
    out.push_back('"');
    for (const char c : local) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  if (has_domain) {
    out.push_back('@');
    out.append(domain);
  }
  return out;
}

// Where the reading of one entry stands. Before `<` an entry may still turn
// out to be a display name, a group name, a bare addr-spec or a piece of
// garbage, so every state before it keeps the phrase.
enum class TState : uint8_t {
  kStart,       // nothing yet
  kWords,       // words and dots
  kAfterAt,     // a bare local part and "@"
  kDomain,      // a bare addr-spec whose domain ends in an atom or literal
  kDomainDot,   // ... in a dot
  kBroken,      // not an address, unless a "<" follows
  kAngleStart,  // just after "<"
  kRoute,       // in "@r1,@r2:" after "<"
  kAngleLocal,  // a local part ending in a word
  kAngleDot,    // ... in a dot
  kAngleAfterAt,
  kAngleDomain,
  kAngleDomainDot,
  kAngleBroken,  // in "<...>" that holds no address
  kAngleDone,    // after ">": only comments may follow in this entry
};

class TAddressReader {
 public:
  TAddressReader(std::string_view value, TCharsetId target, TConversion mode)
      : value_(value), target_(target), mode_(mode) {}

  TAddressList Read() {
    TLexer lexer(value_);
    TToken token;
    for (;;) {
      lexer.Next(&token);
      if (token.Kind == TTokenKind::kEnd) break;
      Feed(token);
    }
    EndEntry();
    return std::move(list_);
  }

 private:
  void Feed(const TToken& token) {
    const bool space = token.SpaceBefore || after_comment_;
    after_comment_ = token.Kind == TTokenKind::kComment;
    if (!started_) {
      started_ = true;
      raw_begin_ = token.Begin;
    }
    if (token.Kind == TTokenKind::kComment) {
      raw_end_ = token.End;
      if (!comments_.empty()) comments_.push_back(' ');
      AppendCollapsed(token.Value, &comments_);
      return;
    }
    if (IsSpecial(token, ',') && state_ != TState::kRoute) {
      EndEntry();
      return;
    }
    if (IsSpecial(token, ';')) {
      EndEntry();
      group_ = TMailbox::kNoGroup;
      return;
    }
    // A missing comma: what follows a complete mailbox starts the next one.
    if (state_ == TState::kAngleDone || (state_ == TState::kDomain && IsWord(token))) {
      EndEntry();
      started_ = true;
      raw_begin_ = token.Begin;
    }
    has_tokens_ = true;
    raw_end_ = token.End;
    if (state_ < TState::kAngleStart) {
      FeedBare(token, space);
    } else {
      FeedAngle(token);
    }
  }

  // Before any "<": the phrase grows with every token, and the trailing run
  // of words joined by dots is the local part of a bare addr-spec to come.
  void FeedBare(const TToken& token, bool space) {
    const std::size_t before = phrase_.size();
    if (space && !phrase_.empty()) phrase_.push_back(' ');
    if (token.Kind == TTokenKind::kLiteral)
      phrase_.append(value_.substr(token.Begin, token.End - token.Begin));
    else if (token.Kind == TTokenKind::kSpecial)
      phrase_.push_back(token.Special);
    else
      phrase_.append(token.Value);

    if (IsSpecial(token, '<')) {
      phrase_.resize(before);  // the "<" is no part of the name
      local_.clear();
      domain_.clear();
      has_local_ = false;
      has_domain_ = false;
      state_ = TState::kAngleStart;
      return;
    }
    if (state_ == TState::kBroken) return;
    const bool only_words = only_words_;
    if (!IsWord(token) && !IsSpecial(token, '.')) only_words_ = false;
    switch (state_) {
      case TState::kStart:
      case TState::kWords:
        if (IsWord(token) || IsSpecial(token, '.')) {
          const bool word = IsWord(token);
          // A word right after a word begins a new run; the earlier words
          // are the name of a bare addr-spec.
          if (!has_local_ || (word && last_was_word_)) {
            run_start_ = before;
            local_.clear();
            has_local_ = true;
          }
          local_.append(word ? std::string_view(token.Value) : std::string_view("."));
          last_was_word_ = word;
          state_ = TState::kWords;
        } else if (IsSpecial(token, '@') && has_local_) {
          state_ = TState::kAfterAt;
        } else if (IsSpecial(token, ':') && only_words && group_ == TMailbox::kNoGroup) {
          StartGroup(before);
        } else {
          state_ = TState::kBroken;
        }
        break;
      case TState::kAfterAt:
        if (FeedDomainStart(token)) {
          state_ = TState::kDomain;
        } else {
          state_ = TState::kBroken;
        }
        break;
      case TState::kDomain:
        if (IsSpecial(token, '.') && !domain_literal_) {
          domain_.push_back('.');
          state_ = TState::kDomainDot;
        } else {
          state_ = TState::kBroken;
        }
        break;
      case TState::kDomainDot:
        if (token.Kind == TTokenKind::kAtom && token.Plain) {
          domain_.append(token.Value);
          state_ = TState::kDomain;
        } else {
          state_ = TState::kBroken;
        }
        break;
      default:
        state_ = TState::kBroken;
        break;
    }
  }

  // The first piece of a domain: a plain atom or a closed literal.
  bool FeedDomainStart(const TToken& token) {
    domain_literal_ = token.Kind == TTokenKind::kLiteral;
    if ((token.Kind == TTokenKind::kAtom && token.Plain) || (domain_literal_ && token.Closed)) {
      domain_ = token.Value;
      has_domain_ = true;
      return true;
    }
    return false;
  }

  void FeedAngle(const TToken& token) {
    const bool word = IsWord(token);
    const bool dot = IsSpecial(token, '.');
    const bool at = IsSpecial(token, '@');
    const bool close = IsSpecial(token, '>');
    TState next = TState::kAngleBroken;
    switch (state_) {
      case TState::kAngleStart:
        if (at) {
          next = TState::kRoute;
        } else if (word) {
          local_ = token.Value;
          has_local_ = true;
          next = TState::kAngleLocal;
        }
        break;
      case TState::kRoute:
        // Only its own shape: "@", domains, dots and commas up to ":".
        if (IsSpecial(token, ':')) {
          next = TState::kAngleStart;
          route_done_ = true;
        } else if (at || dot || IsSpecial(token, ',') ||
                   (token.Kind == TTokenKind::kAtom && token.Plain) ||
                   (token.Kind == TTokenKind::kLiteral && token.Closed)) {
          next = TState::kRoute;
        }
        break;
      case TState::kAngleLocal:
      case TState::kAngleDot:
        if (dot) {
          local_.push_back('.');
          next = TState::kAngleDot;
        } else if (word && state_ == TState::kAngleDot) {
          local_.append(token.Value);
          next = TState::kAngleLocal;
        } else if (at) {
          next = TState::kAngleAfterAt;
        } else if (close) {
          next = TState::kAngleDone;
        }
        break;
      case TState::kAngleAfterAt:
        if (FeedDomainStart(token)) next = TState::kAngleDomain;
        break;
      case TState::kAngleDomain:
        if (dot && !domain_literal_) {
          domain_.push_back('.');
          next = TState::kAngleDomainDot;
        } else if (close) {
          next = TState::kAngleDone;
        }
        break;
      case TState::kAngleDomainDot:
        if (token.Kind == TTokenKind::kAtom && token.Plain) {
          domain_.append(token.Value);
          next = TState::kAngleDomain;
        } else if (close) {
          next = TState::kAngleDone;
        }
        break;
      case TState::kAngleBroken:
        if (close) {
          angle_broken_ = true;
          next = TState::kAngleDone;
        }
        break;
      default:
        break;
    }
    if (state_ == TState::kAngleStart && at && route_done_) next = TState::kAngleBroken;
    if (close && next == TState::kAngleBroken) {
      // "<>", "<@route>", "<a@>": the angle closes, but on nothing usable.
      angle_broken_ = true;
      next = TState::kAngleDone;
    }
    state_ = next;
  }

  void StartGroup(std::size_t name_end) {
    phrase_.resize(name_end);
    list_.Groups.push_back(NameText(phrase_));
    group_ = list_.Groups.size() - 1;
    ResetEntry();
  }

  std::string NameText(std::string_view text) const {
    return DecodeEncodedWords(Collapsed(text), target_, mode_);
  }

  void EndEntry() {
    if (!has_tokens_) {
      ResetEntry();
      return;
    }
    bool good = false;
    bool bare = false;
    switch (state_) {
      case TState::kDomain:
      case TState::kDomainDot:
        good = bare = true;
        break;
      case TState::kAngleLocal:
      case TState::kAngleDot:
      case TState::kAngleDomain:
      case TState::kAngleDomainDot:
        good = true;
        break;
      case TState::kAngleDone:
        good = !angle_broken_;
        break;
      default:
        break;
    }
    TMailbox mailbox;
    mailbox.Group = group_;
    if (good) {
      mailbox.Name = NameText(bare ? std::string_view(phrase_).substr(0, run_start_)
                                   : std::string_view(phrase_));
      if (mailbox.Name.empty()) mailbox.Name = NameText(comments_);
      mailbox.Address = AddressText(local_, has_domain_, domain_);
    } else {
      mailbox.Name = NameText(value_.substr(raw_begin_, raw_end_ - raw_begin_));
    }
    list_.Mailboxes.push_back(std::move(mailbox));
    ResetEntry();
  }

  void ResetEntry() {
    state_ = TState::kStart;
    started_ = false;
    has_tokens_ = false;
    has_local_ = false;
    has_domain_ = false;
    last_was_word_ = false;
    only_words_ = true;
    domain_literal_ = false;
    angle_broken_ = false;
    route_done_ = false;
    run_start_ = 0;
    phrase_.clear();
    local_.clear();
    domain_.clear();
    comments_.clear();
  }

  std::string_view value_;
  TCharsetId target_;
  TConversion mode_;
  TAddressList list_;
  std::size_t group_ = TMailbox::kNoGroup;
  bool after_comment_ = false;

  // The entry being read.
  TState state_ = TState::kStart;
  bool started_ = false;     // raw_begin_ is set
  bool has_tokens_ = false;  // a token other than a comment was read
  bool has_local_ = false;
  bool has_domain_ = false;
  bool last_was_word_ = false;
  bool only_words_ = true;
  bool domain_literal_ = false;
  bool angle_broken_ = false;
  bool route_done_ = false;
  std::size_t raw_begin_ = 0, raw_end_ = 0;
  std::size_t run_start_ = 0;  // where in phrase_ the local part's run begins
  std::string phrase_;
  std::string local_;
  std::string domain_;
  std::string comments_;
};

}  // namespace

TAddressList ParseAddressList(std::string_view value, TCharsetId target) {
  return ParseAddressList(value, target, TConversion::kBuiltin);
}

TAddressList ParseAddressList(std::string_view value, TCharsetId target, TConversion mode) {
  return TAddressReader(value, target, mode).Read();
}

std::vector<std::string> ParseMessageIds(std::string_view value) {
  std::vector<std::string> ids;
  TLexer lexer(value, false);
  TToken token;
  bool in_id = false;
  bool any_angle = false;
  std::string id;
  for (;;) {
    lexer.Next(&token);
    if (token.Kind == TTokenKind::kEnd) break;
    if (token.Kind == TTokenKind::kComment) continue;
    if (IsSpecial(token, '<')) {
      // Inside an unclosed id, a "<" means the stretch before was no id.
      in_id = true;
      any_angle = true;
      id.clear();
      continue;
    }
    if (!in_id) continue;
    if (IsSpecial(token, '>')) {
      PushId(std::move(id), &ids);
      id.clear();
      in_id = false;
      continue;
    }
    // The bytes as written, so an id is compared as its sender wrote it.
    id.append(value.substr(token.Begin, token.End - token.Begin));
  }
  if (in_id) PushId(std::move(id), &ids);
  if (any_angle) return ids;

  // Bare ids: words between blanks and comments that hold an "@"; a quoted
  // string is a piece of its word, as in an id-left.
  std::string word;
  auto flush = [&] {
    if (word.find('@') != std::string::npos) PushId(std::move(word), &ids);
    word.clear();
  };
  TLexer bare(value, false);
  for (;;) {
    bare.Next(&token);
    if (token.Kind == TTokenKind::kEnd) break;
    if (token.SpaceBefore || token.Kind == TTokenKind::kComment) flush();
    if (token.Kind == TTokenKind::kComment) continue;
    word.append(value.substr(token.Begin, token.End - token.Begin));
  }
  flush();
  return ids;
}

std::string ParseMessageId(std::string_view value) {
  std::vector<std::string> ids = ParseMessageIds(value);
  if (!ids.empty()) return std::move(ids.front());
  std::string out;
  TLexer lexer(value, false);
  TToken token;
  bool space = false;
  for (;;) {
    lexer.Next(&token);
    if (token.Kind == TTokenKind::kEnd) break;
    if (token.Kind == TTokenKind::kComment) {
      space = true;
      continue;
    }
    if ((space || token.SpaceBefore) && !out.empty()) out.push_back(' ');
    space = false;
    out.append(value.substr(token.Begin, token.End - token.Begin));
  }
  std::vector<std::string> trimmed;
  PushId(std::move(out), &trimmed);
  return trimmed.empty() ? std::string() : std::move(trimmed.front());
}

}  // namespace mimesplit
