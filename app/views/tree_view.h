// The readable view of a decoded message for a person: the header fields
// (the Date in the sender's own zone), then the tree of parts, one line each,
// indented by depth: types in lower case, an enclosed message with its Subject
// and From, a container with its number of parts, a leaf with its size. Past
// kFullSectionDepth levels the indentation stops growing and the section is
// shortened, with the depth given as a number, so the output stays linear in
// the number of parts whatever the nesting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <app/views/output_buffer.h>
#include <app/views/save_parts.h>
#include <mimesplit/charset/charset.h>
#include <mimesplit/mime/mail_message.h>

namespace mimesplit {

// "YYYY-MM-DD hh:mm:ss" of a date-time value (days since 30 December 1899,
// the fraction being the time of day; a negative value counts days back,
// its fraction still the time of day). Seconds are rounded to the nearest.
// Values outside years 1 to 9999 give the number itself.
std::string FormatDateTime(double value);

// A byte count in human units: "512 B", "1.5 KiB", "12.0 MiB".
std::string HumanSize(uint64_t bytes);

// text, in set, with each character unsafe to show (display_text.h) as "?",
// so a hostile header cannot drive the terminal or reorder a line. In a UCS-2
// or UCS-4 view, whose labels are still single bytes, the bytes are judged as
// ISO-8859-1: every byte 0 to 31 and 127 to 159 is replaced.
std::string Printable(std::string_view text, TCharsetId set);

// The addresses of a header field, joined by ", ".
std::string JoinedList(const TStringList& list);

// The Date as the views show it, "2019-04-01 07:55:00 +02:00" in the
// sender's own zone; the value as written (Printable) when no moment can be
// made of it; empty when there is no Date.
std::string DateText(const TMailDateFields& date, TCharsetId set);

// Writes the view of a message after Decode. Runs DecodeBody on each leaf for
// its size and frees the bytes again. ellipsis stands in shortened sections
// ("…" when the view is UTF-8, "..." otherwise).
void WriteTreeView(TMailMessage& message, std::string_view ellipsis, TOutputBuffer& out);
// The same, with derived: each derived part (mimesplit/derived/
// derived_parts.h) on a line of its own after the part it was found in,
// indented by its depth below it: its section, type, name=, derived_from=
// and its size (an embedded message: its number of parts); the readers'
// problems to problems.
void WriteTreeView(TMailMessage& message, std::string_view ellipsis, TOutputBuffer& out,
                   bool derived, const TProblemSink& problems);

}  // namespace mimesplit
