// RFC 2231 extended parameters in content header lines: a value given as
// name*=charset'language'%XX... (percent-escaped, with its character set), or
// split into continuations name*0, name*1... of which each may be escaped
// (name*0*=...) or plain. The part's own fields never read these; this module
// serves callers that want the names modern mailers send, without changing
// what the library reports.
//
// Every function here never fails and runs in time linear in its input.
#pragma once

#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/text/string_list.h>

namespace mimesplit {

// The raw value of the extended parameter attribute (the bare name, such as
// "filename", matched in any letter case) in one header line ("Name: value;
// params"). charset and language come from the charset'language' prefix of the
// single form or of continuation 0 when it is escaped; bytes is the value with
// escaped pieces percent-decoded and plain pieces unquoted, continuations
// joined in order from 0 up to the first missing number (of two with one
// number, the first given counts). A single form (attribute*=) wins over
// continuations in the same line; of two single forms, the first.
//
// The parameters are what follows the first ";" after the colon. Each is a
// name (trimmed) up to "=", then a value: a quoted string, in which a
// backslash takes the next byte as it is, running to the next quote or the
// end (what follows it up to ";" is ignored), or else a token up to ";",
// trimmed. A stretch up to ";" without "=" is skipped. Continuation numbers
// have one to nine digits.
struct TExtendedParameter {
  bool Found = false;
  std::string Charset;
  std::string Language;
  std::string Bytes;
};
TExtendedParameter FindExtendedParameter(std::string_view header_line, std::string_view attribute);

// The value of FindExtendedParameter converted from its charset into target;
// bytes of a value without a charset are taken as they stand. Empty when the
// line has no such parameter. The wide mode converts a charset beyond the
// built-in sets through iconv (wide_convert.h).
std::string ExtendedParameterValue(std::string_view header_line, std::string_view attribute,
                                   TCharsetId target, TConversion mode = TConversion::kBuiltin);

// The value of the plain parameter attribute (name=value, the name matched
// whole in any letter case, unlike ParameterValue of mimesplit/text/text_helpers.h,
// which matches "name=" inside "filename="), read by the parameter syntax
// above, the first such parameter counting; a quoted value has its
// backslashes resolved. Empty when the line has none.
std::string PlainParameterValue(std::string_view header_line, std::string_view attribute);

// A part's attachment name in extended form, from its unfolded HeaderLines:
// filename* of the last Content-Disposition line that has a non-empty one,
// else name* of the last Content-Type line that has a non-empty one; converted
// into target. Empty when neither is there.
std::string ExtendedAttachmentName(const TStringList& header_lines, TCharsetId target,
                                   TConversion mode = TConversion::kBuiltin);

}  // namespace mimesplit
