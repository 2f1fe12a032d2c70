// The declared character sets of a message that its conversion cannot
// convert, for a driver to report: under the wide conversion (wide_convert.h)
// a text part whose set neither the built-in sets nor iconv know keeps its
// bytes as they are, and says so here.
#pragma once

#include <string>
#include <vector>

#include <mimesplit/mime/mail_message.h>

namespace mimesplit {

struct TCharsetWarning {
  std::string Section;      // as the tree view shows it (shortened past depth 20)
  std::string CharsetName;  // as the part declares it, untouched
};

// Every text part of the decoded message whose body would pass unconverted,
// in source order. Empty under the builtin conversion, where every name reads
// as one of the built-in sets. Asks iconv once per distinct name; linear in
// the tree.
std::vector<TCharsetWarning> UnknownCharsetWarnings(TMailMessage& message);

// "unknown character set NAME in section SECTION; bytes passed unconverted",
// the name cut to 64 bytes and every byte outside 0x21-0x7E shown as "?", so
// a hostile name cannot reach a terminal as control sequences.
std::string CharsetWarningText(const TCharsetWarning& warning);

}  // namespace mimesplit
