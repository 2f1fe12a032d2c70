// The address-list and message-id readers on arbitrary values. Properties:
// the same value reads the same twice; a group index names a group that was
// read; an address holds no angle bracket, comma, semicolon, parenthesis or
// blank outside its quoted local part and domain literal, and begins with no
// "@" (routes are dropped); written back as `"name" <address>`, a mailbox
// reads as itself, alone; without encoded words a name has no blank at
// either end, no two in a row and no tab, CR or LF; an id is never empty and
// holds no blank or angle bracket outside a quoted string. Some inputs also
// ask for their text repeated to 128 KiB, which a reading that is not linear
// cannot cross within libFuzzer's -timeout.
//
// Input: byte 0 picks the conversion (bit 0); byte 1 the set names are
// converted into; both 0xFF ask for the long value; the rest is the value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <mimesplit/mime/addresses.h>

namespace {

using namespace mimesplit;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool SameList(const TAddressList& a, const TAddressList& b) {
  if (a.Groups != b.Groups || a.Mailboxes.size() != b.Mailboxes.size()) return false;
  for (std::size_t i = 0; i < a.Mailboxes.size(); ++i) {
    const TMailbox& x = a.Mailboxes[i];
    const TMailbox& y = b.Mailboxes[i];
    if (x.Name != y.Name || x.Address != y.Address || x.Group != y.Group) return false;
  }
  return true;
}

// No syntax byte outside the quoted local part and the domain literal.
bool AddressIsClean(std::string_view address) {
  if (!address.empty() && address.front() == '@') return false;
  bool quoted = false, literal = false, after_at = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (literal) {
      if (c == '\\') {
        ++i;
      } else if (c == ']') {
        literal = false;
      }
      continue;
    }
    if (c == '"' && !after_at) {
      quoted = true;
    } else if (c == '[' && after_at) {
      literal = true;
    } else if (c == '@') {
      after_at = true;
    } else if (c == '<' || c == '>' || c == ',' || c == ';' || c == '(' || c == ')' || IsBlank(c)) {
      return false;
    }
  }
  return !quoted;
}

bool NameIsCollapsed(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\t' || c == '\r' || c == '\n') return false;
    if (c == ' ' && i + 1 < name.size() && name[i + 1] == ' ') return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

bool IdIsClean(std::string_view id) {
  if (id.empty()) return false;
  bool quoted = false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '\\') {
      ++i;  // an escaped byte of an atom
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<' || IsBlank(c)) {
      return false;
    }
  }
  return true;
}

void CheckAddresses(std::string_view value, TCharsetId target, TConversion mode) {
  const TAddressList list = ParseAddressList(value, target, mode);
  FUZZ_CHECK(SameList(list, ParseAddressList(value, target, mode)), "the same list twice");
  const bool encoded = value.find("=?") != std::string_view::npos;
  for (const TMailbox& m : list.Mailboxes) {
    FUZZ_CHECK(m.Group == TMailbox::kNoGroup || m.Group < list.Groups.size(), "a group read");
    FUZZ_CHECK(AddressIsClean(m.Address), "no syntax outside quotes and literals");
    if (encoded) continue;
    FUZZ_CHECK(NameIsCollapsed(m.Name), "white space collapsed");
    if (m.Address.empty() || m.Name.find("=?") != std::string::npos) continue;
    const std::string again = Quoted(m.Name) + " <" + m.Address + ">";
    const TAddressList reread = ParseAddressList(again, target, mode);
    FUZZ_CHECK(reread.Mailboxes.size() == 1 && reread.Groups.empty(), "one mailbox again");
    FUZZ_CHECK(reread.Mailboxes[0].Address == m.Address, "the address reads as itself");
    FUZZ_CHECK(reread.Mailboxes[0].Name == m.Name, "the name reads as itself");
  }
}

void CheckIds(std::string_view value) {
  const std::vector<std::string> ids = ParseMessageIds(value);
  FUZZ_CHECK(ids == ParseMessageIds(value), "the same ids twice");
  for (const std::string& id : ids) FUZZ_CHECK(IdIsClean(id), "an id without blanks or <");
  const std::string id = ParseMessageId(value);
  if (!ids.empty()) FUZZ_CHECK(id == ids.front(), "the first id of the list");
  FUZZ_CHECK(id.empty() || (!IsBlank(id.front()) && !IsBlank(id.back())), "a trimmed id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const uint8_t choice = input.Byte();
  const uint8_t set = input.Byte();
  const TCharsetId target = static_cast<TCharsetId>(set % kCharsetCount);
  const TConversion mode = (choice & 1) ? TConversion::kWide : TConversion::kBuiltin;
  const std::string_view value = input.Rest();
  CheckAddresses(value, target, mode);
  CheckIds(value);

  // Only bytes 0 and 1 both 0xFF ask, so that the small inputs keep the pace
  // of the run.
  if (choice == 0xFF && set == 0xFF && !value.empty()) {
    const std::size_t length = std::size_t{1} << 17;
    std::string long_value;
    long_value.reserve(length);
    while (long_value.size() < length)
      long_value.append(value.substr(0, length - long_value.size()));
    const TAddressList list = ParseAddressList(long_value, target, mode);
    FUZZ_CHECK(list.Mailboxes.size() <= long_value.size(), "at most a mailbox a byte");
    FUZZ_CHECK(ParseMessageIds(long_value).size() <= long_value.size(), "at most an id a byte");
  }
  return 0;
}
